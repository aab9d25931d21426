/*
 * Stores text lines and MIDI messages as packed records and turns them back into text on demand.
 * Appends fill `open_`; after kLinesPerBlock records Seal moves its bytes into a block, and Spill
 * sends the oldest blocks to a temporary file once the sealed ones exceed the memory bound.
 * Readers find a line's block by division and decode its record, through a small cache for single
 * lines or a buffer of their own for long walks. Const reads still change `cache_`, `uses_` and
 * `scratch_`, so calls must not overlap between threads.
 */
#include "app/LineStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>

#include "monitor/Monprocs.h"

namespace traqueta {

const QString LineStore::kNotKeptLine = QStringLiteral("(linha não guardada)");

namespace {

// A record starting with kTextRecord is a line of text: its packed length, then its bytes;
// kTimedTextRecord is a message's line kept as text (a sysex piece): its time first. A record
// starting with a status byte (0x80 or more) is a message.
constexpr char kTextRecord = 0x00;
constexpr char kTimedTextRecord = 0x01;
constexpr std::size_t kCachedBlocks = 8;

// A byte from 0xF5 to 0xFF stands for a run of 2 to 12 spaces.
constexpr unsigned char kFirstRunByte = 0xF5;
constexpr std::size_t kShortestRun = 2;
constexpr std::size_t kLongestRun = 12;

bool IsRun(unsigned char b) { return b >= kFirstRunByte; }
// 0xF5 gives 2 and 0xFF gives 12. UTF-8 text never contains these bytes, so a run cannot be
// mistaken for a letter.
std::size_t RunLength(unsigned char b) { return b - kFirstRunByte + kShortestRun; }

// Appends `n` bytes, given one at a time by `at`, packing their runs of spaces.
template <typename At>
void Pack(std::string& out, std::size_t n, At at) {
    for (std::size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(at(i));
        if (b != ' ') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < n && at(i + run) == ' ') ++run;
        i += run;
        // A long run takes several bytes: 30 spaces become 0xFF, 0xFF, 0xF9 (12 + 12 + 6). Of 13
        // spaces one is left over and is written plainly below, since no run byte stands for 1.
        for (; run >= kShortestRun; run -= std::min(run, kLongestRun))
            out.push_back(
                static_cast<char>(kFirstRunByte + std::min(run, kLongestRun) - kShortestRun));
        if (run == 1) out.push_back(' ');
    }
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02,
// and a value below 128 takes one byte.
void PutVarint(std::string& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Leaves `at` just past the number, where the caller reads on. The loop also ends if the bytes run
// out first.
std::uint32_t GetVarint(const std::string& in, std::size_t& at) {
    std::uint32_t value = 0;
    for (int shift = 0; at < in.size(); shift += 7) {
        const auto b = static_cast<unsigned char>(in[at++]);
        value |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if (b < 0x80) break;
    }
    return value;
}

// The data bytes a message's line shows; the line depends on nothing else but its time.
int DataBytes(std::uint8_t status) {
    // Message records carry no length, so writer and readers must agree on this count: a different
    // answer for one status would misplace the records after it in the block. The channel is
    // masked off, so 0xC5 counts as 0xC0 and has one byte.
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        case 0xF0:
            return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        default:
            return 2;
    }
}

// A time stamp as the difference from the one before, small both ways (a reopened input
// starts again from 0).
std::uint32_t ZigZag(std::uint32_t difference) {
    // Read as signed, the difference has its sign moved to bit 0: 5 becomes 10 and -5 becomes 9.
    // Each then fits one varint byte, where a plain -5 would take five.
    const auto d = static_cast<std::int32_t>(difference);
    return (static_cast<std::uint32_t>(d) << 1) ^ static_cast<std::uint32_t>(d >> 31);
}
std::uint32_t UnZigZag(std::uint32_t z) { return (z >> 1) ^ (0u - (z & 1)); }

// The input pane's line: the monitor text without blanks (or control bytes) at either end.
std::string_view Trimmed(const std::string& text) {
    // Compared as unsigned, because the bytes of an accented letter would be negative as signed
    // chars and pass for blanks. The result points into `text`, which must stay unchanged while it
    // is used.
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return std::string_view(text).substr(begin, end - begin);
}

// One file behind two handles: `named_` creates it under a unique name, `file_` does the reading
// and writing. Both seek first, since reads and appends share one position.
class QtHistoryFile : public HistoryFile {
public:
    bool Open(const QString& folder, QString& error) {
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("não foi possível criar a pasta \"%1\"").arg(folder);
            return false;
        }
        named_.setFileTemplate(folder + QStringLiteral("/traqueta-historico-XXXXXX"));
        named_.setAutoRemove(true);
        if (!named_.open()) {
            error = named_.errorString();
            return false;
        }
        // Unbuffered, so that a write that fails says so at once, with the system's reason.
        file_.setFileName(named_.fileName());
        if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            error = file_.errorString();
            return false;
        }
#ifdef Q_OS_UNIX
        // The open handles keep it; nothing is left behind, even by a crash.
        QFile::remove(named_.fileName());
#endif
        return true;
    }
    bool Append(const char* data, std::size_t size, std::uint64_t& offset,
                QString& error) override {
        offset = end_;
        if (!file_.seek(static_cast<qint64>(end_)) ||
            file_.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            error = file_.errorString();
            return false;
        }
        // Moves on only after a complete write, so whatever a failed one left is overwritten by
        // the next append.
        end_ += size;
        return true;
    }
    bool Read(std::uint64_t offset, char* data, std::size_t size, QString& error) override {
        if (!file_.seek(static_cast<qint64>(offset)) ||
            file_.read(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            error = file_.errorString();
            return false;
        }
        return true;
    }

private:
    // Declared before `file_` and so destroyed after it: the second handle is closed before
    // auto-removal deletes the file, which matters where an open file cannot be deleted.
    QTemporaryFile named_;
    QFile file_;
    std::uint64_t end_ = 0;
};

}  // namespace

std::unique_ptr<HistoryFile> OpenHistoryFile(QString& error) {
    QStringList folders;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty()) folders << cache;
    folders << QDir::tempPath();
    // The first folder that works is used; when none does, `error` holds the last one's reason.
    for (const QString& folder : folders) {
        auto file = std::make_unique<QtHistoryFile>();
        if (file->Open(folder, error)) return file;
    }
    return nullptr;
}

LineStore::LineStore(std::size_t memoryBound, FileOpener openFile)
    : memoryBound_(memoryBound), openFile_(std::move(openFile)) {
    open_.starts.reserve(kLinesPerBlock);
    open_.times.reserve(kLinesPerBlock);
}

LineStore::~LineStore() = default;

// A line without a time of its own takes that of the record before, or 0 at the start of a block.
// Index arrives at the same value when the block is read back.
void LineStore::Append(QStringView line) {
    std::string& out = open_.bytes;
    const std::size_t start = out.size();
    out.push_back(kTextRecord);
    // Packed aside first, because the length goes ahead of the bytes and is known only after
    // packing.
    std::string packed;
    if (std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        Pack(packed, static_cast<std::size_t>(line.size()), [&](std::size_t i) {
            return static_cast<char>(line[static_cast<qsizetype>(i)].unicode());
        });
    } else {
        const QByteArray utf8 = line.toUtf8();
        Pack(packed, static_cast<std::size_t>(utf8.size()),
             [&](std::size_t i) { return utf8[static_cast<qsizetype>(i)]; });
    }
    PutVarint(out, static_cast<std::uint32_t>(packed.size()));
    out += packed;
    open_.starts.push_back(static_cast<std::uint32_t>(start));
    AppendRecordEnd(lastTime_);
}

std::size_t LineStore::AppendMessage(const TMyMidiEvent& event) {
    const std::uint8_t status = event.MidiMessage;
    if (status < 0x80 || status == 0xF0) {
        // A block, or no message at all: kept as its line.
        MidiEventToMonitorText(event, scratch_);
        const std::string_view line = Trimmed(scratch_);
        std::string& out = open_.bytes;
        open_.starts.push_back(static_cast<std::uint32_t>(out.size()));
        out.push_back(kTimedTextRecord);
        PutVarint(out, ZigZag(event.Time - lastTime_));
        // Set before AppendRecordEnd, which may seal the block and put it back to 0. Set
        // afterwards, it would give the next block's first difference the wrong base.
        lastTime_ = event.Time;
        std::string packed;
        Pack(packed, line.size(), [&](std::size_t i) { return line[i]; });
        PutVarint(out, static_cast<std::uint32_t>(packed.size()));
        out += packed;
        AppendRecordEnd(event.Time);
        return line.size();
    }
    std::string& out = open_.bytes;
    open_.starts.push_back(static_cast<std::uint32_t>(out.size()));
    out.push_back(static_cast<char>(status));
    const int data = DataBytes(status);
    if (data >= 1) out.push_back(static_cast<char>(event.Data1));
    if (data >= 2) out.push_back(static_cast<char>(event.Data2));
    // A time that goes back from 5000 to 0 wraps in the unsigned subtraction, and ZigZag reads it
    // as -5000: it is stored as 9999, in two bytes.
    PutVarint(out, ZigZag(event.Time - lastTime_));
    lastTime_ = event.Time;
    AppendRecordEnd(event.Time);
    // The name starts in column 34 (see Monprocs).
    constexpr std::size_t kNameColumn = 33;
    // The line's length comes from the name alone, which spares formatting the text. Status 0x91
    // takes MidiStatusNames[1], 0xF8 takes SystemMessageNames[8]; a name of 7 bytes gives 40.
    return kNameColumn + (status < 0xF0 ? MidiStatusNames[(status - 0x80) / 16]
                                        : SystemMessageNames[status & 0x0F])
                             .size();
}

void LineStore::AppendRecordEnd(std::uint32_t time) {
    open_.times.push_back(time);
    ++count_;
    // Sealing comes last, as it empties the buffer that holds the record. Only full blocks are
    // sealed, which is why a line's block and slot are its index divided by kLinesPerBlock and the
    // remainder.
    if (count_ % kLinesPerBlock == 0) Seal();
}

// The full block moves into an allocation of exactly its size; the open buffer keeps its
// capacity for the next block.
void LineStore::Seal() {
    Block block;
    block.size = static_cast<std::uint32_t>(open_.bytes.size());
    block.bytes = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(block.size, 1));
    std::memcpy(block.bytes.get(), open_.bytes.data(), block.size);
    blocks_.push_back(std::move(block));
    memoryBytes_ += blocks_.back().size;
    open_.bytes.clear();
    if (open_.bytes.capacity() > 256 * 1024) open_.bytes.shrink_to_fit();  // after long lines
    open_.starts.clear();
    open_.times.clear();
    // Differences start from 0 in every block, as Index assumes, so a block can be decoded without
    // the ones before it.
    lastTime_ = 0;
    Spill();
}

// The oldest blocks in memory go to the file until the rest fit in the bound.
void LineStore::Spill() {
    // With a bound of 100 and three blocks of 40, the total of 120 sends one block out and stops
    // at 80. `open_` is not counted, and a small bound can send out even the block just sealed.
    while (memoryBytes_ > memoryBound_ && firstInMemory_ < blocks_.size()) {
        Block& block = blocks_[firstInMemory_++];
        memoryBytes_ -= block.size;
        QString error;
        // Opened only when the first block has to leave memory. A failed opening is remembered and
        // not tried again until Clear.
        if (!file_ && !fileFailed_) {
            file_ = openFile_ ? openFile_(error) : nullptr;
            fileFailed_ = !file_;
        }
        if (file_ && file_->Append(block.bytes.get(), block.size, block.offset, error)) {
            block.where = Where::kFile;
            fileBytes_ += block.size;
        } else {
            // The block stays in the list without its bytes, so later lines keep their index and
            // its own lines read as kNotKeptLine.
            block.where = Where::kLost;
            notKept_ += kLinesPerBlock;
            if (OnNotKept) OnNotKept();
            NoteTrouble(error.isEmpty() ? QStringLiteral("arquivo de histórico indisponível")
                                        : error);
        }
        block.bytes.reset();
    }
}

void LineStore::NoteTrouble(const QString& reason) {
    // Only the first reason is kept and passed on; later ones are dropped until Clear empties
    // `trouble_`.
    if (!trouble_.isEmpty()) return;
    trouble_ = reason;
    if (OnTrouble) OnTrouble(trouble_);
}

void LineStore::Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    firstInMemory_ = 0;
    memoryBytes_ = 0;
    open_.bytes.clear();
    open_.bytes.shrink_to_fit();
    open_.starts.clear();
    open_.times.clear();
    lastTime_ = 0;
    count_ = 0;
    // The offsets in the blocks belong to this file, so both go together. The next spill opens a
    // new one, even if opening failed before.
    file_.reset();
    fileFailed_ = false;
    fileBytes_ = 0;
    notKept_ = 0;
    trouble_.clear();
    // Block numbers start again from 0, so an entry left here would answer for a new block with
    // old lines.
    cache_.clear();
    cache_.shrink_to_fit();
}

// A sealed block keeps only its bytes, so the starts and times are worked out again by walking the
// records from the front. `into.bytes` must be filled before the call.
void LineStore::Index(Indexed& into, std::size_t lines) {
    into.starts.clear();
    into.times.clear();
    into.starts.reserve(lines);
    into.times.reserve(lines);
    const std::string& in = into.bytes;
    std::uint32_t time = 0;
    for (std::size_t at = 0; at < in.size() && into.starts.size() < lines;) {
        into.starts.push_back(static_cast<std::uint32_t>(at));
        const auto status = static_cast<std::uint8_t>(in[at++]);
        if (status == kTextRecord || status == kTimedTextRecord) {
            if (status == kTimedTextRecord) time += UnZigZag(GetVarint(in, at));
            const std::uint32_t length = GetVarint(in, at);
            at += length;
        } else {
            at += static_cast<std::size_t>(DataBytes(status));
            time += UnZigZag(GetVarint(in, at));
        }
        into.times.push_back(time);
    }
}

bool LineStore::Load(std::size_t b, Indexed& into) const {
    // Set even when loading fails, so that Cached finds the lost entry and does not try the file
    // again while it stays cached.
    into.block = b;
    const Block& block = blocks_[b];
    into.lost = block.where == Where::kLost;
    if (block.where == Where::kMemory) {
        into.bytes.assign(block.bytes.get(), block.size);
    } else if (block.where == Where::kFile) {
        into.bytes.resize(block.size);
        QString error;
        if (!file_ || !file_->Read(block.offset, into.bytes.data(), block.size, error)) {
            into.lost = true;
            // A block that cannot be read back is told as one that could not be kept.
            auto* self = const_cast<LineStore*>(this);
            self->NoteTrouble(error.isEmpty() ? QStringLiteral("leitura falhou") : error);
        }
    }
    if (into.lost) {
        into.bytes.clear();
        into.starts.clear();
        into.times.clear();
        return false;
    }
    Index(into, kLinesPerBlock);
    return true;
}

const LineStore::Indexed& LineStore::Cached(std::size_t b) const {
    // The open block is indexed while it is written and needs no loading. `b` may be at most
    // blocks_.size().
    if (b == blocks_.size()) return open_;
    ++uses_;
    for (Indexed& entry : cache_) {
        if (entry.block == b) {
            entry.used = uses_;
            return entry;
        }
    }
    if (cache_.size() < kCachedBlocks) cache_.emplace_back();
    // Once the cache is full, the entry used longest ago is loaded over. A reference handed out
    // earlier is therefore good only until the next call.
    Indexed& entry =
        *std::min_element(cache_.begin(), cache_.end(),
                          [](const Indexed& a, const Indexed& c) { return a.used < c.used; });
    Load(b, entry);
    entry.used = uses_;
    return entry;
}

void LineStore::LineUtf8(const Indexed& block, std::size_t slot, std::string& out) const {
    // A slot past the last record of the open block gets the same placeholder as a lost one.
    if (block.lost || slot >= block.starts.size()) {
        out = kNotKeptLine.toStdString();
        return;
    }
    const std::string& in = block.bytes;
    std::size_t at = block.starts[slot];
    const auto status = static_cast<std::uint8_t>(in[at++]);
    if (status == kTextRecord || status == kTimedTextRecord) {
        // Read only to move `at` to the length; the time itself is already in `block.times`.
        if (status == kTimedTextRecord) GetVarint(in, at);
        const std::uint32_t length = GetVarint(in, at);
        out.clear();
        for (std::size_t i = at; i < at + length; ++i) {
            const auto b = static_cast<unsigned char>(in[i]);
            if (IsRun(b))
                out.append(RunLength(b), ' ');
            else
                out.push_back(static_cast<char>(b));
        }
        return;
    }
    TMyMidiEvent event;
    event.MidiMessage = status;
    const int data = DataBytes(status);
    if (data >= 1) event.Data1 = static_cast<std::uint8_t>(in[at++]);
    if (data >= 2) event.Data2 = static_cast<std::uint8_t>(in[at++]);
    event.Time = block.times[slot];
    MidiEventToMonitorText(event, out);
    const std::string_view trimmed = Trimmed(out);
    // `trimmed` points into `out`, so a copy is built before `out` is replaced.
    if (trimmed.size() != out.size()) out = std::string(trimmed);
}

LineStore::Kind LineStore::Message(std::size_t index, TMyMidiEvent& event) const {
    const Indexed& block = Cached(index / kLinesPerBlock);
    const std::size_t slot = index % kLinesPerBlock;
    // `event` is left untouched here, while for the two text kinds below only its Time is set.
    if (block.lost || slot >= block.starts.size()) return Kind::kNotKept;
    const std::string& in = block.bytes;
    std::size_t at = block.starts[slot];
    const auto status = static_cast<std::uint8_t>(in[at++]);
    event.Time = block.times[slot];
    if (status == kTextRecord) return Kind::kText;
    if (status == kTimedTextRecord) return Kind::kTimedText;
    event.MidiMessage = status;
    const int data = DataBytes(status);
    // Bytes that were not stored come back as 0, whatever the appended event held in them.
    event.Data1 = data >= 1 ? static_cast<std::uint8_t>(in[at++]) : 0;
    event.Data2 = data >= 2 ? static_cast<std::uint8_t>(in[at++]) : 0;
    return Kind::kMessage;
}

QString LineStore::Line(std::size_t index) const {
    const Indexed& block = Cached(index / kLinesPerBlock);
    LineUtf8(block, index % kLinesPerBlock, scratch_);
    return QString::fromUtf8(scratch_.data(), static_cast<qsizetype>(scratch_.size()));
}

void LineStore::ForEachUtf8(std::size_t from, std::size_t to,
                            const std::function<bool(std::string_view)>& take) const {
    to = std::min(to, count_);
    // A buffer of its own, so that a walk over the whole history does not push out the blocks
    // cached for single lines.
    Indexed loaded;
    std::string line;
    for (std::size_t index = from; index < to;) {
        const std::size_t b = index / kLinesPerBlock;
        const Indexed* block = &open_;
        if (b < blocks_.size()) {
            Load(b, loaded);
            block = &loaded;
        }
        const std::size_t end = std::min(to, (b + 1) * kLinesPerBlock);
        for (; index < end; ++index) {
            LineUtf8(*block, index % kLinesPerBlock, line);
            // The view is good only during the call, since `line` is refilled for the next one. A
            // lost block still yields one placeholder for each line, so the count passed on stays
            // right.
            if (!take(line)) return;
        }
    }
}

long long LineStore::Find(QStringView needle, std::size_t from, std::size_t to,
                          bool forward) const {
    to = std::min(to, count_);
    if (from >= to) return -1;
    const QByteArray wanted = needle.toUtf8().toUpper();
    // Folds only a to z, so "note" finds "Note On", while an accented letter in a line keeps its
    // case.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    auto contains = [&](const std::string& line) {
        return std::search(line.begin(), line.end(), wanted.begin(), wanted.end(),
                           [&](char a, char b) { return upper(a) == b; }) != line.end();
    };
    Indexed loaded;
    std::string line;
    // Block by block, each read once, past the cache.
    auto blockOf = [&](std::size_t b) -> const Indexed& {
        if (b == blocks_.size()) return open_;
        Load(b, loaded);
        return loaded;
    };
    if (forward) {
        for (std::size_t index = from; index < to;) {
            const std::size_t b = index / kLinesPerBlock;
            const Indexed& block = blockOf(b);
            for (const std::size_t end = std::min(to, (b + 1) * kLinesPerBlock); index < end;
                 ++index) {
                LineUtf8(block, index % kLinesPerBlock, line);
                if (contains(line)) return static_cast<long long>(index);
            }
        }
        return -1;
    }
    for (std::size_t index = to; index > from;) {
        const std::size_t b = (index - 1) / kLinesPerBlock;
        const Indexed& block = blockOf(b);
        for (const std::size_t begin = std::max(from, b * kLinesPerBlock); index > begin;) {
            --index;
            LineUtf8(block, index % kLinesPerBlock, line);
            if (contains(line)) return static_cast<long long>(index);
        }
    }
    return -1;
}

// Counts memory only, not what went to the file, and by capacity, because cleared buffers keep
// their allocation. Each start and each time counts as 4 bytes.
std::size_t LineStore::Bytes() const {
    std::size_t bytes = memoryBytes_ + blocks_.capacity() * sizeof(Block) + open_.bytes.capacity() +
                        open_.starts.capacity() * 4 + open_.times.capacity() * 4;
    for (const Indexed& entry : cache_)
        bytes += entry.bytes.capacity() + entry.starts.capacity() * 4 + entry.times.capacity() * 4;
    return bytes;
}

}  // namespace traqueta
