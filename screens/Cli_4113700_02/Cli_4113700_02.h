#pragma once
// Unit Cli_4113700_02: the filter dialog DFS61100 (Tfrm4113700_02) of the transmission
// screen. It proposes the criteria of the invoice list (branch, registrations, series,
// client, exit dates, direction, operation types, statuses), keeps the last confirmed
// ones in recFiltro and writes them back at every showing, checks each criterion
// against the host's database or the application server, offers a lookup beside each
// code, and on confirmation has the screen load its list with the twelve criteria.
// The dialog is created on first use, hidden between uses and released by the screen.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/core/db/ADOIBQuery.h"
#include "platform/framework/gui/forms/TfrmRotiGeral.h"

#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class TBtnPesquisa;
class TDateEditPlus;
class TField;
class TMaskEdit;

// The saved criteria. Dates are the host's date-time: days since 30/12/1899, so a
// zeroed record holds no date. The two status flags are stored negated, so that the
// zeroed record means both statuses ticked.
struct TRecordFilter {
    qint32 iIdOperacao = 0;
    QString sCliente;
    QString sNmCliente;
    QString sTipoOper;
    QString sCdFilial;
    QString sNmFilial;
    QString sCdInscEsta;
    QString sCdInscMuni;
    QString sCdSerie;
    double dtSaidIni = 0;
    double dtSaidFim = 0;
    bool boTodosTipoOper = false;
    bool boSemPendente = false;
    bool boSemAceita = false;
};

class Tfrm4113700_02 : public TfrmRotiGeral {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_02")
public:
    explicit Tfrm4113700_02(TApplication *AOwner);

    // Criteria, inside grbDadosRel.
    QFrame *bvl2;
    QLabel *lblFilial;
    TMaskEdit *medCdFilial;
    TBtnPesquisa *btpFiliEmit;
    QLineEdit *edtFiliEmit;
    QLabel *lblInscEsta;
    TMaskEdit *edtCdInscEsta;
    TBtnPesquisa *btnInscrEstad;
    QLabel *lblInscMuni;
    TMaskEdit *edtCdInscMuni;
    TBtnPesquisa *btpInscrMunicip;
    QFrame *bvl1;
    QLabel *lblSerie;
    TMaskEdit *edtCdSerie;
    TBtnPesquisa *btpSerieNF;
    QGroupBox *grbDest;
    QLabel *lblInscricao;
    TMaskEdit *medCliente;
    TBtnPesquisa *btpCliente;
    QLineEdit *edtNmCliente;
    QGroupBox *grbDtSaida;
    QLabel *lblInicial;
    TDateEditPlus *depSaidIni;
    QLabel *lblFinal;
    TDateEditPlus *depSaidFim;
    QGroupBox *grbTipoOper;
    QComboBox *cbbIdOperacao;
    QRadioButton *rdgTodosTipoOper;
    QRadioButton *rdgListaTipoOper;
    TBtnPesquisa *btpTipoOper;
    QGroupBox *grbSituacao;
    QCheckBox *chbPendente;
    QCheckBox *chbAceita;

    // Record sets. The queries read the host's database; the two client data sets
    // hold what the application server answers.
    TADOIBQuery *qryEmprCntrFil;
    TADOIBQuery *qryFilial;
    TDataSource *dtsFilial;
    TADOIBQuery *qryInscrEstad;
    TDataSource *dtsInscrEstad;
    TClientDataSet *cdsInscrMunicip;
    TDataSource *dtsInscrMunicip;
    TADOIBQuery *qrySerieNF;
    TDataSource *dtsSerieNF;
    TADOIBQuery *qryCliente;
    TDataSource *dtsCliente;
    TClientDataSet *cdsTipoOper;
    TDataSource *dtsTipoOper;

    TRecordFilter recFiltro;

    // Lifecycle.
    Q_INVOKABLE void FormCreate(QObject *Sender);
    Q_INVOKABLE void FormShow(QObject *Sender);
    Q_INVOKABLE void FormActivate(QObject *Sender);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    Q_INVOKABLE void sbtCancelClick(QObject *Sender);
    // The base dialog's keys (Escape cancels), and for keyboard use: Ctrl+Enter confirms
    // as the confirm button does; F2 opens the lookup beside the focused control.
    Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void cbbIdOperacaoChange(QObject *Sender);
    // Proposes the exit dates from the user's processing branch.
    void Atualiza_Datas();

    // Checks. Each reports through the message table and aborts on failure.
    void Vd_FiliEmit();
    void Vd_Cliente();
    void Vd_CdInscEsta(bool required);
    void Vd_CdInscMuni(bool required);
    void Vd_Serie(bool required);
    void Vd_Datas(TDateEditPlus *first, TDateEditPlus *last);
    Q_INVOKABLE void medCdFilialChange(QObject *Sender);
    Q_INVOKABLE void medCdFilialExit(QObject *Sender);

    // Confirmation: checks everything, has the screen load the list, saves the
    // criteria and closes. Any failure leaves boConfirma False and passes on.
    Q_INVOKABLE void sbtConfirmaClick(QObject *Sender);

    // Lookups.
    Q_INVOKABLE void btpFiliEmitBeforePesq(QObject *Sender, bool &Cancela);
    Q_INVOKABLE void btpFiliEmitAfterPesq(QObject *Sender);
    Q_INVOKABLE void btnInscrEstadBeforePesq(QObject *Sender, bool &Cancela);
    Q_INVOKABLE void btnInscrEstadAfterPesq(QObject *Sender);
    Q_INVOKABLE void btpInscrMunicipBeforePesq(QObject *Sender, bool &Cancela);
    Q_INVOKABLE void btpInscrMunicipAfterPesq(QObject *Sender);
    Q_INVOKABLE void btpSerieNFBeforePesq(QObject *Sender, bool &Cancela);
    Q_INVOKABLE void btpSerieNFAfterPesq(QObject *Sender);
    Q_INVOKABLE void btpClienteBeforePesq(QObject *Sender, bool &Cancela);
    Q_INVOKABLE void btpClienteAfterPesq(QObject *Sender);
    Q_INVOKABLE void edtCdInscEstaChange(QObject *Sender);
    Q_INVOKABLE void edtCdInscEstaExit(QObject *Sender);
    Q_INVOKABLE void edtCdInscMuniChange(QObject *Sender);
    Q_INVOKABLE void edtCdInscMuniExit(QObject *Sender);
    Q_INVOKABLE void edtCdSerieExit(QObject *Sender);
    Q_INVOKABLE void medClienteEnter(QObject *Sender);
    Q_INVOKABLE void medClienteChange(QObject *Sender);
    Q_INVOKABLE void medClienteExit(QObject *Sender);

    // Operation types and dates.
    Q_INVOKABLE void rdgTodosTipoOperClick(QObject *Sender);
    Q_INVOKABLE void rdgListaTipoOperClick(QObject *Sender);
    Q_INVOKABLE void btpTipoOperClick(QObject *Sender);
    Q_INVOKABLE void depSaidIniExit(QObject *Sender);
    Q_INVOKABLE void depSaidFimExit(QObject *Sender);

    // Record sets.
    Q_INVOKABLE void qryInscrEstadBeforeOpen(TDataSet *DataSet);
    Q_INVOKABLE void qrySerieNFBeforeOpen(TDataSet *DataSet);
    Q_INVOKABLE void qryClienteNRINSJURCLIEGetText(TField *Sender, QString &Text, bool DisplayText);
    Q_INVOKABLE void cdsInscrMunicipIDAMBTRABNFSEGetText(TField *Sender, QString &Text, bool DisplayText);

    // Whether the dialog is shown and is the application's active window. Only then
    // are the branch's relation tested and the focus moved.
    bool NaTela() const;

private:
    // Runs the window definition (Cli_4113700_02.ui) and what it leaves to code.
    void SetupDefinition();
    void BuildRecordSets();
    // Steps of the restore shared by FormShow and FormActivate.
    void RestauraCriterios();
    void AbreRelacao();
    void CarregaInscrMunicip(const QString &inscricao, const QString &uma);
    // Looks `key` up in msgPadrao and aborts with it.
    [[noreturn]] void Reporta(const QString &key);
    void Foco(QWidget *control);
    bool Relacionado(const QString &column, const QString &value) const;
};

// The dialog, empty until the first request and after the screen released it.
extern QPointer<Tfrm4113700_02> frm4113700_02;
// Whether the dialog was confirmed: the answer of Cria4113700_02.
extern bool boConfirma;

// Creates the dialog when it is absent, shows it modally and returns boConfirma.
bool Cria4113700_02();

// Start-up and shut-down steps of the unit: offer the dialog to the transmission
// screen, and withdraw it (releasing a dialog still alive).
void Cli_4113700_02_Initialization();
void Cli_4113700_02_Finalization();
