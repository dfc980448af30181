// Transmissao, Cancelamento and SendEmailNFSe on the method table of
// "DFS61000.rdm4113700": unpack the arguments, pick the gateway and the mail
// transport from the settings, run the operation and pack its answer.
//
// Settings (docs/gateway.md): gateway/kind ("simulador", "londrina" or "nacional", per registration
// in [gatewaykind]), the web service's keys (GatewayFactory.h), gateway/delayms,
// gateway/unavailable, gateway/latedays, gateway/leaseseconds (gateway/recoveryseconds
// is BatchRecovery's); email/from, email/fromname, email/outbox, email/leaseseconds;
// smtp/host, smtp/port, smtp/user, smtp/password (or NFSE_SMTP_PASSWORD),
// smtp/starttls, smtp/cafile, smtp/timeoutseconds.
#include "platform/appserver/operations/Cancellation.h"
#include "platform/appserver/operations/EmailDispatch.h"
#include "platform/appserver/operations/Transmission.h"

#include "contracts/AppServer.h"
#include "contracts/EmailAddress.h"
#include "contracts/ErrorsList.h"
#include "contracts/InvoiceHistory.h"
#include "contracts/InvoiceList.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/appserver/RemoteDataModule.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/email/NfsePdf.h"
#include "platform/appserver/gateway/GatewayFactory.h"

#include <QFileInfo>

#include <memory>

namespace {

constexpr qint64 kMaxPacketBytes = 64LL * 1024 * 1024;

QVariant Setting(const CallContext &ctx, const QString &key, const QVariant &fallback)
{
    return ctx.settings ? ctx.settings->Value(key, fallback) : fallback;
}

std::unique_ptr<MunicipalGateway> MakeGateway(CallContext &ctx, QSqlDatabase &db)
{
    const QString base = ctx.settings ? QFileInfo(ctx.settings->path).absolutePath() : QString();
    // One clone of the worker's connection per thread and kind, shared by every call.
    return MakeMunicipalGateway([&ctx](const QString &key, const QVariant &fallback) { return Setting(ctx, key, fallback); },
                                db.connectionName(), base, QStringLiteral("gateway"));
}

// The rows of the invoice packet that `filter` (contracts/InvoiceList.h) selects, as
// keys: the same filter, on the same evaluator, as the screen applies to its list.
// Columns are found by name, ignoring case; a packet without them is refused.
QList<InvoiceKey> Keys(const Variant &packet, const QStringList &needed, const char *filter)
{
    TClientDataSet rows;
    try {
        rows.SetData(packet);
    } catch (const std::exception &failure) {
        throw ERemoteError(QStringLiteral("Pacote de notas fiscais inválido: %1").arg(QString::fromUtf8(failure.what())));
    }
    for (const QString &name : needed)
        if (!rows.FindField(name))
            throw ERemoteError(QStringLiteral("O pacote de notas fiscais não tem o campo %1.").arg(name));
    try {
        rows.SetFilter(QString::fromLatin1(filter));
        rows.SetFiltered(true);
    } catch (const std::exception &failure) {
        throw ERemoteError(QStringLiteral("Pacote de notas fiscais inválido: %1").arg(QString::fromUtf8(failure.what())));
    }
    QList<InvoiceKey> keys;
    TField *branch = rows.FieldByName(QStringLiteral("CDFILIAL"));
    TField *entry = rows.FieldByName(QStringLiteral("NRLANCTONF"));
    for (rows.First(); !rows.Eof(); rows.Next())
        keys << InvoiceKey{branch->AsString(), entry->AsString()};
    return keys;
}

Variant Reply(const OperationResult &result)
{
    using namespace ErrorsList;
    DataPacketWriter errors(FieldDefs());
    for (const ErrorRow &e : result.errors)
        errors.AddRow({Variant(Fit(Branch, e.branch)), Variant(Fit(Entry, e.entry)), Variant(Fit(Code, e.code)),
                       Variant(Fit(Text, e.text))});
    return Variant::array({Variant(result.ok ? QStringLiteral("S") : QStringLiteral("N")), Variant(result.message),
                           errors.ToVariant()});
}

Variant Transmissao(const VariantArray &args, CallContext &ctx)
{
    const QList<InvoiceKey> keys = Keys(args[0], {QStringLiteral("CDFILIAL"), QStringLiteral("NRLANCTONF"),
                                                  QStringLiteral("IDCHECK"), QStringLiteral("IDTRANSMISRPS")},
                                        InvoiceList::BatchFilter);
    if (keys.isEmpty()) {
        OperationResult none;
        none.message = QStringLiteral("Nota Fiscal deve ser informada para transmissão.");
        return Reply(none);
    }
    QSqlDatabase db = ctx.Database();
    std::unique_ptr<MunicipalGateway> gateway = MakeGateway(ctx, db);
    const TransmissionSettings settings = TransmissionSettings::FromSettings(
        [&ctx](const QString &key, const QVariant &fallback) { return Setting(ctx, key, fallback); });
    return Reply(Transmission(db, *gateway, settings).Run(keys, args[1].toString()));
}

Variant Cancelamento(const VariantArray &args, CallContext &ctx)
{
    QSqlDatabase db = ctx.Database();
    std::unique_ptr<MunicipalGateway> gateway = MakeGateway(ctx, db);
    return Reply(Cancellation(db, *gateway).Run(args[0].toString(), args[1].toString(), args[2].toString(),
                                                args[3].toString(), ctx.caller));
}

DocumentSource Documents(CallContext &ctx, QSqlDatabase &db)
{
    const QString base = ctx.settings ? QFileInfo(ctx.settings->path).absolutePath() : QString();
    return MakeDocumentSource([&ctx](const QString &key, const QVariant &fallback) { return Setting(ctx, key, fallback); },
                              db.connectionName(), base, QStringLiteral("gateway"));
}

MailSettings Mail(CallContext &ctx)
{
    const QString base = ctx.settings ? QFileInfo(ctx.settings->path).absolutePath() : QString();
    return MailSettings::FromSettings(
        [&ctx](const QString &key, const QVariant &fallback) { return Setting(ctx, key, fallback); }, base,
        ctx.settings ? ctx.settings->Secret(QStringLiteral("smtp/password"), "NFSE_SMTP_PASSWORD") : QString());
}

Variant SendEmailNFSe(const VariantArray &args, CallContext &ctx)
{
    const QString mode = args[0].toString();
    if (mode != u"S" && mode != u"N")
        throw ERemoteError(QStringLiteral("Modo de envio de e-mail inválido: \"%1\" (use \"S\" ou \"N\").").arg(mode));
    const MailSettings mail = Mail(ctx);
    std::unique_ptr<MailTransport> transport = MakeMailTransport(mail);
    QSqlDatabase db = ctx.Database();
    EmailDispatch dispatch(db, *transport, mail, Documents(ctx, db));
    if (mode == u"N") {
        if (args[3].isPacket())
            throw ERemoteError(QStringLiteral("No envio da nota selecionada o quarto argumento deve ser vazio."));
        return Variant(dispatch.SendOne({args[1].toString(), args[2].toString()}, ctx.caller));
    }
    if (!args[3].isPacket())
        throw ERemoteError(QStringLiteral("No envio das pendentes o quarto argumento deve ser o pacote de notas fiscais."));
    const QList<InvoiceKey> keys = Keys(args[3], {QStringLiteral("CDFILIAL"), QStringLiteral("NRLANCTONF"),
                                                  QStringLiteral("IDTRANSMISRPS"), QStringLiteral("IDEMAILNFE")},
                                        InvoiceList::PendingEmailFilter);
    return Variant(dispatch.SendPending(keys, ctx.caller));
}

// The current NFS-e again, to the addresses the clerk typed: the same report as
// SendEmailNFSe's selected mode.
Variant SendEmailNFSePara(const VariantArray &args, CallContext &ctx)
{
    const QStringList to = EmailAddress::Split(args[2].toString());
    if (to.isEmpty())
        throw ERemoteError(QStringLiteral("Endereço de e-mail não informado."));
    for (const QString &address : to)
        if (!EmailAddress::IsValid(address))
            throw ERemoteError(QStringLiteral("Endereço de e-mail inválido: \"%1\".").arg(address.left(100)));
    const MailSettings mail = Mail(ctx);
    std::unique_ptr<MailTransport> transport = MakeMailTransport(mail);
    QSqlDatabase db = ctx.Database();
    EmailDispatch dispatch(db, *transport, mail, Documents(ctx, db));
    return Variant(dispatch.SendOne({args[0].toString(), args[1].toString()}, ctx.caller, to.join(u';')));
}

// [file name, the PDF in base64]: the document the e-mail attaches.
Variant GetPdfNFSe(const VariantArray &args, CallContext &ctx)
{
    const MailSettings mail = Mail(ctx);
    std::unique_ptr<MailTransport> transport = MakeMailTransport(mail);
    QSqlDatabase db = ctx.Database();
    EmailDispatch dispatch(db, *transport, mail, Documents(ctx, db));
    QString fileName;
    try {
        const QByteArray pdf = dispatch.Pdf({args[0].toString(), args[1].toString()}, fileName);
        return Variant::array({Variant(fileName), Variant(QString::fromLatin1(pdf.toBase64()))});
    } catch (const EMailError &failure) {
        throw ERemoteError(QString::fromUtf8(failure.what()));
    } catch (const EPdfFailure &failure) {
        throw ERemoteError(QString::fromUtf8(failure.what()));
    }
}

const MethodRegistration transmissao(QString::fromLatin1(AppServer::Method::Transmissao),
                                     {ArgRule::Packet(kMaxPacketBytes, QStringLiteral("pacote de notas fiscais")),
                                      ArgRule::Text(30, QStringLiteral("operador"))},
                                     &Transmissao);
const MethodRegistration cancelamento(QString::fromLatin1(AppServer::Method::Cancelamento),
                                      {ArgRule::Text(4, QStringLiteral("filial")),
                                       ArgRule::Text(10, QStringLiteral("lançamento")),
                                       ArgRule::Text(15, QStringLiteral("número da NFS-e")),
                                       ArgRule::Text(100, QStringLiteral("motivo do cancelamento"))},
                                      &Cancelamento);
const MethodRegistration sendEmail(QString::fromLatin1(AppServer::Method::SendEmailNFSe),
                                   {ArgRule::Text(1, QStringLiteral("modo")), ArgRule::Text(4, QStringLiteral("filial")),
                                    ArgRule::Text(10, QStringLiteral("lançamento")),
                                    ArgRule::EmptyOrPacket(kMaxPacketBytes, QStringLiteral("pacote de notas fiscais"))},
                                   &SendEmailNFSe);

const MethodRegistration sendEmailTo(QString::fromLatin1(InvoiceHistory::Method::SendEmailNFSePara),
                                     {ArgRule::Text(4, QStringLiteral("filial")),
                                      ArgRule::Text(10, QStringLiteral("lançamento")),
                                      ArgRule::Text(300, QStringLiteral("endereços de e-mail"))},
                                     &SendEmailNFSePara);
const MethodRegistration pdf(QString::fromLatin1(InvoiceHistory::Method::GetPdfNFSe),
                             {ArgRule::Text(4, QStringLiteral("filial")), ArgRule::Text(10, QStringLiteral("lançamento"))},
                             &GetPdfNFSe);

} // namespace
