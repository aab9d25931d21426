/*
 * Lets the user copy, save, pause and search what a monitor pane has captured. The constructor
 * makes one set of actions, shared by the shortcuts and the context menu, which is built anew for
 * each opening. Save and SaveSysex ask for a name, call a writer and pass a failure's text to
 * ReportError. The writers take lines from the pane's store and whole blocks from KeptSysex by
 * line number. Text and sysex go out through QSaveFile, which puts the new file in place only at
 * commit, while MIDI goes through MidiFileWriter.
 */
#include "app/CaptureMenu.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "monitor/MidiDecoder.h"
#include "monitor/MidiFileWriter.h"

namespace traqueta {

namespace {

// Must match how the pane words a block's line: SelectedBlockLine compares against it, and with
// another wording "Salvar sysex..." would stay disabled.
const QString kSysexHead = QStringLiteral("Sysex (");

// The lines go out in pieces of this size: the whole text of a long capture is never held
// twice.
constexpr qsizetype kChunk = 1 << 20;

// Returns false in every case, so that a caller can set the error and leave in one statement. The
// two-argument arg() fills both places in one pass: a path such as "a%2.txt" is not itself taken
// for a placeholder.
bool Fail(const QString& path, const QString& reason, QString& error) {
    error = QStringLiteral("Não foi possível salvar \"%1\": %2").arg(path, reason);
    return false;
}

// Until commit() succeeds the new bytes are in a temporary file and the target keeps its old
// content. It also serves after a failed open: commit() then returns false and the open's reason
// is reported.
bool Finish(QSaveFile& file, const QString& path, QString& error) {
    if (file.commit()) return true;
    return Fail(path, file.errorString(), error);
}

// Only a regular file is replaced: saving "over" a device, a pipe or a folder would write into
// it or put a file in its place (a device node replaced by a file breaks the system).
bool SavesToAFile(const QString& path, QString& error) {
    const QFileInfo info(path);  // a link is judged by what it points to
    // A name that does not exist yet passes, and so does a link whose target is missing.
    if (!info.exists() || info.isFile()) return true;
    return Fail(path,
                info.isDir()
                    ? QStringLiteral("é uma pasta, não um arquivo")
                    : QStringLiteral("não é um arquivo comum (é um dispositivo, um pipe ou "
                                     "um socket); ele foi deixado como estava"),
                error);
}

// Writes all of `bytes`; false with the system's reason (a full disk says so), the file
// given up. The file is unbuffered: a buffered one takes a write the disk then cuts short at
// the commit and calls the cut file saved. A short write is followed by one more for the rest,
// which gets the system's reason.
bool WriteAll(QSaveFile& file, const QByteArray& bytes, const QString& path, QString& error) {
    // With 100 bytes of which the first write takes 60, `at` becomes 60 and the next write offers
    // the remaining 40. Empty `bytes` succeed without a write.
    for (qsizetype at = 0; at < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + at, bytes.size() - at);
        // Zero counts as a failure too; otherwise a write that takes nothing would repeat forever.
        if (written <= 0) {
            // Read before cancelWriting(), which puts its own message in place of the system's.
            const QString reason = file.errorString();
            file.cancelWriting();
            return Fail(path, reason, error);
        }
        at += static_cast<qsizetype>(written);
    }
    return true;
}

}  // namespace

// The pane becomes the QObject parent and so deletes this object with itself. `sysex` is only
// borrowed and must outlive it; `header` is kept and called at each text save, and may be empty.
CaptureMenu::CaptureMenu(MonitorPane* pane, const KeptSysex* sysex, std::function<QString()> header)
    : QObject(pane), pane_(pane), sysex_(sysex), header_(std::move(header)) {
    AskFileName = [this](const QString& caption, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(pane_, caption, name, filter);
    };
    auto make = [this](const QString& text, const QKeySequence& keys) {
        auto* action = new QAction(text, this);
        action->setShortcut(keys);
        // The default context would claim these keys in the whole window, taking Ctrl+C, for one,
        // from a text field elsewhere.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        pane_->addAction(action);  // the keys work while the pane has the focus
        return action;
    };
    copy_ = make(QStringLiteral("Copiar"), QKeySequence::Copy);
    selectAll_ = make(QStringLiteral("Selecionar tudo"), QKeySequence::SelectAll);
    save_ = make(QStringLiteral("Salvar como..."), QKeySequence::Save);
    // Made without the helper, so it has no keys and is not added to the pane: it is reached
    // through the menu.
    saveSysex_ = new QAction(QStringLiteral("Salvar sysex..."), this);
    pause_ = make(QStringLiteral("Pausar"), QKeySequence(Qt::CTRL | Qt::Key_P));
    find_ = make(QStringLiteral("Localizar..."), QKeySequence::Find);
    // These two have no text and are not put in the menu; they exist for their keys.
    QAction* next = make(QString(), QKeySequence::FindNext);
    QAction* previous = make(QString(), QKeySequence::FindPrevious);
    connect(pause_, &QAction::triggered, this, [this] {
        pane_->SetPaused(!pane_->Paused());
        // The label is read back from the pane after the switch, so it names what the next trigger
        // will do.
        pause_->setText(pane_->Paused() ? QStringLiteral("Continuar") : QStringLiteral("Pausar"));
    });
    connect(find_, &QAction::triggered, this, [this] {
        QDialog* bar = FindBar();
        bar->show();
        bar->raise();
        bar->activateWindow();
        findText_->setFocus();
        findText_->selectAll();
    });
    connect(next, &QAction::triggered, this, [this] { FindNext(true); });
    connect(previous, &QAction::triggered, this, [this] { FindNext(false); });
    connect(copy_, &QAction::triggered, pane_, &MonitorPane::CopySelection);
    connect(pane_, &MonitorPane::CopyRefused, this, [this](const QString& reason) {
        // Tested when the signal arrives, since ReportError is a public member that can be set
        // after construction.
        if (ReportError) ReportError(reason);
    });
    connect(selectAll_, &QAction::triggered, pane_, &MonitorPane::SelectAll);
    connect(save_, &QAction::triggered, this, &CaptureMenu::Save);
    connect(saveSysex_, &QAction::triggered, this, &CaptureMenu::SaveSysex);
    // A line's tooltip reads its message: a block whole, while it is kept.
    pane_->DescribeLine = [this](int line) {
        TMyMidiEvent event;
        std::vector<std::uint8_t> block;
        switch (pane_->Store().Message(static_cast<std::size_t>(line), event)) {
            case LineStore::Kind::kMessage:
                return QString::fromStdString(DecodeMidiText(event));
            case LineStore::Kind::kTimedText:
                // Without a kept block under this line number there is nothing to decode, and the
                // tooltip text stays empty.
                if (sysex_->Find(line, &block) == KeptSysex::Found::kKept)
                    return QString::fromStdString(DecodeMidiText(block.data(), block.size()));
                return QString();
            default:
                return QString();
        }
    };
    pane_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pane_, &QWidget::customContextMenuRequested, this, &CaptureMenu::OpenMenu);
}

int CaptureMenu::SelectedBlockLine() const {
    const auto [first, last] = pane_->Selection();
    // A first line below 0 means nothing is selected. A selection of several lines gives -1 as
    // well, even if one of them shows a block.
    if (first < 0 || first != last) return -1;
    return pane_->LineText(first).startsWith(kSysexHead) ? first : -1;
}

// Find has three outcomes here: a kept block enables the entry, one let go disables it and puts
// the reason in its text, and none disables it under the plain text. The text is set each time, so
// an earlier reason does not linger.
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
    // QMenu does not take over actions added this way: they belong to this object and survive when
    // the menu is deleted.
    auto menu = std::make_unique<QMenu>(pane_);
    menu->addAction(copy_);
    menu->addAction(selectAll_);
    menu->addSeparator();
    menu->addAction(save_);
    menu->addAction(saveSysex_);
    menu->addSeparator();
    menu->addAction(pause_);
    menu->addAction(find_);
    return menu;
}

QDialog* CaptureMenu::FindBar() {
    // The bar is made once and then reused, so the search text survives hiding it. findText_ and
    // findStatus_ are null until this has run.
    if (findBar_) return findBar_;
    findBar_ = new QDialog(pane_->window(), Qt::Tool);
    findBar_->setWindowTitle(QStringLiteral("Localizar"));
    findText_ = new QLineEdit(findBar_);
    auto* previous = new QPushButton(QStringLiteral("Anterior"), findBar_);
    auto* next = new QPushButton(QStringLiteral("Próxima"), findBar_);
    next->setDefault(true);  // Enter finds the next
    findStatus_ = new QLabel(findBar_);
    auto* row = new QHBoxLayout;
    row->addWidget(findText_, 1);
    row->addWidget(previous);
    row->addWidget(next);
    auto* column = new QVBoxLayout(findBar_);
    column->addLayout(row);
    column->addWidget(findStatus_);
    connect(next, &QPushButton::clicked, this, [this] { FindNext(true); });
    connect(previous, &QPushButton::clicked, this, [this] { FindNext(false); });
    // A result belongs to the text that was searched, so editing the text clears it.
    connect(findText_, &QLineEdit::textChanged, findStatus_, &QLabel::clear);
    return findBar_;
}

bool CaptureMenu::FindNext(bool forward) {
    // F3 can come before the bar was ever opened; this makes its fields exist, and the empty text
    // then ends the search.
    FindBar();
    const QString text = findText_->text();
    if (text.isEmpty()) return false;
    const auto [first, last] = pane_->Selection();
    const int from = first < 0 ? pane_->FirstVisibleLine() : forward ? last + 1 : first - 1;
    const int line = pane_->FindLine(text, from, forward);
    if (line < 0) {
        findStatus_->setText(QStringLiteral("\"%1\" não foi encontrado").arg(text));
        return false;
    }
    // Line numbers count from 0 inside and from 1 for the user; the L in the placeholders groups
    // digits by locale.
    findStatus_->setText(
        QStringLiteral("Linha %L1 de %L2").arg(line + 1).arg(pane_->ShownLineCount()));
    pane_->ShowLine(line);
    return true;
}

void CaptureMenu::OpenMenu(const QPoint& at) {
    // A right click outside the selection selects the line under it, as lists do.
    const int line = pane_->LineAtY(pane_->viewport()->mapFrom(pane_, at).y());
    const auto [first, last] = pane_->Selection();
    if (line >= 0 && (line < first || line > last)) pane_->SelectLines(line, line);
    const std::unique_ptr<QMenu> menu = MakeMenu();
    // exec() returns only once the menu has closed, so the local pointer keeps it alive long
    // enough.
    menu->exec(pane_->mapToGlobal(at));
}

void CaptureMenu::Save() {
    const QString path =
        AskFileName(QStringLiteral("Salvar como"), QStringLiteral("traqueta.txt"),
                    QStringLiteral("Texto (*.txt);;Arquivo MIDI (*.mid);;Todos os arquivos (*)"));
    if (path.isEmpty()) return;
    QString error;
    // The name's ending decides the format, not the filter picked in the dialog: "a.MID" becomes a
    // MIDI file, and a name with neither ending becomes text.
    const bool midi = path.endsWith(QStringLiteral(".mid"), Qt::CaseInsensitive) ||
                      path.endsWith(QStringLiteral(".midi"), Qt::CaseInsensitive);
    // Stays 0 for a text save, so the message about left-out lines can follow a MIDI save only.
    std::uint64_t skipped = 0;
    if (!(midi ? WriteMidiFile(path, error, &skipped) : WriteLines(path, error))) {
        if (ReportError) ReportError(error);
    } else if (skipped > 0 && ReportError) {
        ReportError(QStringLiteral("\"%1\" foi salvo sem %2 linhas: não guardadas, ou blocos de "
                                   "sysex que não estão mais guardados")
                        .arg(path)
                        .arg(skipped));
    }
}

void CaptureMenu::SaveSysex() {
    // The selection, or what is still kept, may have changed since the action was last brought up
    // to date.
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
    if (!SavesToAFile(path, error)) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return Finish(file, path, error);
    const LineStore& store = pane_->Store();
    // Taken at the moment of saving, so that it describes the capture as it is now. Lines not kept
    // are added to it, which lets the file itself tell of the gap.
    QString header = header_ ? header_() : QString();
    if (store.NotKept() > 0)
        header += QStringLiteral(" \u00B7 não guardadas: %1 (%2)")
                      .arg(store.NotKept())
                      .arg(store.Trouble());
    QByteArray chunk = header.toUtf8() + '\n';
    chunk.reserve(kChunk + 4096);
    bool written = true;
    // Streamed from the store a block at a time, older blocks straight from the history file.
    store.ForEachUtf8(0, store.Count(), [&](std::string_view line) {
        chunk.append(line.data(), static_cast<qsizetype>(line.size()));
        chunk += '\n';
        // Checked after the append, so a piece ends at a line's end and passes kChunk by less than
        // one line.
        if (chunk.size() < kChunk) return true;
        written = WriteAll(file, chunk, path, error);
        chunk.clear();
        // False stops the walk through the store; `written` carries the failure out, and WriteAll
        // has already filled in `error`.
        return written;
    });
    // Writes what remains below kChunk; with an empty store that is the header line alone.
    if (!written || !WriteAll(file, chunk, path, error)) return false;
    return Finish(file, path, error);
}

bool CaptureMenu::WriteMidiFile(const QString& path, QString& error, std::uint64_t* skipped) const {
    if (!SavesToAFile(path, error)) return false;
    MidiFileWriter writer;
    const LineStore& store = pane_->Store();
    // The writer takes a narrow string, so the path is given in the system's separators and file
    // name encoding.
    if (!writer.Open(QFile::encodeName(QDir::toNativeSeparators(path)).toStdString(), "traqueta"))
        return Fail(path, QString::fromStdString(writer.Error()), error);
    std::uint64_t left = 0;
    // Stamps start again when the input is reopened: the file's time goes on from where it was.
    std::uint64_t base = 0, last = 0;
    std::vector<std::uint8_t> block;
    for (std::size_t line = 0; line < store.Count(); ++line) {
        TMyMidiEvent event;
        const LineStore::Kind kind = store.Message(line, event);
        // Widened before the multiplication, so the product is computed in 64 bits.
        std::uint64_t at = base + std::uint64_t{event.Time} * 1000;
        if (kind == LineStore::Kind::kMessage || kind == LineStore::Kind::kTimedText) {
            // MIDI file times must not run backwards. If `last` is 5000000 and a stamp of 0
            // arrives, `base` grows by 5000000 and the event goes in at 5000000; a following stamp
            // of 10 gives 5010000. Lines of other kinds leave both values alone.
            if (at < last) {
                base += last - at;
                at = last;
            }
            last = at;
        }
        bool written = true;
        if (kind == LineStore::Kind::kMessage) {
            const std::uint8_t bytes[3] = {event.MidiMessage, event.Data1, event.Data2};
            // The status byte alone decides how many of the three bytes are written.
            written = writer.Write(at, bytes, MidiMessageLength(event.MidiMessage));
        } else if (kind == LineStore::Kind::kTimedText) {
            // A block in pieces is one line a piece: it goes in whole, at its first piece.
            if (!store.Line(line).contains(QStringLiteral("): F0"))) continue;
            // Looked up by the line of the first piece; a block no longer kept counts as one line
            // left out.
            if (sysex_->Find(static_cast<int>(line), &block) == KeptSysex::Found::kKept)
                written = writer.Write(at, block.data(), block.size());
            else
                ++left;
        } else {
            ++left;
        }
        // Control goes on to Finish, whose answer alone decides the result, so it must return
        // false after a failed write.
        if (!written) break;
        if (line % 1000000 == 999999) writer.Flush();
    }
    if (!writer.Finish(last)) return Fail(path, QString::fromStdString(writer.Error()), error);
    // Set on success only; after a failure the caller's value is unchanged.
    if (skipped) *skipped = left;
    return true;
}

bool CaptureMenu::WriteSysex(int line, const QString& path, QString& error) const {
    std::vector<std::uint8_t> bytes;
    // Looked up again because the file dialog can stay open while blocks are let go. The bytes are
    // copied before the file is touched, so a lost block leaves an existing file alone.
    if (sysex_->Find(line, &bytes) != KeptSysex::Found::kKept) {
        error = QStringLiteral("O bloco da linha %1 não está mais guardado").arg(line + 1);
        return false;
    }
    if (!SavesToAFile(path, error)) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return Finish(file, path, error);
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    if (!WriteAll(file, data, path, error)) return false;
    return Finish(file, path, error);
}

}  // namespace traqueta
