// Keeps one device list of the window in step with the devices present. Each entry stands for
// a device by name (see midi/DeviceNames.h), so the entry the user chose keeps meaning the
// same device while others come and go, and it is never taken for another one. When the
// chosen device goes away its entry stays, marked, and a status line says so; an empty list
// says that there is no device at all. A device that vanished while it was being opened is
// marked the same way, even if the list has seen it come back already: the next refresh that
// finds it present reports it back, so that it is opened again.
#pragma once

#include <QLabel>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/ListBox.h"
#include "midi/DeviceNames.h"

namespace traqueta {

class DeviceList {
public:
    // What a refresh did to the chosen entry.
    enum class Change {
        kNone,          // nothing the window must act on
        kChosenGone,    // the chosen device went away
        kChosenBack,    // the chosen device is present again
        kFirstDevices,  // devices appeared where none was chosen
    };

    // `read` tells the devices present now; `noDevices` is the statement an empty list shows.
    DeviceList(ListBox* list, QLabel* status, QString noDevices,
               std::function<PresentDevices()> read);

    // Reads the devices and shows them, keeping the chosen entry where it is by name.
    Change Refresh();
    // The chosen entry becomes entry 0 (from code: no Click). False when the list is empty.
    bool ChooseFirst();
    // The chosen device went away as it was being opened: its entry is marked and said, as by
    // a refresh that no longer finds it.
    void MarkChosenGone();

    // The entry at the list's current row, if any (a marked entry included).
    std::optional<DeviceEntry> Chosen() const;
    // The chosen entry's device number now, read afresh from the services. Empty when nothing
    // is chosen or its device is gone, which then shows in the list.
    std::optional<DWORD> ChosenNumber();
    bool ChosenGone() const { return goneRow_ >= 0 && goneRow_ == list_->currentRow(); }
    bool Empty() const { return present_.entries.empty(); }

    // The line under the list: empty, or what the user must know about the chosen device.
    void SetStatus(const QString& text);
    QString Status() const { return status_->text(); }

private:
    void Show(const std::vector<DeviceEntry>& rows, int current);
    void SayGone(const DeviceEntry& entry);

    ListBox* list_;
    QLabel* status_;
    QString noDevices_;
    std::function<PresentDevices()> read_;
    PresentDevices present_;
    std::vector<DeviceEntry> rows_;  // what each row stands for
    int goneRow_ = -1;               // the marked row of a chosen device that went away
    bool filled_ = false;
};

}  // namespace traqueta
