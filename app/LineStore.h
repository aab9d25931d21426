// The monitor panes' lines, kept compactly and, past a bound, outside memory, so that a day at a
// cable's full rate (90 million lines) fits in a few tens of megabytes.
//
// A MIDI message of up to three bytes is kept as what it is: its status, the data bytes its
// line shows and its time stamp as the difference from the message before, about 4 bytes in
// all; its line is made again (the same pure formatting the input gives it) only when it is
// drawn, copied, found or saved. Any other line (a sysex block's, the output pane's) is kept
// as its UTF-8 text, with every run of 2 to 12 spaces packed into one byte from 0xF5 to 0xFF,
// values UTF-8 never uses.
//
// Lines go into blocks of kLinesPerBlock. Full blocks stay in memory up to the bound; past it
// the oldest are written to a history file (a HistoryFile) and read back, a few at a time
// into a small cache, when asked for. A block that cannot be written is let go: its lines
// read as a marker that says so, they are counted (NotKept), and the first reason is kept
// (Trouble) and told once (OnTrouble). Clear forgets everything and drops the file.
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "midi/MidiType.h"

namespace traqueta {

// Where the blocks past the memory bound go: appended, read back by where they were put.
class HistoryFile {
public:
    virtual ~HistoryFile() = default;
    // Appends the bytes; false with the system's reason in `error` when they were not all
    // written.
    virtual bool Append(const char* data, std::size_t size, std::uint64_t& offset,
                        QString& error) = 0;
    virtual bool Read(std::uint64_t offset, char* data, std::size_t size, QString& error) = 0;
};

// A new file in the user's cache folder (XDG_CACHE_HOME), or the temporary folder (TMPDIR)
// when that cannot be had. Where the system allows it the file loses its name at once, so it
// is gone when the program ends, however it ends; elsewhere it is removed when closed. Null
// with the reason in `error` when none can be made.
std::unique_ptr<HistoryFile> OpenHistoryFile(QString& error);

class LineStore {
public:
    static constexpr std::size_t kLinesPerBlock = 4096;
    static constexpr std::size_t kDefaultMemoryBound = 24 * 1024 * 1024;
    // A line whose block could not be kept reads as this.
    static const QString kNotKeptLine;

    using FileOpener = std::function<std::unique_ptr<HistoryFile>(QString& error)>;

    explicit LineStore(std::size_t memoryBound = kDefaultMemoryBound,
                       FileOpener openFile = &OpenHistoryFile);
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Where and how much: for an empty store (tests and measurements set them).
    void SetLimits(std::size_t memoryBound, FileOpener openFile) {
        memoryBound_ = memoryBound;
        openFile_ = std::move(openFile);
    }

    // A line of text, kept as given.
    void Append(QStringView line);
    // A message as the input pane shows it: the monitor line, without blanks at either end.
    // Returns the line's length in characters.
    std::size_t AppendMessage(const TMyMidiEvent& event);
    void Clear();

    std::size_t Count() const { return count_; }
    // Line `index` (below Count()) as it was appended.
    QString Line(std::size_t index) const;
    // What line `index` holds. kMessage: a message, whose status, data bytes and time are put
    // in `event`; kTimedText: a message kept as its line (a sysex piece), whose time is put in
    // `event`; kText: a line of text; kNotKept: a line whose block could not be kept.
    enum class Kind { kMessage, kTimedText, kText, kNotKept };
    Kind Message(std::size_t index, TMyMidiEvent& event) const;
    // Its length in characters.
    std::size_t Length(std::size_t index) const {
        return static_cast<std::size_t>(Line(index).size());
    }
    // Lines `from` to `to` - 1 in order as UTF-8, each handed to `take`; stops early when
    // `take` answers false. Reads each block once, past the cache, so that saving a whole
    // history streams it.
    void ForEachUtf8(std::size_t from, std::size_t to,
                     const std::function<bool(std::string_view)>& take) const;

    // The first line in [from, to) that contains `needle`, ASCII letters matched in either
    // case, searching forward; or the last one, searching backward. -1 when none.
    long long Find(QStringView needle, std::size_t from, std::size_t to, bool forward) const;

    // Lines whose block could not be kept (written to the file or read back).
    std::uint64_t NotKept() const { return notKept_; }
    // The first reason a block could not be kept; empty while none.
    const QString& Trouble() const { return trouble_; }
    // Told once, with that reason, when the first block could not be kept.
    std::function<void(const QString&)> OnTrouble;
    // Told every time a block could not be kept (NotKept grew).
    std::function<void()> OnNotKept;

    // Bytes held in memory for the lines, blocks, index and cache included; for measurements.
    std::size_t Bytes() const;
    // Bytes written to the history file.
    std::uint64_t FileBytes() const { return fileBytes_; }

private:
    enum class Where : std::uint8_t { kMemory, kFile, kLost };
    struct Block {
        std::unique_ptr<char[]> bytes;  // while kMemory
        std::uint64_t offset = 0;       // in the file, while kFile
        std::uint32_t size = 0;
        Where where = Where::kMemory;
    };
    // A block read and indexed: where each line's record starts, and each message's time.
    struct Indexed {
        std::size_t block = static_cast<std::size_t>(-1);
        std::string bytes;
        std::vector<std::uint32_t> starts;
        std::vector<std::uint32_t> times;
        std::uint64_t used = 0;
        bool lost = false;
    };

    void AppendRecordEnd(std::uint32_t time);
    void Seal();
    void Spill();
    void NoteTrouble(const QString& reason);
    // Reads and indexes block `b` into `into`; false when it is not kept.
    bool Load(std::size_t b, Indexed& into) const;
    const Indexed& Cached(std::size_t b) const;
    static void Index(Indexed& into, std::size_t lines);
    void LineUtf8(const Indexed& block, std::size_t slot, std::string& out) const;

    std::vector<Block> blocks_;  // sealed, oldest first
    std::size_t firstInMemory_ = 0;
    std::size_t memoryBytes_ = 0;  // of the sealed blocks still in memory
    Indexed open_;                 // the block being filled, indexed as it grows
    std::uint32_t lastTime_ = 0;   // of the open block's last message
    std::size_t count_ = 0;
    std::size_t memoryBound_;
    FileOpener openFile_;
    std::unique_ptr<HistoryFile> file_;
    bool fileFailed_ = false;  // opening it failed: not tried again until Clear
    std::uint64_t fileBytes_ = 0;
    std::uint64_t notKept_ = 0;
    QString trouble_;
    mutable std::vector<Indexed> cache_;
    mutable std::uint64_t uses_ = 0;
    mutable std::string scratch_;
};

}  // namespace traqueta
