// A read-only text pane with a vertical scroll bar that takes one line at a time and puts them
// on screen in batches.
//
// Appending one line at a time to a text widget re-lays it out and may repaint it per line
// (~120 us a line); a MIDI flood brings thousands of lines a second. Lines are therefore
// collected and appended together at most once per frame, which costs a few microseconds a
// line. What the user sees, and in what order, is the same as one append per line.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

class MonitorPane : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit MonitorPane(QWidget* parent = nullptr);

    // Adds `line` as the new last line and scrolls it into view (by the next frame).
    void AppendLine(const QString& line);
    // Removes every line, including those not yet on screen.
    void Clear();
    // Every line, oldest first, including those not yet on screen.
    QStringList Lines() const;
    int LineCount() const { return shown_ + static_cast<int>(pending_.size()); }
    // Puts the collected lines on screen now.
    void Flush();

signals:
    // After collected lines were put on screen; for measurements.
    void Flushed(int lineCount);

private:
    QStringList pending_;
    int shown_ = 0;  // lines in the document
    QTimer frame_;
};
