// What the user takes out of the input pane: the context menu and its keys, the saved text
// file, the saved .syx block, a failed save told in a box, and the bound on kept blocks.
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "app/CaptureMenu.h"
#include "app/KeptSysex.h"
#include "monitor/MidiDecoder.h"
#include "monitor/SysexBlockEnds.h"
#include "tests/app/FormFixture.h"

namespace traqueta {

namespace {

// An unreadable file gives a marker text instead of an empty array, so a save that wrote nothing
// cannot pass for an empty file in a comparison.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Builds one complete sysex block: F0, data bytes, F7. The mask keeps bit 7 clear, so no data byte
// looks like a status byte, and the seed shifts the pattern so that blocks differ. Block(300, 3)
// starts F0 04 05, since 3 + 1 = 4 and 3 + 2 = 5. The length must be at least 2: at 1 the F7 would
// overwrite the F0.
std::vector<std::uint8_t> Block(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(length);
    bytes.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    bytes.back() = 0xF7;
    return bytes;
}

// googletest builds a new object for each test, so files and lines from one test do not reach the
// next. The folder and its contents go when `dir` is destroyed.
class CaptureTest : public FormFixture {
protected:
    // Three lines: a note, a 300-byte block (the pane shows 200 of its bytes), a controller.
    void StartWithLines() {
        Start();
        fake.SendShort(0, Pack(0x90, 60, 100), 10);
        fake.SendSysex(0, block, 11);
        fake.SendShort(0, Pack(0xB0, 7, 64), 12);
        // A failed ASSERT returns from this helper only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(WaitForInputShown(3));
    }
    // Every file dialog answers `path`.
    void Answer(const QString& path) {
        // The lambda copies the path, so it stays usable after the caller's string is gone. It
        // holds until the next call to Answer, which is how a loop gives each round its own file.
        form->Capture().AskFileName = [path](const QString&, const QString&, const QString&) {
            return path;
        };
    }
    QStringList MenuTexts() {
        QStringList texts;
        // The unique_ptr owns the menu, so the texts are copied out before it is destroyed at the
        // end of the function.
        const std::unique_ptr<QMenu> menu = form->Capture().MakeMenu();
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

    // Kept as a member so that tests can compare a saved file with exactly the bytes that were
    // sent.
    std::vector<std::uint8_t> block = Block(300, 3);
    QTemporaryDir dir;
};

TEST_F(CaptureTest, MenuKeysCopyAndSelectAllActOnThePanesLines) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    EXPECT_EQ(MenuTexts(), QStringList({"Copiar", "Selecionar tudo", "-", "Salvar como...",
                                        "Salvar sysex...", "-", "Pausar", "Localizar..."}));
    CaptureMenu& capture = form->Capture();
    EXPECT_EQ(capture.CopyAction()->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(capture.SelectAllAction()->shortcut(), QKeySequence(QKeySequence::SelectAll));
    EXPECT_EQ(capture.SaveAction()->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(capture.PauseAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_EQ(capture.FindAction()->shortcut(), QKeySequence(QKeySequence::Find));

    form->Monitor_IN->setFocus();
    // With the clipboard emptied first, the text found later can only have come from the Ctrl+C
    // below.
    QApplication::clipboard()->clear();
    QTest::keyClick(form->Monitor_IN, Qt::Key_A, Qt::ControlModifier);
    // The pair holds the first and last selected line, both included: three lines give 0 and 2.
    EXPECT_EQ(form->Monitor_IN->Selection(), std::make_pair(0, 2));
    QTest::keyClick(form->Monitor_IN, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), form->Monitor_IN->Lines().join('\n'));

    // Only one selected block line can be saved as a block.
    form->Monitor_IN->SelectLines(0, 0);
    // The returned menu is destroyed at the end of this statement, while the action is read after
    // it: the actions must outlive any menu that shows them. The three selections are a single
    // line that is no block, a block together with another line, and the block alone.
    form->Capture().MakeMenu();
    EXPECT_FALSE(capture.SaveSysexAction()->isEnabled());
    form->Monitor_IN->SelectLines(1, 2);
    form->Capture().MakeMenu();
    EXPECT_FALSE(capture.SaveSysexAction()->isEnabled());
    form->Monitor_IN->SelectLines(1, 1);
    form->Capture().MakeMenu();
    EXPECT_TRUE(capture.SaveSysexAction()->isEnabled());
}

TEST_F(CaptureTest, SaveWritesAHeaderThenEveryLineExactlyAsShown) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    const QString path = dir.filePath("capture.txt");
    Answer(path);
    form->Monitor_IN->setFocus();
    QTest::keyClick(form->Monitor_IN, Qt::Key_S, Qt::ControlModifier);

    const QStringList lines = QString::fromUtf8(ReadBytes(path)).split('\n');
    ASSERT_EQ(lines.size(), 5)
        << lines.join('|').toStdString();  // header, three lines, the final newline
    EXPECT_TRUE(lines[0].startsWith("traqueta: entrada \"In A\", ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(", 3 linhas, PERDAS: 0 (0 bytes), ocultas F8: 0"))
        << lines[0].toStdString();
    EXPECT_EQ(lines.mid(1, 3), form->Monitor_IN->Lines());
    EXPECT_EQ(lines[4], "");
    EXPECT_TRUE(lines[2].startsWith("Sysex (300): F0 04 05"));
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

TEST_F(CaptureTest, SaveSysexWritesTheWholeBlockNotOnlyWhatThePaneShows) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    const QString path = dir.filePath("block.syx");
    Answer(path);
    form->Monitor_IN->SelectLines(1, 1);
    form->Capture().SaveSysexAction()->trigger();
    // The file is read straight after trigger(), so the save must be complete when the action
    // returns.
    const QByteArray saved = ReadBytes(path);
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), block);
    // LIMPAR lets the blocks go with the lines.
    form->Button1->click();
    EXPECT_EQ(form->Monitor_IN->LineCount(), 0);
    fake.SendShort(0, Pack(0x90, 1, 1), 20);
    fake.SendShort(0, Pack(0x90, 2, 1), 21);
    ASSERT_TRUE(WaitForInputShown(2));
    form->Monitor_IN->SelectLines(1, 1);
    form->Capture().MakeMenu();
    EXPECT_FALSE(form->Capture().SaveSysexAction()->isEnabled());
}

// A block longer than one input buffer (4,096 bytes) is shown as several lines; any of them
// saves the whole block.
TEST_F(CaptureTest, SaveSysexJoinsABlockTheInputHandedOverInPieces) {
    Start();
    const auto big = Block(10000, 7);
    fake.SendShort(0, Pack(0x90, 60, 100), 10);
    fake.SendSysex(0, big, 11);
    fake.SendShort(0, Pack(0x80, 60, 0), 12);
    // Five lines: the note, three pieces of the block (4096 + 4096 + 1808 = 10000) and the note
    // off.
    ASSERT_TRUE(WaitForInputShown(5));
    const QStringList lines = form->Monitor_IN->Lines();
    EXPECT_TRUE(lines[1].startsWith("Sysex (4096): F0")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("Sysex (4096):")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("Sysex (1808):")) << lines[3].toStdString();
    for (int line = 1; line <= 3; ++line) {
        SCOPED_TRACE(line);
        // Each line saves to a file of its own, so a save that failed cannot pass by reading the
        // file of the round before.
        const QString path = dir.filePath(QStringLiteral("piece%1.syx").arg(line));
        Answer(path);
        form->Monitor_IN->SelectLines(line, line);
        form->Capture().SaveSysexAction()->trigger();
        const QByteArray saved = ReadBytes(path);
        EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), big);
    }
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

TEST_F(CaptureTest, AFailedSaveSaysWhyInABox) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    struct Row {
        const char* what;
        // The action is stored and run later in the loop, so that its failure carries the row's
        // trace and the box it opens belongs to that row.
        std::function<void()> act;
    };
    // The parent folder does not exist, so the file cannot be created whichever of the two saves
    // is tried.
    const QString nowhere = dir.filePath("no-such-folder/file");
    Answer(nowhere);
    const Row rows[] = {
        {"lines", [&] { form->Capture().SaveAction()->trigger(); }},
        {"block",
         [&] {
             form->Monitor_IN->SelectLines(1, 1);
             form->Capture().SaveSysexAction()->trigger();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        // The wait runs the event loop, so the box may open after the action has returned.
        ASSERT_TRUE(QTest::qWaitFor([] { return !OpenErrorBoxes().empty(); }, 3000));
        QMessageBox* box = OpenErrorBoxes().front();
        EXPECT_TRUE(box->text().startsWith("Não foi possível salvar \"" + nowhere + "\": "))
            << box->text().toStdString();
        // A message with an empty reason would have exactly this length, so being longer proves
        // that some reason follows the colon. Both sides count QString characters, so the accented
        // letters weigh the same.
        EXPECT_GT(box->text().size(),
                  QString("Não foi possível salvar \"\": ").size() + nowhere.size());
        // The box is closed and the event loop given a moment to finish with it; otherwise the
        // next row could find this old box at the front.
        box->accept();
        QTest::qWait(10);
    }
}

TEST(KeptSysexTest, KeepsTheNewestBlocksWithinTheBoundAndSaysWhichWereLetGo) {
    KeptSysex kept(250);
    const auto a = Block(100, 1), b = Block(100, 2), c = Block(100, 3), huge = Block(300, 4);
    kept.Keep(1, a.data(), a.size());
    kept.Keep(3, b.data(), b.size());
    kept.Keep(5, c.data(), c.size());
    std::vector<std::uint8_t> got;
    struct Row {
        int line;
        KeptSysex::Found found;
        const std::vector<std::uint8_t>* bytes;
    };
    const Row rows[] = {{1, KeptSysex::Found::kLetGo, nullptr},
                        {3, KeptSysex::Found::kKept, &b},
                        {5, KeptSysex::Found::kKept, &c},
                        {6, KeptSysex::Found::kNone, nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // Emptied for each row, so bytes from an earlier row cannot match by accident.
        got.clear();
        EXPECT_EQ(kept.Find(row.line, &got), row.found);
        if (row.bytes) {
            EXPECT_EQ(got, *row.bytes);
        }
    }
    EXPECT_EQ(kept.Bytes(), 200u);
    kept.Keep(7, huge.data(), huge.size());  // larger than the bound: let go, with all before
    // Without a second argument, Find reports only the state and copies no bytes.
    EXPECT_EQ(kept.Find(7), KeptSysex::Found::kLetGo);
    EXPECT_EQ(kept.Find(5), KeptSysex::Found::kLetGo);
    EXPECT_EQ(kept.Bytes(), 0u);
}

// How pieces are joined into blocks, with the session's rule of which piece goes on with the
// block before (`filled` pieces took their whole buffer), as the window keeps them. Each case
// keeps a few pieces (and interrupting messages), then asks every line for its block.
TEST(KeptSysexTest, JoinsThePiecesOfABlockAndNothingElse) {
    using Bytes = std::vector<std::uint8_t>;
    // `head` opens a block without ending it, `middle` has neither end, and `tail` closes it.
    // `damaged` starts with a status byte other than F0. The sizes 4, 4, 2, 3, 3 and 2 matter to
    // the cases with a small bound.
    const Bytes head = {0xF0, 1, 2, 3}, middle = {4, 5, 6, 7}, tail = {8, 0xF7}, cut = {0xF0, 1, 2},
                next = {0xF0, 9, 0xF7}, damaged = {0x90, 0x3C};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Step {
        int line;
        Bytes bytes;          // a piece, or empty for a short message
        bool filled;          // the piece took its whole buffer
        std::uint8_t status;  // the short message's status byte
    };
    struct Expect {
        int line;
        KeptSysex::Found found;
        Bytes bytes;
    };
    struct Case {
        const char* what;
        // The bound is in bytes; 64 is more than the pieces of any case that uses it add up to, so
        // nothing is let go there.
        std::size_t bound;
        bool clearAfterFirst;
        std::vector<Step> steps;
        std::vector<Expect> expect;
    };
    using F = KeptSysex::Found;
    // With bound 7, head and middle make 8, so the joined block goes; the tail goes too, though
    // its 2 bytes would fit, because part of a block must not be offered as the whole. The next
    // block, 3 bytes, is kept. With bound 12, the first block takes 6 and the second grows to 8,
    // making 14: the older one goes, and the newer ends at 10.
    const Case cases[] = {
        {"three pieces, a real-time message between two",
         64,
         false,
         {{0, head, true, 0}, {1, {}, false, 0xF8}, {2, middle, true, 0}, {3, tail, false, 0}},
         {{0, F::kKept, join({head, middle, tail})},
          {2, F::kKept, join({head, middle, tail})},
          {3, F::kKept, join({head, middle, tail})}}},
        {"a note ends the block: the data after it is a damaged run of its own",
         64,
         false,
         {{0, head, true, 0}, {1, {}, false, 0x90}, {2, middle, false, 0}},
         {{0, F::kKept, head}, {2, F::kKept, middle}}},
        {"a piece that did not fill its buffer was cut: kept as it came, no F7 made up",
         64,
         false,
         {{0, cut, false, 0}, {1, middle, false, 0}},
         {{0, F::kKept, cut}, {1, F::kKept, middle}}},
        {"a new F0 starts a new block; a status-led damaged run never continues one",
         64,
         false,
         {{0, head, true, 0}, {1, next, false, 0}, {2, head, true, 0}, {3, damaged, false, 0}},
         {{0, F::kKept, head}, {1, F::kKept, next}, {2, F::kKept, head}, {3, F::kKept, damaged}}},
        {"the bound lets a joined block go whole, its later pieces too",
         7,
         false,
         {{0, head, true, 0}, {1, middle, true, 0}, {2, tail, false, 0}, {3, next, false, 0}},
         {{0, F::kLetGo, {}}, {1, F::kLetGo, {}}, {2, F::kLetGo, {}}, {3, F::kKept, next}}},
        {"an older joined block makes room for a newer one",
         12,
         false,
         {{0, head, true, 0},
          {1, tail, false, 0},
          {2, head, true, 0},
          {3, middle, true, 0},
          {4, tail, false, 0}},
         {{0, F::kLetGo, {}},
          {1, F::kLetGo, {}},
          {2, F::kKept, join({head, middle, tail})},
          {4, F::kKept, join({head, middle, tail})}}},
        {"after LIMPAR the rest of a block is a block of its own",
         64,
         true,
         {{0, head, true, 0}, {0, middle, true, 0}, {1, tail, false, 0}},
         {{0, F::kKept, join({middle, tail})}, {1, F::kKept, join({middle, tail})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptSysex kept(c.bound);
        SysexBlockEnds ends;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.bytes.empty()) {
                // A short message is told to `ends` alone, since it has no bytes to keep. F8
                // leaves an open block open, while 0x90 ends it, so data that comes after the note
                // is not joined.
                ends.Message(step.status);
            } else {
                // The question concerns the block before this piece, so it is asked before Piece
                // reports the piece itself. After a filled `head`, `middle` continues it; after
                // `cut`, which did not fill its buffer, it does not.
                const bool continues = ends.Continues(step.bytes.data(), step.bytes.size());
                ends.Piece(step.bytes.data(), step.bytes.size(), step.filled);
                kept.Keep(step.line, step.bytes.data(), step.bytes.size(), continues);
            }
            if (i == 0 && c.clearAfterFirst) {  // LIMPAR clears both
                kept.Clear();
                ends.Reset();
            }
        }
        for (const Expect& e : c.expect) {
            SCOPED_TRACE(e.line);
            Bytes got;
            EXPECT_EQ(kept.Find(e.line, &got), e.found);
            // Bytes are compared only for a kept block; for the other answers just the state
            // counts.
            if (e.found == F::kKept) {
                EXPECT_EQ(got, e.bytes);
            }
        }
    }
}

// Past the bound the menu entry says the block is no longer kept, and cannot be chosen.
TEST(CaptureMenuTest, ABlockLetGoIsSaidSoInTheMenu) {
    MonitorPane pane;
    pane.resize(289, 179);
    KeptSysex kept(2 * 1024 * 1024);
    // Declared last, so it is destroyed before the pane and the store it was given by address.
    CaptureMenu capture(&pane, &kept, [] { return QString(); });
    // Each block is 1.5 MB, so one fits in the 2 MB bound but two make 3 MB, and keeping the
    // second lets the first go.
    const auto big = Block(1536 * 1024, 5);
    for (int line = 0; line < 2; ++line) {
        pane.AppendLine(QStringLiteral("Sysex (%1): F0 ...").arg(big.size()));
        // The store knows a block by its line number alone, so this number must equal the index of
        // the line just appended to the pane.
        kept.Keep(line, big.data(), big.size());
    }
    pane.Flush();
    pane.SelectLines(0, 0);
    capture.MakeMenu();
    EXPECT_FALSE(capture.SaveSysexAction()->isEnabled());
    EXPECT_EQ(capture.SaveSysexAction()->text(),
              "Salvar sysex... (bloco não guardado: só os últimos 2 MB de sysex são guardados)");
    pane.SelectLines(1, 1);
    capture.MakeMenu();
    EXPECT_TRUE(capture.SaveSysexAction()->isEnabled());
    // The same action serves both selections, so the note added for the lost block has to be taken
    // off again.
    EXPECT_EQ(capture.SaveSysexAction()->text(), "Salvar sysex...");
}

}  // namespace

// Saving over anything but a regular file is refused with the reason, and the thing is left as
// it was: a device (through a link to /dev/null, as a chosen name may be), a pipe, a folder.
TEST_F(CaptureTest, SavingOverSomethingThatIsNoFileIsRefusedAndLeavesItAlone) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    const QString fifo = dir.filePath("pipe");
    // Nothing reads this pipe, so a plain open for writing would block: the refusal must come
    // before the file is opened.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString toNull = dir.filePath("null-link");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), toNull));
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    // stat follows links, so the link counts as the device it points to. A path that does not
    // exist gives 0, which no file type has.
    auto type = [](const QString& path) {
        struct stat st {};
        return stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0u;
    };
    struct Row {
        QString path;
        const char* reason;
    };
    const Row rows[] = {
        {fifo, "não é um arquivo comum"},
        {toNull, "não é um arquivo comum"},
        {folder, "é uma pasta"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const auto before = type(row.path);
        QString error;
        EXPECT_FALSE(form->Capture().WriteLines(row.path, error));
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        // Cleared so that the reason checked next comes from the second save, not from the first.
        error.clear();
        EXPECT_FALSE(form->Capture().WriteSysex(1, row.path, error));
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        EXPECT_EQ(type(row.path), before);
        // The type above is that of the link's target; this checks that the link itself was not
        // replaced.
        EXPECT_TRUE(QFileInfo(toNull).isSymLink());
    }
    EXPECT_EQ(type(QStringLiteral("/dev/null")), static_cast<unsigned>(S_IFCHR));
}

// A write the system refuses says the system's reason (here a file size limit stands in for a
// full disk, which says "No space left on device" the same way), never "Unknown error".
TEST_F(CaptureTest, AWriteTheSystemRefusesSaysTheSystemsReason) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    const QString path = dir.filePath("limited.txt");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG instead,
    // which is the error wanted here.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again. The sysex line alone is far longer than 64 bytes, so the save must run into it.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool saved = form->Capture().WriteLines(path, error);
    // The limit applies to the whole process, so it is restored before any check can write output.
    // The signal handler comes back after it, leaving no moment with the limit on and the default
    // action in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved) << QFileInfo(path).size();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << error.toStdString();
    EXPECT_FALSE(error.contains("Unknown error")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));  // nothing half written is left under the name
}

namespace {

// A history file that refuses every write, as a full disk does.
class FullFile : public HistoryFile {
public:
    // The offset is left untouched, as nothing was stored; the caller has only the false result
    // and the reason to go by.
    bool Append(const char*, std::size_t, std::uint64_t&, QString& error) override {
        error = QString::fromLocal8Bit(std::strerror(ENOSPC));
        return false;
    }
    bool Read(std::uint64_t, char*, std::size_t, QString&) override { return false; }
};

}  // namespace

// Lines that could not be kept are told once, in the losses' tooltip, and the saved file says
// how many and why; the lines after them are saved as shown.
TEST_F(CaptureTest, LinesThatCouldNotBeKeptAreToldAndTheSavedFileSaysSo) {
    Start();
    MonitorPane& pane = *form->Monitor_IN;
    pane.SetHistoryLimits(1, [](QString&) { return std::make_unique<FullFile>(); });
    // Attached before the first line is added, so no signal is missed. Two blocks are refused
    // below, yet just one signal may come.
    QSignalSpy told(&pane, &MonitorPane::HistoryTrouble);
    // Two full blocks, which are lost when writing them out fails, and three more lines that stay
    // in memory.
    const int count = 2 * static_cast<int>(LineStore::kLinesPerBlock) + 3;
    for (int i = 0; i < count; ++i) {
        TMyMidiEvent event;
        event.MidiMessage = 0x90;
        // The mask keeps the data byte in 0 to 127, while the time differs on each line and so
        // identifies it in the saved text.
        event.Data1 = static_cast<std::uint8_t>(i & 0x7F);
        event.Data2 = 1;
        event.Time = static_cast<std::uint32_t>(i);
        pane.AppendMessage(event);
    }
    EXPECT_EQ(told.count(), 1);
    const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_TRUE(form->Lbl_Perdas->toolTip().contains(
        QStringLiteral("não guardadas: %1 (%2)").arg(2 * LineStore::kLinesPerBlock).arg(reason)))
        << form->Lbl_Perdas->toolTip().toStdString();
    const QString path = dir.filePath("lost.txt");
    QString error;
    ASSERT_TRUE(form->Capture().WriteLines(path, error)) << error.toStdString();
    const QStringList lines = QString::fromUtf8(ReadBytes(path)).split('\n');
    // The header, one entry for each line, and the empty piece after the final newline.
    ASSERT_EQ(lines.size(), count + 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" \u00B7 não guardadas: %1 (%2)")
                                      .arg(2 * LineStore::kLinesPerBlock)
                                      .arg(reason)))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], LineStore::kNotKeptLine);
    EXPECT_EQ(lines.mid(1, count), pane.Lines());
    // With the header at 0, index `count` is the last line, numbered count - 1. Its text starts
    // with the time as eight hex digits in capitals: a time of 10 would read 0000000A.
    EXPECT_TRUE(
        lines[count].startsWith(QStringLiteral("%1").arg(count - 1, 8, 16, QChar('0')).toUpper()));
}

// Copying more lines than the clipboard should hold is refused with a word in a box.
TEST_F(CaptureTest, CopyingMillionsOfLinesIsRefusedWithAWord) {
    Start();
    MonitorPane& pane = *form->Monitor_IN;
    TMyMidiEvent event;
    event.MidiMessage = 0xF8;
    // The `<=` adds one line more than may be copied, the smallest selection that must be refused.
    for (int i = 0; i <= MonitorPane::kMaxCopyLines; ++i) pane.AppendMessage(event);
    pane.Flush();
    // A known text shows afterwards that the refused copy left the clipboard as it was.
    QApplication::clipboard()->setText(QStringLiteral("antes"));
    form->Capture().SelectAllAction()->trigger();
    form->Capture().CopyAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenErrorBoxes().empty(); }, 3000));
    QMessageBox* box = OpenErrorBoxes().front();
    EXPECT_TRUE(box->text().contains("Salvar como...")) << box->text().toStdString();
    box->accept();
    EXPECT_EQ(QApplication::clipboard()->text(), "antes");
    pane.SelectLines(0, MonitorPane::kMaxCopyLines - 1);  // the most that is copied
    form->Capture().CopyAction()->trigger();
    // Lines are joined without a final newline, so kMaxCopyLines lines hold one newline fewer.
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), MonitorPane::kMaxCopyLines - 1);
}

// "Salvar como..." with a .mid name writes the messages as a MIDI file, the block whole:
// an independent reader (python3-mido) finds the same messages in order, each at its time.
// A line's tooltip starts with the decoded message.
TEST_F(CaptureTest, AMidiFileHoldsTheMessagesAtTheirTimesAndTooltipsDecodeThem) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    MonitorPane& pane = *form->Monitor_IN;
    const QString path = dir.filePath("capture.mid");
    Answer(path);
    form->Capture().SaveAction()->trigger();
    // Gives the event loop time to open an error box, which the next check would otherwise miss.
    QTest::qWait(10);
    EXPECT_TRUE(OpenErrorBoxes().empty());
    // The reader's error output is merged into its normal output, so the assertion on its exit
    // status can show why it failed.
    const std::string command = std::string("/usr/bin/python3 " TRAQUETA_READ_MIDI_FILE " ") +
                                QFile::encodeName(path).toStdString() + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    ASSERT_EQ(::pclose(pipe), 0) << "the reader failed (is python3-mido installed?):\n" << output;
    // Writes bytes as the reader prints them, with a space before each: 0x90, 60, 100 gives " 90
    // 3C 64". The leading space matches what is left of the line once the time has been read.
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        QString text;
        for (std::uint8_t b : bytes)
            text += QStringLiteral(" %1").arg(b, 2, 16, QChar('0')).toUpper();
        return text.toStdString();
    };
    const std::vector<std::vector<std::uint8_t>> expected = {{0x90, 60, 100}, block, {0xB0, 7, 64}};
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "type 0 tracks 1 division 5000");
    std::size_t next = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        double micros = 0;
        fields >> micros;
        std::string rest;
        std::getline(fields, rest);
        // Meta events belong to the file format and are not captured messages, so they do not
        // advance `next`.
        if (rest.rfind(" meta ", 0) == 0) continue;
        // Stops at a surplus message before it is used as an index into `expected`.
        ASSERT_LT(next, expected.size()) << line;
        TMyMidiEvent event;
        pane.Store().Message(next, event);
        EXPECT_EQ(rest, hex(expected[next])) << "message " << next;
        // Event times are in milliseconds and the reader's in microseconds, hence the factor 1000;
        // 50 microseconds are allowed for rounding to ticks.
        EXPECT_LE(std::fabs(micros - 1000.0 * event.Time), 50.0) << "message " << next;
        ++next;
    }
    // The loop alone would pass on a file with too few messages, or none; this requires all three.
    EXPECT_EQ(next, expected.size());

    TMyMidiEvent note;
    note.MidiMessage = 0x90;
    note.Data1 = 60;
    note.Data2 = 100;
    // The newline in the comparison shows that the decoded text is the whole first line of the
    // tooltip, not merely its beginning.
    EXPECT_TRUE(pane.LineToolTip(0).startsWith(QString::fromStdString(DecodeMidiText(note)) + "\n"))
        << pane.LineToolTip(0).toStdString();
    // The expected text is decoded from all 300 bytes, so the tooltip cannot rest on the shortened
    // bytes the pane shows.
    EXPECT_TRUE(pane.LineToolTip(1).startsWith(
        QString::fromStdString(DecodeMidiText(block.data(), block.size())) + "\n"))
        << pane.LineToolTip(1).toStdString();
}

}  // namespace traqueta
