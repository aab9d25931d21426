#include "app/Shape.h"

#include <QMouseEvent>
#include <QPainter>

namespace traqueta {

// An opaque shape covers every pixel of its rectangle, so Qt need not paint what lies under it
// when it changes: the meter's bar moves every frame under a flood.
Shape::Shape(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void Shape::SetBrushColor(const QColor& color) {
    if (brush_ == color) return;
    brush_ = color;
    setAttribute(Qt::WA_OpaquePaintEvent, brush_.alpha() == 255);
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Every device pixel, whatever the scale, before the outline and fill on top.
    if (testAttribute(Qt::WA_OpaquePaintEvent)) painter.fillRect(rect(), brush_);
    painter.setPen(QPen(Qt::black, 0));  // cosmetic: exactly one pixel
    painter.setBrush(brush_);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// QWidget's default double-click handler calls this again, so a double click is two presses,
// each with its release.
void Shape::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    emit MouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
}

void Shape::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    emit MouseUp(this, event->button(), event->modifiers(), at.x(), at.y());
}

}  // namespace traqueta
