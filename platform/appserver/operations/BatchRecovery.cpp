// The periodic settling of interrupted batches on a thread of the server's own.
#include "platform/appserver/operations/BatchRecovery.h"

#include "platform/appserver/common/ServerDatabase.h"
#include "platform/appserver/ServerLog.h"
#include "platform/appserver/ServerSettings.h"
#include "platform/appserver/gateway/GatewayFactory.h"
#include "platform/appserver/common/ThreadConnection.h"

#include <QFileInfo>

#include <QThread>

#include <chrono>

namespace {

const QString kConnection = QStringLiteral("nfse-appserver-recovery");
const QString kPrefix = QStringLiteral("conciliação de lotes interrompidos");

} // namespace

int BatchRecovery::DefaultPeriodSeconds(int leaseSeconds)
{
    // Often enough that an interrupted RPS waits little past its lease, rarely enough
    // to cost nothing.
    return qMax(1, leaseSeconds / 10);
}

BatchRecovery::BatchRecovery(const ServerSettings &settings, ServerLog &log) : m_settings(settings), m_log(log)
{
    const SettingValue value = [&settings](const QString &key, const QVariant &fallback) {
        return settings.Value(key, fallback);
    };
    m_transmission = TransmissionSettings::FromSettings(value);
    const int fallback = DefaultPeriodSeconds(m_transmission.leaseSeconds);
    const QString text = value(QStringLiteral("gateway/recoveryseconds"), QString()).toString().trimmed();
    m_periodSeconds = fallback;
    if (!text.isEmpty()) {
        bool ok = false;
        const int seconds = text.toInt(&ok);
        if (ok && seconds >= 0)
            m_periodSeconds = seconds;
        else
            m_log.Write(QStringLiteral("aviso: gateway/recoveryseconds inválido (\"%1\"); usado %2 s")
                            .arg(ServerLog::Clean(text, 20))
                            .arg(fallback));
    }
    if (m_periodSeconds == 0) {
        m_log.Write(QStringLiteral("%1 desligada (gateway/recoveryseconds = 0)").arg(kPrefix));
    }
}

BatchRecovery::~BatchRecovery()
{
    Stop();
}

void BatchRecovery::Start()
{
    if (!Enabled() || m_thread)
        return;
    m_thread.reset(QThread::create([this] { Loop(); }));
    m_thread->setObjectName(QStringLiteral("recovery"));
    m_thread->start();
}

void BatchRecovery::RequestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

void BatchRecovery::Stop()
{
    RequestStop();
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
}

void BatchRecovery::Loop()
{
    for (;;) {
        RunOnce();
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(m_periodSeconds), [this] { return m_stop.load(); }))
            break;
    }
    // The gateway's clone first, then the connection it was cloned from, both before
    // Stop() returns.
    ReleaseThreadConnections();
    nfse::db::CloseDatabase(kConnection);
}

void BatchRecovery::RunOnce()
{
    if (m_stop)
        return;
    try {
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        if (!db.isValid() || !db.isOpen())
            db = OpenServerDatabase(m_settings, kConnection);
        // The gateway each registration is served by: settling an RPS of the
        // municipality's service by asking the simulator would give it back as never sent.
        const SettingValue value = [this](const QString &key, const QVariant &fallback) {
            return m_settings.Value(key, fallback);
        };
        const std::unique_ptr<MunicipalGateway> gateway =
            MakeMunicipalGateway(value, kConnection, QFileInfo(m_settings.path).absolutePath(),
                                 QStringLiteral("recovery"));
        RecoveryOptions options;
        options.stop = &m_stop;
        const RecoveryOutcome outcome = Transmission(db, *gateway, m_transmission).RecoverInterrupted(options);
        if (outcome.abandoned)
            m_log.Write(QStringLiteral("%1 abandonada na parada do servidor; nada foi gravado").arg(kPrefix));
        else if (outcome.unreachable)
            m_log.Write(QStringLiteral("%1: serviço do município indisponível; nova tentativa em %2 s")
                            .arg(kPrefix)
                            .arg(m_periodSeconds));
        else
            m_log.Write(QStringLiteral("%1: %2 RPS conciliada(s), %3 aceita(s), %4 pendente(s) de novo")
                            .arg(kPrefix)
                            .arg(outcome.settled)
                            .arg(outcome.accepted)
                            .arg(outcome.settled - outcome.accepted));
    } catch (const std::exception &failure) {
        // The database may come back: the next run opens the connection anew.
        nfse::db::CloseDatabase(kConnection);
        m_log.Write(QStringLiteral("%1 falhou (%2); nova tentativa em %3 s")
                        .arg(kPrefix, ServerLog::Clean(QString::fromUtf8(failure.what()), 200))
                        .arg(m_periodSeconds));
    }
}
