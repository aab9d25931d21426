// Lets every top-level window repaint at most once a frame.
//
// Qt repaints a window in the first pass of its loop after one of its widgets changed. Under a
// stream of MIDI a few messages arrive with every JACK period (187 a second), each moves the
// velocity meter, and the window would repaint each time: the paint, not the message, would be
// the cost. The pacer holds a window's update request back until a frame has passed since its
// last repaint, so that the changes of several periods are painted together. Nothing is lost
// or reordered; a change simply shows up to one frame later. The first change after a quiet
// frame is painted at once.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>

class FramePacer : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFrame{16};

    // Watches every top-level widget of the application while it lives.
    explicit FramePacer(QObject* parent = nullptr);
    ~FramePacer() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Window {
        QElapsedTimer sincePaint;
        bool held = false;  // an update request waits for the frame to end
    };
    void Release(QPointer<QWidget> window);

    QHash<QObject*, Window> windows_;
};
