// Forms, labels and the application object over Qt Widgets.
//
// Lengths of a form description are pixels at 96 DPI, which is what a Qt
// logical pixel is: Qt's device pixel ratio scales the window, its font and
// the mouse for the screen, so the controls keep their description's lengths.
#include "platform/backend.h"
#include "platform/qt/accessible.h"
#include "platform/qt/commandline.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/native.h"
#include "platform/regional.h"
#include "platform/themes.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QIcon>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// Labels draw "&" as an underline under the next letter, as labels do on Windows.
constexpr int kLabelTextFlags =
    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs | Qt::TextShowMnemonic;

QColor Resolve(TColor color, const QPalette& palette)
{
    if ((color & 0xFF000000) == 0)
        return {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF)};
    // Windows' system colours by index, as the palette of the Qt style names them.
    switch (color & 0xFF) {
    case 5:
        return palette.color(QPalette::Base);
    case 13:
        return palette.color(QPalette::Highlight);
    case 14:
        return palette.color(QPalette::HighlightedText);
    case 15:
        return palette.color(QPalette::Window);
    case 18:
        return palette.color(QPalette::ButtonText);
    default:
        return palette.color(QPalette::WindowText);
    }
}

// Style colours are 0xRRGGBB.
QColor StyleColor(std::uint32_t color)
{
    return QColor::fromRgb(static_cast<QRgb>(0xFF000000U | color));
}

// Segoe UI, the font that the forms are laid out for, is Windows' own. Where
// it is missing, fontconfig answers with the desktop's sans serif, which may
// be much wider (DejaVu Sans by a sixth), so these stand in for it: families
// with nearly its advances, the nearest first. The Debian package brings the
// first; a family that is not installed is passed over.
constexpr std::array kSegoeUiStandIns{u"Cantarell",   u"Liberation Sans", u"Arimo",
                                      u"Nimbus Sans", u"Open Sans",       u"Noto Sans"};

QStringList Families(const QString& name)
{
    QStringList families{name};
    if (name.compare(u"Segoe UI", Qt::CaseInsensitive) == 0) {
        for (const char16_t* standIn : kSegoeUiStandIns)
            families.append(QString::fromUtf16(standIn));
    }
    return families;
}

QFont FormFont(const TFontDescription& description)
{
    QFont font;
    font.setFamilies(Families(ToQString(Text(description.Name))));
    // A negative height is the height of the characters without the internal
    // leading, which is Qt's pixel size; a positive one is the whole cell.
    if (description.Height < 0) {
        font.setPixelSize(-description.Height);
    } else if (description.Height > 0) {
        font.setPixelSize(description.Height);
        const int cell = QFontMetrics(font).height();
        if (cell > description.Height)
            font.setPixelSize(std::max(1, description.Height * description.Height / cell));
    }
    font.setBold((description.Style & fsBold) != 0);
    font.setItalic((description.Style & fsItalic) != 0);
    font.setUnderline((description.Style & fsUnderline) != 0);
    font.setStrikeOut((description.Style & fsStrikeOut) != 0);
    // The charset has no meaning here: Qt picks fonts by the characters to draw.
    return font;
}

Qt::WindowFlags FormFlags(const TFormDescription& description)
{
    Qt::WindowFlags flags = Qt::Window;
    flags |= description.BorderStyle == bsNone ? Qt::FramelessWindowHint : Qt::WindowTitleHint;
    if ((description.BorderIcons & biSystemMenu) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((description.BorderIcons & biMinimize) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    if ((description.BorderIcons & biMaximize) != 0)
        flags |= Qt::WindowMaximizeButtonHint;
    if (description.FormStyle == fsStayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

// Every image of an .ico file; an empty icon if it is damaged.
QIcon IconFromFile(std::string_view file)
{
    QByteArray bytes = QByteArray::fromRawData(file.data(), static_cast<qsizetype>(file.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "ico");
    QIcon icon;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// The font may still be wider than the design's where none of its stand-ins
// is installed: rather than cut a caption off at the client's edge, the form
// takes a smaller size of it, measured to fit. Not below three quarters of
// the design's size, where the text gets too small to read: a form that needs
// more is left as it is.
void FitCaptions(TForm::Native& native, int clientWidth)
{
    const int designSize = native.font.pixelSize();
    if (designSize <= 0)
        return;
    const auto fits = [&native, clientWidth](const QFont& font) {
        const QFontMetricsF metrics(font);
        return std::ranges::all_of(native.form.Controls, [&metrics, clientWidth](TControl* control) {
            auto* label = dynamic_cast<TLabel*>(control);
            if (label == nullptr || label->Left >= clientWidth)
                return true;
            const QRectF caption = metrics.boundingRect(QRectF(), kLabelTextFlags, ToQString(label->Caption));
            return label->Left + caption.width() <= clientWidth;
        });
    };
    const int smallest = std::max(1, designSize * 3 / 4);
    QFont font = native.font;
    while (!fits(font) && font.pixelSize() > smallest)
        font.setPixelSize(font.pixelSize() - 1);
    if (fits(font))
        native.font = font;
}

// Labels take the size of their caption in the form's font; the edit's
// height follows the font.
void AutoSize(TForm::Native& native)
{
    const QFontMetrics metrics(native.font);
    for (TControl* control : native.form.Controls) {
        if (auto* label = dynamic_cast<TLabel*>(control)) {
            const QRect size = metrics.boundingRect(QRect(), kLabelTextFlags, ToQString(label->Caption));
            label->Width = size.width();
            label->Height = size.height();
        } else if (auto* edit = dynamic_cast<TEdit*>(control)) {
            edit->Height = metrics.height() + 8;
            if (TEdit::Native* editNative = edit->HandleIfCreated(); editNative != nullptr && editNative->edit) {
                editNative->edit->setFont(native.font);
                editNative->edit->setGeometry(edit->Left, edit->Top, edit->Width, edit->Height);
            }
        }
    }
}

// The pixel under the pointer, also where a scale factor makes positions fractional.
QPoint PointOf(const QMouseEvent& event)
{
    const QPointF at = event.position();
    return {static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y()))};
}

TPoint Point(QPoint point)
{
    return TPoint{point.x(), point.y()};
}

bool FrameKnown(const QWidget& window)
{
    return window.frameGeometry().size() != window.size();
}

// Centres the window's frame on the virtual desktop, or the window itself
// while the window manager has not told the frame yet.
void CentreOnDesktop(QWidget& window)
{
    const QRect desktop = window.screen()->virtualGeometry();
    const QSize outer = window.frameGeometry().size();
    const TPoint at = DesktopCentre(
        outer.width(), outer.height(),
        TRect{desktop.left(), desktop.top(), desktop.left() + desktop.width(), desktop.top() + desktop.height()});
    // For a top-level window Qt places the frame's top-left corner there.
    window.move(at.X, at.Y);
}

} // namespace

FormWindow::FormWindow(TForm::Native& native, Qt::WindowFlags flags) : QWidget(nullptr, flags), native_(native)
{
    // paintEvent covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FormWindow::paintEvent(QPaintEvent* /*event*/)
{
    Guarded([this] {
        QPainter painter(this);
        // Under a custom style the style's colours replace the form's own.
        const TStyleData* style = TStyleManager::ActiveStyle();
        painter.fillRect(rect(),
                         style != nullptr ? StyleColor(style->Colors.Window) : Resolve(native_.color, palette()));
        painter.setFont(native_.font);
        for (TControl* control : native_.form.Controls) {
            auto* label = dynamic_cast<TLabel*>(control);
            if (label == nullptr || !label->Visible)
                continue;
            const QRect bounds(label->Left, label->Top, label->Width, label->Height);
            if (!label->Transparent)
                painter.fillRect(bounds, Resolve(label->Color, palette()));
            if (style == nullptr)
                painter.setPen(Resolve(native_.fontDescription.Color, palette()));
            else
                painter.setPen(
                    StyleColor(label->Enabled ? style->Colors.StaticText : style->Colors.StaticTextDisabled));
            painter.drawText(bounds, kLabelTextFlags, ToQString(label->Caption));
        }
    });
    // Once the window is on the screen (a click made the hidden edit's
    // widget a millisecond slower).
    if (!native_.controlsPrepared) {
        native_.controlsPrepared = true;
        QTimer::singleShot(0, this, [this] { Guarded([this] { MakeDeferredControls(native_.form); }); });
    }
}

void FormWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Guarded([this, event] { native_.mouse.Press(native_.form, Point(PointOf(*event)), false); });
}

void FormWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Guarded([this, event] { native_.mouse.Press(native_.form, Point(PointOf(*event)), true); });
}

void FormWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        // Qt grabs the mouse for the window that took the press, so the
        // release comes here wherever the pointer is by then.
        Guarded([this, event] { native_.mouse.Release(Point(PointOf(*event)), TRect{0, 0, width(), height()}); });
}

void FormWindow::moveEvent(QMoveEvent* /*event*/)
{
    // The window manager tells the frame only once it has framed the window,
    // after the first showing has placed it: that centring is completed now.
    Guarded([this] {
        if (native_.centreWhenFramed && FrameKnown(*this)) {
            native_.centreWhenFramed = false;
            CentreOnDesktop(*this);
        }
    });
}

void FormWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    Guarded([this, event] {
        TForm& form = native_.form;
        if (event->type() == QEvent::WindowStateChange) {
            if (isMinimized()) {
                form.WindowState = wsMinimized;
                // Minimised from the frame's button: the application knows it as its own doing.
                if (Application != nullptr && !Application->Minimized())
                    Application->Minimize();
            } else {
                form.WindowState = isMaximized() ? wsMaximized : wsNormal;
                if (Application != nullptr)
                    Application->NoteRestored();
            }
        } else if (event->type() == QEvent::ActivationChange && isActiveWindow() && Application != nullptr) {
            Application->NoteRestored();
        } else if (event->type() == QEvent::WindowBlocked) {
            // A modal box takes the mouse from a press in progress.
            native_.mouse.Cancel();
        }
    });
}

void FormWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until its form goes; closing only asks the form.
    event->ignore();
    Guarded([this] { native_.form.Close(); });
}

std::unique_ptr<TForm::Native, TForm::NativeDeleter> CreateNativeForm(TForm& form, const TFormDescription& description)
{
    std::unique_ptr<TForm::Native, TForm::NativeDeleter> native{new TForm::Native(form)};
    native->fontDescription = description.Font;
    native->color = description.Color;
    native->font = FormFont(description.Font);
    FitCaptions(*native, description.ClientWidth);
    native->window = std::make_unique<FormWindow>(*native, FormFlags(description));
    FormWindow& window = *native->window;
    window.setWindowTitle(ToQString(form.Caption));
    window.setFont(native->font);
    // A fixed size also tells the window manager that the window has no sizing.
    if (description.BorderStyle == bsSizeable)
        window.resize(description.ClientWidth, description.ClientHeight);
    else
        window.setFixedSize(description.ClientWidth, description.ClientHeight);
    window.move(description.Left, description.Top);
    if (!description.Icon.empty()) {
        if (const QIcon icon = IconFromFile(description.Icon); !icon.isNull())
            window.setWindowIcon(icon);
    }
    AutoSize(*native);
    return native;
}

void TForm::NativeDeleter::operator()(Native* native) const
{
    delete native;
}

void TApplication::NativeDeleter::operator()(Native* native) const
{
    delete native;
}

// Linux announces no change of the regional settings to a running program,
// so they are read afresh right before a click is handled.
void BeforeUserAction()
{
    if (Application != nullptr && Application->UpdateFormatSettings)
        FormatSettings = ReadRegionalSettings();
}

TForm::~TForm()
{
    DestroyComponents(); // child widgets go before their window
}

void TForm::Show(TWindowState state)
{
    FormWindow& window = *native_->window;
    if (Position == poDesktopCenter) {
        CentreOnDesktop(window);
        native_->centreWhenFramed = !FrameKnown(window) && !window.windowFlags().testFlag(Qt::FramelessWindowHint);
        Position = poDesigned;
    }
    switch (state) {
    case wsMinimized:
        window.showMinimized();
        break;
    case wsMaximized:
        window.showMaximized();
        break;
    case wsNormal:
        window.show();
        break;
    }
}

void TForm::Close()
{
    if (Application != nullptr && Application->MainForm == this)
        Application->Terminate();
    else
        native_->window->hide();
}

TApplication::TApplication() : TComponent(nullptr), native_(new Native) {}

TApplication::~TApplication()
{
    DestroyComponents();
}

void TApplication::Initialize()
{
    // RunProgram has made the QApplication, which is all that Qt needs.
}

void TApplication::Run()
{
    if (MainForm != nullptr)
        MainForm->Show();
    if (!native_->terminated)
        QApplication::exec();
}

void TApplication::Terminate()
{
    native_->terminated = true;
    // Not quit(): that asks every window to close first, and ours only ask their form.
    QCoreApplication::exit(0);
}

void TApplication::Minimize()
{
    if (minimized_)
        return;
    minimized_ = true;
    if (MainForm != nullptr)
        MainForm->Handle().window->showMinimized();
}

void TApplication::HandleException(std::exception_ptr error)
{
    bool silent = false;
    const Text message = InnermostMessage(std::move(error), silent);
    if (silent)
        return;
    QWidget* owner = QApplication::activeWindow();
    if (owner == nullptr && MainForm != nullptr)
        owner = MainForm->Handle().window.get();
    ShowError(owner, Title, message);
}

int RunProgram(void (*mainBlock)())
{
    FormatSettings = ReadRegionalSettings();
    QtCommandLine commandLine("tolvane");
    // Destroyed normally on every way out, so that Qt hands the clipboard
    // over to a clipboard manager, if one runs, before the program ends.
    QApplication qt(commandLine.Count(), commandLine.Words());
    QApplication::setQuitOnLastWindowClosed(false);
    InstallAccessibility();
    const std::optional<Text> failure = RunMainBlock(mainBlock);
    if (!failure)
        return 0;
    ShowError(nullptr, u"Application Error", *failure);
    return 1;
}
