/*
 * Filters the application's events and swallows a window's repaint request that comes less than 16
 * ms after the last one let through. A timer then posts a fresh request, which goes through the
 * same filter and can start the window's next frame.
 */
#include "app/FramePacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

FramePacer::FramePacer(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

FramePacer::~FramePacer() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::UpdateRequest || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    // Checked before operator[] inserts the entry, so `destroyed` is connected once per window.
    if (!windows_.contains(watched))
        connect(widget, &QObject::destroyed, this, [this, watched] { windows_.remove(watched); });
    Window& window = windows_[watched];
    const auto frame = std::chrono::milliseconds(kFrame).count();
    if (!window.sincePaint.isValid() || window.sincePaint.elapsed() >= frame) {
        window.sincePaint.start();
        window.held = false;
        return false;  // paints now
    }
    // Qt posts no further request until this one is handled: post it again at the frame's end.
    if (!window.held) {
        // With the last repaint 5 ms ago the timer runs for 11 ms; requests that come meanwhile
        // are swallowed without starting another.
        window.held = true;
        QTimer::singleShot(std::chrono::milliseconds(frame - window.sincePaint.elapsed()), this,
                           [this, w = QPointer<QWidget>(widget)] { Release(w); });
    }
    return true;
}

void FramePacer::Release(QPointer<QWidget> window) {
    if (!window) return;
    QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
