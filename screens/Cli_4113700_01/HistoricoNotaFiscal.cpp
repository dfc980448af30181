// What the screen shows beyond the list itself: the stored errors and warnings of an
// invoice, its e-mail delivery log, a cancelled NFS-e told apart in the grid with its
// cancellation in the row's hint, and the deadline of pending and rejected RPS (their
// last business day in amber, past it in red; late ones are confirmed before they go).
#include "screens/Cli_4113700_01/Cli_4113700_01.h"

#include "contracts/AppServer.h"
#include "contracts/EmailAddress.h"
#include "contracts/HostRoutines.h"
#include "contracts/InvoiceHistory.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/components/TMessages.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "platform/framework/gui/routines/Documents.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"
#include "screens/Cli_4113700_05/Cli_4113700_05.h"
#include "screens/Cli_4113700_06/Cli_4113700_06.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QPainter>

namespace {

const QString MunicipioDoModulo = QStringLiteral("4113700");

// Colours of the cells the tick column does not tell apart.
const QColor CorCancelada(224, 224, 224);
const QColor TextoCancelada(112, 112, 112);
const QColor CorUltimoDia(255, 191, 0);
const QColor CorVencida(204, 32, 32);

QString Chave(const QString &filial, const QString &lancamento) { return filial + QLatin1Char('|') + lancamento; }

} // namespace

// ---- Commands ------------------------------------------------------------------------

void Tfrm4113700_01::HabilitaHistorico()
{
    const TDataSetState state = cdsNotaFiscal->State();
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
    const bool linha = !editing && !ListaVazia();
    mnuErrosNFSe->setEnabled(linha
                             && (CampoAtual("IDERROS") == QLatin1String("S")
                                 || CampoAtual("IDAVISOS") == QLatin1String("S")));
    const bool aceita = linha && CampoAtual("IDTRANSMISRPS") == QLatin1String("4");
    mnuEmailLogNFSe->setEnabled(aceita);
    mnuPdfNFSe->setEnabled(aceita);
    mnuReenviaEmailNFSe->setEnabled(aceita);
}

void Tfrm4113700_01::mnuErrosNFSeClick(QObject *)
{
    if (!mnuErrosNFSe->isEnabled())
        return;
    const QString filial = CampoAtual("CDFILIAL");
    const QString lancamento = CampoAtual("NRLANCTONF");
    Variant erros;
    {
        TShowAvi busy(this, 6);
        const Variant resultado = net4113700->AppServer().Call(QString::fromLatin1(InvoiceHistory::Method::GetErrosNF),
                                                               {Variant(filial), Variant(lancamento)});
        busy.Close();
        erros = CheckResultServ(resultado, true, 0);
    }
    cdsErrosGuardados->SetData(erros);
    if (cdsErrosGuardados->IsEmpty()) {
        ShowInformation(QStringLiteral("Não há erros nem avisos guardados para esta nota fiscal."));
        return;
    }
    Mostra4113700_04(dtsErrosGuardados);
    dbgPadrao->setFocus();
}

void Tfrm4113700_01::mnuEmailLogNFSeClick(QObject *)
{
    if (!mnuEmailLogNFSe->isEnabled())
        return;
    const QString filial = CampoAtual("CDFILIAL");
    const QString lancamento = CampoAtual("NRLANCTONF");
    const QString nfse = CampoAtual("NRNOTAFISCSE");
    Variant log;
    {
        TShowAvi busy(this, 6);
        const Variant resultado = net4113700->AppServer().Call(
            QString::fromLatin1(InvoiceHistory::Method::GetEmailLogNF), {Variant(filial), Variant(lancamento)});
        busy.Close();
        log = CheckResultServ(resultado, true, 0);
    }
    Mostra4113700_05(log, QStringLiteral("NFS-e %1").arg(nfse));
    dbgPadrao->setFocus();
}

void Tfrm4113700_01::mnuPdfNFSeClick(QObject *)
{
    if (!mnuPdfNFSe->isEnabled())
        return;
    Variant documento;
    {
        TShowAvi busy(this, 6);
        const Variant resultado = net4113700->AppServer().Call(
            QString::fromLatin1(InvoiceHistory::Method::GetPdfNFSe),
            {Variant(CampoAtual("CDFILIAL")), Variant(CampoAtual("NRLANCTONF"))});
        busy.Close();
        documento = CheckResultServ(resultado, true, 0);
    }
    if (!documento.isArray() || documento.count() != 2)
        MensErro(QStringLiteral("Resposta inválida do servidor de aplicação ao pedido do PDF."), true);
    const QString nome = QFileInfo(documento[0].toString()).fileName();
    const QByteArray pdf = QByteArray::fromBase64(documento[1].toString().toLatin1());
    QString arquivo;
    if (Unattended()) {
        arquivo = QDir(QDir::tempPath()).filePath(nome);
        if (!PedeTexto(QStringLiteral("Salvar PDF da NFS-e"), QStringLiteral("Arquivo:"), arquivo))
            return;
    } else {
        const QString pasta = QDir(QDir::tempPath()).filePath(QStringLiteral("nfse-pdf"));
        QDir().mkpath(pasta);
        arquivo = QDir(pasta).filePath(nome);
    }
    QSaveFile file(arquivo);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        MensErro(QStringLiteral("Não foi possível gravar o PDF em %1: %2").arg(arquivo, file.errorString()), true);
    if (Unattended())
        ShowInformation(QStringLiteral("PDF da NFS-e gravado em %1.").arg(QDir::toNativeSeparators(arquivo)));
    else if (!OpenWithDesktop(arquivo))
        MensErro(QStringLiteral("Não há programa para abrir o PDF; ele foi gravado em %1.")
                     .arg(QDir::toNativeSeparators(arquivo)),
                 true);
}

void Tfrm4113700_01::mnuReenviaEmailNFSeClick(QObject *)
{
    if (!mnuReenviaEmailNFSe->isEnabled())
        return;
    const QString filial = CampoAtual("CDFILIAL");
    const QString lancamento = CampoAtual("NRLANCTONF");
    QString enderecos;
    const auto confere = [](const QString &texto) -> QString {
        const QStringList lista = EmailAddress::Split(texto);
        if (lista.isEmpty())
            return QStringLiteral("Endereço de e-mail deve ser informado.");
        for (const QString &endereco : lista)
            if (!EmailAddress::IsValid(endereco))
                return QStringLiteral("Endereço de e-mail inválido: \"%1\".").arg(endereco.left(100));
        if (lista.join(u';').size() > 300)
            return QStringLiteral("Endereços de e-mail demais: no máximo 300 caracteres.");
        return {};
    };
    if (!PedeTexto(QStringLiteral("Reenviar E-mail da NFS-e %1").arg(CampoAtual("NRNOTAFISCSE")),
                   QStringLiteral("Enviar para (separe os endereços com \";\"):"), enderecos, confere))
        return;
    Variant resultado;
    {
        TShowAvi busy(this, 6);
        resultado = net4113700->AppServer().Call(QString::fromLatin1(InvoiceHistory::Method::SendEmailNFSePara),
                                                 {Variant(filial), Variant(lancamento),
                                                  Variant(EmailAddress::Split(enderecos).join(u';'))});
    }
    const QString relatorio = CheckResultServ(resultado, true, 0).toString();
    sbtVerificarClick(sbtVerificar);
    if (cdsNotaFiscal->Active())
        cdsNotaFiscal->Locate(QStringLiteral("CDFILIAL;NRLANCTONF"), Variant::array({Variant(filial), Variant(lancamento)}),
                              loCaseInsensitive);
    ShowInformation(relatorio.isEmpty() ? msgPadrao->Msg(QStringLiteral("Email_Sucesso")) : relatorio);
}

// ---- Deadline --------------------------------------------------------------------------

void Tfrm4113700_01::CarregaCalendario()
{
    // Asked once: a server without the calendar (or one that fails) colours nothing,
    // and the list works as before.
    if (calendarioPedido)
        return;
    calendarioPedido = true;
    try {
        const Variant resultado = net4113700->AppServer().Call(
            QString::fromLatin1(InvoiceHistory::Method::GetCalendario), {Variant(MunicipioDoModulo)});
        bool failed = true;
        Variant payload;
        if (AppServer::Unwrap(resultado, failed, payload) && !failed)
            prazoRps.Carrega(payload);
    } catch (const std::exception &) {
    }
}

TPrazoRps::TSituacao Tfrm4113700_01::PrazoAtual() const
{
    const QString transmissao = CampoAtual("IDTRANSMISRPS");
    if (transmissao != QLatin1String("1") && transmissao != QLatin1String("3"))
        return TPrazoRps::TSituacao::NoPrazo;
    if (CampoAtual("IDSTATUS") == QLatin1String("E"))
        return TPrazoRps::TSituacao::NoPrazo;
    TField *emissaoRps = cdsNotaFiscal->FieldByName(QStringLiteral("DTEMISSAORPS"));
    const QDateTime emissao = emissaoRps->IsNull()
                                  ? cdsNotaFiscal->FieldByName(QStringLiteral("DTEMISSAO"))->AsDateTime()
                                  : emissaoRps->AsDateTime();
    return prazoRps.Situacao(emissao.date(), DataProc(FiliProc()));
}

void Tfrm4113700_01::ConfirmaAtrasadas(const std::function<void()> &restore)
{
    if (!prazoRps.Carregado())
        return;
    int atrasadas = 0;
    for (int row = 0; row < cdsNotaFiscal->RecordCount(); ++row) {
        TDataSet::DisplayRecordScope scope(cdsNotaFiscal, row);
        if (scope.Valid() && PrazoAtual() == TPrazoRps::TSituacao::Vencido)
            ++atrasadas;
    }
    if (atrasadas == 0)
        return;
    const QString texto =
        atrasadas == 1
            ? QStringLiteral("1 RPS do lote está fora do prazo de %1 dias úteis para a emissão da NFS-e. "
                             "Transmitir assim mesmo?")
                  .arg(prazoRps.Dias())
            : QStringLiteral("%1 RPS do lote estão fora do prazo de %2 dias úteis para a emissão da NFS-e. "
                             "Transmitir assim mesmo?")
                  .arg(atrasadas)
                  .arg(prazoRps.Dias());
    if (Presenter().present(MessageKind::Confirmation, texto, QStringLiteral("RPS fora do prazo")))
        return;
    restore();
    dbgPadrao->setFocus();
    Abort();
}

// ---- The grid's other cells -----------------------------------------------------------

void Tfrm4113700_01::PintaCelula(const QRect &Rect, TColumn *Column, int State)
{
    // The selected row keeps the selection's colours.
    if (State & gdSelected)
        return;
    QColor fundo;
    QColor texto;
    bool riscado = false;
    if (CampoAtual("IDSTATUS") == QLatin1String("E")) {
        fundo = CorCancelada;
        texto = TextoCancelada;
        riscado = true;
    } else {
        switch (PrazoAtual()) {
        case TPrazoRps::TSituacao::UltimoDia:
            fundo = CorUltimoDia;
            texto = Qt::black;
            break;
        case TPrazoRps::TSituacao::Vencido:
            fundo = CorVencida;
            texto = Qt::white;
            break;
        case TPrazoRps::TSituacao::NoPrazo:
            return;
        }
    }
    TField *field = Column->Field();
    const QString text = field ? field->DisplayText() : QString();
    TCanvas *canvas = dbgPadrao->Canvas();
    canvas->Brush() = QBrush(fundo);
    canvas->FillRect(Rect);
    QPainter *painter = canvas->Painter();
    QFont font = painter->font();
    font.setStrikeOut(riscado);
    painter->setFont(font);
    painter->setPen(texto);
    const QRect area = Rect.adjusted(3, 0, -3, 0);
    // Cut at the cell's edge, as the grid draws every other cell.
    painter->drawText(area, int(Column->Alignment()) | Qt::TextSingleLine, text);
}

void Tfrm4113700_01::dbgPadraoCellHint(QObject *, int Row, TColumn *, QString &Hint)
{
    QString filial;
    QString lancamento;
    TPrazoRps::TSituacao prazo = TPrazoRps::TSituacao::NoPrazo;
    QDate ultimoDia;
    {
        TDataSet::DisplayRecordScope scope(cdsNotaFiscal, Row);
        if (!scope.Valid())
            return;
        if (CampoAtual("IDSTATUS") != QLatin1String("E")) {
            prazo = PrazoAtual();
            if (prazo != TPrazoRps::TSituacao::NoPrazo) {
                TField *emissaoRps = cdsNotaFiscal->FieldByName(QStringLiteral("DTEMISSAORPS"));
                const QDateTime emissao = emissaoRps->IsNull()
                                              ? cdsNotaFiscal->FieldByName(QStringLiteral("DTEMISSAO"))->AsDateTime()
                                              : emissaoRps->AsDateTime();
                ultimoDia = prazoRps.UltimoDia(emissao.date());
            }
        } else {
            filial = CampoAtual("CDFILIAL");
            lancamento = CampoAtual("NRLANCTONF");
        }
    }
    if (prazo == TPrazoRps::TSituacao::UltimoDia) {
        Hint = QStringLiteral("Último dia útil para a emissão da NFS-e: %1.").arg(ultimoDia.toString(u"dd/MM/yyyy"));
        return;
    }
    if (prazo == TPrazoRps::TSituacao::Vencido) {
        Hint = QStringLiteral("Fora do prazo: o último dia útil para a emissão da NFS-e foi %1.")
                   .arg(ultimoDia.toString(u"dd/MM/yyyy"));
        return;
    }
    if (filial.isEmpty() && lancamento.isEmpty())
        return;
    const QString chave = Chave(filial, lancamento);
    if (const auto it = hintsCancelamento.constFind(chave); it != hintsCancelamento.constEnd()) {
        Hint = it.value();
        return;
    }
    // Asked once per invoice and list; a server that cannot tell gives the plain hint.
    QString texto = QStringLiteral("NFS-e cancelada.");
    try {
        const Variant resultado = net4113700->AppServer().Call(
            QString::fromLatin1(InvoiceHistory::Method::GetCancelamentoNF), {Variant(filial), Variant(lancamento)});
        bool failed = true;
        Variant payload;
        if (AppServer::Unwrap(resultado, failed, payload) && !failed) {
            TClientDataSet cancelamento;
            cancelamento.SetData(payload);
            if (!cancelamento.IsEmpty()) {
                const QDateTime quando = cancelamento.FieldByName(QStringLiteral("DTCANCEL"))->AsDateTime();
                const QString motivo = cancelamento.FieldByName(QStringLiteral("DSMOTIVO"))->AsString();
                texto = QStringLiteral("NFS-e cancelada");
                if (quando.isValid())
                    texto += QStringLiteral(" em %1").arg(quando.toString(u"dd/MM/yyyy hh:mm"));
                texto += motivo.isEmpty() ? QStringLiteral(".") : QStringLiteral(". Motivo: %1.").arg(motivo);
            }
        }
    } catch (const std::exception &) {
    }
    hintsCancelamento.insert(chave, texto);
    Hint = texto;
}
