// The device lists follow the devices present: entries come and go, the chosen one keeps its
// meaning, a device that goes away is marked and said, and one that comes back is opened again.
#include <QScrollBar>

#include "tests/app/FormFixture.h"

namespace traqueta {

namespace {

class DevicesTest : public FormFixture {
protected:
    void ClickRow(ListBox* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }
};

// Entries appear and vanish as devices do, and each row opens the device its text names, even
// after the numbers behind the rows have shifted.
TEST_F(DevicesTest, ARowAlwaysOpensTheDeviceItNames) {
    Create({"A", "B", "C"}, {"X"});
    ShowAndActivate();
    ClickRow(form->LB_Inputs, 1);
    ASSERT_EQ(form->MidiInput1->ProductName(), "B");

    fake.SetInputPresent(0, false);  // A goes: B is now device 0, C device 1
    fake.AddInput({.name = "D"});    // slot 3, device 2
    fake.ClearCalls();
    form->FollowDevices();
    EXPECT_EQ(Entries(form->LB_Inputs), QStringList({"B", "C", "D"}));
    EXPECT_EQ(form->LB_Inputs->currentRow(), 0);  // still B, still open, not reopened
    EXPECT_EQ(form->MidiInput1->State(), misOpen);
    EXPECT_TRUE(Named(fake, {"midiInClose", "midiInOpen"}).empty());

    int lines = 0;
    for (auto [row, slot, name] : {std::tuple{2, 3u, "D"}, std::tuple{1, 2u, "C"}}) {
        SCOPED_TRACE(name);
        ClickRow(form->LB_Inputs, row);
        EXPECT_EQ(form->MidiInput1->ProductName(), name);
        fake.SendShort(slot, Pack(0x90, static_cast<std::uint8_t>(slot), 1), slot);
        ASSERT_TRUE(WaitForInputLines(++lines));  // sent to that device's own slot
    }
    EXPECT_EQ(form->Monitor_IN->LineCount(), 2);
}

TEST_F(DevicesTest, TheOpenDeviceThatVanishesIsMarkedAndSaidAndReopenedWhenItReturns) {
    Create({"A", "B"}, {"X", "Y"});
    ShowAndActivate();
    ClickRow(form->LB_Inputs, 1);
    fake.ClearCalls();

    fake.SetInputPresent(1, false);
    fake.SetOutputPresent(0, false);
    form->FollowDevices();
    EXPECT_EQ(Entries(form->LB_Inputs), QStringList({"A", "B (desconectada)"}));
    EXPECT_EQ(form->LB_Inputs->currentRow(), 1);
    EXPECT_EQ(form->Lbl_StatusIN->text(), "Interface desconectada: B");
    EXPECT_EQ(form->MidiInput1->State(), misClosed);
    EXPECT_EQ(Entries(form->LB_Outputs), QStringList({"X (desconectada)", "Y"}));
    EXPECT_EQ(form->Lbl_StatusOUT->text(), "Interface desconectada: X");
    EXPECT_EQ(form->MidiOutput1->State(), mosClosed);
    // Clicking the marked entry opens nothing else in its place.
    ClickRow(form->LB_Inputs, 1);
    EXPECT_TRUE(Named(fake, {"midiInOpen", "midiOutOpen"}).empty());
    EXPECT_TRUE(OpenErrorBoxes().empty());

    fake.SetInputPresent(1, true);
    fake.SetOutputPresent(0, true);
    form->FollowDevices();
    EXPECT_EQ(Entries(form->LB_Inputs), QStringList({"A", "B"}));
    EXPECT_EQ(form->Lbl_StatusIN->text(), "");
    EXPECT_EQ(form->MidiInput1->State(), misOpen);
    EXPECT_EQ(form->MidiInput1->ProductName(), "B");
    EXPECT_EQ(form->MidiOutput1->State(), mosOpen);
    EXPECT_EQ(form->MidiOutput1->ProductName(), "X");
    fake.SendShort(1, Pack(0x90, 7, 7), 3);
    EXPECT_TRUE(WaitForInputLines(1));
}

// A Note Off the old output refuses while another output is chosen is reported, and the switch
// still happens.
TEST_F(DevicesTest, ARefusedNoteOffDoesNotStopTheSwitchToAnotherOutput) {
    Start({"X", "Y"});
    Press(form->Shape39, {5, 40});
    ASSERT_EQ(fake.ShortMessages(0).size(), 1u);
    fake.Fail("midiOutShortMsg", MIDIERR_NOTREADY);
    ClickRow(form->LB_Outputs, 1);
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenErrorBoxes().size() == 1; }));
    OpenErrorBoxes()[0]->accept();
    EXPECT_EQ(form->MidiOutput1->State(), mosOpen);
    EXPECT_EQ(form->MidiOutput1->ProductName(), "Y");
    Release(form->Shape39, {5, 40});
    EXPECT_TRUE(fake.ShortMessages(1).empty());  // the press ended with the switch
}

// The time column never goes back when a device that came back is reopened: its new start goes
// on from the first. A device the user chooses starts at 0.
TEST_F(DevicesTest, TheTimeGoesOnAfterADeviceComesBackAndStartsAgainWhenTheUserChooses) {
    Create({"A", "B"}, {"X"});
    ShowAndActivate();
    fake.SendShort(0, Pack(0x90, 1, 1), 400);
    ASSERT_TRUE(WaitForInputLines(1));
    QTest::qWait(450);  // the input has run longer than the stamps below say
    fake.SetInputPresent(0, false);
    form->FollowDevices();
    ASSERT_EQ(form->MidiInput1->State(), misClosed);
    fake.SetInputPresent(0, true);
    form->FollowDevices();
    ASSERT_EQ(form->MidiInput1->State(), misOpen);
    fake.SendShort(0, Pack(0x90, 2, 2), 52);  // stamps begin again at the device's new start
    ASSERT_TRUE(WaitForInputLines(2));
    const auto time = [&](int line) {
        return form->Monitor_IN->Lines()[line].left(8).toUInt(nullptr, 16);
    };
    EXPECT_GE(time(1), 450u + 52u);

    ClickRow(form->LB_Inputs, 1);
    fake.SendShort(1, Pack(0x90, 3, 3), 7);
    ASSERT_TRUE(WaitForInputLines(3));
    EXPECT_EQ(time(2), 7u);
}

// An input that goes away while its notices wait: every message held becomes a line and every
// loss the ring reported is counted before the close, which would leave them unheard.
TEST_F(DevicesTest, AnInputThatGoesAwayHasEveryHeldMessageAndLossCounted) {
    Create({"A"}, {"X"});
    ShowAndActivate();
    const int ring = form->MidiInput1->Capacity();
    for (int i = 0; i < ring + 76; ++i) fake.SendShort(0, Pack(0x90, i % 128, 1), i);
    fake.WaitIdle();  // delivered, and nothing handled yet
    fake.SetInputPresent(0, false);
    form->FollowDevices();
    ASSERT_EQ(form->MidiInput1->State(), misClosed);
    EXPECT_EQ(form->Monitor_IN->LineCount(), ring);
    EXPECT_EQ(form->LostMessages(), 76u);
}

// A device that vanishes between the count and the open (a port whose program restarts or
// churns) is a vanished device, not an error: marked, said, polled for more often, and opened
// by the next poll that finds it, even when the list itself looks unchanged by then.
TEST_F(DevicesTest, ADeviceThatVanishesDuringTheOpenIsMarkedAndOpenedWhenItIsThere) {
    Create({"A", "B"}, {"X", "Y"});
    ShowAndActivate();
    ClickRow(form->LB_Inputs, 1);
    ASSERT_EQ(form->DevicePollMs(), TForm2::kDevicePollMs);
    fake.SetInputPresent(1, false);
    fake.SetOutputPresent(0, false);
    form->FollowDevices();
    ASSERT_EQ(form->MidiInput1->State(), misClosed);
    EXPECT_EQ(form->DevicePollMs(), TForm2::kReturnPollMs);

    // Back in the count, gone again by the open.
    fake.SetInputPresent(1, true);
    fake.SetOutputPresent(0, true);
    fake.Fail("midiInOpen", MMSYSERR_BADDEVICEID);
    fake.Fail("midiOutOpen", MMSYSERR_BADDEVICEID);
    form->FollowDevices();
    QTest::qWait(30);  // a box would be queued
    EXPECT_TRUE(OpenErrorBoxes().empty());
    EXPECT_EQ(form->MidiInput1->State(), misClosed);
    EXPECT_EQ(form->MidiOutput1->State(), mosClosed);
    EXPECT_EQ(Entries(form->LB_Inputs), QStringList({"A", "B (desconectada)"}));
    EXPECT_EQ(form->Lbl_StatusIN->text(), "Interface desconectada: B");
    EXPECT_EQ(Entries(form->LB_Outputs), QStringList({"X (desconectada)", "Y"}));
    EXPECT_EQ(form->Lbl_StatusOUT->text(), "Interface desconectada: X");
    EXPECT_EQ(form->DevicePollMs(), TForm2::kReturnPollMs);

    // The devices look as they did at the last poll; both are opened now.
    form->FollowDevices();
    EXPECT_EQ(form->MidiInput1->State(), misOpen);
    EXPECT_EQ(form->MidiInput1->ProductName(), "B");
    EXPECT_EQ(form->Lbl_StatusIN->text(), "");
    EXPECT_EQ(form->MidiOutput1->State(), mosOpen);
    EXPECT_EQ(form->MidiOutput1->ProductName(), "X");
    EXPECT_EQ(Entries(form->LB_Outputs), QStringList({"X", "Y"}));
    EXPECT_EQ(form->DevicePollMs(), TForm2::kDevicePollMs);
    fake.SendShort(1, Pack(0x90, 7, 7), 3);
    EXPECT_TRUE(WaitForInputLines(1));

    // Any other refusal is still an error, said in a box and on the line.
    fake.Fail("midiInOpen", MMSYSERR_ALLOCATED);
    ClickRow(form->LB_Inputs, 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenErrorBoxes().size() == 1; }));
    EXPECT_EQ(form->Lbl_StatusIN->text(), "Falha ao abrir: A");
    OpenErrorBoxes()[0]->accept();
}

// The poll runs by itself, and devices that appear where there were none are opened as the
// first ones are at start.
TEST_F(DevicesTest, DevicesThatAppearLaterAreListedAndOpenedByThePoll) {
    Create({}, {});
    ShowAndActivate();
    fake.AddInput({.name = "Late In"});
    fake.AddOutput({.name = "Late Out"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->MidiInput1->State() == misOpen; },
                                3 * TForm2::kDevicePollMs));
    EXPECT_EQ(Entries(form->LB_Inputs), QStringList({"Late In"}));
    EXPECT_EQ(form->LB_Inputs->currentRow(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->MidiOutput1->State() == mosOpen; }));
    EXPECT_EQ(Entries(form->LB_Outputs), QStringList({"Late Out"}));
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

// Names longer than the record's 31 characters are listed whole, each with its whole name as
// its tooltip, and stay apart even where their first 31 characters are the same; a name wider
// than the list is cut in the middle on screen, not scrolled.
TEST_F(DevicesTest, ListsShowWholeNames) {
    const std::string first = "a2j_USB_MIDI_Keyboard_20_capture_MIDI_1:out";
    const std::string second = "a2j_USB_MIDI_Keyboard_20_capture_MIDI_2:out";
    const std::string wide =
        "Virtual Raw MIDI 0-0 with a name far wider than the list:VirMIDI 0-0 16:0";
    Create({first, second, "Short"}, {wide});
    ShowAndActivate();
    const QStringList inputs = {QString::fromStdString(first), QString::fromStdString(second),
                                "Short"};
    EXPECT_EQ(Entries(form->LB_Inputs), inputs);
    for (int i = 0; i < form->LB_Inputs->count(); ++i)
        EXPECT_EQ(form->LB_Inputs->item(i)->toolTip(), inputs[i]);
    EXPECT_EQ(Entries(form->LB_Outputs), QStringList({QString::fromStdString(wide)}));
    EXPECT_EQ(form->LB_Outputs->item(0)->toolTip(), QString::fromStdString(wide));

    ClickRow(form->LB_Inputs, 1);
    EXPECT_EQ(form->MidiInput1->DeviceID(), 1u);  // the second of the two alike records
    ClickRow(form->LB_Inputs, 0);
    EXPECT_EQ(form->MidiInput1->DeviceID(), 0u);

    QListWidget* outputs = form->LB_Outputs;
    EXPECT_LE(outputs->visualItemRect(outputs->item(0)).width(), outputs->viewport()->width());
    EXPECT_EQ(outputs->horizontalScrollBar()->maximum(), 0);
}

}  // namespace

}  // namespace traqueta
