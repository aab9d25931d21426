// A rectangle with a fill and a black one-pixel outline that reports mouse presses and
// releases: the velocity meter's frame and bar, and the keys of the on-screen keyboard.
//
// A press of any button holds the mouse: its release comes back to the shape that was pressed,
// wherever the pointer went (over another shape, or none), so that a key's Note Off always
// follows its Note On.
#pragma once

#include <QColor>
#include <QWidget>

namespace traqueta {

class Shape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ BrushColor WRITE SetBrushColor)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    explicit Shape(QWidget* parent = nullptr);

    QColor BrushColor() const { return brush_; }
    void SetBrushColor(const QColor& color);
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

signals:
    void MouseDown(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                   int y);
    void MouseUp(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                 int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor brush_ = Qt::white;
    int tag_ = 0;
};

}  // namespace traqueta
