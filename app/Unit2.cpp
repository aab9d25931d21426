#include "app/Unit2.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include <QCloseEvent>
#include <QDateTime>
#include <QEvent>

#include "app/AppLook.h"
#include "app/CountText.h"
#include "app/Shape.h"
#include "monitor/Monprocs.h"
#include "platform/HiddenWindow.h"

using traqueta::DeviceList;
using traqueta::ErrorBox;
using traqueta::FeedbackLoop;
using traqueta::InitAppResources;
using traqueta::ListBox;
using traqueta::Shape;
using traqueta::VelocityMeter;
using traqueta::WidenLabelsToText;
using traqueta::WindowFont;

std::uint8_t ChannelIndex = 0;
std::uint8_t NoteVelocity = 0;
std::uint8_t TransposeOffset = 0;

namespace {

const QColor kKeyPressed(0, 128, 0);
const QColor kWhiteKey(255, 255, 255);
const QColor kBlackKey(0, 0, 0);
constexpr int kWhiteKeyHeight = 57;

// The monitor line as the output pane shows it.
QString Line(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A key at rest: the height decides, not the colour it had.
QColor RestColour(const Shape& key) {
    return key.height() == kWhiteKeyHeight ? kWhiteKey : kBlackKey;
}

// A key's note: its Tag plus the transposition, computed in a byte.
std::uint8_t KeyNote(const Shape& key) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(key.Tag()) + TransposeOffset);
}

// The ninth transposition (offset 96) takes the top five keys to notes 128-132. A data byte of
// 0x80 or more reads as a status byte and corrupts the stream for the receiver, so those keys
// still light up but send and list nothing.
bool IsMidiData(std::uint8_t note) { return note <= 0x7F; }

}  // namespace

TForm2::TForm2(QWidget* parent)
    : QWidget(parent),
      monitor_(traqueta::kScreenPace),
      MidiInput1(&monitor_.Input()),
      meter_(nullptr, nullptr),
      inputs_(nullptr, nullptr, {}, {}),
      outputs_(nullptr, nullptr, {}, {}) {
    InitAppResources();
    setupUi(this);
    setFont(WindowFont());
    WidenLabelsToText(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(769, 525);
    errors_ = new ErrorBox(this);
    meter_ = VelocityMeter(Lbl_PICO, SP_Verde);
    inputs_ =
        DeviceList(LB_Inputs, Lbl_StatusIN,
                   QStringLiteral("Nenhuma interface MIDI de input encontrada"), &InputDevicesNow);
    outputs_ = DeviceList(LB_Outputs, Lbl_StatusOUT,
                          QStringLiteral("Nenhuma interface MIDI de output encontrada"),
                          &OutputDevicesNow);
    hiddenPoll_.setInterval(kHiddenPollMs);
    connect(&hiddenPoll_, &QTimer::timeout, this, &TForm2::TakeHiddenMessages);
    hiddenPoll_.start();
    capture_ =
        new traqueta::CaptureMenu(Monitor_IN, &keptSysex_, [this] { return CaptureHeader(); });
    capture_->ReportError = [this](const QString& text) { errors_->Report(text); };
    // Lines the history file could not take: said, with the count, in the losses' tooltip.
    connect(Monitor_IN, &traqueta::MonitorPane::LinesNotKept, this, [this] { ShowLosses(); });
    devicePoll_.setInterval(kDevicePollMs);
    linkHold_.setSingleShot(true);
    connect(&linkHold_, &QTimer::timeout, this, [this] {
        errors_->Guard([this] {
            if (CHK_LINK->isChecked()) link_.ForwardDue();
            PaceLinkHold();
        });
    });
    connect(&devicePoll_, &QTimer::timeout, this,
            [this] { errors_->Guard([this] { FollowDevices(); }); });

    // The input's stored settings are the monitor session's.
    MidiInput1->SetName("MidiInput1");
    MidiOutput1 = std::make_unique<TMidiOutput>(nullptr);
    MidiOutput1->SetName("MidiOutput1");

    BindEvents();
}

TForm2::~TForm2() {
    try {
        EndForwardedNotes();
        EndHeldPresses();
    } catch (...) {
        // Going away: there is no one left to tell.
    }
}

// Every handler runs through the error box's guard: no exception reaches Qt.
void TForm2::BindEvents() {
    ErrorBox& errors = *errors_;
    connect(LB_Inputs, &ListBox::Click, this,
            [this, &errors] { errors.Guard([this] { LB_InputsClick(LB_Inputs); }); });
    connect(LB_Outputs, &ListBox::Click, this,
            [this, &errors] { errors.Guard([this] { LB_OutputsClick(LB_Outputs); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this, &errors] { errors.Guard([this] { Button1Click(Button1); }); });
    connect(CB_Canal, &QComboBox::activated, this,
            [this, &errors] { errors.Guard([this] { CB_CanalChange(CB_Canal); }); });
    connect(CB_Oitava, &QComboBox::activated, this,
            [this, &errors] { errors.Guard([this] { CB_OitavaChange(CB_Oitava); }); });
    for (Shape* key : Panel1->findChildren<Shape*>(Qt::FindDirectChildrenOnly)) {
        connect(key, &Shape::MouseDown, this,
                [this, &errors](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x,
                                int y) { errors.Guard([&] { Shape1MouseDown(s, b, m, x, y); }); });
        connect(key, &Shape::MouseUp, this,
                [this, &errors](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x,
                                int y) { errors.Guard([&] { Shape1MouseUp(s, b, m, x, y); }); });
    }
    MidiInput1->OnMidiInput = [this, &errors](TObject* sender) {
        errors.Guard([&] { MidiInput1MidiInput(sender); });
    };
    MidiInput1->OnOverflow = [this, &errors](TObject* sender) {
        errors.Guard([&] { MidiInput1Overflow(sender); });
    };
    // Forwarding starts anew: what came back before says nothing about the wiring now.
    connect(CHK_LINK, &QCheckBox::toggled, this, [this, &errors](bool ticked) {
        if (!ticked) {
            // What was held back was taken while LINK was ticked: it goes out, then the notes end.
            errors.Guard([this] { ForwardHeld(); });
            errors.Guard([this] { EndForwardedNotes(); });
            return;
        }
        link_.Reset();
        if (Lbl_StatusOUT->text() == kLoopStatus) outputs_.SetStatus({});
    });
}

bool TForm2::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        errors_->Guard([this] { FormActivate(this); });
    } else if (event->type() == QEvent::WindowDeactivate) {
        errors_->Guard([this] { EndHeldPresses(); });
    }
    return QWidget::event(event);
}

void TForm2::closeEvent(QCloseEvent* event) {
    try {
        EndForwardedNotes();
        EndHeldPresses();
    } catch (...) {
        // The window is closing: a box could not be answered.
    }
    QWidget::closeEvent(event);
}

void TForm2::FormActivate(QObject* Sender) {
    NoteVelocity = 100;
    TransposeOffset = static_cast<std::uint8_t>(CB_Oitava->currentIndex() * 12);
    Zera_Verde(Sender);
    ShowLosses();
    // Each side on its own: an input that cannot be opened must not leave the outputs unlisted.
    errors_->Guard([this] {
        inputs_.Refresh();
        if (inputs_.ChooseFirst()) LB_InputsClick(this);
    });
    errors_->Guard([this] {
        outputs_.Refresh();
        if (outputs_.ChooseFirst()) LB_OutputsClick(this);
    });
    devicePoll_.start();
}

namespace {

// Keeps one list in step with the system's devices: a chosen device that went away is closed
// (and opened again when it comes back); the first devices to appear are chosen and opened, as
// at start.
void FollowList(DeviceList& list, const std::function<void()>& close,
                const std::function<void(bool back)>& open) {
    switch (list.Refresh()) {
        case DeviceList::Change::kChosenGone:
            close();
            break;
        case DeviceList::Change::kFirstDevices:
            list.ChooseFirst();
            open(false);
            break;
        case DeviceList::Change::kChosenBack:
            open(true);
            break;
        case DeviceList::Change::kNone:
            break;
    }
}

}  // namespace

void TForm2::FollowDevices() {
    FollowList(
        inputs_, [this] { CloseVanishedInput(); },
        [this](bool back) {
            // The user chose nothing: the time column goes on from where it was.
            if (back) MidiInput1->ContinueTimeBase();
            LB_InputsClick(this);
        });
    FollowList(
        outputs_,
        [this] {
            MidiOutput1->Close();
            link_.TakeSounding();  // gone with the device
        },
        [this](bool) { LB_OutputsClick(this); });
    PaceDevicePoll();
}

void TForm2::PaceDevicePoll() {
    const int interval =
        inputs_.ChosenGone() || outputs_.ChosenGone() ? kReturnPollMs : kDevicePollMs;
    if (devicePoll_.interval() != interval) devicePoll_.setInterval(interval);
}

void TForm2::CloseVanishedInput() {
    // The stop hands back a block the source left unfinished, damaged, as a status byte would
    // have ended it; it is shown (and counted) before the close, which would drop it unread.
    const std::uint64_t cutBefore = CutBlocks();
    const bool lost = monitor_.Finish([this] {
        // The notices already posted too: a loss notice handled after the close would find the
        // input closed and go uncounted.
        ProcessMessages();
        while (MidiInput1->MessageCount() > 0) MidiInput1MidiInput(MidiInput1);
    });
    // A block still in progress at the stop was cut there.
    if (CutBlocks() > cutBefore) Monitor_IN->MarkIncomplete(lastBlockLine_);
    if (lost) ShowLosses();
}

void TForm2::Zera_Verde(QObject*) { meter_.Show(0); }

namespace {

// The entry stands for a device by name: its number is looked up now, and opened only if the
// component then names the same device (numbers may shift between the two, and a number may
// stop being valid). A device that keeps slipping away is taken for gone: marked, and opened
// again once a poll finds it.
template <typename Component>
bool SelectChosenDevice(Component& component, DeviceList& list) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<DWORD> number = list.ChosenNumber();
        if (!number) return false;
        try {
            component.SetDeviceID(*number);
        } catch (const Exception& error) {
            // The count or the capabilities changed under us: the device went, or moved to
            // another number. Still there under the same number, it refused: that is said as
            // it is, and the entry is not taken for gone.
            if (list.ChosenNumber() != number) continue;
            list.SetStatus(QStringLiteral("Falha ao abrir: %1 (%2)")
                               .arg(QString::fromStdString(list.Chosen()->name),
                                    QString::fromStdString(error.Message())));
            throw;
        }
        if (component.ProductName() == list.Chosen()->name) return true;
    }
    list.MarkChosenGone();
    return false;
}

// The open failed because the port is not there (any more): it vanished between the count and
// the open, as a port whose program restarts or churns does.
bool DeviceVanished(std::uint16_t error) {
    return error == MMSYSERR_BADDEVICEID || error == MIDIERR_NODEVICE;
}

}  // namespace

void TForm2::LB_InputsClick(QObject*) {
    // Close before Stop, as the window always did: Close resets the device, which stops its
    // input and hands every buffer back, so the Stop that follows finds it closed and does
    // nothing.
    MidiInput1->Close();
    MidiInput1->Stop();
    const bool selected = SelectChosenDevice(*MidiInput1, inputs_);
    PaceDevicePoll();
    if (!selected) return;
    inputs_.SetStatus({});
    try {
        MidiInput1->Open();
        MidiInput1->Start();
    } catch (const EMidiInputError&) {
        if (MidiInput1->State() != misOpen && DeviceVanished(MidiInput1->Error())) {
            inputs_.MarkChosenGone();  // no box: it is opened again when it comes back
            PaceDevicePoll();
            return;
        }
        inputs_.SetStatus(QStringLiteral("Falha ao abrir: %1")
                              .arg(QString::fromStdString(MidiInput1->ProductName())));
        throw;
    }
}

void TForm2::LB_OutputsClick(QObject*) {
    // The notes end on the output that sounded them. One it refuses must not keep the user on
    // that output: the switch goes on, and the refusal is raised once it is done.
    std::exception_ptr refused;
    for (const auto& end :
         {&TForm2::ForwardHeld, &TForm2::EndForwardedNotes, &TForm2::EndHeldPresses}) {
        try {
            (this->*end)();
        } catch (...) {
            if (!refused) refused = std::current_exception();
        }
    }
    OpenChosenOutput();
    if (refused) std::rethrow_exception(refused);
}

void TForm2::OpenChosenOutput() {
    MidiOutput1->Close();
    const bool selected = SelectChosenDevice(*MidiOutput1, outputs_);
    PaceDevicePoll();
    if (!selected) return;
    outputs_.SetStatus({});
    if (!MidiOutput1->Open()) {
        if (DeviceVanished(MidiOutput1->Error())) {
            outputs_.MarkChosenGone();  // opened again when it comes back
            PaceDevicePoll();
            return;
        }
        // No box here: a refusal shows on this line, and as "not open" when something is sent.
        std::string text;
        MidiOutput1->DriverErrorText(MidiOutput1->Error(), text);
        outputs_.SetStatus(QStringLiteral("Falha ao abrir: %1 (%2)")
                               .arg(QString::fromStdString(MidiOutput1->ProductName()),
                                    QString::fromStdString(text)));
    }
}

bool TForm2::SendToOutput(const TMyMidiEvent& event) {
    // The chosen output went away: the line under its list says so, and it opens again when
    // it comes back.
    if (MidiOutput1->State() != mosOpen && outputs_.ChosenGone()) return false;
    if (MidiOutput1->State() != mosOpen && outputs_.Empty()) {
        if (noOutputReported_) return false;
        noOutputReported_ = true;
    } else {
        noOutputReported_ = false;
    }
    MidiOutput1->PutMidiEvent(event);
    return true;
}

void TForm2::MidiInput1Overflow(TObject*) {
    monitor_.CountOverflow();
    emit LossesCounted();
}

bool TForm2::ShowNewLosses() {
    if (LostMessages() == shownLostMessages_ && LostBytes() == shownLostBytes_ &&
        LossesAtLeast() == shownLossesAtLeast_ && CutBlocks() == shownCutBlocks_)
        return false;
    ShowLosses();
    return true;
}

void TForm2::ShowLosses() {
    const std::uint64_t lostMessages = LostMessages(), lostBytes = LostBytes();
    shownLostMessages_ = lostMessages;
    shownLostBytes_ = lostBytes;
    shownLossesAtLeast_ = LossesAtLeast();
    shownCutBlocks_ = CutBlocks();
    // The room the heading leaves, less a gap that keeps the two apart.
    constexpr int kGap = 6;
    const int room = Lbl_Perdas->geometry().right() - Label2->geometry().right() - kGap;
    // A cut block lost at least its end, how much more is not known.
    const QStringList forms = traqueta::LossTexts(lostMessages + CutBlocks(), lostBytes,
                                                  LossesAtLeast() || CutBlocks() > 0);
    Lbl_Perdas->setText(traqueta::FittingText(forms, Lbl_Perdas->fontMetrics(), room));
    ShowCountsTip();
}

QString TForm2::CaptureHeader() const {
    const std::string& input = MidiInput1->ProductName();
    return QStringLiteral(
               "traqueta: entrada \"%1\", %2, %3 linhas, PERDAS: %4 (%5 bytes), "
               "ocultas F8: %6 \u00B7 FE: %7")
               .arg(QString::fromStdString(input),
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t")))
               .arg(Monitor_IN->LineCount())
               .arg((LossesAtLeast() ? QStringLiteral("\u2265 ") : QString()) +
                    QString::number(LostMessages()))
               .arg(LostBytes())
               .arg(HiddenMessages().Clock)
               .arg(HiddenMessages().ActiveSensing) +
           (CutBlocks() > 0 ? QStringLiteral(", sysex sem F7: %1").arg(CutBlocks()) : QString());
}

void TForm2::SetCountsForTest(std::uint64_t lostMessages, std::uint64_t lostBytes,
                              TMidiInput::HiddenCounts hidden, bool lossesAtLeast) {
    monitor_.SetCounts(
        {monitor_.Counts().received, lostMessages, lostBytes, hidden, lossesAtLeast});
    ShowLosses();
    ShowHidden();
}

void TForm2::TakeHiddenMessages() {
    if (monitor_.TakeHidden()) ShowHidden();
}

// The hidden counts have no place of their own beside the pane (every control there keeps the
// layout's place): they are told in the loss count's tip, with the losses.
void TForm2::ShowHidden() { ShowCountsTip(); }

void TForm2::ShowCountsTip() {
    const std::uint64_t lostMessages = LostMessages(), lostBytes = LostBytes();
    QString tip =
        LossesAtLeast()
            ? QStringLiteral(
                  "Mensagens e bytes de sysex perdidos desde o último LIMPAR: pelo menos "
                  "%1 (%2 bytes). O sistema MIDI descartou mensagens sem dizer quantas "
                  "(sua fila de entrada transbordou): o número real pode ser maior.")
                  .arg(lostMessages)
                  .arg(lostBytes)
            : QStringLiteral(
                  "Mensagens e bytes de sysex perdidos desde o último LIMPAR: %1 (%2 bytes)")
                  .arg(lostMessages)
                  .arg(lostBytes);
    const QStringList hidden =
        traqueta::HiddenTexts(HiddenMessages().Clock, HiddenMessages().ActiveSensing);
    tip += QStringLiteral(
               "\nTiming Clock (F8) e Active Sensing (FE) recebidos e ocultados pelo filtro "
               "desde o último LIMPAR: %1")
               .arg(hidden.isEmpty() ? QStringLiteral("nenhum") : hidden.first());
    if (CutBlocks() > 0)
        tip += QStringLiteral(
                   "\nBlocos de sysex que terminaram sem F7 (cortados pela fonte, ou o sistema "
                   "descartou o resto antes de chegar), marcados em vermelho no painel: %1")
                   .arg(CutBlocks());
    const traqueta::LineStore& history = Monitor_IN->Store();
    if (history.NotKept() > 0)
        tip += QStringLiteral("\nLinhas recebidas mas não guardadas: %1 (%2)")
                   .arg(history.NotKept())
                   .arg(history.Trouble());
    Lbl_Perdas->setToolTip(tip);
}

void TForm2::MidiInput1MidiInput(TObject*) {
    traqueta::MonitorMessage message = monitor_.Take();
    if (!message) return;
    std::unique_ptr<TMyMidiEvent> event = std::move(message.event);
    if (message.cut.before) Monitor_IN->MarkIncomplete(lastBlockLine_);
    // Kept as the message; its line (message.line) is made again the same way when read.
    Monitor_IN->AppendMessage(*event);
    if (event->MidiMessage == 0xF0) lastBlockLine_ = Monitor_IN->LineCount() - 1;
    if (message.cut.here) Monitor_IN->MarkIncomplete(lastBlockLine_);
    // Shown with the frame, as a loss the input reports is.
    if (message.cut.before || message.cut.here) emit LossesCounted();
    // A block longer than one buffer comes as several pieces, each a line, joined there.
    if (event->Sysex)
        keptSysex_.Keep(Monitor_IN->LineCount() - 1, event->Sysex.get(), event->SysexLength,
                        message.continuesBlock);
    if (VelocityMeter::Moves(event->MidiMessage, event->Data2)) meter_.Follow(event->Data2);
    if (CHK_LINK->isChecked()) {
        if (link_.Incoming(std::move(event)) == FeedbackLoop::Verdict::kLoop) {
            StopLinkInLoop();
            return;
        }
        PaceLinkHold();
    }
}

void TForm2::PaceLinkHold() {
    if (const auto wait = link_.UntilDue()) linkHold_.start(static_cast<int>(wait->count()));
}

void TForm2::StopLinkInLoop() {
    CHK_LINK->setChecked(false);
    outputs_.SetStatus(kLoopStatus);
}

void TForm2::Button1Click(QObject* Sender) {
    Monitor_IN->Clear();
    lastBlockLine_ = -1;
    keptSysex_.Clear();
    Zera_Verde(Sender);
    monitor_.Clear();
    ShowLosses();
    ShowHidden();
}

// Press: light the key, send, then list. A refused send leaves the key unlit and holds nothing.
// A button that holds a press already, or a key already down, starts nothing more.
void TForm2::Shape1MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers, int,
                             int) {
    auto* key = qobject_cast<Shape*>(Sender);
    if (!key || !keyNotes_.CanPress(Button, key->Tag())) return;
    key->SetBrushColor(kKeyPressed);
    auto event = std::make_unique<TMyMidiEvent>();
    event->MidiMessage = static_cast<std::uint8_t>(0x90 + ChannelIndex);
    event->Data1 = KeyNote(*key);
    event->Data2 = NoteVelocity;
    bool sent = false;
    if (IsMidiData(event->Data1)) {
        try {
            sent = SendToOutput(*event);
        } catch (...) {
            // The box takes the release, so the key would stay lit: it goes back now.
            key->SetBrushColor(RestColour(*key));
            throw;
        }
    }
    keyNotes_.Press(
        Button, key->Tag(),
        sent ? std::optional(traqueta::KeyboardNotes::Sounding{ChannelIndex, event->Data1})
             : std::nullopt);
    if (sent) Monitor_OUT->AppendLine(Line(MidiEventToMonitorText(*event)));
}

// Release: ends the press this button made, wherever the pointer is now.
void TForm2::Shape1MouseUp(QObject*, Qt::MouseButton Button, Qt::KeyboardModifiers, int, int) {
    if (auto held = keyNotes_.Release(Button)) EndPress(*held);
}

// Restore the key by its height, list, then send.
void TForm2::EndPress(const traqueta::KeyboardNotes::Held& held) {
    for (Shape* key : Panel1->findChildren<Shape*>(Qt::FindDirectChildrenOnly))
        if (key->Tag() == held.key) key->SetBrushColor(RestColour(*key));
    // An output closed since (gone away) took its sounding notes with it.
    if (!held.sounding || MidiOutput1->State() != mosOpen) return;
    auto event = std::make_unique<TMyMidiEvent>();
    event->MidiMessage = static_cast<std::uint8_t>(0x80 + held.sounding->channel);
    event->Data1 = held.sounding->note;
    event->Data2 = NoteVelocity;
    Monitor_OUT->AppendLine(Line(MidiEventToMonitorText(*event)));
    SendToOutput(*event);
}

void TForm2::EndForwardedNotes() {
    const auto notes = link_.TakeSounding();
    if (MidiOutput1->State() != mosOpen) return;
    std::exception_ptr first;
    for (const auto& note : notes) {
        try {
            MidiOutput1->PutMidiEvent(*traqueta::ForwardedNotes::NoteOff(note));
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TForm2::EndHeldPresses() {
    std::exception_ptr first;
    for (const auto& held : keyNotes_.ReleaseAll()) {
        try {
            EndPress(held);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TForm2::CB_CanalChange(QObject*) {
    ChannelIndex = static_cast<std::uint8_t>(CB_Canal->currentIndex());
}

void TForm2::CB_OitavaChange(QObject*) {
    TransposeOffset = static_cast<std::uint8_t>(CB_Oitava->currentIndex() * 12);
}
