// The main window: its stored layout, the device lists filled at the first activation, and the
// list clicks that switch devices.
#include <QAbstractButton>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "app/Shape.h"
#include "tests/app/FormFixture.h"

namespace traqueta {

namespace {

// One expected widget, looked up by object name. The parent is compared by object name too, so a
// widget that moved to another panel fails even when its coordinates are unchanged.
struct ControlRow {
    const char* name;
    const char* parent;
    // Relative to the parent, as QWidget::geometry() reports it: Label1 at (8, 4) in Panel3,
    // itself at (39, 40), lies at (47, 44) in the form.
    QRect geometry;
    const char* text;  // caption, or the selected entry of a combo box; "" for none
};

// Row order does not matter, since each row is looked up by name. For the headings the width is a
// lower bound; Image1, Lbl_PICO and the widgets that are not labels must match their rectangle
// exactly.
const ControlRow kControls[] = {
    {"Image1", "Form2", {0, 0, 769, 525}, ""},
    {"Label4", "Form2", {352, 212, 25, 13}, "LINK"},
    {"CHK_LINK", "Form2", {357, 227, 17, 17}, ""},
    {"Panel3", "Form2", {39, 40, 306, 452}, ""},
    {"Label1", "Panel3", {8, 4, 72, 13}, "MIDI INPUTS"},
    {"LB_Inputs", "Panel3", {8, 19, 289, 185}, ""},
    {"Label2", "Panel3", {8, 218, 152, 13}, "MONITOR DE EVENTOS MIDI"},
    {"Monitor_IN", "Panel3", {8, 234, 289, 192}, ""},
    {"Button1", "Panel3", {8, 430, 49, 17}, "LIMPAR"},
    {"Lbl_PICO", "Panel3", {118, 432, 46, 13}, "Velocity 0"},
    {"Shape1", "Panel3", {170, 432, 127, 12}, ""},
    {"SP_Verde", "Panel3", {170, 434, 42, 8}, ""},  // as stored; 0 wide once activated
    {"Panel2", "Form2", {382, 40, 348, 452}, ""},
    {"Label3", "Panel2", {10, 6, 83, 13}, "MIDI OUTPUTS"},
    {"LB_Outputs", "Panel2", {10, 21, 327, 185}, ""},
    {"Label5", "Panel2", {10, 218, 83, 13}, "MIDI OUTPUTS"},
    {"Monitor_OUT", "Panel2", {10, 234, 327, 96}, ""},
    {"Panel1", "Panel2", {10, 344, 327, 97}, ""},
    {"Label8", "Panel1", {6, 11, 65, 13}, "TRANSPOSE"},
    {"CB_Oitava", "Panel1", {75, 8, 46, 22}, "C3"},
    {"Label7", "Panel1", {208, 11, 67, 13}, "CANAL MIDI"},
    {"CB_Canal", "Panel1", {279, 8, 36, 22}, "1"},
};

// Tries the widget kinds in turn and returns the text the user would see. A widget of none of
// these kinds gives a null QString, which Qt compares equal to "", so such rows carry "" in
// kControls.
QString TextOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    if (auto* pane = qobject_cast<QPlainTextEdit*>(w)) return pane->toPlainText();
    return {};
}

// One piano key in Panel1. Only the left edge is stored per key; top, width, height and colour
// follow from `white`.
struct KeyRow {
    int tag;
    const char* name;
    int left;
    bool white;
};

// Tags run from 0 to 36 from left to right, but the object names do not follow that order, so both
// are listed. White keys start 14 pixels apart (6, 20, 34, ...) and are 15 wide, so neighbours
// share one pixel column.
const KeyRow kKeys[] = {
    {0, "Shape39", 6, true},     {1, "Shape41", 14, false},   {2, "Shape40", 20, true},
    {3, "Shape43", 29, false},   {4, "Shape42", 34, true},    {5, "Shape38", 48, true},
    {6, "Shape45", 56, false},   {7, "Shape44", 62, true},    {8, "Shape48", 71, false},
    {9, "Shape46", 76, true},    {10, "Shape49", 86, false},  {11, "Shape47", 90, true},
    {12, "Shape50", 104, true},  {13, "Shape61", 112, false}, {14, "Shape51", 118, true},
    {15, "Shape60", 127, false}, {16, "Shape52", 132, true},  {17, "Shape53", 146, true},
    {18, "Shape57", 154, false}, {19, "Shape54", 160, true},  {20, "Shape58", 169, false},
    {21, "Shape55", 174, true},  {22, "Shape59", 184, false}, {23, "Shape56", 188, true},
    {24, "Shape62", 202, true},  {25, "Shape73", 210, false}, {26, "Shape63", 216, true},
    {27, "Shape72", 225, false}, {28, "Shape64", 230, true},  {29, "Shape65", 244, true},
    {30, "Shape71", 252, false}, {31, "Shape66", 258, true},  {32, "Shape70", 267, false},
    {33, "Shape67", 272, true},  {34, "Shape69", 282, false}, {35, "Shape68", 286, true},
    {36, "Shape74", 300, true},
};

// Adds nothing to FormFixture; it gives these tests their own suite name, while ListClickTest
// builds on the same fixture with parameters.
class WindowTest : public FormFixture {};

// Checks the form as created, without ShowAndActivate(): the first activation changes some of it,
// for example SP_Verde from 42 wide to 0.
TEST_F(WindowTest, StoredLayoutHasEveryControlWithItsParentGeometryAndText) {
    Create({}, {});
    EXPECT_EQ(form->objectName(), "Form2");
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        // findChild searches the whole tree below the form, so the name is enough at any depth;
        // the direct parent is then checked separately.
        auto* w = form->findChild<QWidget*>(row.name);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
        if (qobject_cast<QLabel*>(w) && w != form->Image1 && w != form->Lbl_PICO) {
            // Headings keep their place and height; the width grows only if the text needs it.
            EXPECT_EQ(w->pos(), row.geometry.topLeft());
            EXPECT_EQ(w->height(), row.geometry.height());
            EXPECT_GE(w->width(), row.geometry.width());
            // Depends on the font in use: if "LINK" needed 28 pixels, Label4 would have to be at
            // least 28 wide although 25 is stored.
            EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(TextOf(w)));
        } else {
            EXPECT_EQ(w->geometry(), row.geometry);
        }
        EXPECT_EQ(TextOf(w), row.text);
    }
}

TEST_F(WindowTest, KeysSitInPanel1WithTagSizeAndRestColour) {
    Create({}, {});
    for (const KeyRow& row : kKeys) {
        SCOPED_TRACE(row.name);
        auto* key = form->findChild<Shape*>(row.name);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->parentWidget(), form->Panel1);
        EXPECT_EQ(key->Tag(), row.tag);
        // White keys cover y 32 to 88, black ones y 32 to 64. The stacking test picks its probe
        // points from these ranges.
        EXPECT_EQ(key->geometry(),
                  row.white ? QRect(row.left, 32, 15, 57) : QRect(row.left, 32, 12, 33));
        EXPECT_EQ(key->BrushColor(), row.white ? QColor(255, 255, 255) : QColor(0, 0, 0));
    }
}

TEST_F(WindowTest, StackingPutsTheBackgroundBelowTheBarAboveItsFrameAndBlackKeysOnTop) {
    Create({}, {});
    // Qt keeps sibling widgets in stacking order, lowest first, so index 0 means that everything
    // else in the form is drawn over the picture.
    EXPECT_EQ(form->children().indexOf(form->Image1), 0);
    // The point (20, 20) is left of and above Panel3, which starts at (39, 40), so no panel covers
    // the picture there.
    EXPECT_EQ(form->childAt(20, 20), form->Image1);  // the picture fills the client area
    // The bar's centre, (190, 437), also lies inside Shape1 (x 170 to 296, y 432 to 443). childAt
    // returns the topmost child, so this fails if the frame covers the bar.
    EXPECT_EQ(form->Panel3->childAt(form->SP_Verde->geometry().center()), form->SP_Verde);
    for (const KeyRow& row : kKeys) {
        SCOPED_TRACE(row.name);
        // A black key takes the mouse where it overlaps a white one; below it the white key does.
        const QPoint probe = row.white ? QPoint(row.left + 7, 80) : QPoint(row.left + 1, 40);
        // Tag 1 is probed at (15, 40), which also lies in white key 0 (x 6 to 20), so the answer
        // depends on stacking. White keys are probed at y 80, below the black keys' last row, 64.
        EXPECT_EQ(form->Panel1->childAt(probe)->objectName(), row.name);
    }
}

TEST_F(WindowTest, WindowIsFixedWithItsCaptionFontHintsListsAndTabOrder) {
    Create({}, {});
    EXPECT_EQ(form->windowTitle(),
              "TRAQUETA v1.2 - BELDORIM - 31/10/2015 (last release 22/09/2016)");
    // Equal minimum and maximum sizes are what stop the user from resizing the window; the size is
    // that of Image1 in kControls.
    EXPECT_EQ(form->minimumSize(), QSize(769, 525));
    EXPECT_EQ(form->maximumSize(), QSize(769, 525));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    // QFontInfo describes the font that was really matched, whereas the QFont alone would only
    // repeat what was requested.
    EXPECT_EQ(QFontInfo(form->font()).pixelSize(), 11);

    for (QLabel* heading : {form->Label1, form->Label2, form->Label3, form->Label4, form->Label5,
                            form->Label7, form->Label8}) {
        SCOPED_TRACE(heading->objectName().toStdString());
        EXPECT_TRUE(heading->font().bold());
        EXPECT_EQ(heading->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    }
    EXPECT_FALSE(form->Lbl_PICO->font().bold());

    EXPECT_EQ(form->CHK_LINK->toolTip(), "Enviar mensagem do Input para o Output");
    EXPECT_FALSE(form->CHK_LINK->isChecked());
    EXPECT_EQ(form->LB_Inputs->toolTip(), "Selecione a Interface de Input");
    EXPECT_EQ(form->Monitor_IN->toolTip(),
              "Mostra mensagem recebidas na Interface de Input selecionado");
    EXPECT_EQ(form->LB_Outputs->toolTip(), "Selecione a Interface de Output");
    EXPECT_TRUE(form->Monitor_OUT->toolTip().isEmpty());
    EXPECT_TRUE(form->Monitor_IN->isReadOnly());
    EXPECT_TRUE(form->Monitor_OUT->isReadOnly());

    QStringList transpose, channels;
    for (int i = 0; i < form->CB_Oitava->count(); ++i) transpose << form->CB_Oitava->itemText(i);
    for (int i = 0; i < form->CB_Canal->count(); ++i) channels << form->CB_Canal->itemText(i);
    // The last transpose entry is an empty string and still counts, which makes nine entries.
    EXPECT_EQ(transpose, QStringList({"C-2", "C-1", "C0", "C1", "C2", "C3", "C4", "C5", ""}));
    EXPECT_EQ(channels, QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
                                     "13", "14", "15", "16"}));

    // Each parent's tab order, container by container, as one chain.
    QStringList chain;
    // The focus chain is a ring, so the walk starts at CHK_LINK and ends on coming back to it. The
    // test comes after the step because start and end are the same widget.
    QWidget* w = form->CHK_LINK;
    do {
        // The ring also holds widgets that Tab skips, such as labels and panels; the policy bit
        // filters those out.
        if (w->focusPolicy() & Qt::TabFocus) chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != form->CHK_LINK);
    EXPECT_EQ(chain, QStringList({"CHK_LINK", "LB_Outputs", "Monitor_OUT", "CB_Canal", "CB_Oitava",
                                  "LB_Inputs", "Monitor_IN", "Button1"}));
}

// Every entry of the two small drop-down lists fits the space the box shows it in ("10" once
// showed as "1(").
TEST_F(WindowTest, EveryDropDownEntryIsReadableInItsBox) {
    Create({}, {});
    for (QComboBox* combo : {form->CB_Canal, form->CB_Oitava}) {
        QStyleOptionComboBox option;
        // Copies the box's size, font metrics and state into the option. The style needs them to
        // work out how much room the arrow and frame leave for the text.
        option.initFrom(combo);
        option.editable = false;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            SCOPED_TRACE(combo->itemText(i).toStdString());
            // Compares with the edit field, not the whole box: CB_Canal is 36 wide, but its text
            // has less than that.
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width());
        }
    }
}

TEST_F(WindowTest, FirstActivationFillsTheListsInDeviceOrderAndOpensEntryZeroOnce) {
    Create({"Keys", "Keys"}, {"Synth", "Pads", "Thru"});
    // Drops whatever was recorded while the form was created, so the calls compared below come
    // from the activation.
    fake.ClearCalls();
    ShowAndActivate();

    EXPECT_EQ(Entries(form->LB_Inputs), QStringList({"Keys", "Keys"}));  // same names stay two
    EXPECT_EQ(Entries(form->LB_Outputs), QStringList({"Synth", "Pads", "Thru"}));
    EXPECT_EQ(form->LB_Inputs->currentRow(), 0);
    EXPECT_EQ(form->LB_Outputs->currentRow(), 0);
    // Order counts here: the input is opened and started before the output is opened.
    EXPECT_EQ(Named(fake, {"midiInOpen", "midiInStart", "midiOutOpen"}),
              (std::vector<std::string>{"midiInOpen(0)", "midiInStart(0)", "midiOutOpen(0)"}));
    EXPECT_EQ(MidiInputState(form->MidiInput1->State()), misOpen);
    EXPECT_EQ(form->Lbl_PICO->text(), "Velocity 0");
    EXPECT_EQ(form->SP_Verde->width(), 0);
    EXPECT_EQ(NoteVelocity, 100);
    EXPECT_EQ(TransposeOffset, 60);
    EXPECT_EQ(ChannelIndex, 0);

    // Another window takes the focus and gives it back: nothing is added or reopened.
    fake.ClearCalls();
    // Activation is asynchronous, so the test waits for each window to become active; otherwise
    // the second activation might not have happened when the lists are checked.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    // Filling the lists again without clearing them would give 4 and 6 entries instead of 2 and 3.
    EXPECT_EQ(form->LB_Inputs->count(), 2);
    EXPECT_EQ(form->LB_Outputs->count(), 3);
    EXPECT_TRUE(Named(fake, {"midiInOpen", "midiOutOpen"}).empty());
}

TEST_F(WindowTest, NoDevicesAreStatedInTheEmptyListsWithoutAnError) {
    Create({}, {});
    ShowAndActivate();
    // Error boxes appear later, from the event loop. Without this wait the check for no boxes
    // could pass before one had a chance to show.
    QTest::qWait(20);
    for (auto [list, text] :
         {std::pair{form->LB_Inputs, "Nenhuma interface MIDI de input encontrada"},
          std::pair{form->LB_Outputs, "Nenhuma interface MIDI de output encontrada"}}) {
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), text);
        // The notice takes up a list row but stands for no device, so it must not be selectable
        // and no row may be current.
        EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsSelectable);
        EXPECT_EQ(list->currentRow(), -1);
    }
    EXPECT_TRUE(OpenErrorBoxes().empty());
    EXPECT_TRUE(Named(fake, {"midiInOpen", "midiOutOpen"}).empty());
}

TEST_F(WindowTest, InputThatCannotOpenAtStartShowsTheErrorOnceAndTheOutputsStillOpen) {
    Create({"Busy", "Free"}, {"Synth"});
    // Has to be set before ShowAndActivate(), because the first activation is what opens the
    // input.
    fake.Fail("midiInOpen", MMSYSERR_ALLOCATED);
    ShowAndActivate();
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenErrorBoxes().empty(); }));
    // The first box is already up; the extra time lets a second one appear, so that the count of
    // one means something.
    QTest::qWait(20);
    EXPECT_EQ(OpenErrorBoxes().size(), 1u);
    EXPECT_FALSE(OpenErrorBoxes()[0]->text().isEmpty());
    EXPECT_EQ(Entries(form->LB_Inputs), QStringList({"Busy", "Free"}));
    // The failed entry stays current and the test expects no move to "Free"; the status label
    // names the device that failed.
    EXPECT_EQ(form->LB_Inputs->currentRow(), 0);
    EXPECT_EQ(form->Lbl_StatusIN->text(), "Falha ao abrir: Busy");
    EXPECT_EQ(Entries(form->LB_Outputs), QStringList({"Synth"}));
    EXPECT_EQ(form->MidiOutput1->State(), mosOpen);
}

// A list click (or a move with the keyboard) closes the open device before it opens the chosen
// one, also when the same entry is chosen again.
enum class How { kLeft, kRight, kKeyboard, kDrag };

struct ClickRow {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* label;
    bool input;
    // The entry that must be current at the end. Mouse cases also aim at it, but the keyboard case
    // presses Down once from row 0, so its row has to be 1.
    int row;
    How how;
    // The complete open, start and close calls in order. The number in an open call is the chosen
    // entry; start and close show 0 even after entry 1 or 2 was opened.
    std::vector<std::string> expected;
};

class ListClickTest : public FormFixture, public ::testing::WithParamInterface<ClickRow> {};

TEST_P(ListClickTest, ClosesBeforeItOpens) {
    const ClickRow& p = GetParam();
    Create({"In 0", "In 1", "In 2"}, {"Out 0", "Out 1", "Out 2"});
    ShowAndActivate();
    // Activation has already opened entry 0 of both lists, which is why each expected sequence
    // begins with a close. Its own calls are cleared here.
    fake.ClearCalls();
    ListBox* list = p.input ? form->LB_Inputs : form->LB_Outputs;
    // visualItemRect gives viewport coordinates, so the mouse events below go to list->viewport()
    // and not to the list itself.
    auto at = [&](int row) { return list->visualItemRect(list->item(row)).center(); };
    switch (p.how) {
        case How::kKeyboard:
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Down);
            break;
        case How::kLeft:
        case How::kRight: {
            const auto button = p.how == How::kLeft ? Qt::LeftButton : Qt::RightButton;
            QTest::mouseClick(list->viewport(), button, {}, at(p.row));
            break;
        }
        case How::kDrag:  // pressed on entry 0, let go on the chosen one
            // The press lands on entry 0 and the move ends on entry 2, yet a single close and open
            // are expected, so neither the press nor the move may switch devices.
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(0));
            QTest::mouseMove(list->viewport(), at(p.row));
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(p.row));
            break;
    }
    EXPECT_EQ(list->currentRow(), p.row);
    EXPECT_EQ(
        Named(fake, {"midiInClose", "midiInOpen", "midiInStart", "midiOutClose", "midiOutOpen"}),
        p.expected);
}

// Each list is tried with another entry, the same entry and a drag; keyboard and right button are
// tried on the inputs. The closing lambda names each case after its label.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListClickTest,
    // clang-format off
    ::testing::Values(
        ClickRow{"InputOther", true, 1, How::kLeft,
                 {"midiInClose(0)", "midiInOpen(1)", "midiInStart(0)"}},
        ClickRow{"InputSame", true, 0, How::kLeft,
                 {"midiInClose(0)", "midiInOpen(0)", "midiInStart(0)"}},
        ClickRow{"InputKeyboard", true, 1, How::kKeyboard,
                 {"midiInClose(0)", "midiInOpen(1)", "midiInStart(0)"}},
        ClickRow{"InputRightButton", true, 1, How::kRight,
                 {"midiInClose(0)", "midiInOpen(1)", "midiInStart(0)"}},
        ClickRow{"InputDragOpensOnlyWhereItEnds", true, 2, How::kDrag,
                 {"midiInClose(0)", "midiInOpen(2)", "midiInStart(0)"}},
        ClickRow{"OutputOther", false, 1, How::kLeft, {"midiOutClose(0)", "midiOutOpen(1)"}},
        ClickRow{"OutputSame",  false, 0, How::kLeft, {"midiOutClose(0)", "midiOutOpen(0)"}},
        ClickRow{"OutputDrag",  false, 2, How::kDrag, {"midiOutClose(0)", "midiOutOpen(2)"}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace traqueta
