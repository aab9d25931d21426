// A single-selection list that reports a user's choice as `Click`: a mouse click on an entry
// (the same entry again included) or a move of the selection with the keyboard. Selecting from
// code reports nothing.
#pragma once

#include <QListWidget>

class ListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int itemHeight READ ItemHeight WRITE SetItemHeight)

public:
    explicit ListBox(QWidget* parent = nullptr);

    // Every entry's height in pixels.
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);

signals:
    void Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int itemHeight_ = 13;
};
