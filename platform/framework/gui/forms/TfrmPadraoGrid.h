#pragma once
// The base of grid screens: an MDI child with the main menu `mnuMenu`, the tool bar
// `panMenu`, the page control `pgcPadrao` whose page `tshPadrao` holds the grid
// `dbgPadrao` on the data source `dtsPadrao`, and the bottom bar `panNavigator` with
// the navigator `dbnPadrao`; `msgPadrao` is the message table, `lblCodTela` shows the
// screen code at the right of the tool bar.
//
// Commands: five tool-bar buttons mirrored by menu items, in this order
//   sbtPadrao1/mnuPadrao1  "Incluir Registro"   appends a row to dtsPadrao's data set
//   sbtPadrao2/mnuPadrao2  "Alterar Registro"   puts the current row in edit
//   sbtPadrao3/mnuPadrao3  "Excluir Registro"   deletes the current row, after asking
//   sbtPadrao4/mnuPadrao4  "Localizar Registro" lists the rows, the pick becomes current
//   sbtVerificar/mnuVerificar "Atualizar"       refreshes the list (sbtVerificarClick)
// and sbtImprimir (mnuListagem), sbtAjuda, sbtFechar. Each menu item runs its
// button's handler (OnClick property). Menus: mnuOperacao (mnuListagem,
// mnuConfigImpressora), mnuManutencao (mnuIncluir, mnuExcluir) and mnuComandos (the
// five command items); a derived screen appends to them. The tool-bar buttons take
// no focus and stand at fixed positions a derived screen may change (setGeometry /
// move); derived buttons go into panMenu the same way.
//
// Layout for derived screens: AddTopPanel puts a panel (aligned to the top) under the
// tool bar; tshPadrao and panNavigator have box layouts to add to.
//
// Bound handlers of the base, each replaceable by a method of the same name:
//   FormCreate  shows the first page.      FormClose  frees the screen (caFree).
//   FormDestroy detaches the data source.  dbgPadraoKeyDown  F5 refreshes.
//   dtsPadraoStateChange  menu items follow their buttons' enabling.
//   sbtVerificarClick  reopens a query behind dtsPadrao; repaints a client data set.
#include "platform/framework/gui/forms/TForm.h"

#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/components/TButtonFlat.h"
#include "platform/framework/gui/components/TMessages.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/data/DBNavigator.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QVBoxLayout>

class TfrmPadraoGrid : public TForm {
    Q_OBJECT
public:
    explicit TfrmPadraoGrid(TApplication *AOwner);

    QMenuBar *mnuMenu;
    QMenu *mnuOperacao;
    QAction *mnuListagem;
    QAction *mnuConfigImpressora;
    QMenu *mnuManutencao;
    QAction *mnuIncluir;
    QAction *mnuExcluir;
    QMenu *mnuComandos;
    QAction *mnuPadrao1, *mnuPadrao2, *mnuPadrao3, *mnuPadrao4, *mnuVerificar;

    QFrame *panMenu;
    TButtonFlat *sbtPadrao1, *sbtPadrao2, *sbtPadrao3, *sbtPadrao4, *sbtVerificar;
    TButtonFlat *sbtImprimir, *sbtAjuda, *sbtFechar;
    QLabel *lblCodTela;

    QTabWidget *pgcPadrao;
    QWidget *tshPadrao;
    QVBoxLayout *tshPadraoLayout;
    TDBGrid *dbgPadrao;
    TDataSource *dtsPadrao;
    QFrame *panNavigator;
    QHBoxLayout *panNavigatorLayout;
    TDBNavigator *dbnPadrao;
    TMessages *msgPadrao;

    // Puts `panel` under the tool bar and the panels added before it.
    void AddTopPanel(QWidget *panel);

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    Q_INVOKABLE void FormDestroy(QObject *Sender);
    Q_INVOKABLE void dbgPadraoKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void dtsPadraoStateChange(QObject *Sender);
    Q_INVOKABLE void sbtVerificarClick(QObject *Sender);
    Q_INVOKABLE void sbtPadrao1Click(QObject *Sender);
    Q_INVOKABLE void sbtPadrao2Click(QObject *Sender);
    Q_INVOKABLE void sbtPadrao3Click(QObject *Sender);
    Q_INVOKABLE void sbtPadrao4Click(QObject *Sender);
    Q_INVOKABLE void sbtAjudaClick(QObject *Sender);
    Q_INVOKABLE void sbtFecharClick(QObject *Sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A part of the window definition for the form itself is a top panel (AddTopPanel).
    void PlacePart(QWidget *part, QWidget *into) override;

private:
    QVBoxLayout *m_layout;
    int m_topPanels = 0;
};
