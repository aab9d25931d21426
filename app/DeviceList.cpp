#include "app/DeviceList.h"

#include <QBrush>
#include <QFont>

#include <algorithm>

namespace traqueta {

namespace {

// The system's whole name where it has one: the record's 31 characters cut JACK's and ALSA's
// longer port names.
QString Text(const DeviceEntry& entry) { return QString::fromStdString(ShownName(entry)); }

}  // namespace

DeviceList::DeviceList(ListBox* list, QLabel* status, QString noDevices,
                       std::function<PresentDevices()> read)
    : list_(list), status_(status), noDevices_(std::move(noDevices)), read_(std::move(read)) {}

std::optional<DeviceEntry> DeviceList::Chosen() const {
    const int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[row];
}

DeviceList::Change DeviceList::Refresh() {
    PresentDevices now = read_();
    const std::optional<DeviceEntry> chosen = Chosen();
    const bool wasGone = ChosenGone();
    // Marked as it vanished during an open, and here now: back, even if the list looks the same.
    const bool back = wasGone && chosen && now.NumberOf(*chosen).has_value();
    if (filled_ && now == present_ && !back) return Change::kNone;
    filled_ = true;
    present_ = std::move(now);

    std::vector<DeviceEntry> rows = present_.entries;
    int current = -1;
    goneRow_ = -1;
    if (chosen) {
        auto it = std::find(rows.begin(), rows.end(), *chosen);
        if (it != rows.end()) {
            current = static_cast<int>(it - rows.begin());
        } else {
            // Kept where it was, marked, so the user sees what went away.
            current = std::min(list_->currentRow(), static_cast<int>(rows.size()));
            rows.insert(rows.begin() + current, *chosen);
            goneRow_ = current;
        }
    }
    Show(rows, current);

    if (chosen && !wasGone && goneRow_ >= 0) {
        SayGone(*chosen);
        return Change::kChosenGone;
    }
    if (chosen && wasGone && goneRow_ < 0) {
        SetStatus({});
        return Change::kChosenBack;
    }
    if (!chosen && !rows_.empty()) return Change::kFirstDevices;
    return Change::kNone;
}

bool DeviceList::ChooseFirst() {
    if (rows_.empty()) return false;
    list_->Quietly([&] { list_->setCurrentRow(0); });
    return true;
}

void DeviceList::MarkChosenGone() {
    const std::optional<DeviceEntry> chosen = Chosen();
    if (!chosen || ChosenGone()) return;
    goneRow_ = list_->currentRow();
    Show(std::vector<DeviceEntry>(rows_), goneRow_);
    SayGone(*chosen);
}

void DeviceList::SayGone(const DeviceEntry& entry) {
    SetStatus(QStringLiteral("Interface desconectada: %1").arg(Text(entry)));
}

std::optional<DWORD> DeviceList::ChosenNumber() {
    const std::optional<DeviceEntry> chosen = Chosen();
    if (!chosen) return std::nullopt;
    Refresh();  // the devices as they are now; marks the entry if its device is gone
    if (ChosenGone()) return std::nullopt;
    return present_.NumberOf(*chosen);
}

void DeviceList::SetStatus(const QString& text) { status_->setText(text); }

void DeviceList::Show(const std::vector<DeviceEntry>& rows, int current) {
    rows_ = rows;
    list_->Quietly([&] {
        list_->clear();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto* item = new QListWidgetItem(Text(rows[i]), list_);
            item->setToolTip(Text(rows[i]));
            if (static_cast<int>(i) == goneRow_) {
                item->setText(Text(rows[i]) + QStringLiteral(" (desconectada)"));
                item->setForeground(QBrush(Qt::gray));
                QFont font = item->font();
                font.setItalic(true);
                item->setFont(font);
            }
        }
        if (rows.empty()) {
            // One plain statement instead of an empty list; nothing to choose.
            auto* item = new QListWidgetItem(noDevices_, list_);
            item->setFlags(Qt::NoItemFlags);
        }
        list_->setCurrentRow(current);
    });
}

}  // namespace traqueta
