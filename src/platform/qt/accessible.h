// What screen readers see of the forms.
#pragma once

// Makes Qt describe every form window through the layer's own accessible
// interfaces; call once the QApplication exists.
void InstallAccessibility();
