// The main window: every control of the stored layout (Unit2.ui) as a member of the same name,
// the two MIDI components, and the window's handlers. The widgets (keys, meter, panes, lists)
// are units of their own; this class only binds them and handles their events.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "app/ErrorBox.h"
#include "app/VelocityMeter.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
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
    void Shape1MouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                       int X, int Y);
    void CB_CanalChange(QObject* Sender);
    void CB_OitavaChange(QObject* Sender);
    void Zera_Verde(QObject* Sender);

    // Declared in creation order: destroyed in reverse, the output before the input.
    std::unique_ptr<TMidiInput> MidiInput1;
    std::unique_ptr<TMidiOutput> MidiOutput1;

    // Where the handlers' errors are shown.
    ErrorBox& Errors() { return *errors_; }

protected:
    // The activation handler runs on the first activation only: the lists are filled once.
    bool event(QEvent* event) override;

private:
    void BindEvents();

    ErrorBox* errors_;
    VelocityMeter meter_;
    bool activated_ = false;
};
