// Unit Cli_4113700_03: the cancellation dialog; see Cli_4113700_03.h.
#include "screens/Cli_4113700_03/Cli_4113700_03.h"

#include "contracts/AppServer.h"
#include "contracts/CancelReason.h"
#include "contracts/HostRoutines.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/Field.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TDateEditPlus.h"
#include "platform/framework/gui/components/TNumberEdit.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "screens/Cli_4113700_01/Cli_4113700_01.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include "ui_Cli_4113700_03.h"

bool boIdCriado = false;
QPointer<Tfrm4113700_03> frm4113700_03;

namespace {

// The current row's field of the screen's list as text; "" when there is none.
QString Campo(const char *name)
{
    if (!frm4113700_01 || !frm4113700_01->cdsNotaFiscal->Active() || frm4113700_01->cdsNotaFiscal->IsEmpty())
        return {};
    return frm4113700_01->cdsNotaFiscal->FieldByName(QLatin1String(name))->AsString();
}

TField *CampoAtual(const char *name)
{
    if (!frm4113700_01 || !frm4113700_01->cdsNotaFiscal->Active() || frm4113700_01->cdsNotaFiscal->IsEmpty())
        return nullptr;
    return frm4113700_01->cdsNotaFiscal->FieldByName(QLatin1String(name));
}

} // namespace

Tfrm4113700_03::Tfrm4113700_03(TApplication *AOwner) : TfrmRotiGeral(AOwner)
{
    setObjectName(QStringLiteral("frm4113700_03"));
    // The window's definition: Cli_4113700_03.ui.
    Ui::Tfrm4113700_03 ui;
    ui.setupUi(this);
    PlaceDefinition();
    panGeral = ui.panGeral;
    lblCliente = ui.lblCliente;
    edtCliente = ui.edtCliente;
    edtNmCliente = ui.edtNmCliente;
    lblDocumento = ui.lblDocumento;
    depDtEmissao = ui.depDtEmissao;
    lblNrRPS = ui.lblNrRPS;
    edtNumRps = ui.edtNumRps;
    lblNrNotaFiscSE = ui.lblNrNotaFiscSE;
    edtNrNfse = ui.edtNrNfse;
    lblVrNota = ui.lblVrNota;
    nedValor = ui.nedValor;
    lblSerieRPS = ui.lblSerieRPS;
    edtSerie = ui.edtSerie;
    lblCodCancela = ui.lblCodCancela;
    cbbCodCancela = ui.cbbCodCancela;

    HelpFile = QStringLiteral("RECHELP.HLP");
    HelpContext = 12612004;
    cbbCodCancela->addItems(CancelReason::Texts());
    msgPadrao->LoadFromFile(QStringLiteral(":/Cli_4113700_03/msgPadrao.txt"));
}

void Tfrm4113700_03::FormCreate(QObject *Sender)
{
    TfrmRotiGeral::FormCreate(Sender);
    cbbCodCancela->setCurrentIndex(-1);
}

void Tfrm4113700_03::FormActivate(QObject *)
{
    repaint();
    edtCliente->setText(Campo("NRINSJURNF"));
    edtNmCliente->setText(Campo("NMRAZSOCCLIE"));
    TField *emissao = CampoAtual("DTEMISSAO");
    depDtEmissao->SetDate(emissao && !emissao->IsNull() ? emissao->AsDateTime().date() : QDate());
    edtNumRps->setText(Campo("NRRPS"));
    edtNrNfse->setText(Campo("NRNOTAFISCSE"));
    TField *valor = CampoAtual("VRNOTAFISC");
    if (valor && !valor->IsNull())
        nedValor->SetNumber(valor->AsFloat());
    else
        nedValor->clear();
    edtSerie->setText(Campo("CDSERIERPSNOTA"));
}

void Tfrm4113700_03::FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    if ((Key == Qt::Key_Return || Key == Qt::Key_Enter) && Shift.testFlag(Qt::ControlModifier)) {
        Key = 0;
        sbtConfirma->click();
    }
}

void Tfrm4113700_03::sbtConfirmaClick(QObject *)
{
    if (cbbCodCancela->currentIndex() < 0)
        MensErro(msgPadrao->Msg(QStringLiteral("COD_CANCELA_DEVE")), true);
    if (!frm4113700_01)
        MensErro(QStringLiteral("A tela de transmissão não está aberta."), true);
    Tfrm4113700_01 *tela = frm4113700_01.data();

    Variant resultado;
    {
        // Closed before the server's failure, if any, is shown.
        TShowAvi busy(this, 6);
        resultado = tela->net4113700->AppServer().Call(
            QString::fromLatin1(AppServer::Method::Cancelamento),
            {Variant(Campo("CDFILIAL")), Variant(Campo("NRLANCTONF")), Variant(Campo("NRNOTAFISCSE")),
             Variant(cbbCodCancela->currentText())});
    }
    const TOperationReply resposta = CheckOperationReply(resultado, QStringLiteral("ao cancelamento"));
    ShowInformation(resposta.message);
    TClientDataSet *erros = tela->cdsErrosNF;
    if (erros->Active())
        erros->EmptyDataSet();
    else
        erros->CreateDataSet();
    erros->SetData(resposta.errors);
    if (!erros->IsEmpty()) {
        Mostra4113700_04(tela->dtsErrosNF);
        return;
    }
    if (IsModal())
        SetModalResult(mrOk);
    else
        Close();
}

void Tfrm4113700_03::FormClose(QObject *Sender, TCloseAction &Action)
{
    TfrmRotiGeral::FormClose(Sender, Action);
    boIdCriado = false;
}

void Cria4113700_03()
{
    THourGlass cursor;
    // A dialog released otherwise (the module's windows released at unload) leaves the
    // flag set: the reference tells that it is gone.
    if (!boIdCriado || !frm4113700_03) {
        frm4113700_03 = TForm::Create<Tfrm4113700_03>(Application());
        boIdCriado = true;
    }
    // The dialog itself shows the default cursor, as a modal showing does.
    cursor.Restore();
    frm4113700_03->ShowModal();
}

void Cli_4113700_03_Initialization() { boIdCriado = false; }
