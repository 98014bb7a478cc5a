// Styles over Qt: the style files are Qt resources, named as the Windows
// build names its VCLSTYLE resources.
#include "platform/backend.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/native.h"
#include "platform/themes.h"

#include <QApplication>
#include <QByteArray>
#include <QCollator>
#include <QDir>
#include <QPushButton>
#include <QResource>

namespace {

const QString kStyleFolder = QStringLiteral(":/VCLSTYLE");

struct EmbeddedStyles {
    std::vector<QByteArray> bytes; // what the spans of `resources` point into
    std::vector<TStyleResource> resources;
};

EmbeddedStyles Collect()
{
    EmbeddedStyles styles;
    const QStringList names = QDir(kStyleFolder).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names)
        styles.bytes.push_back(QResource(kStyleFolder + u'/' + name).uncompressedData());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray& bytes = styles.bytes[static_cast<std::size_t>(i)];
        styles.resources.push_back(
            {FromQString(names[i]), std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size()))});
    }
    return styles;
}

} // namespace

std::vector<TStyleResource> StyleResources()
{
    static const EmbeddedStyles styles = Collect();
    return styles.resources;
}

bool SameTextUserLocale(const Text& a, const Text& b)
{
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(ToQString(a), ToQString(b)) == 0;
}

void ShowStyleNotFound(const Text& message)
{
    MessageBox box(QMessageBox::Critical, QStringLiteral("Error"), ToQString(message));
    QPushButton* close = box.addButton(QStringLiteral("&Close"), QMessageBox::AcceptRole);
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    box.exec();
}

void StyleChanged()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

bool StylesEnabled()
{
    return TStyleManager::ActiveStyle() != nullptr;
}
