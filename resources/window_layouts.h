#pragma once
// The two windows of the updater as the form designer stores them. Every backend builds its real
// windows from these definitions; captions are UTF-8, positions and sizes in pixels.

#include "platform/layout.h"

// The main window: banner picture, update button, exit button. Outer size 538 x 291.
const plat::FormLayout& Form1Layout();

// The install folder dialog: two explanatory labels, the choose button, the exit button.
// Client size 418 x 122, fixed dialog frame.
const plat::FormLayout& Form3Layout();
