// nfse-loadtest: runs the load test of the application server on loopback and
// prints its report; exit status 0 when every check held, 1 when one failed, 2 when
// the run could not be prepared or the command line is wrong.
#include "bench/load/LoadRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <cstdio>

namespace {

bool Number(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 low, qint64 high,
            qint64 &value)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const qint64 v = parser.value(option).toLongLong(&ok);
    if (!ok || v < low || v > high) {
        std::fprintf(stderr, "nfse-loadtest: --%s deve ser um número de %lld a %lld.\n",
                     qPrintable(option.names().constFirst()), (long long)low, (long long)high);
        return false;
    }
    value = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nfse-loadtest"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Teste de carga do servidor de aplicação em 127.0.0.1: clientes simultâneos com listas, transmissões e "
        "e-mails, e as verificações do banco ao fim."));
    parser.addHelpOption();
    const QCommandLineOption clients(QStringLiteral("clients"), QStringLiteral("Clientes simultâneos (50)."), QStringLiteral("n"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Duração da carga em segundos (60)."), QStringLiteral("s"));
    const QCommandLineOption maxCalls(QStringLiteral("max-calls"), QStringLiteral("Limite de chamadas (200000)."), QStringLiteral("n"));
    const QCommandLineOption invoices(QStringLiteral("invoices"), QStringLiteral("Notas da massa gerada (40000)."), QStringLiteral("n"));
    const QCommandLineOption fixtureClients(QStringLiteral("fixture-clients"), QStringLiteral("Clientes da massa gerada (1000)."), QStringLiteral("n"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Semente da massa e dos clientes (4113700)."), QStringLiteral("n"));
    const QCommandLineOption workers(QStringLiteral("workers"), QStringLiteral("Workers do servidor (16)."), QStringLiteral("n"));
    const QCommandLineOption batch(QStringLiteral("batch"), QStringLiteral("Máximo de RPS por transmissão (10)."), QStringLiteral("n"));
    const QCommandLineOption think(QStringLiteral("think-ms"), QStringLiteral("Pausa de cada cliente entre chamadas (0)."), QStringLiteral("ms"));
    const QCommandLineOption timeout(QStringLiteral("call-timeout-ms"), QStringLiteral("Tempo máximo de uma chamada (60000)."), QStringLiteral("ms"));
    const QCommandLineOption noPeer(QStringLiteral("no-peer"), QStringLiteral("Sem o par (a consulta direta ao banco)."));
    const QCommandLineOption sharedPeer(QStringLiteral("shared-peer"),
                                        QStringLiteral("O par lê o próprio arquivo do servidor, não uma cópia."));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Mantém os bancos da execução mesmo quando todas as verificações passam."));
    const QCommandLineOption work(QStringLiteral("work"), QStringLiteral("Pasta da massa e das execuções (build/<preset>/load-data)."), QStringLiteral("pasta"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Conexões que não enviam nada (0)."), QStringLiteral("n"));
    const QCommandLineOption oversized(QStringLiteral("oversized"), QStringLiteral("Conexões que declaram um texto de 4 GiB (0)."), QStringLiteral("n"));
    const QCommandLineOption flood(QStringLiteral("flood"), QStringLiteral("Conexões que despejam bytes zero (0)."), QStringLiteral("n"));
    const QCommandLineOption tls(QStringLiteral("tls"), QStringLiteral("Servidores com um certificado (TLS) feito para a execução."));
    const QCommandLineOption tlsStalled(QStringLiteral("tls-stalled"),
                                        QStringLiteral("Conexões que começam a negociação TLS e não a concluem (0; implica --tls)."),
                                        QStringLiteral("n"));
    const QCommandLineOption tlsIdle(QStringLiteral("tls-idle"),
                                     QStringLiteral("Conexões que concluem a negociação TLS e não enviam nada (0; implica --tls)."),
                                     QStringLiteral("n"));
    const QCommandLineOption abuseFrom(QStringLiteral("abuse-from"),
                                       QStringLiteral("Endereço de origem das conexões abusivas, de 127.0.0.0/8 (127.0.0.2)."),
                                       QStringLiteral("ip"));
    const QCommandLineOption servers(QStringLiteral("servers"),
                                     QStringLiteral("Servidores de aplicação no mesmo banco, clientes repartidos (1)."),
                                     QStringLiteral("n"));
    const QCommandLineOption fbServer(QStringLiteral("fbserver"),
                                      QStringLiteral("Pasta do servidor Firebird do projeto (scripts/lib/fbserver.sh): o "
                                                     "banco é aberto por ele, não pelo motor embarcado."),
                                      QStringLiteral("pasta"));
    parser.addOptions({servers, fbServer});
    parser.addOptions({abuseFrom, clients, seconds, maxCalls, invoices, fixtureClients, seed, workers, batch, think, timeout, noPeer,
                       sharedPeer, keep, work, silent, oversized, flood, tls, tlsStalled, tlsIdle});
    parser.process(app);

    LoadOptions o;
    o.binDir = DefaultBinDir();
    o.sourceDir = QStringLiteral(NFSE_LOAD_SOURCE_DIR);
    o.workDir = parser.isSet(work) ? QDir(parser.value(work)).absolutePath()
                                   : QDir(o.binDir + QStringLiteral("/../load-data")).absolutePath();
    qint64 v = 0;
    const auto take = [&](const QCommandLineOption &option, qint64 low, qint64 high, auto &field) {
        v = qint64(field);
        if (!Number(parser, option, low, high, v))
            return false;
        field = decltype(+field)(v);
        return true;
    };
    if (!take(clients, 1, 500, o.clients) || !take(seconds, 1, 3600, o.seconds) ||
        !take(maxCalls, 1, 100000000, o.maxCalls) || !take(invoices, 100, 1000000, o.invoices) ||
        !take(fixtureClients, 0, 100000, o.extraClients) || !take(seed, 0, 4294967295LL, o.seed) ||
        !take(workers, 1, 64, o.workers) || !take(batch, 1, 500, o.batchMax) || !take(think, 0, 60000, o.thinkMs) ||
        !take(timeout, 1000, 3600000, o.callTimeoutMs) || !take(silent, 0, 20000, o.abuseSilent) ||
        !take(oversized, 0, 2000, o.abuseOversized) || !take(flood, 0, 2000, o.abuseFlood) ||
        !take(tlsStalled, 0, 20000, o.abuseTlsStalled) || !take(tlsIdle, 0, 20000, o.abuseTlsIdle) ||
        !take(servers, 1, 8, o.servers))
        return 2;
    o.peer = !parser.isSet(noPeer);
    o.sharedPeer = parser.isSet(sharedPeer);
    o.tls = parser.isSet(tls);
    if (parser.isSet(abuseFrom)) {
        o.abuseFrom = parser.value(abuseFrom);
        if (!o.abuseFrom.startsWith(QStringLiteral("127.")) || QHostAddress(o.abuseFrom).isNull()) {
            std::fprintf(stderr, "nfse-loadtest: --abuse-from deve ser um endereço de 127.0.0.0/8.\n");
            return 2;
        }
    }
    if (parser.isSet(fbServer))
        o.fbServerDir = QDir(parser.value(fbServer)).absolutePath();

    LoadRun run(o);
    QString error;
    if (!run.Prepare(error)) {
        std::fprintf(stderr, "nfse-loadtest: %s\n", qPrintable(error));
        return 2;
    }
    std::fprintf(stderr, "Servidor pronto; carga de %d cliente(s) por %d s. Pasta da execução: %s\n", o.clients,
                 o.seconds, qPrintable(run.RunDir()));
    const LoadReport report = run.Run();
    std::fputs(report.ToText().toUtf8().constData(), stdout);
    // A run that held keeps its log and outbox; its databases (two copies of the
    // fixture) go unless asked for. A failed run keeps everything for inspection.
    if (report.Ok() && !parser.isSet(keep)) {
        QFile::remove(run.DatabasePath());
        if (run.PeerDatabasePath() != run.DatabasePath())
            QFile::remove(run.PeerDatabasePath());
    } else {
        std::fprintf(stdout, "Banco da execução mantido em %s\n", qPrintable(run.DatabasePath()));
    }
    return report.Ok() ? 0 : 1;
}
