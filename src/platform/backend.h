// What each backend (windows/, qt/) provides to the portable part of the
// layer. Not for the program's own files.
#pragma once

#include "platform/forms.h"

// Creates the form's native window from its description, after its controls
// exist: hidden, placed, topmost as asked, scaled to the nearest monitor.
std::unique_ptr<TForm::Native, TForm::NativeDeleter> CreateNativeForm(TForm& form, const TFormDescription& description);

// True when a custom style is active or the platform's visual styles are in
// use: labels created now are transparent.
bool StylesEnabled();
