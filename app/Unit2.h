// The main window: every control of the stored layout (Unit2.ui) as a member of the same name,
// the two MIDI components, and the window's handlers. The widgets (keys, meter, panes, lists)
// are units of their own; this class only binds them and handles their events.
#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/CaptureMenu.h"
#include "app/DeviceList.h"
#include "app/ErrorBox.h"
#include "app/KeptSysex.h"
#include "app/KeyboardNotes.h"
#include "app/VelocityMeter.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "monitor/LinkForwarder.h"
#include "monitor/MonitorSession.h"
#include "ui_Unit2.h"

// The keyboard's settings, shared by the handlers below and zero when the program loads.
extern std::uint8_t ChannelIndex;     // 0-15: MIDI channel 1-16
extern std::uint8_t NoteVelocity;     // 100 from the first activation on
extern std::uint8_t TransposeOffset;  // semitones added to a key's Tag

class TForm2 : public QWidget, public Ui::TForm2 {
    Q_OBJECT

public:
    // Loads the stored layout and creates MidiInput1 and MidiOutput1, which count the devices.
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    void FormActivate(QObject* Sender);
    void MidiInput1MidiInput(TObject* Sender);
    void LB_InputsClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Shape1MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                         int X, int Y);
    void LB_OutputsClick(QObject* Sender);
    void Shape1MouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                       int Y);
    void CB_CanalChange(QObject* Sender);
    void CB_OitavaChange(QObject* Sender);
    void Zera_Verde(QObject* Sender);
    // Every loss OnOverflow reports is counted and shown until "LIMPAR".
    void MidiInput1Overflow(TObject* Sender);
    // Brings both lists in step with the devices present (a light poll, every kDevicePollMs;
    // every kReturnPollMs while a chosen device is gone, so that it opens soon after it returns).
    void FollowDevices();
    static constexpr int kDevicePollMs = traqueta::MonitorSession::kDevicePoll.count();
    static constexpr int kReturnPollMs = 100;
    // Shown under the output list when "LINK" was unticked because its output came back.
    static inline const QString kLoopStatus =
        QStringLiteral("LINK desligado: a saída volta para a entrada");

private:
    // Declared in creation order: destroyed in reverse, the output before the input. The
    // session owns MidiInput1's component, its counts and its lines.
    traqueta::MonitorSession monitor_;

public:
    TMidiInput* const MidiInput1;
    std::unique_ptr<TMidiOutput> MidiOutput1;

    traqueta::MonitorSession& Monitor() { return monitor_; }

    // The meter the input's messages move; the frame clock shows it.
    traqueta::VelocityMeter& Meter() { return meter_; }
    // Shows the loss counts if they changed since they were last shown; false if not. The frame
    // clock calls it once a frame: an overflowing flood brings a notice per lost message.
    bool ShowNewLosses();

    // Where the handlers' errors are shown.
    traqueta::ErrorBox& Errors() { return *errors_; }
    traqueta::DeviceList& InputList() { return inputs_; }
    // The input pane's context menu and keys: copy, select all, save the lines, save a block.
    traqueta::CaptureMenu& Capture() { return *capture_; }
    // The first line of a saved capture: the input, when, how many lines, the losses.
    QString CaptureHeader() const;
    traqueta::DeviceList& OutputList() { return outputs_; }
    int DevicePollMs() const { return devicePoll_.interval(); }
    std::uint64_t LostMessages() const { return monitor_.Counts().lostMessages; }
    std::uint64_t LostBytes() const { return monitor_.Counts().lostBytes; }
    // The system dropped messages without saying how many: the counts are a lower bound.
    bool LossesAtLeast() const { return monitor_.Counts().lostAtLeast; }
    // System-exclusive blocks that ended without F7 since "LIMPAR": their lines are marked in
    // the pane, and the loss count shows them as at least one message lost each.
    std::uint64_t CutBlocks() const { return monitor_.Counts().cutBlocks; }
    // Timing Clock and Active Sensing messages the input's filter hid since "LIMPAR", taken
    // from the input every kHiddenPollMs (they bring no notice of their own).
    TMidiInput::HiddenCounts HiddenMessages() const { return monitor_.Counts().hidden; }
    void TakeHiddenMessages();
    // Replaces every count shown beside the pane, as if so much had been lost and hidden: for
    // checking the layout at figures a test cannot produce.
    void SetCountsForTest(std::uint64_t lostMessages, std::uint64_t lostBytes,
                          TMidiInput::HiddenCounts hidden, bool lossesAtLeast = false);
    static constexpr int kHiddenPollMs = 250;

signals:
    // OnOverflow counted a loss, or a block was found cut (shown by ShowNewLosses).
    void LossesCounted();

protected:
    // The activation handler runs on the first activation only: the lists are filled once.
    // Losing the activation ends the keys held down: their releases may never come.
    bool event(QEvent* event) override;
    // Closing with a key held down sends its Note Off first.
    void closeEvent(QCloseEvent* event) override;

private:
    void BindEvents();
    // Sends to MidiOutput1. With no output device on the system at all, the list says so and
    // only the first attempt raises; while the chosen output is gone (marked in its list)
    // nothing is sent and nothing raised. False when nothing was sent for either reason.
    bool SendToOutput(const TMyMidiEvent& event);
    void ShowLosses();
    // Closes the output and opens the one its list has chosen.
    void OpenChosenOutput();
    void PaceDevicePoll();
    // Ends one press of the keyboard: the key goes back to its colour and, if its Note On went
    // out and the output is still open, its Note Off (same channel and note) is listed and sent.
    void EndPress(const traqueta::KeyboardNotes::Held& held);
    // Ends every press still held (the first error is raised after all were ended).
    void EndHeldPresses();
    // Forwarding to the open output stops: the notes LINK left sounding there get their Note
    // Offs (the first error is raised after all were sent).
    void EndForwardedNotes();
    void ShowHidden();
    void ShowCountsTip();
    // Input forwarded to the output came back to the input: forwarding stops, and says why.
    void StopLinkInLoop();
    // What the guard holds back goes out now (forwarding stops or moves elsewhere).
    void ForwardHeld() { link_.ForwardHeld(); }
    // Wakes the guard when what it holds back is due, even if no message comes.
    void PaceLinkHold();
    // The chosen input's device went away: what it had begun is delivered, then it closes.
    void CloseVanishedInput();

    traqueta::ErrorBox* errors_;
    traqueta::VelocityMeter meter_;
    bool activated_ = false;
    traqueta::DeviceList inputs_;
    traqueta::DeviceList outputs_;
    QTimer devicePoll_;
    bool noOutputReported_ = false;
    traqueta::KeyboardNotes keyNotes_;
    // LINK: what it forwards goes to MidiOutput1 (SendToOutput), where it follows the notes.
    traqueta::LinkForwarder link_{
        [this](const TMyMidiEvent& event) { return SendToOutput(event); }};
    std::uint64_t shownLostMessages_ = 0;  // the counts Lbl_Perdas shows
    std::uint64_t shownLostBytes_ = 0;
    bool shownLossesAtLeast_ = false;  // shown as "PERDAS: ≥ N"
    std::uint64_t shownCutBlocks_ = 0;
    int lastBlockLine_ = -1;  // the input pane's line of the last block piece, -1 for none
    traqueta::KeptSysex keptSysex_;
    traqueta::CaptureMenu* capture_;  // owned by Monitor_IN
    QTimer hiddenPoll_;
    QTimer linkHold_;
};
