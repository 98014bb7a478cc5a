// What each backend (windows/, qt/) provides to the portable part of the
// layer. Not for the program's own files.
#pragma once

#include "core/styleregistry.h"
#include "platform/forms.h"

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
