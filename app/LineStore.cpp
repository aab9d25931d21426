#include "app/LineStore.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace traqueta {

namespace {

// A byte from 0xF5 to 0xFF stands for a run of 2 to 12 spaces.
constexpr unsigned char kFirstRunByte = 0xF5;
constexpr std::size_t kShortestRun = 2;
constexpr std::size_t kLongestRun = 12;
constexpr std::size_t kOpenReserve = 16 * 1024;  // a block of 256 monitor lines fits

bool IsRun(unsigned char b) { return b >= kFirstRunByte; }
std::size_t RunLength(unsigned char b) { return b - kFirstRunByte + kShortestRun; }

// Appends `n` bytes, given one at a time by `at`, packing their runs of spaces.
template <typename At>
void Pack(std::string& out, qsizetype n, At at) {
    for (qsizetype i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(at(i));
        if (b != ' ') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < n && at(i + run) == ' ') ++run;
        i += run;
        for (; run >= static_cast<qsizetype>(kShortestRun);
             run -= std::min<qsizetype>(run, kLongestRun)) {
            const auto take = static_cast<std::size_t>(std::min<qsizetype>(run, kLongestRun));
            out.push_back(static_cast<char>(kFirstRunByte + take - kShortestRun));
        }
        if (run == 1) out.push_back(' ');
    }
}

}  // namespace

LineStore::LineStore() { open_.reserve(kOpenReserve); }

void LineStore::Append(QStringView line) {
    const std::size_t slot = count_ % kLinesPerBlock;
    if (slot == 0) blocks_.push_back(std::make_unique<Block>());
    const bool ascii =
        std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        Pack(open_, line.size(), [&](qsizetype i) { return static_cast<char>(line[i].unicode()); });
    } else {
        const QByteArray utf8 = line.toUtf8();
        Pack(open_, utf8.size(), [&](qsizetype i) { return utf8[i]; });
    }
    blocks_.back()->ends[slot] = static_cast<std::uint32_t>(open_.size());
    ++count_;
    if (count_ % kLinesPerBlock == 0) Seal();
}

// The full block moves into an allocation of exactly its size; the open buffer keeps its
// capacity for the next block.
void LineStore::Seal() {
    Block& block = *blocks_.back();
    block.bytes = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(open_.size(), 1));
    std::memcpy(block.bytes.get(), open_.data(), open_.size());
    sealedBytes_ += open_.size();
    open_.clear();
    if (open_.capacity() > 4 * kOpenReserve) {
        open_.shrink_to_fit();  // a block of very long lines must not keep its buffer
        open_.reserve(kOpenReserve);
    }
}

void LineStore::Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    open_.clear();
    open_.shrink_to_fit();
    open_.reserve(kOpenReserve);
    count_ = 0;
    sealedBytes_ = 0;
}

LineStore::Span LineStore::Packed(std::size_t index) const {
    const Block& block = *blocks_[index / kLinesPerBlock];
    const std::size_t slot = index % kLinesPerBlock;
    const std::size_t begin = slot == 0 ? 0 : block.ends[slot - 1];
    const char* base = block.bytes ? block.bytes.get() : open_.data();
    return {base + begin, block.ends[slot] - begin};
}

QString LineStore::Line(std::size_t index) const {
    const Span packed = Packed(index);
    const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data);
    std::size_t length = 0;
    bool ascii = true;
    for (std::size_t i = 0; i < packed.size; ++i) {
        length += IsRun(bytes[i]) ? RunLength(bytes[i]) : 1;
        ascii = ascii && (IsRun(bytes[i]) || bytes[i] < 0x80);
    }
    if (ascii) {
        QString line(static_cast<qsizetype>(length), Qt::Uninitialized);
        QChar* out = line.data();
        for (std::size_t i = 0; i < packed.size; ++i) {
            if (IsRun(bytes[i]))
                out = std::fill_n(out, RunLength(bytes[i]), QChar(u' '));
            else
                *out++ = QChar(bytes[i]);
        }
        return line;
    }
    std::string utf8;
    utf8.reserve(length);
    for (std::size_t i = 0; i < packed.size; ++i) {
        if (IsRun(bytes[i]))
            utf8.append(RunLength(bytes[i]), ' ');
        else
            utf8.push_back(static_cast<char>(bytes[i]));
    }
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::size_t LineStore::Length(std::size_t index) const {
    const Span packed = Packed(index);
    std::size_t length = 0;
    for (std::size_t i = 0; i < packed.size; ++i) {
        const auto b = static_cast<unsigned char>(packed.data[i]);
        if (b >= 0x80 && !IsRun(b)) return static_cast<std::size_t>(Line(index).size());
        length += IsRun(b) ? RunLength(b) : 1;
    }
    return length;
}

std::size_t LineStore::Bytes() const {
    return sealedBytes_ + open_.capacity() + blocks_.capacity() * sizeof(blocks_[0]) +
           blocks_.size() * sizeof(Block);
}

}  // namespace traqueta
