// The transmission screen DFS61000: its window definition (tool bar, company panel,
// grid columns, displays under the grid, menus), its life from creation to close,
// the company check, the enabling of its commands from the state of the invoice
// list, the loading and refreshing of that list, and the tick column of the grid.
#include "screens/Cli_4113700_01/Cli_4113700_01.h"

#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "contracts/InvoiceList.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/core/db/ADOIBQuery.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"
#include "platform/framework/gui/components/TButtonFlat.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/components/TMessages.h"
#include "platform/framework/gui/data/DBEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/data/DBText.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "screens/Cli_4113700_01/FiltroNotaFiscal.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "screens/Cli_4113700_01/TickPictures.h"
#include "screens/Cli_4113700_03/Cli_4113700_03.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include <QAction>
#include <QBoxLayout>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStyle>
#include <QTabWidget>

#include <optional>

#include "ui_Tfrm4113700_01.h"

namespace {

const QString IdCheck = QStringLiteral("IDCHECK");

} // namespace

Tfrm4113700_01::Tfrm4113700_01(TApplication *AOwner) : TfrmPadraoGrid(AOwner)
{
    setObjectName(QStringLiteral("frm4113700_01"));
    SetFormStyle(TFormStyle::fsMDIChild);
    // The window's definition: Tfrm4113700_01.ui.
    Ui::Tfrm4113700_01 ui;
    ui.setupUi(this);
    PlaceDefinition();
    sbtFiltro = ui.sbtFiltro;
    sbtTransNFSe = ui.sbtTransNFSe;
    sbtCancTransmissao = ui.sbtCancTransmissao;
    sbtEnviaEmail = ui.sbtEnviaEmail;
    panFilial = ui.panFilial;
    Label2 = ui.Label2;
    medCdEmpresa = ui.medCdEmpresa;
    btpEmpresa = ui.btpEmpresa;
    edtNmEmpresa = ui.edtNmEmpresa;
    imgCheck = ui.imgCheck;
    imgUncheck = ui.imgUncheck;
    imgGray = ui.imgGray;
    panChaveAcesso = ui.panChaveAcesso;
    lblAcesso = ui.lblAcesso;
    dbeAcesso = ui.dbeAcesso;
    dbtNome = ui.dbtNome;
    N2 = ui.N2;
    mnuFiltro = ui.mnuFiltro;
    N1 = ui.N1;
    mnuTransNFSe = ui.mnuTransNFSe;
    mnuCancTransmissao = ui.mnuCancTransmissao;
    N3 = ui.N3;
    mnuEnviaEmail = ui.mnuEnviaEmail;
    mnuEmailSelecPrinc = ui.mnuEmailSelecPrinc;
    mnuEmailTodasPrinc = ui.mnuEmailTodasPrinc;
    pmnEmail = ui.pmnEmail;
    mnuEmailSelec = ui.mnuEmailSelec;
    mnuEmailTodas = ui.mnuEmailTodas;
    msgPadrao->LoadFromFile(QStringLiteral(":/Cli_4113700_01/msgPadrao.txt"));

    CriaComponentes();
    CriaColunas();
    // Tab order: from the company straight to the grid, then the verification code.
    setTabOrder(medCdEmpresa, dbgPadrao);
    setTabOrder(dbgPadrao, dbeAcesso);
    medCdEmpresa->setFocus();
}

void Tfrm4113700_01::CriaComponentes()
{
    imgCheck->SetPicture(BuildTickPicture(TTickPicture::Check));
    imgUncheck->SetPicture(BuildTickPicture(TTickPicture::Uncheck));
    imgGray->SetPicture(BuildTickPicture(TTickPicture::Gray));

    // The record sets, their data sources and the company query.
    cdsNotaFiscal = new TClientDataSet(this);
    cdsNotaFiscal->setObjectName(QStringLiteral("cdsNotaFiscal"));
    NotaFiscalRecordSets::DefineNotaFiscal(*cdsNotaFiscal);
    dtsPadrao->SetDataSet(cdsNotaFiscal);
    cdsErrosNF = new TClientDataSet(this);
    cdsErrosNF->setObjectName(QStringLiteral("cdsErrosNF"));
    NotaFiscalRecordSets::DefineErrosNF(*cdsErrosNF);
    dtsErrosNF = new TDataSource(this);
    dtsErrosNF->setObjectName(QStringLiteral("dtsErrosNF"));
    dtsErrosNF->SetDataSet(cdsErrosNF);

    qryEmpresa = new TADOIBQuery(this);
    qryEmpresa->setObjectName(QStringLiteral("qryEmpresa"));
    qryEmpresa->LoadSQL(QStringLiteral(":/Cli_4113700_01/qryEmpresa"));
    qryEmpresa->AddIBStringField(QStringLiteral("CDEMPRESA"), 2, QStringLiteral("Código"), true, true);
    qryEmpresa->AddIBStringField(QStringLiteral("NMRAZSOCEMPR"), 80, QStringLiteral("Razão Social"));
    qryEmpresa->AddIBStringField(QStringLiteral("CDCENTCUST"), 4, QString(), false);
    dtsEmpresa__ = new TDataSource(this);
    dtsEmpresa__->setObjectName(QStringLiteral("dtsEmpresa__"));
    dtsEmpresa__->SetDataSet(qryEmpresa);
    btpEmpresa->SetDataSource(dtsEmpresa__);
    btpEmpresa->SetTitle(QStringLiteral("Empresa"));
    btpEmpresa->SetEmptyError(QStringLiteral("Não há empresa cadastrada."));

    net4113700 = new TNetConnection(this);
    net4113700->setObjectName(QStringLiteral("net4113700"));
    net4113700->ServerName = QString::fromLatin1(AppServer::ServerName);
    net4113700->ThrowException = false;

    dbeAcesso->SetDataSource(dtsPadrao);
    dbeAcesso->SetDataField(QStringLiteral("CDVERIFNFSE"));
    dbtNome->SetDataSource(dtsPadrao);
    dbtNome->SetDataField(QStringLiteral("DTNOTARPS"));
}

void Tfrm4113700_01::CriaColunas()
{
    struct ColumnDef {
        const char *field;
        int width;
    };
    const ColumnDef columns[] = {
        {"IDCHECK", 22},       {"CDFILIEMIT", 46},      {"NRINSJURNF", 117}, {"NMRAZSOCCLIE", 186},
        {"NRNOTAFISCSE", 100}, {"DTENTRSAID", 71},      {"DTEMISSAO", 71},   {"CDSERIE", 47},
        {"VRNOTAFISC", 78},    {"IDTRANSMISRPS", 66},   {"CDSERIERPSSERIE", 55}, {"NRRPS", 97},
        {"IDEMAILNFE", 58},
    };
    dbgPadrao->ClearColumns();
    for (const ColumnDef &def : columns) {
        TColumn *column = dbgPadrao->AddColumn(QLatin1String(def.field));
        column->SetWidth(def.width);
    }
    // The tick column's title is the symbol font's check mark.
    TColumn *tick = dbgPadrao->ColumnAt(0);
    tick->SetTitleCaption(QStringLiteral("4"));
    tick->SetTitleAlignment(Qt::AlignCenter);
    QFont symbol(QStringLiteral("MS Sans Serif"));
    symbol.setPixelSize(11);
    symbol.setStyleHint(QFont::System);
    tick->SetTitleFont(symbol);
    // The widths are the definition's, also under the header's usual minimum.
    dbgPadrao->horizontalHeader()->setMinimumSectionSize(1);
    dbgPadrao->ColumnsChanged();
}

// ---- Lifecycle -------------------------------------------------------------------

void Tfrm4113700_01::FormCreate(QObject *Sender)
{
    TfrmPadraoGrid::FormCreate(Sender);

    QWidget *mainWindow = Application()->MdiArea() ? Application()->MdiArea()->window() : nullptr;
    {
        TShowAvi busy(mainWindow, 0);
        net4113700->Open();
    }

    if (!vParametro.isUnassigned())
        medCdEmpresa->SetText(vParametro[0].toString());
    if (EmptyString(medCdEmpresa->Text()))
        medCdEmpresa->SetText(EmprProc());
    cdsNotaFiscal->FieldByName(QStringLiteral("DTEMISSAO"))->SetEditMask(DateMask());
    dtsPadraoStateChange(dtsPadrao);
    boMarcaTodas = false;
}

void Tfrm4113700_01::FormShow(QObject *)
{
    medCdEmpresa->setFocus();
    Vd_Empresa(false);
}

void Tfrm4113700_01::FormClose(QObject *Sender, TCloseAction &Action)
{
    // Tolerant: closing never fails for want of a dialog.
    if (IFiltroNotaFiscal *filtro = FiltroNotaFiscal(); filtro && filtro->Existe())
        filtro->Libera();
    net4113700->Close();
    boTelaCriada = false;
    TfrmPadraoGrid::FormClose(Sender, Action);
    // Hiding moves the focus to the next control of the screen, which would run the
    // company panel's Exit (and its messages) on a screen that is going away.
    if (Action != caNone)
        if (QWidget *focused = focusWidget())
            focused->clearFocus();
}

void Tfrm4113700_01::net4113700BeforeConnect(QObject *)
{
    net4113700->Host = WebURL();
    net4113700->Port = quint16(WebPort());
}

// ---- Company ---------------------------------------------------------------------

void Tfrm4113700_01::Vd_Empresa(bool boObrigatorio)
{
    try {
        edtNmEmpresa->clear();
        if (EmptyString(medCdEmpresa->Text())) {
            if (boObrigatorio)
                MensErro(msgPadrao->Msg(QStringLiteral("Empr_Inf")), true);
            return;
        }
        medCdEmpresa->SetText(Ajusta(medCdEmpresa->Text(), 2));
        qryEmpresa->Close();
        qryEmpresa->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(medCdEmpresa->Text());
        qryEmpresa->ParamByName(QStringLiteral("P_TCDEMPRESA")).SetAsString(QStringLiteral(""));
        qryEmpresa->Open();
        if (qryEmpresa->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Empr_Cad")), true);
        edtNmEmpresa->setText(qryEmpresa->FieldByName(QStringLiteral("NMRAZSOCEMPR"))->AsString());
    } catch (...) {
        medCdEmpresa->setFocus();
        throw;
    }
}

void Tfrm4113700_01::medCdEmpresaChange(QObject *) { edtNmEmpresa->clear(); }

void Tfrm4113700_01::medCdEmpresaExit(QObject *) { Vd_Empresa(false); }

void Tfrm4113700_01::btpEmpresaBeforePesq(QObject *, bool &)
{
    qryEmpresa->Close();
    qryEmpresa->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral(""));
    qryEmpresa->ParamByName(QStringLiteral("P_TCDEMPRESA")).SetAsString(QStringLiteral("T"));
    qryEmpresa->Open();
}

void Tfrm4113700_01::btpEmpresaAfterPesq(QObject *)
{
    medCdEmpresa->SetText(qryEmpresa->FieldByName(QStringLiteral("CDEMPRESA"))->AsString());
    edtNmEmpresa->setText(qryEmpresa->FieldByName(QStringLiteral("NMRAZSOCEMPR"))->AsString());
}

void Tfrm4113700_01::FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    if (Key == Qt::Key_F2 && Shift == Qt::NoModifier && focusWidget() == medCdEmpresa) {
        Key = 0;
        if (btpEmpresa->isEnabled())
            btpEmpresa->click();
    }
}

void Tfrm4113700_01::panFilialEnter(QObject *) { cdsNotaFiscal->Close(); }

void Tfrm4113700_01::panFilialExit(QObject *)
{
    Vd_Empresa(true);
    if (!FiltroInstalado().Cria4113700_02()) {
        medCdEmpresa->setFocus();
        Abort();
    }
}

void Tfrm4113700_01::sbtFiltroClick(QObject *)
{
    Vd_Empresa(true);
    FiltroInstalado().Cria4113700_02();
}


// ---- Command enabling ------------------------------------------------------------

bool Tfrm4113700_01::ListaVazia() const { return !cdsNotaFiscal->Active() || cdsNotaFiscal->IsEmpty(); }

QString Tfrm4113700_01::CampoAtual(const char *fieldName) const
{
    if (ListaVazia())
        return {};
    return cdsNotaFiscal->FieldByName(QLatin1String(fieldName))->AsString();
}

void Tfrm4113700_01::dtsPadraoStateChange(QObject *Sender)
{
    TfrmPadraoGrid::dtsPadraoStateChange(Sender);

    const TDataSetState state = dtsPadrao->State();
    const bool browsed = state == TDataSetState::dsBrowse;
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
    const bool empty = ListaVazia();
    const QString transmissao = CampoAtual("IDTRANSMISRPS");
    const QString status = CampoAtual("IDSTATUS");

    sbtPadrao1->setEnabled(false);
    sbtPadrao3->setEnabled(false);
    mnuPadrao1->setEnabled(sbtPadrao1->isEnabled());
    mnuPadrao3->setEnabled(sbtPadrao3->isEnabled());
    sbtPadrao2->setEnabled(false);
    mnuPadrao2->setEnabled(sbtPadrao2->isEnabled());

    sbtCancTransmissao->setEnabled(browsed && !empty && transmissao == QLatin1String("4")
                                   && status != QLatin1String("A") && status != QLatin1String("E"));
    sbtTransNFSe->setEnabled(browsed && !empty);
    sbtPadrao4->setEnabled(browsed && !empty);
    sbtVerificar->setEnabled(browsed && !empty);
    mnuPadrao4->setEnabled(sbtPadrao4->isEnabled());
    mnuVerificar->setEnabled(sbtVerificar->isEnabled());
    mnuCancTransmissao->setEnabled(sbtCancTransmissao->isEnabled());
    mnuTransNFSe->setEnabled(sbtTransNFSe->isEnabled());

    const bool enviaEmail = !editing && !empty && cdsNotaFiscal->Active();
    mnuEnviaEmail->setEnabled(enviaEmail);
    mnuEnviaEmail->menuAction()->setEnabled(enviaEmail);
    sbtEnviaEmail->setEnabled(enviaEmail);
    mnuEmailSelecPrinc->setEnabled(!editing && transmissao == QLatin1String("4"));
    mnuEmailSelec->setEnabled(mnuEmailSelecPrinc->isEnabled());
}

void Tfrm4113700_01::cdsNotaFiscalAfterScroll(TDataSet *)
{
    const QString transmissao = CampoAtual("IDTRANSMISRPS");
    const QString status = CampoAtual("IDSTATUS");
    const TDataSetState state = cdsNotaFiscal->State();
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;

    sbtCancTransmissao->setEnabled(transmissao == QLatin1String("4") && status != QLatin1String("A")
                                   && status != QLatin1String("E"));
    mnuCancTransmissao->setEnabled(sbtCancTransmissao->isEnabled());
    mnuEmailSelec->setEnabled(!editing && transmissao == QLatin1String("4"));
    mnuEmailSelecPrinc->setEnabled(mnuEmailSelec->isEnabled());
}

// ---- Loading and refreshing the list ---------------------------------------------

void Tfrm4113700_01::GetNotaFiscal(const QString &sCdFilial, const QString &sTipoOper, const QString &sCdEmpresa,
                                   const QString &sCdInscEsta, const QString &sCdInscMuni, const QString &sCdSerie,
                                   const QString &sReservado, const QString &sCliente, const QDate &dtSaidIni,
                                   const QDate &dtSaidFim, const QString &sIdOperacao,
                                   const QString &sSituacaoNF)
{
    TShowAvi busy(this, 6);
    const Variant result = net4113700->AppServer().Call(
            QString::fromLatin1(AppServer::Method::GetNotaFiscal),
        {Variant(sCdFilial), Variant(sTipoOper), Variant(sCdEmpresa), Variant(sCdInscEsta),
         Variant(sCdInscMuni), Variant(sCdSerie), Variant(sReservado), Variant(sCliente),
         Variant(QDateTime(dtSaidIni, QTime(0, 0))), Variant(QDateTime(dtSaidFim, QTime(0, 0))),
         Variant(sIdOperacao), Variant(sSituacaoNF)});
    cdsNotaFiscal->SetData(CheckResultServ(result, true, 0));
    dtsPadraoStateChange(dtsPadrao);
}

void Tfrm4113700_01::sbtVerificarClick(QObject *)
{
    // The refresh is enabled only on a loaded list, which a confirmed filter loaded:
    // without a dialog there is no filter to repeat.
    IFiltroNotaFiscal &filtro = FiltroInstalado();
    if (!filtro.Existe())
        return;
    filtro.Restaura();
    filtro.Confirma();
}

// ---- Display texts of the list ---------------------------------------------------

void Tfrm4113700_01::cdsNotaFiscalIDTRANSMISRPSGetText(TField *Sender, QString &Text, bool)
{
    Text = NotaFiscalRecordSets::IdTransmisRpsText(*Sender, [this](const QString &key) { return msgPadrao->Msg(key); });
}

void Tfrm4113700_01::cdsNotaFiscalIDEMAILNFEGetText(TField *Sender, QString &Text, bool)
{
    Text = NotaFiscalRecordSets::IdEmailNfeText(*Sender, [this](const QString &key) { return msgPadrao->Msg(key); });
}

void Tfrm4113700_01::cdsNotaFiscalNRINSJURNFGetText(TField *Sender, QString &Text, bool)
{
    Text = NotaFiscalRecordSets::NrInsJurNfText(*Sender);
}

// ---- The grid --------------------------------------------------------------------

void Tfrm4113700_01::dbgPadraoDrawColumnCell(QObject *, const QRect &Rect, int, TColumn *Column, int)
{
    if (ListaVazia() || !Column || Column->FieldName().compare(IdCheck, Qt::CaseInsensitive) != 0)
        return;
    QImage bitmap;
    const QString tick = cdsNotaFiscal->FieldByName(IdCheck)->AsString();
    if (tick == QLatin1String("S"))
        bitmap = imgCheck->Picture();
    else if (tick == QLatin1String("N"))
        bitmap = imgUncheck->Picture();
    if (cdsNotaFiscal->FieldByName(QStringLiteral("IDTRANSMISRPS"))->AsString().left(1) == QLatin1String("4"))
        bitmap = imgGray->Picture();

    TCanvas *canvas = dbgPadrao->Canvas();
    canvas->FillRect(Rect);
    if (!bitmap.isNull())
        canvas->BrushCopy(QRect(Rect.left() + 4, Rect.top(), bitmap.width(), Rect.height()), bitmap,
                          QRect(0, 0, bitmap.width(), Rect.height()), TickTransparentColor());
}

void Tfrm4113700_01::dbgPadraoDblClick(QObject *)
{
    if (ListaVazia() || cdsNotaFiscal->State() != TDataSetState::dsBrowse)
        return;
    const QString transmissao = cdsNotaFiscal->FieldByName(QStringLiteral("IDTRANSMISRPS"))->AsString();
    if (transmissao != QLatin1String("1") && transmissao != QLatin1String("3"))
        return;
    TField *selected = dbgPadrao->SelectedField();
    if (!selected || selected->FieldName().compare(IdCheck, Qt::CaseInsensitive) != 0)
        return;
    TField *tick = cdsNotaFiscal->FieldByName(IdCheck);
    cdsNotaFiscal->Edit();
    tick->SetAsString(tick->AsString() == QLatin1String("N") ? QStringLiteral("S") : QStringLiteral("N"));
    cdsNotaFiscal->Post();
}

void Tfrm4113700_01::dbgPadraoKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
{
    TfrmPadraoGrid::dbgPadraoKeyDown(Sender, Key, Shift);
    if (Key == Qt::Key_Space)
        dbgPadraoDblClick(Sender);
}

void Tfrm4113700_01::dbgPadraoTitleClick(TColumn *Column)
{
    if (!Column || Column->FieldName().compare(IdCheck, Qt::CaseInsensitive) != 0 || ListaVazia())
        return;
    TField *tick = cdsNotaFiscal->FieldByName(IdCheck);
    TField *transmissao = cdsNotaFiscal->FieldByName(QStringLiteral("IDTRANSMISRPS"));
    cdsNotaFiscal->DisableControls();
    try {
        cdsNotaFiscal->First();
        if (boMarcaTodas) {
            while (!cdsNotaFiscal->Eof()) {
                cdsNotaFiscal->Edit();
                tick->SetAsString(QStringLiteral("N"));
                cdsNotaFiscal->Post();
                cdsNotaFiscal->Next();
            }
            boMarcaTodas = false;
        } else {
            while (!cdsNotaFiscal->Eof()) {
                if (transmissao->AsString().left(1) == QLatin1String("1")) {
                    cdsNotaFiscal->Edit();
                    tick->SetAsString(QStringLiteral("S"));
                    cdsNotaFiscal->Post();
                }
                cdsNotaFiscal->Next();
            }
            boMarcaTodas = true;
        }
    } catch (...) {
        cdsNotaFiscal->EnableControls();
        cdsNotaFiscal->First();
        throw;
    }
    cdsNotaFiscal->EnableControls();
    cdsNotaFiscal->First();
}

// ---- E-mail --------------------------------------------------------------------------

void Tfrm4113700_01::sbtEnviaEmailClick(QObject *)
{
    if (!sbtEnviaEmail->isEnabled())
        return;
    // Just under the button.
    pmnEmail->popup(panMenu->mapToGlobal(QPoint(sbtEnviaEmail->x(), sbtEnviaEmail->y() + 21)));
}

void Tfrm4113700_01::mnuEmailSelecClick(QObject *) { EnviaEmailNFSe(false); }

void Tfrm4113700_01::mnuEmailTodasClick(QObject *) { EnviaEmailNFSe(true); }

namespace {

// The report with every line ended by CR LF, as the key positions count it.
QString UniformLines(const QString &report)
{
    QString text = report;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}

} // namespace

void Tfrm4113700_01::EnviaEmailNFSe(bool All)
{
    const QString method = QString::fromLatin1(AppServer::Method::SendEmailNFSe);
    const QString keyFields = QStringLiteral("CDFILIAL;NRLANCTONF");
    if (!All) {
        if (CampoAtual("IDTRANSMISRPS") != QLatin1String("4"))
            return;
        const QString filial = CampoAtual("CDFILIAL");
        const QString lancamento = CampoAtual("NRLANCTONF");
        Variant resultado;
        {
            // Closed before the server's failure, if any, is shown.
            TShowAvi busy(this, 6);
            resultado = net4113700->AppServer().Call(method, {Variant(QStringLiteral("N")), Variant(filial),
                                                              Variant(lancamento), Variant(QStringLiteral(""))});
        }
        const QString relatorio = CheckResultServ(resultado, true, 0).toString();
        sbtVerificarClick(sbtVerificar);
        if (cdsNotaFiscal->Active())
            cdsNotaFiscal->Locate(keyFields, Variant::array({Variant(filial), Variant(lancamento)}),
                                  loCaseInsensitive);
        if (!relatorio.isEmpty()) {
            ShowInformation(relatorio);
        } else {
            msgPadrao->ShowMsg(QStringLiteral("Email_Sucesso"));
            sbtVerificarClick(sbtVerificar);
        }
        return;
    }

    // A private copy, so that the pending filter never touches the list on the grid.
    TClientDataSet copia;
    if (!ListaVazia()) {
        copia.SetData(cdsNotaFiscal->Data());
        copia.SetFiltered(false);
        copia.SetFilter(QString::fromLatin1(InvoiceList::PendingEmailFilter));
        copia.SetFiltered(true);
    }
    if (!copia.Active() || copia.IsEmpty()) {
        dbgPadrao->setFocus();
        MensErro(msgPadrao->Msg(QStringLiteral("Nf_Sem_Email")), true);
        return;
    }
    Variant resultado;
    {
        TShowAvi busy(this, 6);
        resultado = net4113700->AppServer().Call(method, {Variant(QStringLiteral("S")), Variant(QStringLiteral("")),
                                                          Variant(QStringLiteral("")), copia.Data()});
    }
    const QString relatorio = CheckResultServ(resultado, true, 0).toString();
    sbtVerificarClick(sbtVerificar);
    if (!relatorio.isEmpty()) {
        const QString text = UniformLines(relatorio);
        if (cdsNotaFiscal->Active())
            cdsNotaFiscal->Locate(keyFields, Variant::array({Variant(text.mid(44, 4)), Variant(text.mid(51, 10))}),
                                  loCaseInsensitive);
        ShowInformation(relatorio);
    }
}

// ---- Transmission and cancellation ---------------------------------------------------

namespace {

constexpr int MunicipioLondrina = 4113700;

} // namespace

void Tfrm4113700_01::sbtTransNFSeClick(QObject *)
{
    Vd_Empresa(true);
    const QString municipio = FiltroInstalado().MunicipioInscrEstad().trimmed();
    bool numero = false;
    const int codigo = municipio.toInt(&numero);
    if (!numero) {
        // Without a readable code the batch cannot be routed: refuse rather than guess.
        MensErro(QStringLiteral("Município da inscrição estadual do filtro não identificado (código IBGE \"%1\"). "
                                "Filtre os lançamentos novamente.")
                     .arg(municipio.left(20)),
                 true);
        return;
    }
    if (codigo != MunicipioLondrina) {
        MensErro(msgPadrao->Msg(QStringLiteral("RECURSO_N_DISPONIVEL")), true);
        return;
    }
    Transmite_4113700();
}

void Tfrm4113700_01::Transmite_4113700()
{
    if (cdsNotaFiscal->State() == TDataSetState::dsEdit || cdsNotaFiscal->State() == TDataSetState::dsInsert)
        cdsNotaFiscal->Post();
    bool suspended = false;
    std::optional<TShowAvi> waiting;
    // Undone on every path, so the list never stays filtered nor its controls frozen.
    auto restore = [&] {
        waiting.reset();
        cdsNotaFiscal->SetFiltered(false);
        if (suspended)
            cdsNotaFiscal->EnableControls();
        suspended = false;
    };
    try {
        cdsNotaFiscal->DisableControls();
        suspended = true;
        cdsNotaFiscal->SetFiltered(false);
        cdsNotaFiscal->SetFilter(QString::fromLatin1(InvoiceList::BatchFilter));
        cdsNotaFiscal->SetFiltered(true);
        if (cdsNotaFiscal->RecordCount() == 0) {
            restore();
            dbgPadrao->setFocus();
            MensErro(msgPadrao->Msg(QStringLiteral("NFE_Deve")), true);
            return;
        }
        waiting.emplace(this, 1);
        const Variant pacote = cdsNotaFiscal->Data();
        const Variant resultado = net4113700->AppServer().Call(QString::fromLatin1(AppServer::Method::Transmissao),
                                                               {pacote, Variant(Operador())});
        // The animation goes before any failure the result check shows.
        restore();
        const TOperationReply resposta = CheckOperationReply(resultado, QStringLiteral("à transmissão"));
        ShowInformation(resposta.message);
        if (cdsErrosNF->Active())
            cdsErrosNF->EmptyDataSet();
        else
            cdsErrosNF->CreateDataSet();
        cdsErrosNF->SetData(resposta.errors);
        if (!cdsErrosNF->IsEmpty())
            Mostra4113700_04(dtsErrosNF);
        sbtVerificarClick(sbtVerificar);
    } catch (...) {
        restore();
        dbgPadrao->setFocus();
        throw;
    }
    restore();
    dbgPadrao->setFocus();
}

void Tfrm4113700_01::sbtCancTransmissaoClick(QObject *)
{
    if (ListaVazia() || CampoAtual("IDTRANSMISRPS") != QLatin1String("4"))
        return;
    const QString status = CampoAtual("IDSTATUS");
    if (status == QLatin1String("A") || status == QLatin1String("E"))
        return;
    Cria4113700_03();
    sbtVerificarClick(sbtVerificar);
}
