// The program's look: its resources, the window font (Tahoma 8 pt, 11 pixels high, or a sans
// font of the same pixel size where Tahoma is missing), the style and palette, and the icon.
#pragma once

#include <QFont>
#include <QIcon>

class QApplication;

namespace traqueta {

// Registers the pictures compiled into the program; safe to call more than once.
void InitAppResources();

// The window font; on Linux the Tahoma of the fonts-wine package is loaded when fontconfig
// does not know one.
QFont WindowFont();

// Widens the plain text labels under `root` whose text needs more room than the layout gave it
// (bold Tahoma renders a few pixels wider on some systems); position and height stay.
void WidenLabelsToText(QWidget* root);

// The background picture's resource path.
QString BackgroundPicture();

// Fusion with an amethyst palette, and the application icon.
void ApplyWindowStyle(QApplication& app);
QIcon AppIcon();

}  // namespace traqueta
