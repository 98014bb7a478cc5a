// The least an X program needs to look and act like Tolvane: plain Xlib and
// Xft, no toolkit, as the floor measure.py sets Tolvane against.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xft/Xft.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const char kLine1[] = "One Click Genera Nombre de Archivo!...";
const char kLine2[] = "Ctrl V(Shirtf Insert) para Pegar File Name.";
constexpr unsigned kWidth = 251;
constexpr unsigned kHeight = 40;

struct Atoms {
    Atom clipboard, utf8, targets, protocols, deleteWindow;
};

std::string Stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string("BareX ") + text;
}

XRenderColor Rgb(unsigned short red, unsigned short green, unsigned short blue)
{
    return XRenderColor{.red = static_cast<unsigned short>(red * 257),
                        .green = static_cast<unsigned short>(green * 257),
                        .blue = static_cast<unsigned short>(blue * 257),
                        .alpha = 0xFFFF};
}

void Paint(Display* display, Window window, GC gc, XftDraw* draw, XftFont* font, XftColor* ink)
{
    // White behind each line, as Tolvane's labels have.
    XSetForeground(display, gc, 0xFFFFFF);
    XFillRectangle(display, window, gc, 8, 0, 210, 15);
    XFillRectangle(display, window, gc, 8, 21, 215, 15);
    const auto line = [&](const char* text, int top) {
        XftDrawStringUtf8(draw, ink, font, 8, top + font->ascent, reinterpret_cast<const FcChar8*>(text),
                          static_cast<int>(std::strlen(text)));
    };
    line(kLine1, 0);
    line(kLine2, 21);
    XFlush(display);
}

void Answer(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms, const std::string& text)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Old clients leave the property out and mean the target's name.
    const Atom property = request.property != None ? request.property : request.target;
    reply.property = None;
    if (request.selection == atoms.clipboard && !text.empty()) {
        if (request.target == atoms.utf8) {
            XChangeProperty(display, request.requestor, property, atoms.utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            reply.property = property;
        } else if (request.target == atoms.targets) {
            Atom offered[] = {atoms.targets, atoms.utf8};
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            reply.property = property;
        }
    }
    XEvent event{};
    event.xselection = reply;
    XSendEvent(display, request.requestor, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("bare_xlib: cannot open the display\n", stderr);
        return 1;
    }
    const int screen = XDefaultScreen(display);
    const Atoms atoms{
        .clipboard = XInternAtom(display, "CLIPBOARD", False),
        .utf8 = XInternAtom(display, "UTF8_STRING", False),
        .targets = XInternAtom(display, "TARGETS", False),
        .protocols = XInternAtom(display, "WM_PROTOCOLS", False),
        .deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False),
    };
    // The grey of a Windows form, under the white of the labels.
    const Window window =
        XCreateSimpleWindow(display, XRootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0xF0F0F0);
    XStoreName(display, window, "BareX");
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = static_cast<int>(kWidth);
    hints->min_height = hints->max_height = static_cast<int>(kHeight);
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
    Atom deleteWindow = atoms.deleteWindow;
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSelectInput(display, window, ExposureMask | ButtonPressMask);

    Visual* visual = XDefaultVisual(display, screen);
    const Colormap colormap = XDefaultColormap(display, screen);
    XftFont* font = XftFontOpenName(display, screen, "sans-serif:pixelsize=12");
    XftDraw* draw = XftDrawCreate(display, window, visual, colormap);
    XRenderColor black = Rgb(0, 0, 0);
    XftColor ink;
    if (!font || !draw || !XftColorAllocValue(display, visual, colormap, &black, &ink)) {
        std::fputs("bare_xlib: no font to draw with\n", stderr);
        return 1;
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    XMapWindow(display, window);

    std::string offered;
    for (bool running = true; running;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0)
                Paint(display, window, gc, draw, font, &ink);
            break;
        case ButtonPress:
            if (event.xbutton.button == Button1) {
                offered = Stamp();
                XSetSelectionOwner(display, atoms.clipboard, window, event.xbutton.time);
                if (XGetSelectionOwner(display, atoms.clipboard) != window)
                    offered.clear();
                XIconifyWindow(display, window, screen);
                XFlush(display);
            }
            break;
        case SelectionRequest:
            Answer(display, event.xselectionrequest, atoms, offered);
            break;
        case SelectionClear:
            offered.clear();
            break;
        case ClientMessage:
            if (event.xclient.message_type == atoms.protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == atoms.deleteWindow)
                running = false;
            break;
        default:
            break;
        }
    }
    XftColorFree(display, visual, colormap, &ink);
    XftDrawDestroy(draw);
    XftFontClose(display, font);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
