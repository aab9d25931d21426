/*
 * Paints a translucent face with up to two nested one-pixel bevels; the setters only store a value
 * and schedule a repaint, which reads the fields and the palette afresh.
 */
#include "app/Panel.h"

#include <QPainter>

namespace traqueta {

Panel::Panel(QWidget* parent) : QWidget(parent) {}

void Panel::SetBevelOuter(Bevel bevel) {
    outer_ = bevel;
    update();
}

void Panel::SetBevelInner(Bevel bevel) {
    inner_ = bevel;
    update();
}

void Panel::SetSoftBevel(bool soft) {
    soft_ = soft;
    update();
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Translucent, so the window's gradient shows through a little.
    QColor face = palette().color(QPalette::Window);
    face.setAlpha(205);
    painter.fillRect(rect(), face);

    const QColor light =
        soft_ ? palette().color(QPalette::Midlight) : palette().color(QPalette::Light);
    const QColor dark = soft_ ? palette().color(QPalette::Mid) : palette().color(QPalette::Dark);
    QRect edge = rect().adjusted(0, 0, -1, -1);
    // Outer first, then inner: a drawn bevel shrinks the rectangle by one pixel a side, but None
    // is skipped without shrinking, so an inner bevel alone sits at the outer edge.
    for (Bevel bevel : {outer_, inner_}) {
        if (bevel == None) continue;
        const QColor& topLeft = bevel == Raised ? light : dark;
        const QColor& bottomRight = bevel == Raised ? dark : light;
        painter.setPen(topLeft);
        painter.drawLine(edge.topLeft(), edge.topRight());
        painter.drawLine(edge.topLeft(), edge.bottomLeft());
        // Drawn second, so this colour takes the top-right and bottom-left corners that both pairs
        // of lines share.
        painter.setPen(bottomRight);
        painter.drawLine(edge.bottomLeft(), edge.bottomRight());
        painter.drawLine(edge.topRight(), edge.bottomRight());
        edge.adjust(1, 1, -1, -1);
    }
}

}  // namespace traqueta
