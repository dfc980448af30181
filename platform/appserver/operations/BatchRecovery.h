#pragma once
// The server's own settling of interrupted batches: RPS left "2" by a crash between
// the two writes of a transmission would otherwise wait for a later transmission of
// other RPS, which a clerk with nothing else to send never makes. One thread of its
// own, with its own database connection and gateway, runs Transmission's
// RecoverInterrupted at start and then every gateway/recoveryseconds (0: never), one
// run at a time, apart from the workers. It takes every invoice "2" outside a live
// batch: what a crash left behind, what a lost answer left in doubt, and a "2" with
// no batch record (written elsewhere), so that nothing waits for ever. A run that cannot reach the municipality or
// the database writes nothing and is tried again next period. Each run logs one line.
#include "platform/appserver/operations/Transmission.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;
class ServerLog;
class ServerSettings;

class BatchRecovery {
public:
    // Reads the settings; logs (and stays off) when they switch it off or name a
    // gateway this server does not have.
    BatchRecovery(const ServerSettings &settings, ServerLog &log);
    ~BatchRecovery(); // Stop()

    // Starts the thread, whose first run is at once. Nothing when off or started.
    void Start();
    // Asks a run in progress to give up between look-ups and the next one not to come;
    // returns at once.
    void RequestStop();
    // RequestStop(), then waits for the thread, which closes its connections. A run
    // either finishes its write or abandons before it: the data is sound either way.
    void Stop();

    bool Enabled() const { return m_periodSeconds > 0; }
    int PeriodSeconds() const { return m_periodSeconds; }

    // gateway/recoveryseconds when set, else a tenth of the lease.
    static int DefaultPeriodSeconds(int leaseSeconds);

private:
    void Loop();
    void RunOnce();

    const ServerSettings &m_settings;
    ServerLog &m_log;
    TransmissionSettings m_transmission;
    int m_periodSeconds = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<QThread> m_thread;
};
