// What the user takes out of the input pane: the context menu and its keys, the saved text
// file, the saved .syx block, a failed save told in a box, and the bound on kept blocks.
#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include "app/CaptureMenu.h"
#include "app/KeptSysex.h"
#include "tests/app/FormFixture.h"

namespace traqueta {

namespace {

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

std::vector<std::uint8_t> Block(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(length);
    bytes.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    bytes.back() = 0xF7;
    return bytes;
}

class CaptureTest : public FormFixture {
protected:
    // Three lines: a note, a 300-byte block (the pane shows 200 of its bytes), a controller.
    void StartWithLines() {
        Start();
        fake.SendShort(0, Pack(0x90, 60, 100), 10);
        fake.SendSysex(0, block, 11);
        fake.SendShort(0, Pack(0xB0, 7, 64), 12);
        ASSERT_TRUE(WaitForInputShown(3));
    }
    // Every file dialog answers `path`.
    void Answer(const QString& path) {
        form->Capture().AskFileName = [path](const QString&, const QString&, const QString&) {
            return path;
        };
    }
    QStringList MenuTexts() {
        QStringList texts;
        const std::unique_ptr<QMenu> menu = form->Capture().MakeMenu();
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

    std::vector<std::uint8_t> block = Block(300, 3);
    QTemporaryDir dir;
};

TEST_F(CaptureTest, MenuKeysCopyAndSelectAllActOnThePanesLines) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    EXPECT_EQ(MenuTexts(),
              QStringList({"Copiar", "Selecionar tudo", "-", "Salvar como...", "Salvar sysex..."}));
    CaptureMenu& capture = form->Capture();
    EXPECT_EQ(capture.CopyAction()->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(capture.SelectAllAction()->shortcut(), QKeySequence(QKeySequence::SelectAll));
    EXPECT_EQ(capture.SaveAction()->shortcut(), QKeySequence(QKeySequence::Save));

    form->Monitor_IN->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(form->Monitor_IN, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->Monitor_IN->Selection(), std::make_pair(0, 2));
    QTest::keyClick(form->Monitor_IN, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), form->Monitor_IN->Lines().join('\n'));

    // Only one selected block line can be saved as a block.
    form->Monitor_IN->SelectLines(0, 0);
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

TEST_F(CaptureTest, AFailedSaveSaysWhyInABox) {
    ASSERT_NO_FATAL_FAILURE(StartWithLines());
    struct Row {
        const char* what;
        std::function<void()> act;
    };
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
        ASSERT_TRUE(QTest::qWaitFor([] { return !OpenErrorBoxes().empty(); }, 3000));
        QMessageBox* box = OpenErrorBoxes().front();
        EXPECT_TRUE(box->text().startsWith("Não foi possível salvar \"" + nowhere + "\": "))
            << box->text().toStdString();
        EXPECT_GT(box->text().size(),
                  QString("Não foi possível salvar \"\": ").size() + nowhere.size());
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
        got.clear();
        EXPECT_EQ(kept.Find(row.line, &got), row.found);
        if (row.bytes) {
            EXPECT_EQ(got, *row.bytes);
        }
    }
    EXPECT_EQ(kept.Bytes(), 200u);
    kept.Keep(7, huge.data(), huge.size());  // larger than the bound: let go, with all before
    EXPECT_EQ(kept.Find(7), KeptSysex::Found::kLetGo);
    EXPECT_EQ(kept.Find(5), KeptSysex::Found::kLetGo);
    EXPECT_EQ(kept.Bytes(), 0u);
}

// Past the bound the menu entry says the block is no longer kept, and cannot be chosen.
TEST(CaptureMenuTest, ABlockLetGoIsSaidSoInTheMenu) {
    MonitorPane pane;
    pane.resize(289, 179);
    KeptSysex kept(2 * 1024 * 1024);
    CaptureMenu capture(&pane, &kept, [] { return QString(); });
    const auto big = Block(1536 * 1024, 5);
    for (int line = 0; line < 2; ++line) {
        pane.AppendLine(QStringLiteral("Sysex (%1): F0 ...").arg(big.size()));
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
    EXPECT_EQ(capture.SaveSysexAction()->text(), "Salvar sysex...");
}

}  // namespace

}  // namespace traqueta
