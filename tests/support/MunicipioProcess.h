#pragma once
// Runs the real nfse-municipio (the stand-in of Londrina's NFS-e web service) for a
// test: writes its settings and its logins file into a temporary folder, starts the
// program on a free loopback port and waits for its ready line, which gives the URL
// to point the app server's [gateway] productionurl/homologationurl at.
#include "tests/support/ServerChild.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace nfse_test {

struct MunicipioLogin {
    QString ccm;
    QString cnpj;
    QString cpf;
    QString password;
};

struct MunicipioOptions {
    QString database;             // the Firebird file with the GW* tables
    QList<MunicipioLogin> logins; // what it accepts
    QString certificate;          // PEM; HTTPS when set
    QString privateKey;
    int delayMs = 0;              // before each answer
    QMap<QString, QString> extra; // more keys ("municipio/latedays" -> "10")
};

class MunicipioProcess {
public:
    explicit MunicipioProcess(MunicipioOptions options);
    ~MunicipioProcess();
    MunicipioProcess(const MunicipioProcess &) = delete;
    MunicipioProcess &operator=(const MunicipioProcess &) = delete;

    // Starts and waits for the ready line; false (Output() tells why) otherwise. Output()
    // starts anew with each start.
    bool Start(int timeoutMs = 30000);
    // SIGTERM, then waits; the exit code (-1 when it had to be killed).
    int Stop(int timeoutMs = 15000);
    // SIGKILL, as a crash of the municipality's server; true when it ended so. Start()
    // runs it again with the same settings.
    bool Kill();

    QString Url() const { return m_url; }
    QString Output() { return m_notStarted + m_child.Output(); } // what it printed so far
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // Writes a logins file (mode 600) in the form the app server's secrets file has.
    static bool WriteLogins(const QString &path, const QList<MunicipioLogin> &logins);

private:
    MunicipioOptions m_options;
    QTemporaryDir m_dir;
    ServerChild m_child;
    QString m_notStarted; // why its files could not be written
    QString m_url;
};

// The built program.
QString MunicipioProgram();

} // namespace nfse_test
