#pragma once
// Runs the real stand-ins of the municipal services for a test. StandInProcess is
// what they share: the program started with "-c settings.ini" from a temporary
// folder of its own, its ready line ("... pronto em URL") awaited, its output kept,
// SIGTERM or SIGKILL to end it (through ServerChild, as the app server's helper). MunicipioProcess runs nfse-municipio (Londrina's
// NFS-e web service): it writes its settings and its logins file and gives the URL to
// point the app server's [gateway] productionurl/homologationurl at; NacionalProcess
// (NacionalProcess.h) runs nfse-nacional.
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

class StandInProcess {
public:
    explicit StandInProcess(QString program);
    virtual ~StandInProcess();
    StandInProcess(const StandInProcess &) = delete;
    StandInProcess &operator=(const StandInProcess &) = delete;

    // Writes the settings and starts; waits for the ready line; false (Output() tells
    // why) otherwise. Output() starts anew with each start.
    bool Start(int timeoutMs = 30000);
    // SIGTERM, then waits; the exit code (-1 when it had to be killed).
    int Stop(int timeoutMs = 15000);
    // SIGKILL, as a crash of the municipality's server; true when it ended so. Start()
    // runs it again with the same settings.
    bool Kill();

    QString Url() const { return m_url; }
    QString Output() { return m_notStarted + m_child.Output(); } // what it printed so far
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString Folder() const { return m_dir.path(); }

protected:
    // Writes the program's settings file into Folder(); its path, or empty with `problem`.
    virtual QString WriteSettings(QString &problem) = 0;
    // The environment of the run, from `environment`.
    virtual QProcessEnvironment RunEnvironment() const { return environment; }

private:
    QString m_program;
    QTemporaryDir m_dir;
    ServerChild m_child;
    QString m_notStarted; // why its settings could not be written
    QString m_url;
};

class MunicipioProcess : public StandInProcess {
public:
    explicit MunicipioProcess(MunicipioOptions options);

    // Writes a logins file (mode 600) in the form the app server's secrets file has.
    static bool WriteLogins(const QString &path, const QList<MunicipioLogin> &logins);

protected:
    QString WriteSettings(QString &problem) override;
    QProcessEnvironment RunEnvironment() const override;

private:
    MunicipioOptions m_options;
};

// The built programs.
QString MunicipioProgram();
QString BuiltProgram(const QString &name);

} // namespace nfse_test
