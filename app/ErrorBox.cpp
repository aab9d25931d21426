#include "app/ErrorBox.h"

#include <QCoreApplication>
#include <QTimer>

namespace traqueta {

ErrorBox::ErrorBox(QWidget* owner) : QObject(owner), owner_(owner) {}

void ErrorBox::Report(const QString& text) {
    if (Busy()) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this, text] { Open(text); });
}

void ErrorBox::Open(const QString& text) {
    queued_ = false;
    // Shown without a nested event loop: the MIDI notices keep flowing while it is open.
    auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                                QMessageBox::Ok, owner_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QDialog::finished, this, [this] { box_ = nullptr; });
    box_ = box;
    box->show();
}

}  // namespace traqueta
