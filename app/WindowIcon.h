// The window's icon, from the images tools/icon/ drew.
#pragma once

#include <QIcon>

// The sizes up to the largest a title bar or a window switcher draws (docks
// take the desktop entry's icon, installed in every size). The images are
// read when the icon is first drawn or its images are asked for, not before:
// X11 asks for them when the window is made; on Wayland only the title bar
// Qt draws itself, where the compositor leaves that to the program, draws it.
QIcon WindowIcon();
