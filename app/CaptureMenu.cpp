#include "app/CaptureMenu.h"

#include <QFileDialog>
#include <QSaveFile>

namespace traqueta {

namespace {

const QString kSysexHead = QStringLiteral("Sysex (");

// The lines go out in pieces of this size: the whole text of a long capture is never held
// twice.
constexpr qsizetype kChunk = 1 << 20;

bool Finish(QSaveFile& file, const QString& path, QString& error) {
    if (file.commit()) return true;
    error = QStringLiteral("Não foi possível salvar \"%1\": %2").arg(path, file.errorString());
    return false;
}

}  // namespace

CaptureMenu::CaptureMenu(MonitorPane* pane, const KeptSysex* sysex, std::function<QString()> header)
    : QObject(pane), pane_(pane), sysex_(sysex), header_(std::move(header)) {
    AskFileName = [this](const QString& caption, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(pane_, caption, name, filter);
    };
    auto make = [this](const QString& text, const QKeySequence& keys) {
        auto* action = new QAction(text, this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        pane_->addAction(action);  // the keys work while the pane has the focus
        return action;
    };
    copy_ = make(QStringLiteral("Copiar"), QKeySequence::Copy);
    selectAll_ = make(QStringLiteral("Selecionar tudo"), QKeySequence::SelectAll);
    save_ = make(QStringLiteral("Salvar como..."), QKeySequence::Save);
    saveSysex_ = new QAction(QStringLiteral("Salvar sysex..."), this);
    connect(copy_, &QAction::triggered, pane_, &MonitorPane::CopySelection);
    connect(selectAll_, &QAction::triggered, pane_, &MonitorPane::SelectAll);
    connect(save_, &QAction::triggered, this, &CaptureMenu::Save);
    connect(saveSysex_, &QAction::triggered, this, &CaptureMenu::SaveSysex);
    pane_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pane_, &QWidget::customContextMenuRequested, this, &CaptureMenu::OpenMenu);
}

int CaptureMenu::SelectedBlockLine() const {
    const auto [first, last] = pane_->Selection();
    if (first < 0 || first != last) return -1;
    return pane_->LineText(first).startsWith(kSysexHead) ? first : -1;
}

void CaptureMenu::UpdateSysexAction() {
    const int line = SelectedBlockLine();
    const auto found = line < 0 ? KeptSysex::Found::kNone : sysex_->Find(line);
    saveSysex_->setEnabled(found == KeptSysex::Found::kKept);
    saveSysex_->setText(found == KeptSysex::Found::kLetGo
                            ? QStringLiteral("Salvar sysex... (bloco não guardado: só os últimos "
                                             "%1 MB de sysex são guardados)")
                                  .arg(sysex_->MaxBytes() / (1024 * 1024))
                            : QStringLiteral("Salvar sysex..."));
    copy_->setEnabled(pane_->Selection().first >= 0);
}

std::unique_ptr<QMenu> CaptureMenu::MakeMenu() {
    UpdateSysexAction();
    auto menu = std::make_unique<QMenu>(pane_);
    menu->addAction(copy_);
    menu->addAction(selectAll_);
    menu->addSeparator();
    menu->addAction(save_);
    menu->addAction(saveSysex_);
    return menu;
}

void CaptureMenu::OpenMenu(const QPoint& at) {
    // A right click outside the selection selects the line under it, as lists do.
    const int line = pane_->LineAtY(pane_->viewport()->mapFrom(pane_, at).y());
    const auto [first, last] = pane_->Selection();
    if (line >= 0 && (line < first || line > last)) pane_->SelectLines(line, line);
    const std::unique_ptr<QMenu> menu = MakeMenu();
    menu->exec(pane_->mapToGlobal(at));
}

void CaptureMenu::Save() {
    const QString path = AskFileName(QStringLiteral("Salvar como"), QStringLiteral("traqueta.txt"),
                                     QStringLiteral("Texto (*.txt);;Todos os arquivos (*)"));
    if (path.isEmpty()) return;
    QString error;
    if (!WriteLines(path, error) && ReportError) ReportError(error);
}

void CaptureMenu::SaveSysex() {
    UpdateSysexAction();
    const int line = SelectedBlockLine();
    if (line < 0 || !saveSysex_->isEnabled()) return;
    const QString path = AskFileName(QStringLiteral("Salvar sysex"), QStringLiteral("traqueta.syx"),
                                     QStringLiteral("Sysex (*.syx);;Todos os arquivos (*)"));
    if (path.isEmpty()) return;
    QString error;
    if (!WriteSysex(line, path, error) && ReportError) ReportError(error);
}

bool CaptureMenu::WriteLines(const QString& path, QString& error) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return Finish(file, path, error);
    QByteArray chunk = (header_ ? header_() : QString()).toUtf8() + '\n';
    chunk.reserve(kChunk + 4096);
    const int count = pane_->LineCount();
    for (int i = 0; i < count; ++i) {
        chunk += pane_->LineText(i).toUtf8();
        chunk += '\n';
        if (chunk.size() >= kChunk) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return Finish(file, path, error);
}

bool CaptureMenu::WriteSysex(int line, const QString& path, QString& error) const {
    std::vector<std::uint8_t> bytes;
    if (sysex_->Find(line, &bytes) != KeptSysex::Found::kKept) {
        error = QStringLiteral("O bloco da linha %1 não está mais guardado").arg(line + 1);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return Finish(file, path, error);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return Finish(file, path, error);
}

}  // namespace traqueta
