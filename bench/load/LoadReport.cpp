// The figures of a load run: merging what the clients measured, percentiles, and
// the report as text.
#include "bench/load/LoadInternal.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace load {

QString KindOf(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QString kind = text.simplified();
    kind.replace(digits, QStringLiteral("#"));
    return kind.size() > 110 ? kind.left(110) + QStringLiteral("…") : kind;
}

LatencySummary Summarize(std::vector<double> values, qint64 calls, qint64 failures)
{
    LatencySummary s;
    s.calls = calls;
    s.failures = failures;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least p of the calls at or below it.
    const auto rank = [&](double p) {
        const size_t n = values.size();
        const size_t i = size_t(std::ceil(p * double(n)));
        return values[std::clamp<size_t>(i, 1, n) - 1];
    };
    s.p50 = rank(0.50);
    s.p90 = rank(0.90);
    s.p99 = rank(0.99);
    s.max = values.back();
    return s;
}

void Tally::Merge(const Tally &other)
{
    for (auto it = other.latencyMs.begin(); it != other.latencyMs.end(); ++it)
        latencyMs[it.key()].insert(latencyMs[it.key()].end(), it.value().begin(), it.value().end());
    for (auto it = other.callsBy.begin(); it != other.callsBy.end(); ++it)
        callsBy[it.key()] += it.value();
    for (auto it = other.failures.begin(); it != other.failures.end(); ++it)
        failures[it.key()] += it.value();
    for (auto it = other.errors.begin(); it != other.errors.end(); ++it)
        errors[it.key()] += it.value();
    for (auto it = other.refusals.begin(); it != other.refusals.end(); ++it)
        refusals[it.key()] += it.value();
    calls += other.calls;
    listRows += other.listRows;
    rpsSent += other.rpsSent;
    rpsAccepted += other.rpsAccepted;
    rpsRejected += other.rpsRejected;
    reportedAccepted += other.reportedAccepted;
    for (auto it = other.outcome.begin(); it != other.outcome.end(); ++it)
        outcome.insert(it.key(), it.value());
    unknownOutcome << other.unknownOutcome;
    mailed << other.mailed;
    mailsRefused += other.mailsRefused;
}

} // namespace load

bool LoadReport::Ok() const
{
    if (checks.isEmpty())
        return false;
    return std::all_of(checks.begin(), checks.end(), [](const CheckResult &c) { return c.ok; });
}

namespace {

QString Ms(double v) { return QString::number(v, 'f', v < 10 ? 1 : 0); }

QString Line(const QString &name, const LatencySummary &s)
{
    return QStringLiteral("  %1 %2 %3 %4 %5 %6 %7\n")
        .arg(name, -16)
        .arg(s.calls, 9)
        .arg(s.failures, 7)
        .arg(Ms(s.p50), 8)
        .arg(Ms(s.p90), 8)
        .arg(Ms(s.p99), 8)
        .arg(Ms(s.max), 8);
}

} // namespace

QString LoadReport::ToText() const
{
    QString t;
    const LoadOptions &o = options;
    t += QStringLiteral("Carga do servidor de aplicação em 127.0.0.1: %1 cliente(s) por %2 s (limite de %3 chamadas), "
                        "%4 worker(s), massa de %5 notas%6\n")
             .arg(o.clients).arg(o.seconds).arg(o.maxCalls).arg(o.workers).arg(o.invoices)
             .arg(o.tls ? QStringLiteral(", conexões TLS") : QString());
    t += QStringLiteral("Camada: %1 servidor(es) de aplicação, banco %2\n")
             .arg(o.servers)
             .arg(o.fbServerDir.isEmpty() ? QStringLiteral("no motor embarcado (arquivo)")
                                          : QStringLiteral("no servidor Firebird do projeto"));
    t += QStringLiteral("RPS deixadas em transmissão pela massa e conciliadas antes da carga: %1\n").arg(settledBeforeRun);
    t += QStringLiteral("Chamadas: %1 em %2 s = %3 chamadas/s\n")
             .arg(calls)
             .arg(wallSeconds, 0, 'f', 1)
             .arg(wallSeconds > 0 ? double(calls) / wallSeconds : 0.0, 0, 'f', 1);
    t += QStringLiteral("  %1 %2 %3 %4 %5 %6 %7\n")
             .arg(QStringLiteral("método"), -16)
             .arg(QStringLiteral("chamadas"), 9)
             .arg(QStringLiteral("falhas"), 7)
             .arg(QStringLiteral("p50 ms"), 8)
             .arg(QStringLiteral("p90 ms"), 8)
             .arg(QStringLiteral("p99 ms"), 8)
             .arg(QStringLiteral("máx ms"), 8);
    for (auto it = methods.begin(); it != methods.end(); ++it)
        t += Line(it.key(), it.value());
    t += Line(QStringLiteral("todas"), overall);
    if (o.peer) {
        t += Line(QStringLiteral("par: consulta"), peer);
        const LatencySummary list = methods.value(QStringLiteral("GetNotaFiscal"));
        t += QStringLiteral("Par: a mesma consulta da lista lida direto do banco por um cliente, durante a carga, "
                            "%1. GetNotaFiscal pelo servidor / par: p50 %2x, p90 %3x\n")
                 .arg(o.sharedPeer ? QStringLiteral("no mesmo arquivo do servidor")
                                   : QStringLiteral("numa cópia da massa"))
                 .arg(peer.p50 > 0 ? list.p50 / peer.p50 : 0.0, 0, 'f', 2)
                 .arg(peer.p90 > 0 ? list.p90 / peer.p90 : 0.0, 0, 'f', 2);
    }
    t += QStringLiteral("Chamadas de 2 s ou mais (paradas): %1\n").arg(slowCalls);
    t += QStringLiteral("Linhas devolvidas por GetNotaFiscal: %1\n").arg(listRows);
    t += QStringLiteral("RPS enviadas: %1; aceitas: %2; rejeitadas: %3. E-mails enviados: %4; não enviados: %5\n")
             .arg(rpsSent).arg(rpsAccepted).arg(rpsRejected).arg(mailsSent).arg(mailsRefused);
    t += QStringLiteral("Memória do servidor (RSS): início %1 MB, pico %2 MB, fim %3 MB\n")
             .arg(serverRssStartKb / 1024.0, 0, 'f', 1)
             .arg(serverRssPeakKb / 1024.0, 0, 'f', 1)
             .arg(serverRssEndKb / 1024.0, 0, 'f', 1);
    QStringList trend;
    for (qint64 kb : serverRssEveryTenSecondsKb)
        trend << QString::number(kb / 1024.0, 'f', 0);
    t += QStringLiteral("RSS do servidor a cada 10 s (MB): %1\n").arg(trend.join(QStringLiteral(", ")));
    if (serverRssPeakEachKb.size() > 1) {
        QStringList peaks;
        for (qint64 kb : serverRssPeakEachKb)
            peaks << QString::number(kb / 1024.0, 'f', 0);
        t += QStringLiteral("Memória somada dos %1 servidores acima; pico de cada um (MB): %2\n")
                 .arg(serverRssPeakEachKb.size())
                 .arg(peaks.join(QStringLiteral(", ")));
    }
    t += QStringLiteral("CPU do servidor durante a carga: %1 s em %2 s (%3 núcleo(s) em média)\n")
             .arg(serverCpuSeconds, 0, 'f', 1)
             .arg(wallSeconds, 0, 'f', 1)
             .arg(wallSeconds > 0 ? serverCpuSeconds / wallSeconds : 0.0, 0, 'f', 1);
    if (options.Abuse())
        t += QStringLiteral("Conexões abusivas: %1 silenciosa(s), %2 com texto de 4 GiB, %3 despejando bytes, %4 com "
                            "negociação TLS parada, %5 TLS ociosa(s); %6 abertas, %7 fechadas pelo servidor, %8 "
                            "leitura(s) de recusa; vindas de %9\n")
                 .arg(options.abuseSilent).arg(options.abuseOversized).arg(options.abuseFlood)
                 .arg(options.abuseTlsStalled).arg(options.abuseTlsIdle)
                 .arg(abuseOpened).arg(abuseClosed).arg(abuseReplies)
                 .arg(options.abuseFrom + (options.servers > 1 ? QStringLiteral(", repartidas entre os servidores")
                                                               : QString()));
    t += QStringLiteral("Registro do servidor: %1 KB na carga (%2 KB/s)\n")
             .arg(serverLogBytes / 1024.0, 0, 'f', 1)
             .arg(wallSeconds > 0 ? serverLogBytes / 1024.0 / wallSeconds : 0.0, 0, 'f', 1);
    t += QStringLiteral("Servidor: %1\n").arg(serverEnd);
    t += QStringLiteral("Erros por tipo:%1\n").arg(errors.isEmpty() ? QStringLiteral(" nenhum") : QString());
    for (auto it = errors.begin(); it != errors.end(); ++it)
        t += QStringLiteral("  %1  %2\n").arg(it.value(), 7).arg(it.key());
    t += QStringLiteral("Recusas do negócio por tipo:%1\n").arg(refusals.isEmpty() ? QStringLiteral(" nenhuma") : QString());
    for (auto it = refusals.begin(); it != refusals.end(); ++it)
        t += QStringLiteral("  %1  %2\n").arg(it.value(), 7).arg(it.key());
    t += QStringLiteral("Verificações:\n");
    for (const CheckResult &c : checks)
        t += QStringLiteral("  [%1] %2%3\n")
                 .arg(c.ok ? QStringLiteral("ok") : QStringLiteral("FALHA"), c.name,
                      c.detail.isEmpty() ? QString() : QStringLiteral(": ") + c.detail);
    t += Ok() ? QStringLiteral("Resultado: todas as verificações passaram.\n")
              : QStringLiteral("Resultado: FALHOU.\n");
    return t;
}
