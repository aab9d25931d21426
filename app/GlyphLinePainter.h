// Draws the monitor's lines of printable ASCII as runs of glyphs looked up once per font.
//
// QPainter::drawText lays its text out (shaping, itemizing) on every call; for a pane that
// repaints a screenful of new lines every frame under a flood, that layout is most of the
// cost of a frame. A monitor line is plain ASCII in one font, so each character's glyph and
// advance are taken from a table built once, and the line is drawn as one glyph run. Lines
// with any other character (which the formatter never makes) go through drawText.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QStringView>

#include <array>

class QPainter;

namespace traqueta {

class GlyphLinePainter {
public:
    // Takes the font's glyphs; call again when the font changes.
    void SetFont(const QFont& font);

    // Draws `line` with its baseline starting at `origin`, in the painter's pen.
    void Draw(QPainter& painter, QPointF origin, QStringView line);
    // The width Draw gives the line, in pixels.
    qreal Width(QStringView line) const;

private:
    static constexpr char16_t kFirst = 0x20, kLast = 0x7E;
    bool Tabled(QStringView line) const;

    QFont font_;
    QRawFont raw_;
    bool ready_ = false;
    std::array<quint32, kLast - kFirst + 1> glyphs_{};
    std::array<qreal, kLast - kFirst + 1> advances_{};
    // Reused for every line, so drawing allocates nothing once they have grown.
    QList<quint32> runGlyphs_;
    QList<QPointF> runPositions_;
    QGlyphRun run_;
};

}  // namespace traqueta
