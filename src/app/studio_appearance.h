#pragma once

#include <QPalette>

namespace zantoro {

// A complete light or dark palette for the standard controls (menus, dialogs, scroll bars), as a desktop
// theme would give it. The desktop's own palette is used when the studio runs; the screenshot program
// and the tests use these to show both looks on any machine.
QPalette studioSystemPalette(bool dark);

}  // namespace zantoro
