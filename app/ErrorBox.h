// Shows the text of an error that a window handler raised, in a modal box with an OK button,
// one box at a time. Qt must never see an exception, so every handler runs through Guard.
//
// The box is opened from the event loop, never inside the failing handler, and errors that
// arrive while one is queued or open open no further box. Opening a modal box inside a handler
// runs the event loop re-entrantly: with "LINK" ticked and no output open, every incoming
// message would then open another nested box until the stack overflows.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <utility>

namespace traqueta {

class ErrorBox : public QObject {
    Q_OBJECT

public:
    // The box is modal over `owner`'s application and centred on it.
    explicit ErrorBox(QWidget* owner);

    // Queues a box with `text` unless one is queued or open already.
    void Report(const QString& text);

    // Runs `handler`; what it raises is reported instead of reaching Qt.
    template <typename Handler>
    void Guard(Handler&& handler) noexcept {
        try {
            std::forward<Handler>(handler)();
        } catch (const std::exception& error) {
            Report(QString::fromUtf8(error.what()));
        } catch (...) {
            Report(QStringLiteral("Unknown error"));
        }
    }

    // The box on screen, or nullptr.
    QMessageBox* OpenBox() const { return box_; }
    // A box is queued or open.
    bool Busy() const { return queued_ || box_; }

private:
    void Open(const QString& text);

    QWidget* owner_;
    bool queued_ = false;
    QPointer<QMessageBox> box_;
};

}  // namespace traqueta
