#pragma once
// The picture `screenshot` saves: the main window as it is, with every other visible
// top-level window laid over it where it shows. The offscreen platform draws windows
// without any frame, so each ordinary window or dialog gets what a desktop would give
// it: a title bar with its title above it and a thin border (the active window's in
// the highlight colour); pop-up menus, lists and tooltips get none. The picture grows
// past the main window where a frame sticks out, filled with the desktop's colour.
#include <QPixmap>

class QWidget;

QPixmap ComposeScreenPicture(QWidget &mainWindow);
// The height of the title bar ComposeScreenPicture draws; the border is 1 pixel.
int ScreenPictureTitleHeight();
