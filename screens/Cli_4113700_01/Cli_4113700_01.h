#pragma once
// Unit Cli_4113700_01: the transmission screen DFS61000 (Tfrm4113700_01), the module
// state that records whether the screen exists and keeps the host's parameter until
// the screen reads it, the creation routine behind IniProc, and the test by which the
// screen's destruction asks the host to unload the module.
//
// The screen lists the invoices of one company that the filter dialog selects, lets
// the user tick pending and rejected RPS, and governs its commands from the state of
// the list. Its handlers are bound by name by the base grid screen.
#include "platform/framework/core/variant/Variant.h"
#include "platform/framework/gui/forms/TfrmPadraoGrid.h"

#include <QDate>
#include <QPointer>
#include <QRect>
#include <QString>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;
class TADOIBQuery;
class TBtnPesquisa;
class TClientDataSet;
class TColumn;
class TDBEdit;
class TDBText;
class TDataSet;
class TDataSource;
class TField;
class TImage;
class TMaskEdit;
class TNetConnection;

class Tfrm4113700_01 : public TfrmPadraoGrid {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_01")
public:
    explicit Tfrm4113700_01(TApplication *AOwner);

    // Tool bar.
    QToolButton *sbtFiltro = nullptr;
    QToolButton *sbtTransNFSe = nullptr;
    QToolButton *sbtCancTransmissao = nullptr;
    QToolButton *sbtEnviaEmail = nullptr;
    // Company panel.
    QFrame *panFilial = nullptr;
    QLabel *Label2 = nullptr;
    TMaskEdit *medCdEmpresa = nullptr;
    TBtnPesquisa *btpEmpresa = nullptr;
    QLineEdit *edtNmEmpresa = nullptr;
    TImage *imgCheck = nullptr;
    TImage *imgUncheck = nullptr;
    TImage *imgGray = nullptr;
    // Under the grid and in the navigator bar.
    QFrame *panChaveAcesso = nullptr;
    QLabel *lblAcesso = nullptr;
    TDBEdit *dbeAcesso = nullptr;
    TDBText *dbtNome = nullptr;
    // Menus.
    QAction *N2 = nullptr;
    QAction *mnuFiltro = nullptr;
    QAction *N1 = nullptr;
    QAction *mnuTransNFSe = nullptr;
    QAction *mnuCancTransmissao = nullptr;
    QAction *N3 = nullptr;
    QMenu *mnuEnviaEmail = nullptr;
    QAction *mnuEmailSelecPrinc = nullptr;
    QAction *mnuEmailTodasPrinc = nullptr;
    QMenu *pmnEmail = nullptr;
    QAction *mnuEmailSelec = nullptr;
    QAction *mnuEmailTodas = nullptr;
    // Non-visual parts.
    TClientDataSet *cdsNotaFiscal = nullptr;
    TClientDataSet *cdsErrosNF = nullptr;
    TDataSource *dtsErrosNF = nullptr;
    TADOIBQuery *qryEmpresa = nullptr;
    TDataSource *dtsEmpresa__ = nullptr;
    TNetConnection *net4113700 = nullptr;

    // True when the last title click of the tick column ticked all pending rows.
    bool boMarcaTodas = false;
    // Operation types picked in the filter dialog, as the server takes them back.
    QString sListaTipoOper;
    // Status selection built by the filter's confirmation: "1", "_4" or "1_4".
    QString sSituacao;

    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormShow(QObject *Sender);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    Q_INVOKABLE void FormDestroy(QObject *Sender);
    Q_INVOKABLE void net4113700BeforeConnect(QObject *Sender);

    // Checks the company of medCdEmpresa against EMPRESA and shows its name. With
    // `boObrigatorio` an empty company is an error. A failure shows its message,
    // puts the focus into medCdEmpresa and aborts.
    void Vd_Empresa(bool boObrigatorio);
    Q_INVOKABLE void medCdEmpresaChange(QObject *Sender);
    Q_INVOKABLE void medCdEmpresaExit(QObject *Sender);
    Q_INVOKABLE void btpEmpresaBeforePesq(QObject *Sender, bool &Cancel);
    Q_INVOKABLE void btpEmpresaAfterPesq(QObject *Sender);
    // Keyboard use: F2 in the company edit opens the company lookup, which takes no focus.
    Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void panFilialEnter(QObject *Sender);
    Q_INVOKABLE void panFilialExit(QObject *Sender);
    Q_INVOKABLE void sbtFiltroClick(QObject *Sender);
    Q_INVOKABLE void sbtVerificarClick(QObject *Sender);
    // Checks the company and the municipality of the filter's state registration
    // (it must be 4113700), then runs Transmite_4113700. A failure is shown and aborts;
    // nothing is sent.
    Q_INVOKABLE void sbtTransNFSeClick(QObject *Sender);
    // Sends the ticked pending and rejected rows as one batch, shows the server's
    // message and then the batch's errors and warnings, and refreshes the list. On a
    // failure the list keeps its rows and ticks. Whatever happens, the list is
    // unfiltered again, its controls resumed and the focus on the grid.
    void Transmite_4113700();
    // Opens the cancellation dialog on the current accepted row (not "A" nor "E") and
    // refreshes the list once it closed; on any other row does nothing.
    Q_INVOKABLE void sbtCancTransmissaoClick(QObject *Sender);
    Q_INVOKABLE void sbtEnviaEmailClick(QObject *Sender);
    Q_INVOKABLE void mnuEmailSelecClick(QObject *Sender);
    Q_INVOKABLE void mnuEmailTodasClick(QObject *Sender);
    // Has the server e-mail the current accepted NFS-e (`All` false) or every accepted
    // one still pending (`All` true), refreshes the list and shows the server's report.
    // A server or connection failure is shown and aborts; the list is not refreshed.
    void EnviaEmailNFSe(bool All);
    Q_INVOKABLE void dtsPadraoStateChange(QObject *Sender);
    Q_INVOKABLE void cdsNotaFiscalAfterScroll(TDataSet *DataSet);

    // Asks the application server for the invoice list with the twelve criteria, in
    // this order, and makes its answer the whole list. Raises when the server reports
    // a failure (shown, then the abort) or the packet cannot be loaded; the list then
    // keeps what it held. The wait animation is closed on every path.
    void GetNotaFiscal(const QString &sCdFilial, const QString &sTipoOper, const QString &sCdEmpresa,
                       const QString &sCdInscEsta, const QString &sCdInscMuni, const QString &sCdSerie,
                       const QString &sReservado, const QString &sCliente, const QDate &dtSaidIni,
                       const QDate &dtSaidFim, const QString &sIdOperacao, const QString &sSituacaoNF);

    Q_INVOKABLE void cdsNotaFiscalIDTRANSMISRPSGetText(TField *Sender, QString &Text, bool DisplayText);
    Q_INVOKABLE void cdsNotaFiscalIDEMAILNFEGetText(TField *Sender, QString &Text, bool DisplayText);
    Q_INVOKABLE void cdsNotaFiscalNRINSJURNFGetText(TField *Sender, QString &Text, bool DisplayText);

    Q_INVOKABLE void dbgPadraoDrawColumnCell(QObject *Sender, const QRect &Rect, int DataCol,
                                             TColumn *Column, int State);
    Q_INVOKABLE void dbgPadraoDblClick(QObject *Sender);
    Q_INVOKABLE void dbgPadraoKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void dbgPadraoTitleClick(TColumn *Column);

    // When `AForm` is the module's last live main screen (the module's file name and
    // the unit of `AClass` carry the same code), releases the module's other windows
    // and appends the module's handle to UnLoadingBPLs; otherwise does nothing.
    // Reports no failure.
    void SetUnloadBPL(const QMetaObject *AClass, TForm *AForm);

private:
    // The window's non-visual parts and what its components take as data.
    void CriaComponentes();
    void CriaColunas();
    // The current row's field as text; "" while the list is closed or empty.
    QString CampoAtual(const char *fieldName) const;
    bool ListaVazia() const;
};

// Module state, from the loading of the module to its unloading.
extern QPointer<Tfrm4113700_01> frm4113700_01;
extern bool boTelaCriada;
extern Variant vParametro;

// Stores a non-Null `Param`, creates the screen unless it exists, and shows it in
// front. A failure while creating or showing it propagates to the caller (IniProc).
// Exported by the unit; IniProc is its only caller.
__attribute__((visibility("default"))) void Cria4113700_01(Variant Param);

// Start-up and shut-down steps of the unit.
void Cli_4113700_01_Initialization();
void Cli_4113700_01_Finalization();
