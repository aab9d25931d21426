#include "app/RightAnchoredLabel.h"

#include <QEvent>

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
