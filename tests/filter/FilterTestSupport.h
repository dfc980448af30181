#pragma once
// Helpers of the filter suites: the real transmission screen opened and closed
// through its creation routine, the filter dialog driven while it runs modally, the
// lookup and multiple-choice lists answered with keys, and edits filled as a user
// fills them (click, select all, type).
#include "screens/Cli_4113700_01/Cli_4113700_01.h"
#include "screens/Cli_4113700_02/Cli_4113700_02.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

class QAbstractButton;
class QWidget;
class TBtnPesquisa;

namespace filtro {

// A test on the screen opened in the standard session (Ambiente::SessaoPadrao): SetUp
// runs AntesDeAbrir (where a suite points the session at a scripted server), opens the
// screen and clears the messages; TearDown closes it and resets the session.
class NaTela : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual void AntesDeAbrir() {}
    Tfrm4113700_01 *tela = nullptr;
};

// Opens the screen for `empresa` through Cria4113700_01 and waits until it is
// active; nullptr when it did not open.
Tfrm4113700_01 *AbreTela(const QString &empresa = QStringLiteral("01"));
// Closes it as its close box does and waits until it is gone.
void FechaTela();

// Runs `corpo` once the filter dialog is the active modal window, while `abre` (which
// shows it) waits for it to close. A dialog still open after `corpo` is cancelled, so
// a failing test never hangs. Returns whether `corpo` ran.
bool NoDialogo(const std::function<void()> &abre, const std::function<void(Tfrm4113700_02 &)> &corpo);
// Opens the dialog with Cria4113700_02 and gives its answer in `resposta`.
bool AbreFiltro(const std::function<void(Tfrm4113700_02 &)> &corpo, bool *resposta = nullptr);

// Clicks `botao` and, in the lookup list it opens, moves to row `linha` with the
// arrow keys and picks it with Enter. `linhas` receives the list's displayed rows
// (tab-separated cells). Returns whether a list showed.
bool EscolheNaLista(QAbstractButton *botao, int linha, QStringList *linhas = nullptr);
// Clicks `botao` and, in the multiple-choice list, ticks `marcar` with Space and
// confirms with Enter.
bool MarcaNaLista(QAbstractButton *botao, const QList<int> &marcar, QStringList *linhas = nullptr);

// Focuses `edit` with a click, selects everything and types `texto` (an empty text
// erases it).
void Preenche(QWidget *edit, const QString &texto);
// Tab from the focused widget.
void Tab();
void Clica(QAbstractButton *botao);
// The texts of the recorded messages, oldest first; clears the record.
QStringList Mensagens();

} // namespace filtro
