// The simulator of the municipality's NFS-e service over its own GW* tables.
#include "platform/appserver/gateway/GatewaySimulator.h"

#include "platform/appserver/common/SqlUtil.h"
#include "platform/framework/core/base/TaxId.h"

#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::atomic<int> g_instances{0};

// The turn of one registration's numbering in this process: every worker that
// numbers an RPS of the registration takes it before its transaction begins and
// holds it until the commit, so the next one's snapshot already sees the number
// taken and its UPDATE of the sequence never collides. Keyed by database, so two
// simulators on one file share the turn.
std::unique_lock<std::mutex> NumberingTurn(const QSqlDatabase &db, const QString &registration)
{
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> turns;
    const QString key = db.hostName() + u'|' + db.databaseName() + u'|' + registration;
    std::mutex *turn;
    {
        const std::lock_guard<std::mutex> lock(guard);
        std::unique_ptr<std::mutex> &slot = turns[key];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        turn = slot.get();
    }
    return std::unique_lock<std::mutex>(*turn);
}

QString Trimmed(const QString &text) { return text.trimmed(); }

bool IsDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

GatewayMessage Error(const char *code, const QString &text) { return {QString::fromLatin1(code), text, false}; }
GatewayMessage Warning(const char *code, const QString &text) { return {QString::fromLatin1(code), text, true}; }

QString VerificationCode()
{
    // No 0/O and 1/I: the code is read and typed by people.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString code;
    for (int i = 0; i < 8; ++i)
        code.append(QChar::fromLatin1(alphabet[QRandomGenerator::system()->bounded(32)]));
    return code;
}

QDateTime WholeSeconds(const QDateTime &moment)
{
    return QDateTime::fromSecsSinceEpoch(moment.toSecsSinceEpoch());
}

QDate FirstOfMonth(const QDate &date) { return QDate(date.year(), date.month(), 1); }

// IDAMBIENTENFSE of what the simulator issues: no fiscal value.
const char kEnvironment[] = "3";

RpsOutcome IssuedOutcome(const QSqlQuery &row)
{
    // Columns: NRNFSE, CDVERIFICACAO, DTEMISSAO, DTCOMPETENCIA, IDSITUACAO, CDMOTIVOCANC
    RpsOutcome outcome;
    outcome.accepted = true;
    outcome.nfseNumber = row.value(0).toString();
    outcome.verificationCode = row.value(1).toString();
    outcome.nfseIssued = row.value(2).toDateTime();
    outcome.competence = row.value(3).toDate();
    outcome.cancelled = row.value(4).toString().trimmed() == u"C";
    outcome.cancelReason = row.value(5).toString().trimmed();
    outcome.environment = QString::fromLatin1(kEnvironment);
    return outcome;
}

const char kSelectIssued[] =
    "SELECT NRNFSE, CDVERIFICACAO, DTEMISSAO, DTCOMPETENCIA, IDSITUACAO, CDMOTIVOCANC FROM GWNFSE "
    "WHERE CDINSCMUNI = ? AND CDSERIERPS = ? AND NRRPS = ?";

} // namespace

GatewaySimulatorSettings GatewaySimulatorSettings::FromSettings(const SettingValue &value)
{
    GatewaySimulatorSettings s;
    s.delayMs = SettingInt(value, QStringLiteral("gateway/delayms"), 0, 0, 600000);
    s.unavailable = SettingBool(value, QStringLiteral("gateway/unavailable"), false);
    s.lateAfterDays = SettingInt(value, QStringLiteral("gateway/latedays"), 30, 1, 1000000);
    s.ownJournal = SettingBool(value, QStringLiteral("gateway/ownjournal"), false);
    return s;
}

GatewaySimulator::GatewaySimulator(const QString &connection, GatewaySimulatorSettings settings,
                                   const QString &tag)
    : m_db(connection, tag.isEmpty() ? QStringLiteral("gwsim%1").arg(++g_instances) : tag),
      m_settings(settings)
{
}

bool GatewaySimulator::IsReasonCode(const QString &code)
{
    return code == u"01" || code == u"02" || code == u"04";
}

void GatewaySimulator::Answer(QSqlDatabase &db, Joined *joined) const
{
    if (m_settings.delayMs > 0)
        QThread::msleep(ulong(m_settings.delayMs));
    // A service that is down refuses the connection: nothing was sent. A maintenance
    // window answers as a web service does then (HTTP 503), which leaves a doubt.
    if (m_settings.unavailable)
        throw EGatewayNotSent("Serviço de NFS-e do município de Londrina indisponível. "
                              "Tente novamente mais tarde.");
    const QDateTime now = QDateTime::currentDateTime();
    std::optional<QString> reason;
    if (joined) {
        // The caller's transaction sees the windows as they were when it began: read
        // once for all its calls.
        if (!joined->windowsRead) {
            QSqlQuery rows = Sql::Exec(db, QStringLiteral("SELECT DTINICIO, DTFIM, DSMOTIVO FROM GWINDISPONIVEL "
                                                          "WHERE DTFIM >= ?"), {now});
            while (Sql::Next(rows))
                joined->windows.append({rows.value(0).toDateTime(), rows.value(1).toDateTime(),
                                        rows.value(2).toString().trimmed()});
            joined->windowsRead = true;
        }
        for (const Joined::Window &w : joined->windows)
            if (now >= w.from && now <= w.to) {
                reason = w.reason;
                break;
            }
    } else {
        QSqlQuery window = Sql::Exec(db,
            QStringLiteral("SELECT DSMOTIVO FROM GWINDISPONIVEL WHERE ? BETWEEN DTINICIO AND DTFIM"), {now});
        if (Sql::Next(window))
            reason = window.value(0).toString().trimmed();
    }
    if (reason)
        throw EGatewayUnavailable(
            QStringLiteral("Serviço de NFS-e do município de Londrina indisponível%1. "
                           "Tente novamente mais tarde.")
                .arg(reason->isEmpty() ? QString() : QStringLiteral(" (%1)").arg(*reason))
                .toStdString());
}

const GatewaySimulator::Provider &GatewaySimulator::Register(QSqlDatabase &db, const QString &reg,
                                                            QHash<QString, Provider> &providers) const
{
    auto it = providers.find(reg);
    if (it == providers.end()) {
        Provider p;
        QSqlQuery row = Sql::Exec(db,
            QStringLiteral("SELECT NRCNPJ, IDSITUACAO, DSAVISO FROM GWPRESTADOR WHERE CDINSCMUNI = ?"), {reg});
        if (Sql::Next(row)) {
            p.found = true;
            p.cnpj = row.value(0).toString().trimmed();
            p.active = row.value(1).toString().trimmed() == u"A";
            p.notice = row.value(2).toString().trimmed();
        }
        it = providers.insert(reg, p);
    }
    return it.value();
}

QList<GatewayMessage> GatewaySimulator::Check(QSqlDatabase &db, const RpsRequest &rps, const QDateTime &now,
                                              QHash<QString, Provider> &providers) const
{
    QList<GatewayMessage> errors;
    const QString reg = Trimmed(rps.municipalReg);
    if (reg.isEmpty()) {
        errors << Error("E001", QStringLiteral("Inscrição municipal do prestador não informada."));
    } else {
        const Provider &provider = Register(db, reg, providers);
        if (!provider.found)
            errors << Error("E002", QStringLiteral("Inscrição municipal %1 não cadastrada no "
                                                   "município de Londrina.").arg(reg));
        else if (!provider.active)
            errors << Error("E003", QStringLiteral("Inscrição municipal %1 não está ativa no "
                                                   "cadastro mobiliário do município.").arg(reg));
        // The register holds the company's CNPJ; its branches share the 8-digit root.
        else if (provider.cnpj.left(8) != Trimmed(rps.providerCnpj).left(8)
                 || Trimmed(rps.providerCnpj).size() != 14)
            errors << Error("E004", QStringLiteral("CNPJ do prestador %1 não corresponde à "
                                                   "inscrição municipal %2.")
                                        .arg(rps.providerCnpj, reg));
    }
    if (Trimmed(rps.rpsSeries).isEmpty())
        errors << Error("E010", QStringLiteral("Série do RPS não informada."));
    if (!IsDigits(Trimmed(rps.rpsNumber)))
        errors << Error("E011", QStringLiteral("Número do RPS não informado ou não numérico."));

    const QString client = Trimmed(rps.clientTaxId);
    if (client.isEmpty())
        errors << Error("E020", QStringLiteral("CNPJ/CPF do tomador não informado."));
    else if (client.size() == 14 && !TaxId::IsValidCnpj(client))
        errors << Error("E021", QStringLiteral("CNPJ do tomador %1 inválido: dígitos verificadores "
                                               "não conferem.").arg(client));
    else if (client.size() == 11 && !TaxId::IsValidCpf(client))
        errors << Error("E022", QStringLiteral("CPF do tomador %1 inválido: dígitos verificadores "
                                               "não conferem.").arg(client));
    else if (client.size() != 11 && client.size() != 14)
        errors << Error("E023", QStringLiteral("CNPJ/CPF do tomador %1 com tamanho inválido.").arg(client));
    if (Trimmed(rps.clientName).isEmpty())
        errors << Error("E024", QStringLiteral("Razão social do tomador não informada."));

    if (rps.amountCents <= 0)
        errors << Error("E030", QStringLiteral("Valor dos serviços deve ser maior que zero."));
    if (Trimmed(rps.serviceCode).isEmpty())
        errors << Error("E031", QStringLiteral("Código do serviço da lista municipal não informado."));
    if (Trimmed(rps.serviceText).isEmpty())
        errors << Error("E032", QStringLiteral("Discriminação do serviço não informada."));

    if (!rps.rpsIssued.isValid())
        errors << Error("E040", QStringLiteral("Data de emissão do RPS não informada."));
    else if (rps.rpsIssued.date() > now.date())
        errors << Error("E041", QStringLiteral("Data de emissão do RPS (%1) posterior à data de "
                                               "envio.").arg(rps.rpsIssued.date().toString(u"dd/MM/yyyy")));
    if (rps.competence.isValid() && FirstOfMonth(rps.competence) > FirstOfMonth(now.date()))
        errors << Error("E042", QStringLiteral("Competência %1 posterior ao mês de envio.")
                                    .arg(rps.competence.toString(u"MM/yyyy")));
    return errors;
}

template <typename Call>
auto GatewaySimulator::Serve(Call &&call)
{
    try {
        QSqlDatabase db = m_db.Get();
        Answer(db);
        return call(db);
    } catch (const EGatewayUnavailable &) {
        throw;
    } catch (const std::exception &failure) {
        // The service's own failure reaches the caller as a service that did not answer.
        throw EGatewayUnavailable(
            QStringLiteral("Serviço de NFS-e do município de Londrina falhou: %1")
                .arg(QString::fromUtf8(failure.what())).toStdString());
    }
}

// Held by a transmission while the issues of one registration are written in its
// transaction: the numbering turn is this process's until that transaction ended.
class GatewaySimulator::Share : public SharedIssues {
public:
    Share(GatewaySimulator &simulator, QSqlDatabase db, QString registration, std::unique_lock<std::mutex> turn)
        : m_simulator(simulator), m_turn(std::move(turn))
    {
        m_joined.db = std::move(db);
        m_joined.registration = std::move(registration);
        m_simulator.m_joined = &m_joined;
    }
    ~Share() override { m_simulator.m_joined = nullptr; }

private:
    GatewaySimulator &m_simulator;
    std::unique_lock<std::mutex> m_turn;
    Joined m_joined;
};

std::unique_ptr<SharedIssues> GatewaySimulator::ShareTransaction(QSqlDatabase &db, const QString &municipalReg)
{
    if (m_settings.ownJournal || m_joined || !db.isOpen())
        return nullptr;
    QSqlDatabase mine;
    try {
        mine = m_db.Get();
    } catch (const std::exception &) {
        return nullptr; // its own calls say why
    }
    // The same database as the same user: the GW* tables the simulator would write.
    if (mine.driverName() != db.driverName() || mine.databaseName() != db.databaseName()
        || mine.hostName() != db.hostName() || mine.port() != db.port() || mine.userName() != db.userName())
        return nullptr;
    const QString reg = Trimmed(municipalReg);
    // Taken before the caller's transaction begins, as the simulator's own are: its
    // snapshot then sees every number another worker took.
    std::unique_lock<std::mutex> turn = NumberingTurn(db, reg);
    return std::make_unique<Share>(*this, db, reg, std::move(turn));
}

RpsOutcome GatewaySimulator::Issue(QSqlDatabase &db, const RpsRequest &rps, Joined *joined)
{
    const QDateTime now = WholeSeconds(QDateTime::currentDateTime());
    // The checks read only the register; they run outside the numbering.
    QHash<QString, Provider> ownProviders;
    QHash<QString, Provider> &providers = joined ? joined->providers : ownProviders;
    RpsOutcome checked;
    checked.environment = QString::fromLatin1(kEnvironment);
    checked.messages = Check(db, rps, now, providers);
    if (!checked.messages.isEmpty())
        return checked; // rejected: consumes no number

    const QString reg = Trimmed(rps.municipalReg);
    const QString series = Trimmed(rps.rpsSeries);
    const QString number = Trimmed(rps.rpsNumber);
    const int year = now.date().year();
    const auto numbered = [&](Sql::StatementCache &cache, bool shared) {
        // The registration's sequence is locked first: an RPS of another process
        // waits here, before doing any work it would have to throw away. (Shared, the
        // turn is held for the caller's whole transaction.)
        if (!shared) {
            QSqlQuery &lock = cache.Exec(QStringLiteral("UPDATE GWSEQUENCIA SET NRULTIMA = NRULTIMA "
                                                        "WHERE CDINSCMUNI = ? AND NRANO = ?"), {reg, year});
            if (lock.numRowsAffected() == 0)
                cache.Exec(QStringLiteral("INSERT INTO GWSEQUENCIA (CDINSCMUNI, NRANO, NRULTIMA) VALUES (?, ?, 0)"),
                           {reg, year});
        }

        QSqlQuery &existing = cache.Exec(QString::fromLatin1(kSelectIssued), {reg, series, number});
        if (Sql::Next(existing)) {
            RpsOutcome outcome = IssuedOutcome(existing);
            outcome.messages << Warning("A003", QStringLiteral("RPS %1 série %2 já convertido na "
                                                               "NFS-e %3; devolvida a NFS-e existente.")
                                                    .arg(number, series, outcome.nfseNumber));
            return outcome;
        }

        QSqlQuery &last = cache.Exec(QStringLiteral("UPDATE GWSEQUENCIA SET NRULTIMA = NRULTIMA + 1 "
                                                    "WHERE CDINSCMUNI = ? AND NRANO = ? RETURNING NRULTIMA"),
                                     {reg, year});
        qint64 sequence = 1;
        // No row updated: the engine answers no row or one of nulls.
        if (Sql::Next(last) && !last.value(0).isNull())
            sequence = last.value(0).toLongLong();
        else if (shared)
            cache.Exec(QStringLiteral("INSERT INTO GWSEQUENCIA (CDINSCMUNI, NRANO, NRULTIMA) VALUES (?, ?, 1)"),
                       {reg, year});
        else
            throw std::runtime_error("sequência de numeração da inscrição não encontrada");

        RpsOutcome outcome;
        outcome.accepted = true;
        outcome.environment = QString::fromLatin1(kEnvironment);
        // Year and an 11-digit sequence: numbers sort as text in issue order.
        outcome.nfseNumber = QStringLiteral("%1%2").arg(year, 4, 10, QChar(u'0')).arg(sequence, 11, 10, QChar(u'0'));
        outcome.verificationCode = VerificationCode();
        outcome.nfseIssued = now;
        outcome.competence = FirstOfMonth(rps.competence.isValid() ? rps.competence : rps.rpsIssued.date());
        cache.Exec(
            QStringLiteral("INSERT INTO GWNFSE (CDINSCMUNI, NRNFSE, CDVERIFICACAO, CDSERIERPS, NRRPS, "
                           "DTEMISSAORPS, DTEMISSAO, DTCOMPETENCIA, NRCNPJPREST, NRDOCTOMADOR, "
                           "NMTOMADOR, VRSERVICOS, CDSERVICO, DSSERVICO, IDSITUACAO) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'N')"),
            {reg, outcome.nfseNumber, outcome.verificationCode, series, number, rps.rpsIssued, now,
             outcome.competence, Trimmed(rps.providerCnpj), Trimmed(rps.clientTaxId), rps.clientName.left(100),
             double(rps.amountCents) / 100.0, Trimmed(rps.serviceCode), rps.serviceText.left(2000)});

        const Provider &provider = Register(db, reg, providers);
        if (!provider.notice.isEmpty())
            outcome.messages << Warning("A001", provider.notice);
        if (rps.rpsIssued.daysTo(now) > m_settings.lateAfterDays)
            outcome.messages << Warning("A002",
                QStringLiteral("RPS %1 emitido há mais de %2 dias: NFS-e sujeita a multa por "
                               "conversão fora do prazo.").arg(number).arg(m_settings.lateAfterDays));
        return outcome;
    };

    if (joined) {
        // Inside the caller's transaction: a failure takes back this RPS's writes only.
        if (!joined->cache)
            joined->cache = std::make_unique<Sql::StatementCache>(db);
        joined->cache->Exec(QStringLiteral("SAVEPOINT GWEMISSAO"));
        joined->broken = false;
        try {
            return numbered(*joined->cache, true);
        } catch (...) {
            try {
                joined->cache->Exec(QStringLiteral("ROLLBACK TO SAVEPOINT GWEMISSAO"));
            } catch (const ESqlFailure &) {
                joined->broken = true; // part of it may be left: the caller's transaction must go
                throw;
            }
            throw;
        }
    }
    // Numbering: one transaction per RPS, one registration's at a time in this
    // process (NumberingTurn). The retry is left for another process on the same
    // database, whose transactions the turn does not order.
    const std::unique_lock<std::mutex> turn = NumberingTurn(db, reg);
    return Sql::InTransaction(db, m_settings.retries, [&] {
        Sql::StatementCache cache(db);
        return numbered(cache, false);
    });
}

RpsOutcome GatewaySimulator::IssueRps(const RpsRequest &rps)
{
    Joined *joined = m_joined && Trimmed(rps.municipalReg) == m_joined->registration ? m_joined : nullptr;
    if (!joined)
        return Serve([&](QSqlDatabase &db) { return Issue(db, rps, nullptr); });
    try {
        Answer(joined->db, joined);
        return Issue(joined->db, rps, joined);
    } catch (const EGatewayUnavailable &) {
        throw;
    } catch (const ESqlFailure &failure) {
        // The caller's transaction is rolled back: run again when another process took
        // the numbering first, failed when this RPS's writes could not be taken back.
        if (failure.IsCollision() || joined->broken)
            throw;
        // Nothing of this RPS is left in the caller's transaction: it did not leave.
        throw EGatewayNotSent(QStringLiteral("Serviço de NFS-e do município de Londrina falhou: %1")
                                  .arg(QString::fromUtf8(failure.what())).toStdString());
    } catch (const std::exception &failure) {
        throw EGatewayUnavailable(QStringLiteral("Serviço de NFS-e do município de Londrina falhou: %1")
                                      .arg(QString::fromUtf8(failure.what())).toStdString());
    }
}

CancelOutcome GatewaySimulator::CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                                           const QString &reasonCode)
{
    return Serve([&](QSqlDatabase &db) {
        const QString reg = Trimmed(municipalReg);
        const QString number = Trimmed(nfseNumber);
        return Sql::InTransaction(db, m_settings.retries, [&] {
            CancelOutcome outcome;
            if (!IsReasonCode(reasonCode)) {
                outcome.messages << Error("E052", QStringLiteral("Código de cancelamento %1 inválido.")
                                                      .arg(reasonCode));
                return outcome;
            }
            QSqlQuery row = Sql::Exec(db,
                QStringLiteral("SELECT IDSITUACAO FROM GWNFSE WHERE CDINSCMUNI = ? AND NRNFSE = ? "
                               "WITH LOCK"), {reg, number});
            if (!Sql::Next(row)) {
                outcome.messages << Error("E050", QStringLiteral("NFS-e %1 não encontrada para a "
                                                                 "inscrição municipal %2.").arg(number, reg));
                return outcome;
            }
            if (row.value(0).toString().trimmed() == u"C") {
                outcome.messages << Error("E051", QStringLiteral("NFS-e %1 já está cancelada.").arg(number));
                return outcome;
            }
            outcome.when = WholeSeconds(QDateTime::currentDateTime());
            Sql::Exec(db, QStringLiteral("UPDATE GWNFSE SET IDSITUACAO = 'C', CDMOTIVOCANC = ?, "
                                         "DTCANCELAMENTO = ? WHERE CDINSCMUNI = ? AND NRNFSE = ?"),
                      {reasonCode, outcome.when, reg, number});
            outcome.cancelled = true;
            return outcome;
        });
    });
}

std::optional<RpsOutcome> GatewaySimulator::LookUpRps(const QString &municipalReg,
                                                      const QString &rpsSeries,
                                                      const QString &rpsNumber)
{
    return Serve([&](QSqlDatabase &db) -> std::optional<RpsOutcome> {
        QSqlQuery row = Sql::Exec(db, QString::fromLatin1(kSelectIssued),
                                  {Trimmed(municipalReg), Trimmed(rpsSeries), Trimmed(rpsNumber)});
        if (!Sql::Next(row))
            return std::nullopt;
        return IssuedOutcome(row);
    });
}

std::optional<GatewaySimulator::IssuedNfse> GatewaySimulator::FindNfse(const QString &municipalReg,
                                                                      const QString &nfseNumber)
{
    return Serve([&](QSqlDatabase &db) -> std::optional<IssuedNfse> {
        QSqlQuery row = Sql::Exec(db,
            QStringLiteral("SELECT NRNFSE, CDVERIFICACAO, DTEMISSAO, DTCOMPETENCIA, IDSITUACAO, CDMOTIVOCANC, "
                           "CDSERIERPS, NRRPS FROM GWNFSE WHERE CDINSCMUNI = ? AND NRNFSE = ?"),
            {Trimmed(municipalReg), Trimmed(nfseNumber)});
        if (!Sql::Next(row))
            return std::nullopt;
        return IssuedNfse{IssuedOutcome(row), row.value(6).toString().trimmed(), row.value(7).toString().trimmed()};
    });
}
