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

// What can happen between a press and its release, and what the keyboard sends for it: every
// Note On gets exactly one Note Off, with the same channel and note, on the output that heard
// the Note On; every key ends at rest.
struct Act {
    enum Kind {
        kPress,        // `key` with `button`
        kRelease,      // `button`, over `key` (nullptr: over the window's background)
        kChannel,      // pick CB_Canal entry `value`
        kTranspose,    // pick CB_Oitava entry `value`
        kOtherWindow,  // another window takes the activation
        kClose,        // the window is closed
        kNextOutput,   // the next output chosen with the keyboard on the list
    } kind;
    const char* key = nullptr;
    Qt::MouseButton button = Qt::LeftButton;
    int value = 0;
};

struct HeldRow {
    const char* label;
    std::vector<Act> acts;
    std::vector<DWORD> outA;       // what reached output 0
    std::vector<DWORD> outB = {};  // what reached output 1
};

void PrintTo(const HeldRow& row, std::ostream* os) { *os << row.label; }

class HeldKeyTest : public KeyboardTest, public ::testing::WithParamInterface<HeldRow> {};

TEST_P(HeldKeyTest, EveryNoteOnGetsOneNoteOffOnItsChannelAndNote) {
    const HeldRow& row = GetParam();
    Start({"Out A", "Out B"});
    QWidget other;
    for (const Act& act : row.acts) {
        Shape* key = act.key ? Key(act.key) : nullptr;
        switch (act.kind) {
            case Act::kPress:
                Press(key, Low(key), act.button);
                break;
            case Act::kRelease:
                if (key)
                    Release(key, Low(key), act.button);
                else
                    Release(form, QPoint(700, 510), act.button);
                break;
            case Act::kChannel:
                Pick(form->CB_Canal, act.value);
                break;
            case Act::kTranspose:
                Pick(form->CB_Oitava, act.value);
                break;
            case Act::kOtherWindow:
                other.show();
                other.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
                break;
            case Act::kClose:
                form->close();
                break;
            case Act::kNextOutput:
                form->LB_Outputs->setFocus();
                QTest::keyClick(form->LB_Outputs, Qt::Key_Down);
                ASSERT_EQ(form->MidiOutput1->ProductName(), "Out B");
                break;
        }
    }
    EXPECT_EQ(fake.ShortMessages(0), row.outA);
    EXPECT_EQ(fake.ShortMessages(1), row.outB);
    QStringList listed;
    for (DWORD m : row.outA) listed << SentLine(m);
    for (DWORD m : row.outB) listed << SentLine(m);
    EXPECT_EQ(form->Monitor_OUT->Lines(), listed);
    for (Shape* key : form->Panel1->findChildren<Shape*>())
        EXPECT_NE(key->BrushColor(), QColor(0, 128, 0)) << key->objectName().toStdString();
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

// Shape39 is C (note 60), Shape42 E (64), Shape44 G (67).
const DWORD kOn60 = Pack(0x90, 60, 100), kOff60 = Pack(0x80, 60, 100);
INSTANTIATE_TEST_SUITE_P(
    Sequences, HeldKeyTest,
    ::testing::Values(
        HeldRow{"LeftButtonReleasedOverAnotherKey",
                {{Act::kPress, "Shape39"}, {Act::kRelease, "Shape42"}},
                {kOn60, kOff60}},
        HeldRow{"RightButtonReleasedOverAnotherKey",
                {{Act::kPress, "Shape39", Qt::RightButton},
                 {Act::kRelease, "Shape42", Qt::RightButton}},
                {kOn60, kOff60}},
        HeldRow{"LeftButtonReleasedOutsideAnyKey",
                {{Act::kPress, "Shape44"}, {Act::kRelease}},
                {Pack(0x90, 67, 100), Pack(0x80, 67, 100)}},
        HeldRow{"MiddleButtonReleasedOutsideAnyKey",
                {{Act::kPress, "Shape44", Qt::MiddleButton},
                 {Act::kRelease, nullptr, Qt::MiddleButton}},
                {Pack(0x90, 67, 100), Pack(0x80, 67, 100)}},
        HeldRow{"ChannelChangedWhileHeld",
                {{Act::kPress, "Shape39"},
                 {Act::kChannel, nullptr, Qt::LeftButton, 1},
                 {Act::kRelease, "Shape39"},
                 {Act::kPress, "Shape39"},
                 {Act::kRelease, "Shape39"}},
                {kOn60, kOff60, Pack(0x91, 60, 100), Pack(0x81, 60, 100)}},
        HeldRow{"TransposeChangedWhileHeld",
                {{Act::kPress, "Shape39"},
                 {Act::kTranspose, nullptr, Qt::LeftButton, 6},
                 {Act::kRelease, "Shape39"}},
                {kOn60, kOff60}},
        HeldRow{"SecondButtonWhileOneIsHeld",
                {{Act::kPress, "Shape39"},
                 {Act::kPress, "Shape42", Qt::RightButton},
                 {Act::kRelease, "Shape42", Qt::RightButton},
                 {Act::kRelease, "Shape42"}},
                {kOn60, kOff60}},
        HeldRow{"FirstButtonReleasedBeforeTheSecond",
                {{Act::kPress, "Shape39", Qt::RightButton},
                 {Act::kPress, "Shape39"},
                 {Act::kRelease, "Shape39", Qt::RightButton},
                 {Act::kRelease, "Shape39"}},
                {kOn60, kOff60}},
        HeldRow{"WindowLosesTheActivation",
                {{Act::kPress, "Shape39"}, {Act::kOtherWindow}},
                {kOn60, kOff60}},
        HeldRow{"ReleaseAfterTheActivationWasLost",
                {{Act::kPress, "Shape39"}, {Act::kOtherWindow}, {Act::kRelease, "Shape39"}},
                {kOn60, kOff60}},
        HeldRow{
            "WindowClosedWithAKeyHeld", {{Act::kPress, "Shape39"}, {Act::kClose}}, {kOn60, kOff60}},
        HeldRow{"OutputChangedWhileHeld",
                {{Act::kPress, "Shape39"},
                 {Act::kNextOutput},
                 {Act::kRelease, "Shape39"},
                 {Act::kPress, "Shape42"},
                 {Act::kRelease, "Shape42"}},
                {kOn60, kOff60},
                {Pack(0x90, 64, 100), Pack(0x80, 64, 100)}}),
    [](const auto& info) { return std::string(info.param.label); });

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
    QTest::mouseRelease(key, Qt::LeftButton, {}, Low(key));

    QTest::mousePress(key, Qt::LeftButton, {}, Low(key));
    EXPECT_EQ(key->BrushColor(), QColor(0, 128, 0));
    QTest::mouseRelease(key, Qt::LeftButton, {}, Low(key));
    EXPECT_EQ(key->BrushColor(), QColor(255, 255, 255));
    QTest::qWait(30);
    EXPECT_TRUE(OpenErrorBoxes().empty());
    // Nothing went out, so no Note Off is owed either.
    EXPECT_EQ(form->Monitor_OUT->LineCount(), 0);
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
