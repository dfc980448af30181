// Unit Cli_4113700_02: the filter dialog DFS61100; see Cli_4113700_02.h. Its layout,
// record sets and handlers follow the order in which the dialog lives: creation and
// restore, checks, confirmation, lookups, operation types and dates.
#include "screens/Cli_4113700_02/Cli_4113700_02.h"

#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/components/PesquisaLista.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"
#include "platform/framework/gui/components/TDateEditPlus.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "screens/Cli_4113700_01/Cli_4113700_01.h"
#include "screens/Cli_4113700_01/FiltroNotaFiscal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

#include "ui_Cli_4113700_02.h"

#include <stdexcept>
#include <utility>

QPointer<Tfrm4113700_02> frm4113700_02;
bool boConfirma = false;

namespace {

// The municipality the module serves.
const QString MunicipioIbge = QStringLiteral("4113700");
const QString MunicipioNome = QStringLiteral("Londrina (PR)");

const QDate DiaZero(1899, 12, 30);

double HostDate(const QDate &date) { return date.isValid() ? double(DiaZero.daysTo(date)) : 0.0; }
QDate FromHostDate(double value) { return value == 0.0 ? QDate() : DiaZero.addDays(qint64(value)); }

// The transmission screen; the dialog exists only beside it.
Tfrm4113700_01 &Tela()
{
    if (!frm4113700_01)
        throw std::runtime_error("A tela de transmissão DFS61000 não está aberta.");
    return *frm4113700_01;
}

// The company of the moment: the screen's company edit.
QString Empresa() { return frm4113700_01 ? frm4113700_01->medCdEmpresa->Text() : QString(); }

QString Str(TDataSet *dataSet, const char *field)
{
    return dataSet->FieldByName(QLatin1String(field))->AsString();
}

// What the screen sees of the dialog's unit.
class FiltroDialogo : public IFiltroNotaFiscal {
public:
    bool Cria4113700_02() override { return ::Cria4113700_02(); }
    bool Existe() const override { return !frm4113700_02.isNull(); }
    void Restaura() override
    {
        if (frm4113700_02)
            frm4113700_02->FormActivate(frm4113700_02);
    }
    void Confirma() override
    {
        if (frm4113700_02)
            frm4113700_02->sbtConfirmaClick(frm4113700_02->sbtConfirma);
    }
    void Libera() override
    {
        if (Tfrm4113700_02 *dialog = frm4113700_02.data()) {
            frm4113700_02 = nullptr;
            dialog->Free();
        }
    }
    QString MunicipioInscrEstad() const override
    {
        if (!frm4113700_02 || !frm4113700_02->qryInscrEstad->Active() || frm4113700_02->qryInscrEstad->IsEmpty())
            return {};
        return Str(frm4113700_02->qryInscrEstad, "CDMUNICIBGE");
    }
};

FiltroDialogo filtroDialogo;

} // namespace

// ---- Definition -------------------------------------------------------------

Tfrm4113700_02::Tfrm4113700_02(TApplication *AOwner) : TfrmRotiGeral(AOwner)
{
    setObjectName(QStringLiteral("frm4113700_02"));
    SetupDefinition();
    BuildRecordSets();
    msgPadrao->LoadFromFile(QStringLiteral(":/Cli_4113700_02/msgPadrao.txt"));
}

void Tfrm4113700_02::SetupDefinition()
{
    // The window's definition: Cli_4113700_02.ui.
    Ui::Tfrm4113700_02 ui;
    ui.setupUi(this);
    PlaceDefinition();
    bvl2 = ui.bvl2;
    lblFilial = ui.lblFilial;
    medCdFilial = ui.medCdFilial;
    btpFiliEmit = ui.btpFiliEmit;
    edtFiliEmit = ui.edtFiliEmit;
    lblInscEsta = ui.lblInscEsta;
    edtCdInscEsta = ui.edtCdInscEsta;
    btnInscrEstad = ui.btnInscrEstad;
    lblInscMuni = ui.lblInscMuni;
    edtCdInscMuni = ui.edtCdInscMuni;
    btpInscrMunicip = ui.btpInscrMunicip;
    bvl1 = ui.bvl1;
    lblSerie = ui.lblSerie;
    edtCdSerie = ui.edtCdSerie;
    btpSerieNF = ui.btpSerieNF;
    grbDest = ui.grbDest;
    lblInscricao = ui.lblInscricao;
    medCliente = ui.medCliente;
    btpCliente = ui.btpCliente;
    edtNmCliente = ui.edtNmCliente;
    grbDtSaida = ui.grbDtSaida;
    lblInicial = ui.lblInicial;
    depSaidIni = ui.depSaidIni;
    lblFinal = ui.lblFinal;
    depSaidFim = ui.depSaidFim;
    grbTipoOper = ui.grbTipoOper;
    cbbIdOperacao = ui.cbbIdOperacao;
    rdgTodosTipoOper = ui.rdgTodosTipoOper;
    rdgListaTipoOper = ui.rdgListaTipoOper;
    btpTipoOper = ui.btpTipoOper;
    grbSituacao = ui.grbSituacao;
    chbPendente = ui.chbPendente;
    chbAceita = ui.chbAceita;

    for (TDateEditPlus *date : {depSaidIni, depSaidFim})
        date->SetDayNames({QStringLiteral("Domingo"), QStringLiteral("Segunda"), QStringLiteral("Terça"),
                           QStringLiteral("Quarta"), QStringLiteral("Quinta"), QStringLiteral("Sexta"),
                           QStringLiteral("Sábado")});
    // Tab reaches the checked radio button only; a click still checks the other.
    auto tabToChecked = [this] {
        for (QRadioButton *radio : {rdgTodosTipoOper, rdgListaTipoOper})
            radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    for (QRadioButton *radio : {rdgTodosTipoOper, rdgListaTipoOper})
        connect(radio, &QRadioButton::toggled, this, tabToChecked);
    tabToChecked();
    medCdFilial->setFocus();
}

void Tfrm4113700_02::BuildRecordSets()
{
    dtsFilial = new TDataSource(this);
    dtsInscrEstad = new TDataSource(this);
    dtsInscrMunicip = new TDataSource(this);
    dtsSerieNF = new TDataSource(this);
    dtsCliente = new TDataSource(this);
    dtsTipoOper = new TDataSource(this);

    auto query = [this](const char *name, const QString &stem) {
        auto *q = new TADOIBQuery(this);
        q->setObjectName(QLatin1String(name));
        q->LoadSQL(QStringLiteral(":/Cli_4113700_02/") + stem);
        return q;
    };

    qryEmprCntrFil = query("qryEmprCntrFil", QStringLiteral("qryEmprCntrFil"));
    qryEmprCntrFil->AddIBStringField(QStringLiteral("CDFILIAL"), 4);
    qryEmprCntrFil->AddIBStringField(QStringLiteral("CDINSCESTA"), 16);
    qryEmprCntrFil->AddIBStringField(QStringLiteral("CDINSCMUNI"), 16);
    qryEmprCntrFil->AddIBStringField(QStringLiteral("CDSERIE"), 5);

    qryFilial = query("qryFilial", QStringLiteral("qryFilial"));
    qryFilial->AddIBStringField(QStringLiteral("CDFILIAL"), 4, QStringLiteral("Código"), true, true);
    qryFilial->AddIBStringField(QStringLiteral("NMFILIAL"), 30, QStringLiteral("Nome"));
    qryFilial->AddIBStringField(QStringLiteral("CDINSCESTA"), 16, {}, false);
    qryFilial->AddIBStringField(QStringLiteral("CDINSCMUNI"), 16, {}, false);
    qryFilial->AddIBStringField(QStringLiteral("CDSERIE"), 5, {}, false);

    qryInscrEstad = query("qryInscrEstad", QStringLiteral("qryInscrEstad"));
    qryInscrEstad->AddIBStringField(QStringLiteral("CDINSCESTA"), 16, QStringLiteral("Código"), true, true);
    qryInscrEstad->AddIBStringField(QStringLiteral("NRSERIECERTIFIC"), 50, QStringLiteral("Certificado Digital"), false);
    qryInscrEstad->AddIBStringField(QStringLiteral("NMREPRINSEST"), 40, QStringLiteral("Representante"));
    qryInscrEstad->AddIBStringField(QStringLiteral("SGESTADO"), 2, QStringLiteral("Estado"));
    qryInscrEstad->AddIBStringField(QStringLiteral("IDTPAMBIENTENFE"), 1, {}, false);
    qryInscrEstad->AddIBStringField(QStringLiteral("CDMUNICIBGE"), 7, QStringLiteral("Cód. IBGE"), false);

    cdsInscrMunicip = new TClientDataSet(this);
    cdsInscrMunicip->setObjectName(QStringLiteral("cdsInscrMunicip"));
    auto municipal = [this](const char *name, int size, const QString &label, bool visible = true) {
        cdsInscrMunicip->AddStringField(QLatin1String(name), size)->SetDisplayLabel(label)->SetVisible(visible);
    };
    municipal("CDINSCMUNI", 16, QStringLiteral("Inscrição"));
    municipal("NMREPRINSMUN", 40, QStringLiteral("Representante"));
    municipal("NRCERTDIGNFSE", 50, QStringLiteral("Certificado"));
    municipal("IDAMBTRABNFSE", 20, QStringLiteral("Ambiente"));
    municipal("CDPAIS", 4, {}, false);
    municipal("NMPAIS", 30, QStringLiteral("Pais"));
    municipal("SGESTADO", 2, QStringLiteral("Estado"));
    municipal("NMESTADO", 30, {}, false);
    municipal("CDMUNICIPIO", 4, {}, false);
    municipal("NMMUNICIPIO", 30, QStringLiteral("Município"));
    municipal("CDMUNICIBGE", 7, QStringLiteral("Cód. IBGE do Município"));

    qrySerieNF = query("qrySerieNF", QStringLiteral("qrySerieNF"));
    qrySerieNF->AddIBStringField(QStringLiteral("CDSERIE"), 5, QStringLiteral("Código"), true, true);
    qrySerieNF->AddIBStringField(QStringLiteral("DSSERIE"), 20, QStringLiteral("Descrição"));
    qrySerieNF->AddIBStringField(QStringLiteral("CDEMPRESA"), 2, {}, false, true);
    qrySerieNF->AddIBStringField(QStringLiteral("CDINSCESTA"), 16, {}, false, true);
    qrySerieNF->AddIBStringField(QStringLiteral("CDRELMODENF"), 100, {}, false);
    qrySerieNF->AddIBStringField(QStringLiteral("CDRELESPENF"), 100, {}, false);
    qrySerieNF->AddIBStringField(QStringLiteral("IDCONSDTEMIS"), 1, {}, false);
    qrySerieNF->AddIBStringField(QStringLiteral("IDUTCTRLFORM"), 1, {}, false);
    qrySerieNF->AddIBDateTimeField(QStringLiteral("DTEMISCTNUNF"), {}, false);
    qrySerieNF->AddIBStringField(QStringLiteral("CDCTRLNUMENF"), 10, {}, false);
    qrySerieNF->AddIBStringField(QStringLiteral("IDUTLOCAEMIS"), 1, {}, false);
    qrySerieNF->AddIBStringField(QStringLiteral("IDUTFILILCEM"), 1, {}, false);
    qrySerieNF->AddIBStringField(QStringLiteral("IDUTDTPREMIS"), 1, {}, false);

    qryCliente = query("qryCliente", QStringLiteral("qryCliente"));
    qryCliente->AddIBStringField(QStringLiteral("NRINSJURCLIE"), 20, QStringLiteral("Inscrição"));
    qryCliente->AddIBStringField(QStringLiteral("CDCLIENTE"), 21, {}, false, true);
    qryCliente->AddIBStringField(QStringLiteral("IDTPIJURCLIE"), 1, {}, false);
    qryCliente->AddIBStringField(QStringLiteral("NMRAZSOCCLIE"), 50, QStringLiteral("Razão Social"));
    qryCliente->AddIBStringField(QStringLiteral("NMFANTCLIE"), 50, QStringLiteral("Nome Fantasia"));

    cdsTipoOper = new TClientDataSet(this);
    cdsTipoOper->setObjectName(QStringLiteral("cdsTipoOper"));
    // The tick column has no title.
    cdsTipoOper->AddStringField(QStringLiteral("IDMARCADO"), 1)->SetDisplayLabel(QStringLiteral(" "));
    cdsTipoOper->AddStringField(QStringLiteral("CDTIPOOPER"), 2)->SetDisplayLabel(QStringLiteral("Código"))->SetRequired(true);
    cdsTipoOper->AddStringField(QStringLiteral("NMTIPOOPER"), 30)->SetDisplayLabel(QStringLiteral("Nome"));
    cdsTipoOper->AddStringField(QStringLiteral("CHAVE"), 3)->SetVisible(false);

    const std::pair<TDataSource *, TDataSet *> sources[] = {
        {dtsFilial, qryFilial},         {dtsInscrEstad, qryInscrEstad}, {dtsInscrMunicip, cdsInscrMunicip},
        {dtsSerieNF, qrySerieNF},       {dtsCliente, qryCliente},       {dtsTipoOper, cdsTipoOper}};
    const char *names[] = {"dtsFilial", "dtsInscrEstad", "dtsInscrMunicip", "dtsSerieNF", "dtsCliente", "dtsTipoOper"};
    for (size_t i = 0; i < std::size(sources); ++i) {
        sources[i].first->setObjectName(QLatin1String(names[i]));
        sources[i].first->SetDataSet(sources[i].second);
    }

    // What each lookup lists, under which title, and what it says when there is nothing.
    const struct {
        TBtnPesquisa *button;
        TDataSource *source;
        const char *title;
        const char *emptyError;
    } lookups[] = {
        {btpFiliEmit, dtsFilial, "Filial", "Não há filial cadastrada."},
        {btnInscrEstad, dtsInscrEstad, "Inscrição Estadual", "Não há inscrição estadual cadastrada."},
        {btpInscrMunicip, dtsInscrMunicip, "Inscrição Municipal", "Não há inscrição municipal cadastrada."},
        {btpSerieNF, dtsSerieNF, "Série de Documentos de Saída",
         "Não há série cadastrada para a inscrição estadual informada."},
        {btpCliente, dtsCliente, "Cliente", "Não há cliente cadastrado."},
        {btpTipoOper, dtsTipoOper, "Tipo de Operação", "Não há tipo de operação cadastrado."},
    };
    for (const auto &lookup : lookups) {
        lookup.button->SetTitle(QString::fromUtf8(lookup.title));
        lookup.button->SetDataSource(lookup.source);
        lookup.button->SetEmptyError(QString::fromUtf8(lookup.emptyError));
    }
}

// ---- Helpers ----------------------------------------------------------------

bool Tfrm4113700_02::NaTela() const { return isVisible() && isActiveWindow(); }

void Tfrm4113700_02::Reporta(const QString &key)
{
    MensErro(msgPadrao->Msg(key), true);
    Abort(); // MensErro with the abort flag never returns
}

void Tfrm4113700_02::Foco(QWidget *control)
{
    if (NaTela())
        control->setFocus(Qt::OtherFocusReason);
}

bool Tfrm4113700_02::Relacionado(const QString &column, const QString &value) const
{
    return qryEmprCntrFil->Active() && qryEmprCntrFil->Locate(column, Variant(value), loCaseInsensitive);
}

void Tfrm4113700_02::AbreRelacao()
{
    qryEmprCntrFil->Close();
    qryEmprCntrFil->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(Empresa());
    qryEmprCntrFil->Open();
}

// ---- Creation, restore, cancel, close ----------------------------------------

bool Cria4113700_02()
{
    THourGlass cursor;
    if (!frm4113700_02)
        frm4113700_02 = TForm::Create<Tfrm4113700_02>(Application());
    // The hourglass covers the creation only: over the open dialog the user works.
    cursor.Restore();
    if (frm4113700_02)
        frm4113700_02->ShowModal();
    return boConfirma;
}

void Tfrm4113700_02::FormCreate(QObject *Sender)
{
    TfrmRotiGeral::FormCreate(Sender);
    Atualiza_Datas();
    boConfirma = false;
    if (EmptyString(medCdFilial->Text())) {
        if (ModuFili()) {
            medCdFilial->SetText(FiliProc());
            qryFilial->Close();
            qryFilial->ParamByName(QStringLiteral("P_CDFILIAL")).SetAsString(medCdFilial->Text());
            qryFilial->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QString());
            qryFilial->Open();
            edtFiliEmit->setText(Str(qryFilial, "NMFILIAL"));
        } else {
            const int modulo = ModuloAtiv();
            medCdFilial->SetText(modulo >= 14 && modulo <= 16 ? FiliProcFat() : FiliProc());
        }
        AbreRelacao();
        Vd_FiliEmit();
        // The state registration first: writing it clears the municipal one and the
        // series, writing the municipal one clears the series.
        if (EmptyString(edtCdInscEsta->Text()))
            edtCdInscEsta->SetText(Str(qryFilial, "CDINSCESTA"));
        if (EmptyString(edtCdInscMuni->Text()))
            edtCdInscMuni->SetText(Str(qryFilial, "CDINSCMUNI"));
        if (EmptyString(edtCdSerie->Text()))
            edtCdSerie->SetText(Str(qryFilial, "CDSERIE"));
        repaint();
    }
    recFiltro.iIdOperacao = 0;
    recFiltro.dtSaidIni = HostDate(depSaidIni->GetDate());
    recFiltro.dtSaidFim = HostDate(depSaidFim->GetDate());
    recFiltro.boTodosTipoOper = true;
    recFiltro.sCdFilial = medCdFilial->Text();
    recFiltro.sNmFilial = edtFiliEmit->text();
    recFiltro.sCdInscEsta = edtCdInscEsta->Text();
    recFiltro.sCdInscMuni = edtCdInscMuni->Text();
    recFiltro.sCdSerie = edtCdSerie->Text();
    cbbIdOperacao->setCurrentIndex(0);
}

void Tfrm4113700_02::Atualiza_Datas()
{
    const QDate processamento = DataProc(FiliProc());
    depSaidIni->SetDate(PriDiaMes(processamento));
    depSaidFim->SetDate(processamento);
}

void Tfrm4113700_02::FormActivate(QObject *)
{
    repaint();
    RestauraCriterios();
}

void Tfrm4113700_02::FormShow(QObject *Sender)
{
    TfrmRotiGeral::FormShow(Sender);
    RestauraCriterios();
}

void Tfrm4113700_02::RestauraCriterios()
{
    const bool livre = !ModuFili();
    lblFilial->setEnabled(livre);
    medCdFilial->setEnabled(livre);
    btpFiliEmit->setEnabled(livre);
    AbreRelacao();
    boConfirma = false;

    // Each text after every text whose change handler clears it.
    cbbIdOperacao->setCurrentIndex(recFiltro.iIdOperacao);
    // The saved number is the plain value: laid into the mask of another person
    // type it would lose digits, so it goes in unmasked (the client check masks it).
    medCliente->SetEditMask(QString());
    medCliente->SetText(recFiltro.sCliente);
    edtNmCliente->setText(recFiltro.sNmCliente);
    depSaidIni->SetDate(FromHostDate(recFiltro.dtSaidIni));
    depSaidFim->SetDate(FromHostDate(recFiltro.dtSaidFim));
    rdgTodosTipoOper->setChecked(recFiltro.boTodosTipoOper);
    rdgListaTipoOper->setChecked(!recFiltro.boTodosTipoOper);
    btpTipoOper->setEnabled(!recFiltro.boTodosTipoOper);
    chbPendente->setChecked(!recFiltro.boSemPendente);
    chbAceita->setChecked(!recFiltro.boSemAceita);
    medCdFilial->SetText(recFiltro.sCdFilial);
    edtFiliEmit->setText(recFiltro.sNmFilial);
    edtCdInscEsta->SetText(recFiltro.sCdInscEsta);
    edtCdInscMuni->SetText(recFiltro.sCdInscMuni);
    edtCdSerie->SetText(recFiltro.sCdSerie);

    // After the radio buttons: checking "Lista" empties the screen's list.
    if (!EmptyString(recFiltro.sTipoOper) && frm4113700_01)
        frm4113700_01->sListaTipoOper = recFiltro.sTipoOper;
}

void Tfrm4113700_02::FormClose(QObject *, TCloseAction &Action) { Action = caHide; }

void Tfrm4113700_02::sbtCancelClick(QObject *Sender)
{
    TfrmRotiGeral::sbtCancelClick(Sender);
    boConfirma = false;
}

void Tfrm4113700_02::FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
{
    TfrmRotiGeral::FormKeyDown(Sender, Key, Shift);
    if ((Key == Qt::Key_Return || Key == Qt::Key_Enter) && Shift == Qt::ControlModifier) {
        Key = 0;
        if (sbtConfirma->isEnabled())
            sbtConfirma->click();
        return;
    }
    if (Key != Qt::Key_F2 || Shift != Qt::NoModifier)
        return;
    // The lookup buttons take no focus, so without this key they need the mouse.
    const std::pair<QWidget *, TBtnPesquisa *> lookups[] = {
        {medCdFilial, btpFiliEmit},     {edtCdInscEsta, btnInscrEstad}, {edtCdInscMuni, btpInscrMunicip},
        {edtCdSerie, btpSerieNF},       {medCliente, btpCliente},       {rdgListaTipoOper, btpTipoOper},
    };
    QWidget *focus = focusWidget();
    for (const auto &[control, lookup] : lookups) {
        if (focus && (focus == control || control->isAncestorOf(focus))) {
            Key = 0;
            if (lookup->isEnabled())
                lookup->click();
            return;
        }
    }
}

void Tfrm4113700_02::cbbIdOperacaoChange(QObject *)
{
    if (frm4113700_01)
        frm4113700_01->sListaTipoOper.clear();
}

// ---- Checks -----------------------------------------------------------------

void Tfrm4113700_02::Vd_FiliEmit()
{
    if (EmptyString(medCdFilial->Text())) {
        edtFiliEmit->clear();
        return;
    }
    medCdFilial->SetText(Ajusta(medCdFilial->Text(), 4));
    qryFilial->Close();
    qryFilial->ParamByName(QStringLiteral("P_CDFILIAL")).SetAsString(medCdFilial->Text());
    qryFilial->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QString());
    qryFilial->Open();
    if (qryFilial->IsEmpty()) {
        Foco(medCdFilial);
        Reporta(QStringLiteral("Filial_Cad"));
    }
    edtFiliEmit->setText(Str(qryFilial, "NMFILIAL"));
    if (NaTela() && !Relacionado(QStringLiteral("CDFILIAL"), medCdFilial->Text())) {
        // With the branch fixed its edit is disabled and cannot take the focus.
        Foco(ModuFili() ? static_cast<QWidget *>(edtCdInscEsta) : medCdFilial);
        Reporta(QStringLiteral("Filial_Relac"));
    }
}

void Tfrm4113700_02::Vd_Cliente()
{
    if (EmptyString(medCliente->Text())) {
        edtNmCliente->clear();
        return;
    }
    QString inscricao = medCliente->Text();
    Ajusta_Inscricao(inscricao);
    medCliente->SetText(inscricao);
    qryCliente->Close();
    qryCliente->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QStringLiteral("N"));
    qryCliente->ParamByName(QStringLiteral("P_NRINSJURCLIE")).SetAsString(medCliente->Text());
    qryCliente->Open();
    if (qryCliente->IsEmpty()) {
        Foco(medCliente);
        Reporta(QStringLiteral("Clie_Cad"));
    }
    medCliente->SetEditMask(PictPess(Str(qryCliente, "IDTPIJURCLIE")));
    edtNmCliente->setText(Str(qryCliente, "NMRAZSOCCLIE"));
}

void Tfrm4113700_02::Vd_CdInscEsta(bool required)
{
    try {
        if (EmptyString(edtCdInscEsta->Text())) {
            if (required)
                Reporta(QStringLiteral("Insc_Inf"));
            return;
        }
        qryInscrEstad->Close();
        qryInscrEstad->ParamByName(QStringLiteral("P_CDINSCESTA")).SetAsString(edtCdInscEsta->Text());
        qryInscrEstad->ParamByName(QStringLiteral("P_TCDINSCESTA")).SetAsString(QString());
        qryInscrEstad->Open();
        if (qryInscrEstad->IsEmpty())
            Reporta(QStringLiteral("InscEsta_Cad"));
        if (!Relacionado(QStringLiteral("CDINSCESTA"), edtCdInscEsta->Text()))
            Reporta(QStringLiteral("Estadual_Relac"));
    } catch (...) {
        Foco(edtCdInscEsta);
        throw;
    }
}

void Tfrm4113700_02::CarregaInscrMunicip(const QString &inscricao, const QString &uma)
{
    if (cdsInscrMunicip->Active())
        cdsInscrMunicip->EmptyDataSet();
    else
        cdsInscrMunicip->CreateDataSet();
    TShowAvi busy(this, 6);
    const Variant resposta = Tela().net4113700->AppServer().Call(
        QString::fromLatin1(AppServer::Method::GetInscrMunicip), {Variant(Empresa()), Variant(inscricao), Variant(uma)});
    cdsInscrMunicip->SetData(CheckResultServ(resposta, true, 0));
}

void Tfrm4113700_02::Vd_CdInscMuni(bool required)
{
    try {
        if (EmptyString(edtCdInscMuni->Text())) {
            if (required)
                Reporta(QStringLiteral("Insc_Muni"));
            return;
        }
        CarregaInscrMunicip(edtCdInscMuni->Text(), QStringLiteral("S"));
        if (cdsInscrMunicip->IsEmpty())
            Reporta(QStringLiteral("InscMuni_Cad"));
        if (!Relacionado(QStringLiteral("CDINSCMUNI"), edtCdInscMuni->Text()))
            Reporta(QStringLiteral("Municipal_Relac"));
    } catch (...) {
        Foco(edtCdInscMuni);
        throw;
    }
}

void Tfrm4113700_02::Vd_Serie(bool required)
{
    try {
        if (EmptyString(edtCdSerie->Text())) {
            if (!required)
                return;
            Foco(edtCdSerie);
            Reporta(QStringLiteral("Inf_Serie"));
        }
        qrySerieNF->Close();
        qrySerieNF->ParamByName(QStringLiteral("P_CDINSCESTA")).SetAsString(edtCdInscEsta->Text());
        qrySerieNF->ParamByName(QStringLiteral("P_CDINSCMUNI")).SetAsString(edtCdInscMuni->Text());
        qrySerieNF->ParamByName(QStringLiteral("P_CDSERIE")).SetAsString(edtCdSerie->Text());
        qrySerieNF->Open();
        if (qrySerieNF->IsEmpty()) {
            Foco(edtCdSerie);
            Reporta(QStringLiteral("SerieNF_Cad"));
        }
    } catch (...) {
        boConfirma = false;
        throw;
    }
}

void Tfrm4113700_02::Vd_Datas(TDateEditPlus *first, TDateEditPlus *last)
{
    if (EmptyString(first->Text())) {
        Foco(first);
        Reporta(QStringLiteral("DtIni_Inf"));
    }
    first->CheckValidDate();
    if (EmptyString(last->Text())) {
        Foco(last);
        Reporta(QStringLiteral("DtFim_Inf"));
    }
    last->CheckValidDate();
    if (last->GetDate() < first->GetDate()) {
        Foco(first);
        Reporta(QStringLiteral("DtIni_maior"));
    }
}

void Tfrm4113700_02::medCdFilialChange(QObject *)
{
    edtFiliEmit->clear();
    edtCdInscEsta->clear();
    edtCdInscMuni->clear();
}

void Tfrm4113700_02::medCdFilialExit(QObject *)
{
    Vd_FiliEmit();
    if (EmptyString(medCdFilial->Text()))
        return;
    if (EmptyString(edtCdInscEsta->Text()))
        edtCdInscEsta->SetText(Str(qryFilial, "CDINSCESTA"));
    if (EmptyString(edtCdInscMuni->Text()))
        edtCdInscMuni->SetText(Str(qryFilial, "CDINSCMUNI"));
    if (EmptyString(edtCdSerie->Text())) {
        edtCdSerie->SetText(Str(qryFilial, "CDSERIE"));
        Vd_Serie(false);
    }
}

// ---- Confirmation -----------------------------------------------------------

void Tfrm4113700_02::sbtConfirmaClick(QObject *)
{
    boConfirma = true;
    try {
        Vd_FiliEmit();
        Vd_CdInscEsta(true);
        Vd_CdInscMuni(true);
        Vd_Serie(true);
        Vd_Cliente();
        Vd_Datas(depSaidIni, depSaidFim);

        // The module transmits for Londrina only.
        if (Str(cdsInscrMunicip, "CDMUNICIBGE") != MunicipioIbge)
            MensErro(msgPadrao->Msg(QStringLiteral("ERRO_DERECIONAMENTO"))
                         .replace(QStringLiteral("%s"), MunicipioNome),
                     true);

        Tfrm4113700_01 &tela = Tela();
        if (rdgListaTipoOper->isChecked() && EmptyString(tela.sListaTipoOper)) {
            Foco(rdgListaTipoOper);
            Reporta(QStringLiteral("Tipo_infor"));
        }
        tela.repaint();
        tela.mnuVerificar->setEnabled(true);
        tela.mnuPadrao4->setEnabled(true);
        SetChildEnabled(panBotoes, true);
        tela.pgcPadrao->setEnabled(true);
        SetChildEnabled(tela.panFilial, true);
        // The company's name only shows what the check found: it stays disabled and grey.
        tela.edtNmEmpresa->setEnabled(false);

        const QString tipoOper = rdgListaTipoOper->isChecked() ? tela.sListaTipoOper : QStringLiteral("T");
        const QString cliente = EmptyString(medCliente->Text()) ? QStringLiteral("T") : medCliente->Text();
        const QString operacao = cbbIdOperacao->currentIndex() == 0 ? QStringLiteral("S") : QStringLiteral("E");

        tela.sSituacao.clear();
        if (chbPendente->isChecked())
            tela.sSituacao += QStringLiteral("1");
        if (chbAceita->isChecked())
            tela.sSituacao += QStringLiteral("_4");
        if (tela.sSituacao.isEmpty()) {
            Foco(chbPendente);
            Reporta(QStringLiteral("Situ_Inf"));
        }

        tela.GetNotaFiscal(medCdFilial->Text(), tipoOper, Empresa(), edtCdInscEsta->Text(),
                           edtCdInscMuni->Text(), edtCdSerie->Text(), QString(), cliente,
                           depSaidIni->GetDate(), depSaidFim->GetDate(), operacao, tela.sSituacao);

        recFiltro.iIdOperacao = cbbIdOperacao->currentIndex();
        recFiltro.sCliente = medCliente->Text();
        recFiltro.sNmCliente = edtNmCliente->text();
        recFiltro.sCdFilial = medCdFilial->Text();
        recFiltro.sNmFilial = edtFiliEmit->text();
        recFiltro.sCdInscEsta = edtCdInscEsta->Text();
        recFiltro.sCdInscMuni = edtCdInscMuni->Text();
        recFiltro.sCdSerie = edtCdSerie->Text();
        recFiltro.boSemPendente = !chbPendente->isChecked();
        recFiltro.boSemAceita = !chbAceita->isChecked();
        recFiltro.dtSaidIni = HostDate(depSaidIni->GetDate());
        recFiltro.dtSaidFim = HostDate(depSaidFim->GetDate());
        recFiltro.sTipoOper = tela.sListaTipoOper;
        recFiltro.boTodosTipoOper = rdgTodosTipoOper->isChecked();

        Close();
    } catch (...) {
        boConfirma = false;
        throw;
    }
}

// ---- Lookups ----------------------------------------------------------------

void Tfrm4113700_02::btpFiliEmitBeforePesq(QObject *, bool &)
{
    qryFilial->Close();
    qryFilial->ParamByName(QStringLiteral("P_CDFILIAL")).SetAsString(QString());
    qryFilial->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QStringLiteral("T"));
    qryFilial->Open();
}

void Tfrm4113700_02::btpFiliEmitAfterPesq(QObject *)
{
    medCdFilial->SetText(Str(qryFilial, "CDFILIAL"));
    edtFiliEmit->setText(Str(qryFilial, "NMFILIAL"));
}

void Tfrm4113700_02::btnInscrEstadBeforePesq(QObject *, bool &)
{
    qryInscrEstad->Close();
    qryInscrEstad->ParamByName(QStringLiteral("P_CDINSCESTA")).Clear();
    qryInscrEstad->ParamByName(QStringLiteral("P_TCDINSCESTA")).SetAsString(QStringLiteral("T"));
    qryInscrEstad->Open();
}

void Tfrm4113700_02::btnInscrEstadAfterPesq(QObject *)
{
    edtCdInscEsta->SetText(Str(qryInscrEstad, "CDINSCESTA"));
}

void Tfrm4113700_02::btpInscrMunicipBeforePesq(QObject *, bool &)
{
    CarregaInscrMunicip(QString(), QStringLiteral("N"));
}

void Tfrm4113700_02::btpInscrMunicipAfterPesq(QObject *)
{
    edtCdInscMuni->SetText(Str(cdsInscrMunicip, "CDINSCMUNI"));
}

void Tfrm4113700_02::btpSerieNFBeforePesq(QObject *, bool &)
{
    qrySerieNF->Close();
    qrySerieNF->ParamByName(QStringLiteral("P_CDINSCESTA")).SetAsString(edtCdInscEsta->Text());
    qrySerieNF->ParamByName(QStringLiteral("P_CDINSCMUNI")).SetAsString(edtCdInscMuni->Text());
    qrySerieNF->ParamByName(QStringLiteral("P_CDSERIE")).Clear();
    qrySerieNF->Open();
}

void Tfrm4113700_02::btpSerieNFAfterPesq(QObject *) { edtCdSerie->SetText(Str(qrySerieNF, "CDSERIE")); }

void Tfrm4113700_02::btpClienteBeforePesq(QObject *, bool &)
{
    qryCliente->Close();
    qryCliente->ParamByName(QStringLiteral("P_NRINSJURCLIE")).SetAsString(QString());
    qryCliente->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QStringLiteral("T"));
    qryCliente->Open();
}

void Tfrm4113700_02::btpClienteAfterPesq(QObject *)
{
    // The picked number goes into the mask of its own person type: laid into the
    // mask of another type it would lose digits.
    medCliente->SetEditMask(PictPess(Str(qryCliente, "IDTPIJURCLIE")));
    medCliente->SetText(Str(qryCliente, "NRINSJURCLIE"));
    edtNmCliente->setText(Str(qryCliente, "NMRAZSOCCLIE"));
}

void Tfrm4113700_02::edtCdInscEstaChange(QObject *)
{
    edtCdInscMuni->clear();
    edtCdSerie->clear();
}

void Tfrm4113700_02::edtCdInscEstaExit(QObject *) { Vd_CdInscEsta(false); }

void Tfrm4113700_02::edtCdInscMuniChange(QObject *) { edtCdSerie->clear(); }

void Tfrm4113700_02::edtCdInscMuniExit(QObject *) { Vd_CdInscMuni(false); }

void Tfrm4113700_02::edtCdSerieExit(QObject *)
{
    TShowAvi busy(this, 1, msgPadrao->Msg(QStringLiteral("Busca_NR")));
    Vd_Serie(false);
}

void Tfrm4113700_02::medClienteEnter(QObject *)
{
    // Removing the mask must not clear the client's name.
    const QSignalBlocker semChange(medCliente);
    medCliente->SetEditMask(QString());
    medCliente->SetMaxLength(20);
}

void Tfrm4113700_02::medClienteChange(QObject *) { edtNmCliente->clear(); }

void Tfrm4113700_02::medClienteExit(QObject *) { Vd_Cliente(); }

// ---- Operation types and dates ----------------------------------------------

void Tfrm4113700_02::rdgTodosTipoOperClick(QObject *)
{
    btpTipoOper->setEnabled(!rdgTodosTipoOper->isChecked());
}

void Tfrm4113700_02::rdgListaTipoOperClick(QObject *)
{
    btpTipoOper->setEnabled(rdgListaTipoOper->isChecked());
    if (frm4113700_01)
        frm4113700_01->sListaTipoOper.clear();
}

void Tfrm4113700_02::btpTipoOperClick(QObject *)
{
    Variant direcao(cbbIdOperacao->currentIndex() == 0 ? QStringLiteral("S") : QStringLiteral("E"));
    {
        TShowAvi busy(this, 6);
        const Variant resposta = Tela().net4113700->AppServer().Call(
            QString::fromLatin1(AppServer::Method::GetTipoOper), {Variant(QString()), Variant(QStringLiteral("T")), direcao});
        cdsTipoOper->SetData(CheckResultServ(resposta, true, 0));
    }
    const QString titulo = msgPadrao->Msg(QStringLiteral("TipoOper"));
    PesquisaLista(dtsTipoOper, QStringLiteral("CHAVE"), titulo, false, Tela().sListaTipoOper);
}

void Tfrm4113700_02::depSaidIniExit(QObject *) { depSaidIni->CheckValidDate(); }

void Tfrm4113700_02::depSaidFimExit(QObject *) { depSaidFim->CheckValidDate(); }

// ---- Record sets ------------------------------------------------------------

void Tfrm4113700_02::qryInscrEstadBeforeOpen(TDataSet *)
{
    qryInscrEstad->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(Empresa());
}

void Tfrm4113700_02::qrySerieNFBeforeOpen(TDataSet *)
{
    qrySerieNF->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(Empresa());
}

void Tfrm4113700_02::qryClienteNRINSJURCLIEGetText(TField *Sender, QString &Text, bool)
{
    const QString valor = Sender->AsString();
    Text = EmptyString(valor) ? QString() : FormatMaskText(PictPess(Str(qryCliente, "IDTPIJURCLIE")), valor);
}

void Tfrm4113700_02::cdsInscrMunicipIDAMBTRABNFSEGetText(TField *Sender, QString &Text, bool)
{
    Text = msgPadrao->Msg(Sender->AsString());
}

// ---- Unit -------------------------------------------------------------------

void Cli_4113700_02_Initialization() { SetFiltroNotaFiscal(&filtroDialogo); }

void Cli_4113700_02_Finalization()
{
    if (FiltroNotaFiscal() == &filtroDialogo)
        SetFiltroNotaFiscal(nullptr);
    filtroDialogo.Libera();
}
