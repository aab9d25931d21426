// A one-line label whose width follows its text while its right edge stays where the layout
// put it, for a right-aligned number that grows to the left.
#pragma once

#include <QHash>
#include <QLabel>

class RightAnchoredLabel : public QLabel {
    Q_OBJECT

public:
    explicit RightAnchoredLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText, which is not virtual: every writer of this label (the generated
    // layout code included) goes through the label's own type.
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void FitToText();

    // Text widths: the meter writes one of a few texts for every qualifying message, and
    // measuring shapes the text each time.
    QHash<QString, int> widths_;
};
