#include "app/RightAnchoredLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace traqueta {

RightAnchoredLabel::RightAnchoredLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
}

void RightAnchoredLabel::setText(const QString& text) {
    if (text == this->text()) return;  // the meter writes it for every qualifying message
    QLabel::setText(text);
    FitToText();
}

void RightAnchoredLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        widths_.clear();
        layouts_.clear();
        FitToText();
    }
}

void RightAnchoredLabel::FitToText() {
    const int right = x() + width();
    auto cached = widths_.constFind(text());
    if (cached == widths_.constEnd())
        cached = widths_.insert(text(), fontMetrics().horizontalAdvance(text()));
    const int fitted = *cached;
    setGeometry(right - fitted, y(), fitted, height());
}

void RightAnchoredLabel::paintEvent(QPaintEvent* event) {
    // Anything but one line of plain text, right-aligned and centred, is QLabel's own.
    if (!isEnabled() || alignment() != (Qt::AlignRight | Qt::AlignVCenter) ||
        textFormat() != Qt::PlainText || wordWrap() || text().contains(QChar(u'\n')) ||
        indent() > 0 || margin() != 0 || frameShape() != QFrame::NoFrame) {
        QLabel::paintEvent(event);
        return;
    }
    auto layout = layouts_.find(text());
    if (layout == layouts_.end()) {
        layout = layouts_.insert(text(), QStaticText(text()));
        layout->setTextFormat(Qt::PlainText);
        layout->prepare(QTransform(), font());
    }
    // Where QLabel's drawText puts one line: its advance against the right edge, its height
    // (ascent and descent) centred.
    const QRectF area = contentsRect();
    const QPointF at(area.x() + area.width() - layout->size().width(),
                     area.y() + (area.height() - QFontMetricsF(font()).height()) / 2);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawStaticText(at, *layout);
}

}  // namespace traqueta
