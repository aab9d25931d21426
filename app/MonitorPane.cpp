#include "app/MonitorPane.h"

#include <QScrollBar>

namespace {
constexpr int kFrameMs = 16;
}

MonitorPane::MonitorPane(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);  // an undo record per append would double the memory
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame_.setSingleShot(true);
    frame_.setInterval(kFrameMs);
    connect(&frame_, &QTimer::timeout, this, &MonitorPane::Flush);
}

void MonitorPane::AppendLine(const QString& line) {
    pending_.append(line);
    if (!frame_.isActive()) frame_.start();
}

void MonitorPane::Clear() {
    pending_.clear();
    frame_.stop();
    clear();
    shown_ = 0;
}

QStringList MonitorPane::Lines() const {
    QStringList lines;
    if (shown_ > 0) lines = toPlainText().split(QChar('\n'));
    lines += pending_;
    return lines;
}

void MonitorPane::Flush() {
    frame_.stop();
    if (pending_.isEmpty()) return;
    // One paragraph per line: appendPlainText splits the joined text at the line breaks.
    appendPlainText(pending_.join(QChar('\n')));
    shown_ += static_cast<int>(pending_.size());
    pending_.clear();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    emit Flushed(shown_);
}
