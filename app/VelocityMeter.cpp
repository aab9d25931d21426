/*
 * Turns a value into label text and bar width; a kept value is used at most once.
 */
#include "app/VelocityMeter.h"

#include "app/RightAnchoredLabel.h"
#include "app/Shape.h"

namespace traqueta {

void VelocityMeter::Show(int value) {
    waiting_.reset();
    label_->setText(QStringLiteral("Velocity %1").arg(value));
    bar_->resize(value, bar_->height());
}

void VelocityMeter::ShowLatest() {
    // Passed by value, so the reset in Show leaves its argument intact.
    if (waiting_) Show(*waiting_);
}

}  // namespace traqueta
