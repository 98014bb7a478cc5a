#include "platform/qt/commandline.h"

#include <QtGlobal>

#include <utility>

namespace {

// Wayland lets no client keep its window above the others or put it where it
// wants, so the form would lose both its staying on top and its centring; the
// same program through XWayland keeps them. Qt picks Wayland of its own accord
// on a Wayland session, so where an X display is named we ask for X11 first.
// Qt tries the platforms of a list in turn and goes on when one cannot
// connect: without a reachable X server the program still runs on Wayland.
// A platform that the user chose is theirs.
std::vector<std::string> PlatformOptions()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    return {"-platform", "xcb;wayland"};
}

}  // namespace

QtCommandLine::QtCommandLine(std::string programName)
{
    words_.push_back(std::move(programName));
    for (std::string& option : PlatformOptions())
        words_.push_back(std::move(option));
    for (std::string& word : words_)
        pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
    count_ = static_cast<int>(words_.size());
}
