// A read-only pane of lines with a vertical scroll bar, for the monitors: it takes one line at a
// time, holds millions of them in little memory and puts the new ones on screen when told to
// (Flush: whoever paces the screen does so at most once a frame).
//
// A MIDI flood brings up to ~100,000 lines a second, and the main thread that appends them
// must never stall for long (the driver's ring holds ~10 ms at that rate). So a line costs no
// layout and no paint when it is appended: it goes into a compact LineStore, and a flush
// extends the scroll range and repaints only the rows that changed. Painting draws only the
// visible lines, so scrolling anywhere in a pane of millions of lines is instant.
//
// The view follows new lines while the user leaves it at the bottom; a user who scrolled up
// keeps the view where it is until they scroll back to the bottom. Only the user's scrolling
// decides: a view moved by anything else (the horizontal scroll bar appearing for a long line
// and taking a row, a resize, a new font) keeps following. Whole lines are selected with the mouse
// (Shift extends), Ctrl+A selects all, Ctrl+C copies the selected lines.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "app/GlyphLinePainter.h"
#include "app/LineStore.h"

namespace traqueta {

class QuietScrollBar;

class MonitorPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit MonitorPane(QWidget* parent = nullptr);

    // Adds `line` as the new last line; it shows with the next flush, scrolled into view if
    // the view was at the bottom. The first line that waits for a flush says so (LinesWaiting).
    void AppendLine(const QString& line) {
        store_.Append(line);
        if (static_cast<std::size_t>(line.size()) > widestChars_)
            NoteWidest(static_cast<std::size_t>(line.size()));
        if (store_.Count() == static_cast<std::size_t>(shown_) + 1) emit LinesWaiting();
    }
    // Adds the input pane's line for `event` (the monitor line without blanks at either end),
    // kept as the message and made again when it is needed.
    void AppendMessage(const TMyMidiEvent& event) {
        const std::size_t length = store_.AppendMessage(event);
        if (length > widestChars_) NoteWidest(length);
        if (store_.Count() == static_cast<std::size_t>(shown_) + 1) emit LinesWaiting();
    }
    // Removes every line, including those not yet on screen.
    void Clear();
    // Line `index` shows a system-exclusive block that ended without F7: drawn in red, and
    // its tooltip says so. Its text stays as it is (copies and saved files match the pane).
    void MarkIncomplete(int index);
    bool Incomplete(int index) const {
        return std::binary_search(incomplete_.begin(), incomplete_.end(), index);
    }
    // Every line, oldest first, including those not yet on screen.
    QStringList Lines() const;
    // Line `index` (below LineCount()), shown or not yet.
    QString LineText(int index) const { return store_.Line(static_cast<std::size_t>(index)); }
    int LineCount() const { return static_cast<int>(store_.Count()); }
    // Lines put on screen so far.
    int ShownLineCount() const { return shown_; }
    // Puts the collected lines on screen now; returns how many were new.
    int Flush();
    // Rows wholly inside the viewport, at least 1.
    int RowsVisible() const;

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
    // Puts the selected lines on the clipboard; more than kMaxCopyLines are refused, with a
    // word why (CopyRefused): the clipboard holds its text twice, in memory.
    static constexpr int kMaxCopyLines = 1000000;
    void CopySelection();
    // The line at the top of the view.
    int FirstVisibleLine() const;
    // Where `line` sits in the viewport, whether or not it is visible.
    QRect LineRect(int line) const;
    // The user left the view at the bottom (or has not scrolled since the pane was cleared),
    // so new lines scroll into view.
    bool FollowsNewLines() const { return following_; }
    // Bytes held for the lines; for measurements.
    std::size_t LineBytes() const { return store_.Bytes(); }
    // Paused, the pane keeps taking and counting lines but puts none on screen (the view stays
    // still); going on shows every line that came meanwhile.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // The first shown line from `from` on (forward) or back from it, wrapping around the ends,
    // whose text contains `text` (letters in either case); -1 when none does.
    int FindLine(const QString& text, int from, bool forward) const;
    // Selects `line` and brings it into view; the view stops following new lines.
    void ShowLine(int line);
    // The text of a line's tooltip: what `DescribeLine` gives (the decoded message), whether
    // the line's block ended without F7, then the time since the line before when both have a
    // time stamp.
    QString LineToolTip(int line) const;
    std::function<QString(int line)> DescribeLine;

    // Where the lines are kept, for streaming them out and for what could not be kept.
    const LineStore& Store() const { return store_; }
    // The memory bound and the history file, before any line is added (for tests).
    void SetHistoryLimits(std::size_t memoryBound, LineStore::FileOpener openFile) {
        store_.SetLimits(memoryBound, std::move(openFile));
    }

signals:
    // A line was appended where none waited: the pane wants a flush.
    void LinesWaiting();
    // After collected lines were put on screen.
    void Flushed(int lineCount);
    // Lines could not be kept (the history file could not be written): once, with the reason.
    void HistoryTrouble(const QString& reason);
    // More lines could not be kept (Store().NotKept() grew).
    void LinesNotKept();
    // A copy was refused, with the reason.
    void CopyRefused(const QString& reason);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    int LineHeight() const;
    int LineAt(int y) const;  // the shown line at viewport height y, clamped; -1 when none
    void NoteWidest(std::size_t chars);
    void UpdateScrollBars();
    void UpdateVerticalRange();
    void TakeFontMetrics();
    void UpdateRows(int firstLine, int endLine);  // repaints those lines where visible
    void MeasureWidest();

    LineStore store_;
    std::vector<int> incomplete_;  // lines marked incomplete, ascending
    GlyphLinePainter text_;
    QuietScrollBar* vertical_;  // owned by the scroll area
    int shown_ = 0;             // lines within the scroll range
    bool following_ = true;     // changed only by the user's scrolling, and by Clear
    bool paused_ = false;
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
