// The least a Qt Widgets program needs to look and act like Tolvane: what
// measure.py finds here is the cost of Qt itself, not of Tolvane's layers.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QWidget>

namespace {

class Window : public QWidget {
public:
    Window()
    {
        setWindowTitle(QStringLiteral("BareQt"));
        QFont font = this->font();
        font.setPixelSize(12);
        setFont(font);
        setFixedSize(251, 40);
        addLabel(QStringLiteral("One Click Genera Nombre de Archivo!..."), 0, 210);
        addLabel(QStringLiteral("Ctrl V(Shirtf Insert) para Pegar File Name."), 21, 215);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QGuiApplication::clipboard()->setText(QStringLiteral("BareQt ") + now, QClipboard::Clipboard);
        showMinimized();
    }

private:
    void addLabel(const QString& text, int top, int width)
    {
        auto* label = new QLabel(text, this);
        label->setGeometry(8, top, width, 15);
        // White behind the text like Tolvane's labels, so both paint as much.
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        label->setPalette(palette);
        label->setAutoFillBackground(true);
        // A click anywhere counts, as it does on Tolvane's form.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Window window;
    window.show();
    return QApplication::exec();
}
