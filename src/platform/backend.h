// The contract between the portable part of the layer and each backend
// (windows/, qt/): what a backend provides, and what every backend shares.
// Not for the program's own files.
#pragma once

#include "core/styleregistry.h"
#include "platform/forms.h"

#include <exception>
#include <optional>
#include <string_view>

// Creates the form's native window from its description, after its controls
// exist: hidden, placed, topmost as asked, scaled to the nearest monitor.
std::unique_ptr<TForm::Native, TForm::NativeDeleter> CreateNativeForm(TForm& form, const TFormDescription& description);

// True when a custom style is active or the platform's visual styles are in
// use: labels created now are transparent.
bool StylesEnabled();

// The executable's style resources, with bytes that live as long as the program.
std::vector<TStyleResource> StyleResources();

// Names compared as the user's locale compares them, ignoring case.
bool SameTextUserLocale(const Text& a, const Text& b);

// The modal error dialog for a style that is not there: caption "Error", the
// error icon, the message and one "&Close" button.
void ShowStyleNotFound(const Text& message);

// Redraws every existing form in the active style.
void StyleChanged();

// Runs right before a click or double-click reaches the program's handlers.
void BeforeUserAction();

// Makes the native parts that controls make only when first used (the
// hidden edit's), for a backend to call once the form is on the screen:
// then they cost neither the start nor the first click.
void MakeDeferredControls(TForm& form);

// Runs the main block with the application object in place. The message of
// the error that ended it, if one did: each backend shows it in its
// "Application Error" box.
std::optional<Text> RunMainBlock(void (*mainBlock)());

// Shared by every backend, so that the user reads the same words everywhere.

// A failed copy: the clipboard could not be had, or it did not keep the text.
inline constexpr std::u16string_view kClipboardBusy =
    u"The file name could not be put on the clipboard, because another program "
    u"is holding it. Click again to try once more.";
inline constexpr std::u16string_view kClipboardNotKept =
    u"The clipboard did not keep the file name. Click again to try once more.";

// What the error box says for an escaped error: for nested errors the
// innermost one. An abort sets `silent` and says nothing.
Text InnermostMessage(std::exception_ptr error, bool& silent);
