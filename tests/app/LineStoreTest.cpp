// The input pane's history: lines made again from the kept messages exactly as the input gives
// them, in order across the memory bound and the history file, a file that cannot be written
// (counted, told once, the rest kept), LIMPAR, and no file left behind.
#include <gtest/gtest.h>
#include <QDirIterator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/LineStore.h"
#include "monitor/Monprocs.h"

namespace traqueta {

namespace {

// The input pane's line as the window made it before messages were kept as messages.
QString InputLine(const TMyMidiEvent& event) {
    // Latin-1 turns each byte into exactly one character, so bytes above 127 can neither merge nor
    // be rejected as they could in a UTF-8 decode.
    const QString text = QString::fromLatin1(MidiEventToMonitorText(event));
    // Trims by hand because everything up to code 32 has to go, control characters included, while
    // QString::trimmed() follows Unicode white space and would also take a no-break space. In a
    // text of blanks alone, begin stops at end and the result is empty.
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 32) ++begin;
    while (end > begin && text[end - 1].unicode() <= 32) --end;
    return text.mid(begin, end - begin);
}

// Message i of a varied stream: every status byte in turn with changing data, time stamps that
// grow by uneven steps, wrap past 2^32 and go back (an input reopened); now and then a block.
std::unique_ptr<TMyMidiEvent> Event(std::uint32_t i) {
    // The message depends on i alone, so a test can call this again later to get the expected line
    // instead of keeping the messages.
    auto event = std::make_unique<TMyMidiEvent>();
    // 7 is odd, so 256 messages in a row go through all 256 byte values, data bytes below 0x80
    // among them.
    event->MidiMessage = static_cast<std::uint8_t>(i * 7);
    event->Data1 = static_cast<std::uint8_t>(i >> 3);
    event->Data2 = static_cast<std::uint8_t>(i * 13 + 1);
    // Unsigned arithmetic wraps by itself: at i = 140 the product is 140 * 30 = 4200, which passes
    // the 4096 left before 2^32 and gives time 104. The time also falls within the stream: from i
    // = 36 to i = 37 the product drops from 36 * 37 = 1332 to 37 * 1.
    event->Time = i % 5000 == 4999 ? i / 3 : 0xFFFFF000u + i * (1 + i % 37);
    if (event->MidiMessage == 0xF0 && i % 2 == 0) {
        event->SysexLength = static_cast<std::uint16_t>(i % 700);
        // The extra byte keeps the array from having size zero when the length is 0. make_unique
        // zeroes the array and the loop stops at SysexLength, so that last byte stays 0.
        event->Sysex = std::make_unique<std::uint8_t[]>(event->SysexLength + 1u);
        for (std::uint16_t k = 0; k < event->SysexLength; ++k)
            event->Sysex[k] = static_cast<std::uint8_t>(k + i);
    }
    return event;
}

// A history file in memory that can be told to refuse writes, and says when it goes away.
class FakeFile : public HistoryFile {
public:
    // Kept outside the file because the store owns the file and may destroy it before the test
    // reads the counts. It must outlive the store, since the file's destructor still writes to it;
    // the tests therefore declare it before the LineStore.
    struct Shared {
        int opened = 0, closed = 0;
        int appendsBeforeFailure = -1;  // -1: never fails
        std::size_t bytes = 0;
    };
    explicit FakeFile(Shared& shared) : shared_(shared) { ++shared_.opened; }
    ~FakeFile() override { ++shared_.closed; }
    bool Append(const char* data, std::size_t size, std::uint64_t& offset,
                QString& error) override {
        // At 0 every append is refused, with nothing stored and offset left alone, until a test
        // sets a new value. Starting from 2, two appends succeed and the third fails.
        if (shared_.appendsBeforeFailure == 0) {
            error = QString::fromLocal8Bit(std::strerror(ENOSPC));
            return false;
        }
        if (shared_.appendsBeforeFailure > 0) --shared_.appendsBeforeFailure;
        // Taken before the data is added, so it is where this piece begins, the position Read()
        // expects back.
        offset = data_.size();
        data_.append(data, size);
        shared_.bytes = data_.size();
        return true;
    }
    bool Read(std::uint64_t offset, char* data, std::size_t size, QString&) override {
        std::memcpy(data, data_.data() + offset, size);
        return true;
    }

private:
    Shared& shared_;
    std::string data_;
};

// Each call makes a new, empty file that reports to the same Shared, so a store that opens a
// second one shows as opened == 2.
LineStore::FileOpener Opener(FakeFile::Shared& shared) {
    return [&shared](QString&) { return std::make_unique<FakeFile>(shared); };
}

// Copies each line, so the result does not depend on how long the viewed bytes last.
std::vector<std::string> Streamed(const LineStore& store) {
    std::vector<std::string> lines;
    store.ForEachUtf8(0, store.Count(), [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

}  // namespace

TEST(HistoryTest, EveryMessageReadsAsTheInputsLineInOrderAcrossTheBoundAndTheFile) {
    constexpr std::size_t kBlock = LineStore::kLinesPerBlock;
    struct Row {
        const char* what;
        std::size_t bound;
        bool spills;
    };
    const Row rows[] = {
        {"all in memory", std::size_t(1) << 30, false},
        {"all but the newest block on file", 1, true},
        {"two blocks' worth in memory", 2 * 5 * kBlock, true},
    };
    // The 123 lines over leave the newest block partly filled, so reads cover full blocks and an
    // unfinished one.
    const std::size_t count = 6 * kBlock + 123;
    std::vector<QString> expected;
    for (std::uint32_t i = 0; i < count; ++i) expected.push_back(InputLine(*Event(i)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeFile::Shared file;
        LineStore store(row.bound, Opener(file));
        for (std::uint32_t i = 0; i < count; ++i) store.AppendMessage(*Event(i));
        ASSERT_EQ(store.Count(), count);
        EXPECT_EQ(file.bytes > 0, row.spills);
        EXPECT_EQ(store.FileBytes(), file.bytes);
        // Backwards and in jumps, so that blocks come from the file and the cache in any order.
        for (std::size_t i = count; i-- > 0;) ASSERT_EQ(store.Line(i), expected[i]) << "line " << i;
        for (std::size_t i = 0; i < count; i += kBlock - 1)
            ASSERT_EQ(store.Line(i), expected[i]) << "line " << i;
        const std::vector<std::string> streamed = Streamed(store);
        ASSERT_EQ(streamed.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(QString::fromStdString(streamed[i]), expected[i]) << "line " << i;
        EXPECT_EQ(store.NotKept(), 0u);
        EXPECT_TRUE(store.Trouble().isEmpty());
    }
}

TEST(HistoryTest, TextLinesAndMessagesMixKeepTheirOrder) {
    FakeFile::Shared file;
    LineStore store(1, Opener(file));
    std::vector<QString> expected;
    for (std::uint32_t i = 0; i < 3 * LineStore::kLinesPerBlock; ++i) {
        if (i % 3 == 0) {
            // Text lines must come back untrimmed, unlike the input's lines: the trailing spaces
            // and the two-byte ü have to survive the trip through the file.
            const QString text = QString::fromUtf8("linha %1  ü  ").arg(i) + QString(i % 30, ' ');
            store.Append(text);
            expected.push_back(text);
        } else {
            store.AppendMessage(*Event(i));
            expected.push_back(InputLine(*Event(i)));
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(store.Line(i), expected[i]) << "line " << i;
}

TEST(HistoryTest, MemoryStaysWithinTheBoundWhileTheFileGrows) {
    FakeFile::Shared file;
    constexpr std::size_t kBound = 256 * 1024;
    LineStore store(kBound, Opener(file));
    std::size_t most = 0;
    for (std::uint32_t i = 0; i < 400000; ++i) {
        TMyMidiEvent event;
        event.MidiMessage = 0x90;
        event.Data1 = static_cast<std::uint8_t>(i & 0x7F);
        event.Data2 = 100;
        event.Time = i;
        store.AppendMessage(event);
        // Sampled every 1000 messages; the peak may pass the bound by less than 128 KiB.
        if (i % 1000 == 0) most = std::max(most, store.Bytes());
    }
    EXPECT_LT(most, kBound + 128 * 1024);
    EXPECT_GT(file.bytes, 400000u * 3);  // a few bytes a message went to the file
    EXPECT_LT(file.bytes, 400000u * 6);
}

TEST(HistoryTest, AFileThatCannotBeWrittenLosesOnlyThoseBlocksCountedAndToldOnce) {
    constexpr std::size_t kBlock = LineStore::kLinesPerBlock;
    FakeFile::Shared file;
    file.appendsBeforeFailure = 2;
    LineStore store(1, Opener(file));
    std::vector<QString> told;
    store.OnTrouble = [&](const QString& reason) { told.push_back(reason); };
    const std::size_t count = 6 * kBlock + 5;
    for (std::uint32_t i = 0; i < count; ++i) {
        store.AppendMessage(*Event(i));
        // By now the first line of block 5 is in and block 4 has already been refused, so exactly
        // blocks 2 to 4 are lost.
        if (i == 5 * kBlock) file.appendsBeforeFailure = -1;  // room again: blocks are kept
    }
    // Blocks 0-1 written, 2-4 refused (sealed and spilled before room came back), 5 kept.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(store.Trouble(), told[0]);
    EXPECT_EQ(store.NotKept(), 3 * kBlock);
    const std::vector<std::string> streamed = Streamed(store);
    ASSERT_EQ(streamed.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        // Lost lines keep their numbers and read as the placeholder, so the count holds and later
        // lines do not shift.
        const bool lost = i >= 2 * kBlock && i < 5 * kBlock;
        const QString expected =
            lost ? LineStore::kNotKeptLine : InputLine(*Event(static_cast<std::uint32_t>(i)));
        ASSERT_EQ(store.Line(i), expected) << "line " << i;
        ASSERT_EQ(QString::fromStdString(streamed[i]), expected) << "line " << i;
    }
}

TEST(HistoryTest, NoFileAtAllKeepsTheNewestInMemoryAndSaysWhy) {
    LineStore store(1, [](QString& error) {
        error = QStringLiteral("sem pasta");
        return std::unique_ptr<HistoryFile>();
    });
    int told = 0;
    store.OnTrouble = [&](const QString&) { ++told; };
    const std::size_t count = 3 * LineStore::kLinesPerBlock + 1;
    for (std::uint32_t i = 0; i < count; ++i) store.AppendMessage(*Event(i));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(store.Trouble(), "sem pasta");
    // The three full blocks are lost, with one notice for all of them; only the single line after
    // them is still readable.
    EXPECT_EQ(store.NotKept(), 3 * LineStore::kLinesPerBlock);
    EXPECT_EQ(store.Line(0), LineStore::kNotKeptLine);
    EXPECT_EQ(store.Line(count - 1), InputLine(*Event(static_cast<std::uint32_t>(count - 1))));
}

TEST(HistoryTest, ClearDropsTheFileAndStartsAfresh) {
    FakeFile::Shared file;
    // One block is written and later ones are refused, so Clear() has an open file, a loss count
    // and a trouble text to reset.
    file.appendsBeforeFailure = 1;
    LineStore store(1, Opener(file));
    for (std::uint32_t i = 0; i < 4 * LineStore::kLinesPerBlock; ++i)
        store.AppendMessage(*Event(i));
    ASSERT_EQ(file.opened, 1);
    ASSERT_GT(store.NotKept(), 0u);
    store.Clear();
    EXPECT_EQ(file.closed, 1);
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.NotKept(), 0u);
    EXPECT_TRUE(store.Trouble().isEmpty());
    EXPECT_EQ(store.FileBytes(), 0u);
    file.appendsBeforeFailure = -1;
    const std::size_t count = 2 * LineStore::kLinesPerBlock + 9;
    // The shift by 77 gives other messages than before, so lines left over from the first run
    // would not match.
    for (std::uint32_t i = 0; i < count; ++i) store.AppendMessage(*Event(i + 77));
    EXPECT_EQ(file.opened, 2);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(store.Line(i), InputLine(*Event(static_cast<std::uint32_t>(i + 77))));
}

TEST(HistoryTest, TheRealFileLivesInTheCacheFolderAndLeavesNothingBehind) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    auto files = [&] {
        QStringList found;
        // Hidden is included so that a file with a leading dot would be found too.
        QDirIterator it(cache.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
        return found;
    };
    {
        LineStore store(1);
        const std::size_t count = 3 * LineStore::kLinesPerBlock;
        for (std::uint32_t i = 0; i < count; ++i) store.AppendMessage(*Event(i));
        EXPECT_GT(store.FileBytes(), 0u);
        EXPECT_TRUE(store.Trouble().isEmpty()) << store.Trouble().toStdString();
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(store.Line(i), InputLine(*Event(static_cast<std::uint32_t>(i))));
#ifdef Q_OS_UNIX
        EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();  // nameless already
#endif
    }
    EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
    // A null value means the variable was not set, which differs from set but empty, so it is
    // removed rather than restored as empty.
    if (saved.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", saved);
}

}  // namespace traqueta
