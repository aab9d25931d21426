// Stand-in MIDI devices for developers (TRAQUETA_DEV_FAKE_DEVICES=1) and the screenshot tool:
// two scripted inputs that play a short loop of notes and controllers, and three outputs that
// record what they are sent.
#pragma once

#include <QObject>
#include <QTimer>

#include "platform/backends/fake/FakeMidiServices.h"

namespace traqueta {

class StandInDevices : public QObject {
    Q_OBJECT

public:
    StandInDevices();

    traqueta::FakeMidiServices& Services() { return fake_; }
    // Starts the inputs' loop; messages for an input that is not open are dropped.
    void Play();
    void Stop() { timer_.stop(); }

private:
    void Step();

    traqueta::FakeMidiServices fake_;
    QTimer timer_;
    unsigned step_ = 0;
};

}  // namespace traqueta
