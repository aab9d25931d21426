// The monitor panes' lines, kept compactly so that millions of them fit in little memory:
// about 30 bytes for a 40-character monitor line, against some 300 in a text document.
//
// A line is stored as its UTF-8 bytes (a monitor line is plain ASCII: one byte a character),
// with every run of 2 to 12 spaces packed into one byte from 0xF5 to 0xFF, values that UTF-8
// never uses; the fixed-column lines are about half spaces. Lines go into blocks of
// kLinesPerBlock: the open block collects them in a reused buffer, and a full block is copied
// into one allocation of exactly its size, beside the end offset of each of its lines. Any
// line is found in constant time and comes back exactly as it was given.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace traqueta {

class LineStore {
public:
    static constexpr std::size_t kLinesPerBlock = 256;

    LineStore();

    void Append(QStringView line);
    void Clear();

    std::size_t Count() const { return count_; }
    // Line `index` (below Count()) as it was appended.
    QString Line(std::size_t index) const;
    // Its length in characters, without building it.
    std::size_t Length(std::size_t index) const;
    // Bytes held for the lines, blocks and offsets included; for measurements.
    std::size_t Bytes() const;

private:
    struct Block {
        std::array<std::uint32_t, kLinesPerBlock> ends{};  // end of each line in `bytes`
        std::unique_ptr<char[]> bytes;                     // null while the block is open
    };
    struct Span {
        const char* data;
        std::size_t size;
    };

    Span Packed(std::size_t index) const;
    void Seal();

    std::vector<std::unique_ptr<Block>> blocks_;  // the last one is open
    std::string open_;                            // the open block's bytes
    std::size_t sealedBytes_ = 0;
    std::size_t count_ = 0;
};

}  // namespace traqueta
