// The on-screen keyboard: what a press and a release send and list, on which channel and
// note, the keys' colours, and the error path with no output.
#include <QComboBox>

#include "app/Shape.h"
#include "monitor/Monprocs.h"
#include "tests/app/FormFixture.h"

namespace traqueta {

namespace {

QString SentLine(DWORD packed) {
    TMyMidiEvent event;  // the keyboard's events carry time 0
    event.MidiMessage = static_cast<std::uint8_t>(packed);
    event.Data1 = static_cast<std::uint8_t>(packed >> 8);
    event.Data2 = static_cast<std::uint8_t>(packed >> 16);
    return QString::fromStdString(MidiEventToMonitorText(event));
}

// A point low on the key, where no other key covers it.
QPoint Low(const Shape* key) { return {key->width() / 2, key->height() - 4}; }

class KeyboardTest : public FormFixture {
protected:
    // Picks `index` as a user would, with the keyboard on the focused list.
    void Pick(QComboBox* combo, int index) {
        combo->setFocus();
        combo->setCurrentIndex(index == 0 ? 1 : index - 1);
        QTest::keyClick(combo, index == 0 ? Qt::Key_Up : Qt::Key_Down);
        ASSERT_EQ(combo->currentIndex(), index);
    }
    Shape* Key(const char* name) { return form->findChild<Shape*>(name); }
};

struct PlayRow {
    const char* label;
    int channel;    // CB_Canal index
    int transpose;  // CB_Oitava index
    const char* key;
    Qt::MouseButton button;
    std::uint8_t noteOn, noteOff, note;
};

class PlayTest : public KeyboardTest, public ::testing::WithParamInterface<PlayRow> {};

TEST_P(PlayTest, PressSendsNoteOnAndReleaseNoteOffEachListedOnce) {
    const PlayRow& p = GetParam();
    Start();
    if (p.channel != 0) Pick(form->CB_Canal, p.channel);
    if (p.transpose != 5) Pick(form->CB_Oitava, p.transpose);
    Shape* key = Key(p.key);
    const QColor rest = key->BrushColor();

    Press(key, Low(key), p.button);
    EXPECT_EQ(key->BrushColor(), QColor(0, 128, 0));
    Release(key, Low(key), p.button);
    EXPECT_EQ(key->BrushColor(), rest);

    const DWORD on = Pack(p.noteOn, p.note, 100), off = Pack(p.noteOff, p.note, 100);
    EXPECT_EQ(fake.ShortMessages(0), (std::vector<DWORD>{on, off}));
    EXPECT_EQ(form->Monitor_OUT->Lines(), QStringList({SentLine(on), SentLine(off)}));
    EXPECT_TRUE(form->Monitor_OUT->Lines()[0].startsWith("00000000"));
    // The input side is not the keyboard's business.
    EXPECT_EQ(form->Monitor_IN->LineCount(), 0);
    EXPECT_EQ(form->Lbl_PICO->text(), "Velocity 0");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PlayTest,
    ::testing::Values(
        PlayRow{"DefaultLowestKey", 0, 5, "Shape39", Qt::LeftButton, 0x90, 0x80, 60},
        PlayRow{"Channel10LowestTransposeBlackKey", 9, 0, "Shape41", Qt::LeftButton, 0x99, 0x89, 1},
        PlayRow{"HighestKeyAtC5", 0, 7, "Shape74", Qt::LeftButton, 0x90, 0x80, 120},
        PlayRow{"Channel16", 15, 5, "Shape47", Qt::LeftButton, 0x9F, 0x8F, 71},
        PlayRow{"RightButtonPlaysToo", 0, 5, "Shape40", Qt::RightButton, 0x90, 0x80, 62},
        PlayRow{"MiddleButtonPlaysToo", 0, 4, "Shape70", Qt::MiddleButton, 0x90, 0x80, 80}),
    [](const auto& info) { return std::string(info.param.label); });

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// While lines stream in, the window paints every frame; what the user does must not wait for
// the next one: a pressed key paints in the loop's next pass, a button's repaint() at once.
TEST_F(KeyboardTest, WhileLinesStreamAPressPaintsWithoutWaitingForTheFrame) {
    Start();
    Shape* key = Key("Shape39");
    PaintCounter keyPaints, buttonPaints;
    key->installEventFilter(&keyPaints);
    form->Button1->installEventFilter(&buttonPaints);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        fake.SendShort(0, Pack(0x90, 60, static_cast<std::uint8_t>(round)), round);
        ASSERT_TRUE(WaitForInputShown(round));
        QApplication::processEvents();  // the window has just painted the new line

        const int before = keyPaints.paints;
        Press(key, Low(key));
        QApplication::processEvents();
        EXPECT_GT(keyPaints.paints, before) << "the pressed key waited for the next frame";
        Release(key, Low(key));

        const int buttonBefore = buttonPaints.paints;
        form->Button1->repaint();
        EXPECT_GT(buttonPaints.paints, buttonBefore) << "repaint() did not paint";
    }
}

TEST_F(KeyboardTest, EveryKeyTurnsGreenWhenPressedAndBackToItsHeightsColour) {
    Start();
    for (Shape* key : form->Panel1->findChildren<Shape*>()) {
        SCOPED_TRACE(key->objectName().toStdString());
        const QColor rest = key->height() == 57 ? QColor(255, 255, 255) : QColor(0, 0, 0);
        Press(key, Low(key));
        EXPECT_EQ(key->BrushColor(), QColor(0, 128, 0));
        key->SetBrushColor(Qt::red);  // the height decides, not the colour before
        Release(key, Low(key));
        EXPECT_EQ(key->BrushColor(), rest);
    }
    EXPECT_EQ(fake.ShortMessages(0).size(), 2u * 37);
}

TEST_F(KeyboardTest, LeftButtonHoldsTheKeySoAReleaseElsewhereEndsThatNote) {
    Start();
    Shape* key = Key("Shape44");  // G, note 67
    Press(key, Low(key));
    // Released over another key, then over the window's background.
    Release(form.get(), QPoint(700, 510));
    EXPECT_EQ(key->BrushColor(), QColor(255, 255, 255));
    EXPECT_EQ(fake.ShortMessages(0),
              (std::vector<DWORD>{Pack(0x90, 67, 100), Pack(0x80, 67, 100)}));
}

TEST_F(KeyboardTest, RightButtonReleaseGoesToTheKeyUnderThePointer) {
    Start();
    Shape* pressed = Key("Shape39");   // C, 60
    Shape* released = Key("Shape42");  // E, 64
    Press(pressed, Low(pressed), Qt::RightButton);
    Release(released, Low(released), Qt::RightButton);
    EXPECT_EQ(pressed->BrushColor(), QColor(0, 128, 0));  // nothing reached it
    EXPECT_EQ(released->BrushColor(), QColor(255, 255, 255));
    EXPECT_EQ(fake.ShortMessages(0),
              (std::vector<DWORD>{Pack(0x90, 60, 100), Pack(0x80, 64, 100)}));
}

TEST_F(KeyboardTest, ReleaseUsesTheChannelAndTransposeOfTheMomentOfRelease) {
    Start();
    Shape* key = Key("Shape39");
    Press(key, Low(key));
    Pick(form->CB_Canal, 1);
    Pick(form->CB_Oitava, 6);
    EXPECT_EQ(fake.ShortMessages(0).size(), 1u);  // the lists send nothing
    Release(key, Low(key));
    EXPECT_EQ(fake.ShortMessages(0),
              (std::vector<DWORD>{Pack(0x90, 60, 100), Pack(0x81, 72, 100)}));
}

// With the ninth transposition (offset 96) the keys Tag 32 to 36 would compute notes 128 to 132,
// which are no MIDI data bytes: they light up but send and list nothing.
TEST_F(KeyboardTest, KeysPastNote127SendAndListNothing) {
    Start();
    Pick(form->CB_Oitava, 8);
    EXPECT_EQ(form->CB_Oitava->currentText(), "");
    EXPECT_EQ(TransposeOffset, 96);
    for (Shape* key : form->Panel1->findChildren<Shape*>()) {
        if (key->Tag() < 31) continue;
        Press(key, Low(key));
        EXPECT_EQ(key->BrushColor(), QColor(0, 128, 0));
        Release(key, Low(key));
    }
    // Tag 31 plays note 127; the five keys above it are silent.
    EXPECT_EQ(fake.ShortMessages(0),
              (std::vector<DWORD>{Pack(0x90, 127, 100), Pack(0x80, 127, 100)}));
    EXPECT_EQ(form->Monitor_OUT->LineCount(), 2);
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

// With no output device on the system the list says so: the first press says why nothing
// sounds, the key does not stay lit behind the box, and later presses raise no further box.
TEST_F(KeyboardTest, WithoutOutputDevicesTheFirstPressExplainsAndTheKeyComesBack) {
    Start({});
    Shape* key = Key("Shape39");
    Press(key, Low(key));
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenErrorBoxes().empty(); }));
    EXPECT_EQ(OpenErrorBoxes().size(), 1u);
    EXPECT_EQ(OpenErrorBoxes()[0]->text(), "MIDI Output device not open");
    EXPECT_EQ(key->BrushColor(), QColor(255, 255, 255));
    EXPECT_EQ(form->Monitor_OUT->LineCount(), 0);
    OpenErrorBoxes()[0]->accept();
    QTest::mouseRelease(key, Qt::LeftButton, {}, Low(key));  // the release lists, as before

    QTest::mousePress(key, Qt::LeftButton, {}, Low(key));
    EXPECT_EQ(key->BrushColor(), QColor(0, 128, 0));
    QTest::mouseRelease(key, Qt::LeftButton, {}, Low(key));
    EXPECT_EQ(key->BrushColor(), QColor(255, 255, 255));
    QTest::qWait(30);
    EXPECT_TRUE(OpenErrorBoxes().empty());
    EXPECT_EQ(form->Monitor_OUT->Lines(),
              QStringList({SentLine(Pack(0x80, 60, 100)), SentLine(Pack(0x80, 60, 100))}));
}

// An output device that is there but refused to open: its line says so, and every attempt to
// send shows the error, one box at a time; the key goes back to its colour.
TEST_F(KeyboardTest, AnOutputThatWouldNotOpenShowsOnItsLineAndOnEachPress) {
    Create({"In A"}, {"Out A"});
    fake.Fail("midiOutOpen", MMSYSERR_ALLOCATED);
    ShowAndActivate();
    EXPECT_TRUE(form->Lbl_StatusOUT->text().startsWith("Falha ao abrir: Out A ("));
    Shape* key = Key("Shape40");
    for (int press = 0; press < 2; ++press) {
        QTest::mousePress(key, Qt::LeftButton, {}, Low(key));
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenErrorBoxes().size() == 1; }));
        EXPECT_EQ(OpenErrorBoxes()[0]->text(), "MIDI Output device not open");
        EXPECT_EQ(key->BrushColor(), QColor(255, 255, 255));
        OpenErrorBoxes()[0]->accept();
        QTest::qWait(10);
    }
    EXPECT_EQ(form->Monitor_OUT->LineCount(), 0);
}

}  // namespace

}  // namespace traqueta
