// A read-only pane of lines with a vertical scroll bar, for the monitors: it takes one line at a
// time, holds millions of them in little memory and puts new ones on screen at most once a
// frame, or less often in a flood.
//
// A MIDI flood brings up to ~100,000 lines a second, and the main thread that appends them
// must never stall for long (the driver's ring holds ~10 ms at that rate). So a line costs no
// layout and no paint when it is appended: it goes into a compact LineStore, and a timer (run
// after the pass that brought the line, at most once a frame) extends the scroll range and
// repaints only the rows that changed. Painting draws only the visible lines, so scrolling
// anywhere in a pane of millions of lines is instant.
//
// In a flood, where each frame brings more lines than the view has rows, no picture could be
// read before the next one replaced it, and painting a whole view every frame would cost more
// than everything else the program does per message. Once a flush has replaced the whole view,
// the pane shows new lines at a slower pace (kFloodPace) until a flush brings fewer lines than
// that again, as a terminal jumps when output floods it.
//
// The view follows new lines while the user leaves it at the bottom; a user who scrolled up
// keeps the view where it is until they scroll back to the bottom. Only the user's scrolling
// decides: a view moved by anything else (the horizontal scroll bar appearing for a long line
// and taking a row, a resize, a new font) keeps following. Whole lines are selected with the mouse
// (Shift extends), Ctrl+A selects all, Ctrl+C copies the selected lines.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <utility>

#include "app/GlyphLinePainter.h"
#include "app/LineStore.h"

namespace traqueta {

class QuietScrollBar;

class MonitorPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    // How often at most the pane shows new lines (less a leeway of 2 ms: see AppendLine):
    // normally once a frame, in a flood less often.
    static constexpr std::chrono::milliseconds kFramePace{16};
    static constexpr std::chrono::milliseconds kFloodPace{50};

    explicit MonitorPane(QWidget* parent = nullptr);

    // Adds `line` as the new last line; it shows in the loop's next turn, or once the pace
    // allows after the last flush, scrolled into view if the view was at the bottom.
    void AppendLine(const QString& line);
    // Removes every line, including those not yet on screen.
    void Clear();
    // Every line, oldest first, including those not yet on screen.
    QStringList Lines() const;
    // Line `index` (below LineCount()), shown or not yet.
    QString LineText(int index) const { return store_.Line(static_cast<std::size_t>(index)); }
    int LineCount() const { return static_cast<int>(store_.Count()); }
    // Lines put on screen so far.
    int ShownLineCount() const { return shown_; }
    // Puts the collected lines on screen now.
    void Flush();
    // The pace at present: kFloodPace after a flush that replaced every row of the view,
    // kFramePace otherwise.
    std::chrono::milliseconds Pace() const { return pace_; }

    // The user can select and copy lines but never edit them.
    bool isReadOnly() const { return true; }
    // The selected lines joined by line breaks; empty when none is selected.
    QString SelectedText() const;
    void SelectAll();
    // The selected lines, first and last; {-1, -1} when none is selected.
    std::pair<int, int> Selection() const;
    // Selects lines first to last (shown lines only).
    void SelectLines(int first, int last);
    // The shown line under viewport point `y`, or -1 when there is none.
    int LineAtY(int y) const { return LineAt(y); }
    // Puts the selected lines on the clipboard.
    void CopySelection() const;
    // The line at the top of the view.
    int FirstVisibleLine() const;
    // Where `line` sits in the viewport, whether or not it is visible.
    QRect LineRect(int line) const;
    // The user left the view at the bottom (or has not scrolled since the pane was cleared),
    // so new lines scroll into view.
    bool FollowsNewLines() const { return following_; }
    // Bytes held for the lines; for measurements.
    std::size_t LineBytes() const { return store_.Bytes(); }

signals:
    // Before collected lines are put on screen: whoever brings the lines may bring what waits.
    void AboutToFlush();
    // After collected lines were put on screen.
    void Flushed(int lineCount);
    // The pace changed: whoever brings the lines need not bring them more often.
    void PaceChanged(std::chrono::milliseconds pace);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int LineHeight() const;
    int RowsVisible() const;  // rows wholly inside the viewport, at least 1
    int LineAt(int y) const;  // the shown line at viewport height y, clamped; -1 when none
    void SetPace(std::chrono::milliseconds pace);
    void UpdateScrollBars();
    void UpdateVerticalRange();
    void TakeFontMetrics();
    void UpdateRows(int firstLine, int endLine);  // repaints those lines where visible
    void MeasureWidest();

    LineStore store_;
    GlyphLinePainter text_;
    QuietScrollBar* vertical_;  // owned by the scroll area
    int shown_ = 0;             // lines within the scroll range
    bool following_ = true;     // changed only by the user's scrolling, and by Clear
    QTimer frame_;
    QElapsedTimer sinceFlush_;
    std::chrono::milliseconds pace_ = kFramePace;
    int anchor_ = -1;  // selection: from the line first clicked to the line the mouse is on
    int cursor_ = -1;
    // The longest line in characters, measured in pixels once per frame at most: measuring
    // every line would cost more than storing it.
    int widestLine_ = -1;
    std::size_t widestChars_ = 0;
    bool widestMeasured_ = true;
    int widestPixels_ = 0;
    // Of the pane's font, taken when it changes: asking the font for them costs more than
    // most of a frame's work.
    struct Metrics {
        int height = 1, ascent = 0, averageCharWidth = 1;
    } metrics_;
};

}  // namespace traqueta
