"""What the program's window is, for both programs: its captions and texts,
its size, the style's colours, and the points of its client area that the
tests press on. Lengths are logical pixels (96 DPI, or a scale of 1)."""

CAPTION = "Tolvane"
BOX_TITLE = "Tolvane..."  # the program's message boxes
LINES = ["One Click Genera Nombre de Archivo!...", "Ctrl V(Shirtf Insert) para Pegar File Name."]
LINE_ORIGINS = [(8, 0), (8, 21)]  # where each label starts in the client area
CLIENT = (251, 40)
CLIENT_AT = {1: CLIENT, 1.5: (377, 60), 2: (502, 80)}  # at 144 and 192 DPI, or those scales

# Windows10Dark.style, the program's own style.
DARK_WINDOW = (0x20, 0x20, 0x20)  # Color.Window
DARK_TEXT = (0xF0, 0xF0, 0xF0)  # Color.StaticText
DARK_BORDER = (0x3A, 0x3A, 0x3A)
DARK_CAPTIONS = [(0x1B, 0x1B, 0x1B), (0x2B, 0x2B, 0x2B)]  # active, inactive

# What the program says.
BUSY = ("The file name could not be put on the clipboard, because another program is holding it. "
        "Click again to try once more.")
NO_STYLE = "Style 'Windows10 Dark' not found"
BAD_STYLE = "Unable to load style 'WINDOWSDARK'"
# What the test builds with a fault switch say for each fault of the click.
INJECTED = {"error": "Injected failure", "nested": "Injected inner failure"}

# Points of the client area. The labels start at x = 8 and are one text line
# high, at y = 0 and y = 21; left of x = 8 is the form's own background.
# Presses one after the other go to points far enough apart not to make a
# double click.
FORM = (3, 20)
FORM_CORNER = (245, 38)
LABEL1 = (12, 6)
LABEL1_MIDDLE = (60, 6)
LABEL2 = (12, 27)
OUTSIDE = (-60, -60)  # left of and above the window


def scaled(length, dpi):
    """A length at 96 DPI in the pixels of another DPI, rounded as MulDiv rounds."""
    return (length * dpi * 2 + 96) // 192
