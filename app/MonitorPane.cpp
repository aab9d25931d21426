#include "app/MonitorPane.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace traqueta {

namespace {

constexpr int kLeftMargin = 4;  // as a text document's margin, so the look does not change
constexpr int kTopMargin = 2;
// An incomplete block's line: the red of the loss count beside the pane.
const QColor kIncompleteColour(192, 0, 0);

}  // namespace

// A scroll bar that repaints only when it would look different. Following a flood, the range
// grows every frame while the slider stays at the bottom, as small as it gets: repainting it
// (and the translucent panel under it) each frame would cost more than the new lines do.
// Changes made between Hold and Release are judged together, so that a range that grows
// before the value follows it does not count as a move of the slider.
class QuietScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    void Hold() { held_ = true; }
    void Release() {
        held_ = false;
        if (CurrentLook() != shown_) update();
    }

protected:
    void sliderChange(SliderChange change) override {
        if (change != SliderOrientationChange && (held_ || CurrentLook() == shown_)) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        shown_ = CurrentLook();
        QScrollBar::paintEvent(event);
    }

private:
    // What the style draws from: where the slider is, and which ends it touches.
    struct Look {
        QRect slider;
        bool atMinimum = false, atMaximum = false, empty = false;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum(), minimum() == maximum()};
    }
    Look shown_;
    bool held_ = false;
};

MonitorPane::MonitorPane(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    vertical_ = new QuietScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(vertical_);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent fills every pixel itself, a row at a time: Qt's fill of a whole tall region
    // at once is split across a thread pool, whose hand-offs cost more than the fill.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    TakeFontMetrics();
    text_.SetFont(font());
    store_.OnTrouble = [this](const QString& reason) { emit HistoryTrouble(reason); };
    store_.OnNotKept = [this] { emit LinesNotKept(); };
    // Every way a user scrolls (keys, wheel, bar, dragging a selection) is an action of the
    // bar, which sets the slider's new position before it emits this; setting the value from
    // code is none.
    connect(vertical_, &QAbstractSlider::actionTriggered, this,
            [this] { following_ = vertical_->sliderPosition() >= vertical_->maximum(); });
    UpdateScrollBars();
}

void MonitorPane::NoteWidest(std::size_t chars) {
    widestChars_ = chars;
    widestLine_ = LineCount() - 1;
    widestMeasured_ = false;
}

void MonitorPane::Clear() {
    store_.Clear();
    incomplete_.clear();
    shown_ = 0;
    following_ = true;
    anchor_ = cursor_ = -1;
    widestLine_ = -1;
    widestChars_ = 0;
    widestMeasured_ = true;
    widestPixels_ = 0;
    UpdateScrollBars();
    viewport()->update();
}

void MonitorPane::MarkIncomplete(int index) {
    if (index < 0 || index >= LineCount() || Incomplete(index)) return;
    // Marks come in the order of the lines, almost always for the newest.
    incomplete_.insert(std::upper_bound(incomplete_.begin(), incomplete_.end(), index), index);
    if (index < shown_) UpdateRows(index, index + 1);
}

QStringList MonitorPane::Lines() const {
    QStringList lines;
    lines.reserve(LineCount());
    for (std::size_t i = 0; i < store_.Count(); ++i) lines.append(store_.Line(i));
    return lines;
}

int MonitorPane::Flush() {
    const int count = LineCount();
    if (count == shown_ || paused_) return 0;
    const int firstNew = shown_;
    shown_ = count;
    const int widest = widestPixels_;
    MeasureWidest();
    vertical_->Hold();
    // The horizontal bar changes only with the widest line; the vertical one with every flush.
    // Either follows the new lines when the view does.
    if (widestPixels_ != widest)
        UpdateScrollBars();
    else
        UpdateVerticalRange();
    vertical_->Release();
    // Scrolling moved the old rows; only the rows of the new lines still need painting.
    UpdateRows(firstNew, count);
    emit Flushed(shown_);
    return count - firstNew;
}

int MonitorPane::FirstVisibleLine() const { return verticalScrollBar()->value(); }

QRect MonitorPane::LineRect(int line) const {
    const int h = LineHeight();
    return {0, kTopMargin + (line - FirstVisibleLine()) * h, viewport()->width(), h};
}

// A text document's line: ascent plus descent, so a glyph stays inside its row and rows can
// be moved by whole pixels without leaving parts of their neighbours behind.
int MonitorPane::LineHeight() const { return metrics_.height; }

void MonitorPane::TakeFontMetrics() {
    const QFontMetrics metrics = fontMetrics();
    metrics_ = {std::max(1, metrics.height()), metrics.ascent(),
                std::max(1, metrics.averageCharWidth())};
}

int MonitorPane::RowsVisible() const {
    return std::max(1, (viewport()->height() - kTopMargin) / LineHeight());
}

int MonitorPane::LineAt(int y) const {
    if (shown_ == 0) return -1;
    const int row = (y - kTopMargin) >= 0 ? (y - kTopMargin) / LineHeight() : -1;
    return std::clamp(FirstVisibleLine() + row, 0, shown_ - 1);
}

void MonitorPane::UpdateScrollBars() {
    UpdateVerticalRange();
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    horizontal->setSingleStep(metrics_.averageCharWidth);
    horizontal->setPageStep(std::max(1, width));
    horizontal->setRange(0, std::max(0, widestPixels_ + 2 * kLeftMargin - width));
}

void MonitorPane::UpdateVerticalRange() {
    const int rows = RowsVisible();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(rows);
    vertical->setRange(0, std::max(0, shown_ - rows));
    if (following_) vertical->setValue(vertical->maximum());
}

void MonitorPane::UpdateRows(int firstLine, int endLine) {
    const int top = FirstVisibleLine();
    const int from = std::max(firstLine, top) - top;
    const int to = std::min(endLine, top + RowsVisible() + 1) - top;
    if (from >= to) return;
    viewport()->update(LineRect(top + from).united(LineRect(top + to - 1)));
}

void MonitorPane::MeasureWidest() {
    if (widestMeasured_) return;
    widestMeasured_ = true;
    if (widestLine_ < 0 || widestLine_ >= LineCount()) return;
    const qreal width = text_.Width(store_.Line(static_cast<std::size_t>(widestLine_)));
    widestPixels_ = std::max(widestPixels_, static_cast<int>(std::ceil(width)));
}

void MonitorPane::scrollContentsBy(int dx, int dy) {
    // dy counts lines, dx pixels. Within a page the old pixels are moved, not painted again
    // (paused, the word that says so stays where it is: all is painted).
    if (std::abs(dy) > RowsVisible() || paused_) {
        viewport()->update();
    } else {
        // The top margin is no row: where the move brings rows into it, and where it lands
        // itself when rows move down, paint again.
        const int pixels = dy * LineHeight();
        viewport()->scroll(dx, pixels);
        viewport()->update(0, 0, viewport()->width(), kTopMargin);
        if (pixels > 0) viewport()->update(0, pixels, viewport()->width(), kTopMargin);
    }
}

void MonitorPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void MonitorPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        TakeFontMetrics();
        text_.SetFont(font());
        widestPixels_ = 0;
        widestMeasured_ = false;
        MeasureWidest();
        UpdateScrollBars();
        viewport()->update();
    }
}

void MonitorPane::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    const QPalette& colours = palette();
    const int h = LineHeight();
    const int top = FirstVisibleLine();
    const int ascent = metrics_.ascent;
    const int x = kLeftMargin - horizontalScrollBar()->value();
    const int selFrom = std::min(anchor_, cursor_), selTo = std::max(anchor_, cursor_);
    painter.fillRect(QRect(0, 0, viewport()->width(), kTopMargin) & area, colours.base());
    const int firstRow = std::max(0, (area.top() - kTopMargin) / h);
    const int lastRow = std::max(0, (area.bottom() - kTopMargin) / h);
    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = top + row;
        const QRect band(0, kTopMargin + row * h, viewport()->width(), h);
        const bool selected = anchor_ >= 0 && line >= selFrom && line <= selTo && line < shown_;
        painter.fillRect(band & area, selected ? colours.highlight() : colours.base());
        if (line >= shown_) continue;
        painter.setPen(selected           ? colours.color(QPalette::HighlightedText)
                       : Incomplete(line) ? kIncompleteColour
                                          : colours.color(QPalette::Text));
        text_.Draw(painter, QPointF(x, band.top() + ascent),
                   store_.Line(static_cast<std::size_t>(line)));
    }
    if (paused_) {
        // A word in the corner says why the view stands still.
        const QString word = QStringLiteral("PAUSADO (%L1 novas)").arg(LineCount() - shown_);
        const int w = static_cast<int>(std::ceil(text_.Width(word)));
        const QRect box(viewport()->width() - w - 2 * kLeftMargin, 0, w + 2 * kLeftMargin,
                        h + kTopMargin);
        painter.fillRect(box, colours.highlight());
        painter.setPen(colours.color(QPalette::HighlightedText));
        text_.Draw(painter, QPointF(box.left() + kLeftMargin, kTopMargin + ascent), word);
    }
}

void MonitorPane::SetPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    viewport()->update();
    if (!paused_ && LineCount() > shown_) emit LinesWaiting();
}

int MonitorPane::FindLine(const QString& text, int from, bool forward) const {
    if (shown_ == 0 || text.isEmpty()) return -1;
    const auto shown = static_cast<std::size_t>(shown_);
    // Past either end, the search starts again from the other.
    const int wrapped = forward ? (from >= shown_ || from < 0 ? 0 : from)
                                : (from < 0 || from >= shown_ ? shown_ - 1 : from);
    const auto start = static_cast<std::size_t>(wrapped);
    long long found = -1;
    if (forward) {
        found = store_.Find(text, start, shown, true);
        if (found < 0) found = store_.Find(text, 0, start, true);
    } else {
        found = store_.Find(text, 0, start + 1, false);
        if (found < 0) found = store_.Find(text, start + 1, shown, false);
    }
    return static_cast<int>(found);
}

void MonitorPane::ShowLine(int line) {
    if (line < 0 || line >= shown_) return;
    following_ = false;
    SelectLines(line, line);
    const int top = FirstVisibleLine();
    if (line < top || line >= top + RowsVisible())
        verticalScrollBar()->setValue(line - RowsVisible() / 2);
}

QString MonitorPane::LineToolTip(int line) const {
    if (line < 0 || line >= LineCount()) return {};
    QStringList parts;
    if (DescribeLine) {
        const QString described = DescribeLine(line);
        if (!described.isEmpty()) parts << described;
    }
    if (Incomplete(line))
        parts << QStringLiteral(
            "Bloco de sysex incompleto: terminou sem F7 (cortado pela fonte, ou o sistema "
            "descartou o resto antes de chegar)");
    TMyMidiEvent event, before;
    using Kind = LineStore::Kind;
    auto timed = [](Kind kind) { return kind == Kind::kMessage || kind == Kind::kTimedText; };
    const Kind kind = store_.Message(static_cast<std::size_t>(line), event);
    if (timed(kind)) {
        if (line == 0) {
            parts << QStringLiteral("Primeira linha");
        } else if (timed(store_.Message(static_cast<std::size_t>(line) - 1, before))) {
            // The input's stamps are whole milliseconds; a difference across a reopened input
            // (stamps start again) may be negative, and is shown as it is.
            const auto ms = static_cast<std::int32_t>(event.Time - before.Time);
            parts << QStringLiteral("%1 ms desde a linha anterior").arg(ms);
        }
    }
    return parts.join(QChar(u'\n'));
}

bool MonitorPane::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = (help->pos().y() - kTopMargin) / LineHeight();
        const int line = help->pos().y() >= kTopMargin ? FirstVisibleLine() + row : -1;
        const QString tip = line >= 0 && line < shown_ ? LineToolTip(line) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), LineRect(line));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- selection

void MonitorPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int line = LineAt(event->position().toPoint().y());
    if (line < 0) {
        anchor_ = cursor_ = -1;
    } else if ((event->modifiers() & Qt::ShiftModifier) && anchor_ >= 0) {
        cursor_ = line;
    } else {
        anchor_ = cursor_ = line;
    }
    viewport()->update();
}

void MonitorPane::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0) return;
    const int y = event->position().toPoint().y();
    // Dragging past an edge scrolls a line at a time.
    QScrollBar* vertical = verticalScrollBar();
    if (y < 0)
        vertical->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (y >= viewport()->height())
        vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const int line = LineAt(std::clamp(y, 0, viewport()->height() - 1));
    if (line >= 0 && line != cursor_) {
        cursor_ = line;
        viewport()->update();
    }
}

void MonitorPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        event->accept();  // the selection is complete; nothing else to do
    else
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void MonitorPane::SelectAll() {
    if (shown_ == 0) return;
    anchor_ = 0;
    cursor_ = shown_ - 1;
    viewport()->update();
}

QString MonitorPane::SelectedText() const {
    if (anchor_ < 0) return {};
    const int from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    QString text;
    for (int line = from; line <= to; ++line) {
        if (line > from) text += QChar(u'\n');
        text += store_.Line(static_cast<std::size_t>(line));
    }
    return text;
}

std::pair<int, int> MonitorPane::Selection() const {
    if (anchor_ < 0) return {-1, -1};
    return {std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
}

void MonitorPane::SelectLines(int first, int last) {
    if (shown_ == 0) return;
    anchor_ = std::clamp(first, 0, shown_ - 1);
    cursor_ = std::clamp(last, 0, shown_ - 1);
    viewport()->update();
}

void MonitorPane::CopySelection() {
    const auto [from, to] = Selection();
    if (from < 0) return;
    if (to - from + 1 > kMaxCopyLines) {
        emit CopyRefused(QStringLiteral("Seleção grande demais para copiar: %L1 linhas (o máximo "
                                        "é %L2). Use \"Salvar como...\" para guardá-las.")
                             .arg(to - from + 1)
                             .arg(kMaxCopyLines));
        return;
    }
    QApplication::clipboard()->setText(SelectedText());
}

void MonitorPane::keyPressEvent(QKeyEvent* event) {
    QScrollBar* vertical = verticalScrollBar();
    if (event == QKeySequence::Copy) {
        CopySelection();
    } else if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event->key() == Qt::Key_Home) {
        vertical->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->key() == Qt::Key_End) {
        vertical->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

}  // namespace traqueta
