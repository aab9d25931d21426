// A one-line label whose width follows its text while its right edge stays where the layout
// put it, for a right-aligned number that grows to the left.
#pragma once

#include <QHash>
#include <QLabel>
#include <QStaticText>

namespace traqueta {

class RightAnchoredLabel : public QLabel {
    Q_OBJECT

public:
    explicit RightAnchoredLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText, which is not virtual: every writer of this label (the generated
    // layout code included) goes through the label's own type.
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    // Draws the text as QLabel does, from a layout kept per text: QLabel lays its text out
    // again on every paint, and the meter's label is painted once a frame under a flood.
    void paintEvent(QPaintEvent* event) override;

private:
    void FitToText();

    // Text widths: the meter writes one of a few texts for every qualifying message, and
    // measuring shapes the text each time.
    QHash<QString, int> widths_;
    QHash<QString, QStaticText> layouts_;
};

}  // namespace traqueta
