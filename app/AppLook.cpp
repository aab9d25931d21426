/*
 * Sets up the application's appearance and gives the window code the pieces it needs for it.
 * ApplyWindowStyle installs the style first, then builds the palette on that style's own, then
 * sets the icon. The font family is looked up once and reused by every WindowFont call.
 * WidenLabelsToText measures labels as they stand, so it belongs after fonts, texts and layout are
 * settled.
 */
#include "app/AppLook.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitTraquetaResource() { Q_INIT_RESOURCE(traqueta); }

namespace traqueta {

void InitAppResources() {
    // The static's initializer runs once, on the first call; the comma expression only gives it a
    // value to keep.
    static const bool done = (InitTraquetaResource(), true);
    static_cast<void>(done);
}

namespace {

constexpr int kWindowFontPixels = 11;  // Tahoma 8 pt at 96 dots per inch

QString WindowFontFamily() {
    // Looked up on the first call and kept, so a Tahoma installed while the program runs is not
    // noticed.
    static const QString family = [] {
        if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) return QStringLiteral("Tahoma");
        // Wine's Tahoma has Tahoma's metrics; Debian keeps it outside fontconfig's folders.
        const QString folder = QStringLiteral("/usr/share/wine/fonts/");
        for (const char* file : {"tahoma.ttf", "tahomabd.ttf"})
            if (QFile::exists(folder + file)) QFontDatabase::addApplicationFont(folder + file);
        // Asked again instead of examining what addApplicationFont returned: missing or unreadable
        // files simply lead to the system font.
        if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) return QStringLiteral("Tahoma");
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

}  // namespace

QFont WindowFont() {
    QFont font(WindowFontFamily());
    // A pixel size, unlike a point size, does not change with the screen's dots per inch.
    font.setPixelSize(kWindowFontPixels);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void WidenLabelsToText(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // findChildren also returns subclasses of QLabel; comparing the meta-object leaves out
        // those that declare their own.
        if (label->metaObject() != &QLabel::staticMetaObject || label->text().isEmpty()) continue;
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        // Labels only grow: a text of 58 pixels in a label of 55 makes it 58, while one of 40
        // changes nothing.
        if (needed > label->width()) label->resize(needed, label->height());
    }
}

QString BackgroundPicture() { return QStringLiteral(":/traqueta/background.png"); }

QIcon AppIcon() {
    // The icon's files are resources, so they must be registered before addFile looks for them.
    InitAppResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/traqueta/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

void ApplyWindowStyle(QApplication& app) {
    // The result is not examined: without Fusion the platform's own look will do.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Roles not set below keep the style's own colours; setColor without a group covers active,
    // inactive and disabled alike.
    QPalette palette = app.style() ? app.style()->standardPalette() : app.palette();
    const QColor face(0xEE, 0xEA, 0xF4);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::Button, QColor(0xE4, 0xDC, 0xEF));
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF1, 0xFA));
    palette.setColor(QPalette::Highlight, QColor(0x8E, 0x5B, 0xB5));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xF8, 0xF5, 0xFC));
    palette.setColor(QPalette::Mid, QColor(0xB8, 0xAE, 0xC8));
    palette.setColor(QPalette::Dark, QColor(0x8A, 0x7E, 0x9C));
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    app.setPalette(palette);
    app.setWindowIcon(AppIcon());
}

}  // namespace traqueta
