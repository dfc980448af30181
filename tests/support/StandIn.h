#pragma once
// The stand-in of the municipality as scripts/run starts it, for a test: nfse-municipio
// over HTTPS on a loopback port kept across restarts, with the certificate and the
// logins that scripts/lib/municipio.sh makes for a run (a new authority and new
// passwords each time), and the [gateway] keys that point a real nfse-appserver at it
// through Londrina's web-service client.
#include "tests/support/MunicipioProcess.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace nfse_test {

struct StandInOptions {
    // Its Firebird file, with the GW* tables; empty: a file of its own made at the
    // first start from the DDL and `fixture`, so the municipality's records are apart
    // from the app server's.
    QString database;
    QString fixture;  // the CSV folder; its FILIAL.csv gives the logins
    int delayMs = 0;  // before each answer (the request is carried out at once)
    QMap<QString, QString> extra; // more keys of its settings ("municipio/latedays" -> ...)
};

class StandIn {
public:
    explicit StandIn(StandInOptions options);
    ~StandIn();
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    // The first call makes the certificate, the logins and the database and takes a
    // free port; every call starts the program on that port, over the same database.
    // False with Problem() set otherwise.
    bool Start();
    // The answer time of the next Start() (a restart makes a slow municipality fast).
    void SetDelayMs(int delayMs) { m_options.delayMs = delayMs; }
    int Stop() { return m_process ? m_process->Stop() : 0; }
    bool Kill() { return m_process && m_process->Kill(); }
    QString Problem() const { return m_problem; }
    QString Output() { return m_process ? m_process->Output() : QString(); }

    // What the app server needs to reach it: kind londrina, both endpoints, the CA file
    // and the secrets file with the same logins.
    QMap<QString, QString> GatewaySettings() const;
    // The passwords of this run, which must show in no envelope, log or message.
    QStringList Passwords() const;
    QString Url() const { return m_url; }
    // Its database file; open it with nfse_test::DatabaseSettingsFor().
    QString DatabasePath() const { return m_database; }

private:
    bool Prepare();

    StandInOptions m_options;
    QTemporaryDir m_dir;
    QList<MunicipioLogin> m_logins;
    std::unique_ptr<MunicipioProcess> m_process;
    QString m_database;
    QString m_url;
    QString m_problem;
    quint16 m_port = 0; // 0 until the first start
    bool m_prepared = false;
};

} // namespace nfse_test
