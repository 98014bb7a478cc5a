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

std::vector<std::string> CommandWords(std::string programName)
{
    std::vector<std::string> words;
    words.push_back(std::move(programName));
    for (std::string& option : PlatformOptions())
        words.push_back(std::move(option));
    return words;
}

std::vector<char*> PointersInto(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

QtCommandLine::QtCommandLine(std::string programName)
    : words_(CommandWords(std::move(programName))),
      pointers_(PointersInto(words_)),
      count_(static_cast<int>(words_.size()))
{
}
