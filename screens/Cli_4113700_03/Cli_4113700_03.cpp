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

bool boIdCriado = false;
QPointer<Tfrm4113700_03> frm4113700_03;

namespace {

const QColor InfoBk(0xFF, 0xFF, 0xE1);

// Row geometry of the dialog's definition: bold label at the left, control at the right.
constexpr int LabelLeft = 8;
constexpr int LabelWidth = 121;
constexpr int ControlLeft = LabelLeft + LabelWidth + 4;
constexpr int RowTop = 10;
constexpr int RowStep = 26;
constexpr int RowHeight = 21;

int Top(int row) { return RowTop + row * RowStep; }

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
    CriaComponentes();
    msgPadrao->LoadFromFile(QStringLiteral(":/Cli_4113700_03/msgPadrao.txt"));
}

void Tfrm4113700_03::CriaComponentes()
{
    SetCaption(QStringLiteral("Cancelamento Nota Fiscal de Serviço Eletrônica (Londrina - PR)"));
    lblCodTela->setText(QStringLiteral("REC14002"));
    HelpFile = QStringLiteral("RECHELP.HLP");
    HelpContext = 12612004;
    sbtConfirma->setToolTip(QStringLiteral("Confirmar Recebimento"));
    setFixedSize(579, 205);

    panGeral = new QFrame(grbDadosRel);
    panGeral->setObjectName(QStringLiteral("panGeral"));
    panGeral->setGeometry(2, 8, 520, 195);

    QFont bold = font();
    bold.setBold(true);
    auto label = [&](const char *name, const QString &text, int row, bool enabled) {
        auto *l = new QLabel(text, panGeral);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(LabelLeft, Top(row) + 3, LabelWidth, 15);
        l->setFont(bold);
        l->setEnabled(enabled);
        return l;
    };
    // Display controls: disabled, so they never take the focus, in the button-face colour.
    auto display = [&](QWidget *w, const char *name, int row, int left, int width) {
        w->setObjectName(QLatin1String(name));
        w->setGeometry(left, Top(row), width, RowHeight);
        w->setEnabled(false);
        w->setFocusPolicy(Qt::NoFocus);
        QPalette palette = w->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, palette.color(QPalette::Button));
        w->setPalette(palette);
    };

    lblCliente = label("lblCliente", QStringLiteral("Cliente"), 0, false);
    edtCliente = new QLineEdit(panGeral);
    display(edtCliente, "edtCliente", 0, ControlLeft, 114);
    edtNmCliente = new QLineEdit(panGeral);
    display(edtNmCliente, "edtNmCliente", 0, ControlLeft + 114 + 4, 218);

    lblDocumento = label("lblDocumento", QStringLiteral("Emissão"), 1, false);
    depDtEmissao = new TDateEditPlus(panGeral);
    display(depDtEmissao, "depDtEmissao", 1, ControlLeft, 114);

    lblNrRPS = label("lblNrRPS", QStringLiteral("Número RPS"), 2, false);
    edtNumRps = new QLineEdit(panGeral);
    display(edtNumRps, "edtNumRps", 2, ControlLeft, 114);

    lblNrNotaFiscSE = label("lblNrNotaFiscSE", QStringLiteral("Número NFS-e"), 3, false);
    edtNrNfse = new QLineEdit(panGeral);
    display(edtNrNfse, "edtNrNfse", 3, ControlLeft, 114);

    lblVrNota = label("lblVrNota", QStringLiteral("Vr. Nota"), 4, false);
    nedValor = new TNumberEdit(panGeral);
    nedValor->SetThousandSeparator(true);
    nedValor->SetDecimals(2);
    display(nedValor, "nedValor", 4, ControlLeft, 114);

    lblSerieRPS = label("lblSerieRPS", QStringLiteral("Série RPS"), 5, false);
    edtSerie = new QLineEdit(panGeral);
    display(edtSerie, "edtSerie", 5, ControlLeft, 50);

    lblCodCancela = label("lblCodCancela", QStringLiteral("Cód. Cancelamento"), 6, true);
    cbbCodCancela = new QComboBox(panGeral);
    cbbCodCancela->setObjectName(QStringLiteral("cbbCodCancela"));
    cbbCodCancela->setGeometry(ControlLeft, Top(6), 215, RowHeight);
    cbbCodCancela->setEditable(false);
    cbbCodCancela->addItems(CancelReason::Texts());
    QPalette palette = cbbCodCancela->palette();
    palette.setColor(QPalette::Base, InfoBk);
    palette.setColor(QPalette::Button, InfoBk);
    cbbCodCancela->setPalette(palette);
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

    ActiveShowAvi(this, 6);
    Variant resultado;
    try {
        resultado = tela->net4113700->AppServer().Call(
            QString::fromLatin1(AppServer::Method::Cancelamento),
            {Variant(Campo("CDFILIAL")), Variant(Campo("NRLANCTONF")), Variant(Campo("NRNOTAFISCSE")),
             Variant(cbbCodCancela->currentText())});
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }
    // Closed before the server's failure, if any, is shown.
    DeactiveShowAvi();
    const Variant resposta = CheckResultServ(resultado, true, 0);
    if (!resposta.isArray() || resposta.count() != 3)
        MensErro(QStringLiteral("Resposta inválida do servidor de aplicação ao cancelamento."), true);

    if (resposta[AppServer::ReplyFlag].toString() != QLatin1String("S"))
        MensErro(resposta[AppServer::ReplyMessage].toString(), true);

    ShowInformation(resposta[AppServer::ReplyMessage].toString());
    TClientDataSet *erros = tela->cdsErrosNF;
    if (erros->Active())
        erros->EmptyDataSet();
    else
        erros->CreateDataSet();
    erros->SetData(resposta[AppServer::ReplyErrors]);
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

namespace {

// The host's screen cursor: the hourglass while busy, back to the default after.
struct HourGlass {
    HourGlass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~HourGlass() { Restore(); }
    void Restore()
    {
        if (active) {
            active = false;
            QApplication::restoreOverrideCursor();
        }
    }
    bool active = true;
};

} // namespace

void Cria4113700_03()
{
    HourGlass cursor;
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
