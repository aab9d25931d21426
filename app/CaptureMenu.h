// What the user can take out of the input pane: its context menu and keys. "Copiar" (Ctrl+C)
// and "Selecionar tudo" (Ctrl+A) as the pane does them; "Salvar como..." (Ctrl+S) writes every
// line, exactly as shown, to a UTF-8 text file after a first line that says what was captured;
// A name ending in .mid saves a Standard MIDI File of the messages instead.
// "Salvar sysex..." writes the whole block of the selected line as a .syx file. "Pausar" (Ctrl+P)
// freezes the view while lines go on being kept and counted, "Continuar" shows them all;
// "Localizar..." (Ctrl+F; F3 and Shift+F3 next and previous) finds a text in every line shown.
#pragma once

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/KeptSysex.h"
#include "app/MonitorPane.h"

namespace traqueta {

class CaptureMenu : public QObject {
    Q_OBJECT

public:
    // `header` gives the file's first line at the moment of saving.
    CaptureMenu(MonitorPane* pane, const KeptSysex* sysex, std::function<QString()> header);

    // Asks where to save (caption, suggested name, filter); an empty answer cancels. A file
    // dialog unless replaced (the tests give the name directly).
    std::function<QString(const QString&, const QString&, const QString&)> AskFileName;
    // Where a failed save is told (a box in the window).
    std::function<void(const QString&)> ReportError;

    // The menu for the present selection, as a right click opens it.
    std::unique_ptr<QMenu> MakeMenu();

    void Save();
    void SaveSysex();
    // The writers behind them; false with the reason in `error`.
    bool WriteLines(const QString& path, QString& error) const;
    bool WriteSysex(int line, const QString& path, QString& error) const;
    // Every line's message as a Standard MIDI File (one track, the real times, whole blocks);
    // `skipped` gets the lines that could not go in (not kept, a block let go, text).
    bool WriteMidiFile(const QString& path, QString& error, std::uint64_t* skipped = nullptr) const;

    QAction* CopyAction() const { return copy_; }
    QAction* SelectAllAction() const { return selectAll_; }
    QAction* SaveAction() const { return save_; }
    QAction* SaveSysexAction() const { return saveSysex_; }
    QAction* PauseAction() const { return pause_; }
    QAction* FindAction() const { return find_; }

    // The find bar: a small window of its own, made on first use.
    QDialog* FindBar();
    // Finds the text in the find bar from the selected line on (or back); false when no line
    // has it, which the bar then says.
    bool FindNext(bool forward);

private:
    // The selected line when exactly one is selected and it shows a block, otherwise -1.
    int SelectedBlockLine() const;
    void UpdateSysexAction();
    void OpenMenu(const QPoint& at);

    MonitorPane* pane_;
    const KeptSysex* sysex_;
    std::function<QString()> header_;
    QAction* copy_;
    QAction* selectAll_;
    QAction* save_;
    QAction* saveSysex_;
    QAction* pause_;
    QAction* find_;
    QDialog* findBar_ = nullptr;  // owned by the pane's window
    QLineEdit* findText_ = nullptr;
    QLabel* findStatus_ = nullptr;
};

}  // namespace traqueta
