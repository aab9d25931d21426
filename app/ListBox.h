// A single-selection list that reports a user's choice as `Click`: any change of the current
// entry by the user (mouse, either button, a drag from one entry to another, the keyboard),
// and a click on the current entry itself. A press that drags across entries reports once, at
// the release, for the entry it ends on. Changes made from code inside Quietly report nothing.
// An entry wider than the list is shown cut in the middle (its start and its end, where port
// names carry their numbers, stay), never scrolled sideways.
#pragma once

#include <QListWidget>

namespace traqueta {

class ListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int itemHeight READ ItemHeight WRITE SetItemHeight)

public:
    explicit ListBox(QWidget* parent = nullptr);

    // Every entry's height in pixels.
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);

    // Runs `change` (filling, clearing, selecting from code) without reporting Click.
    template <typename Change>
    void Quietly(Change&& change) {
        const bool was = quiet_;
        quiet_ = true;
        change();
        quiet_ = was;
    }

signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int itemHeight_ = 13;
    bool quiet_ = false;
    bool pressed_ = false;  // a press is held: changes are reported at its release
    int pressRow_ = -1;
};

}  // namespace traqueta
