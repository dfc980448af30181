#pragma once
// The embedded default of the municipal gateway: a simulator of Londrina's NFS-e
// service that keeps its own records in the GW* tables of the database
// (platform/database/ddl/50_gateway.sql) through its own connection, so that its
// commits are apart from the caller's, as a remote service's would be (but see
// ShareTransaction below).
//
// It checks every RPS (provider's registration in the municipality's register,
// client CNPJ/CPF check digits, value, service data, dates), numbers the accepted
// ones per municipal registration and year with a verification code, rejects the
// others with error codes and Portuguese texts, and warns on accepted ones (the
// provider's notice, a late RPS, an RPS that already had an NFS-e). What it does for
// a test comes from data (the register, maintenance windows in GWINDISPONIVEL) and
// from its settings (answer delay, service down), never from a code path of its own.
//
// Its records live in the caller's database, so a transmission on that same database
// may have the issues written in its own transaction (ShareTransaction): an NFS-e then
// exists exactly when the transmission's record of it does, and one commit carries
// both. gateway/ownjournal makes it commit each NFS-e apart, as a remote service does.
#include "platform/appserver/gateway/MunicipalGateway.h"
#include "platform/appserver/common/SqlUtil.h"
#include "platform/appserver/common/ThreadConnection.h"

#include "platform/appserver/SettingValue.h"

#include <QHash>
#include <QVariant>

#include <functional>
#include <memory>


struct GatewaySimulatorSettings {
    int delayMs = 0;            // time the service takes for each call
    bool unavailable = false;   // the service is down: refuses every call (nothing sent)
    int lateAfterDays = 30;     // an older RPS is accepted with a warning
    int retries = 200;          // attempts when concurrent RPS of one registration collide
    bool ownJournal = false;    // never shares the caller's transaction: each NFS-e committed apart

    // Keys of the [gateway] group: delayms, unavailable, latedays, ownjournal.
    static GatewaySimulatorSettings FromSettings(const SettingValue &value);
};

class GatewaySimulator : public MunicipalGateway {
public:
    // `connection` names the prototype connection to the database with the GW* tables.
    // Simulators of one `tag` share each thread's clone of it, so a simulator may be
    // made for every call.
    GatewaySimulator(const QString &connection, GatewaySimulatorSettings settings,
                     const QString &tag = QString());

    RpsOutcome IssueRps(const RpsRequest &rps) override;
    // Shares when `db` opens the same database as the simulator's own connection, as the
    // same user, and gateway/ownjournal is off. Holds the registration's numbering turn
    // while it lives.
    std::unique_ptr<SharedIssues> ShareTransaction(QSqlDatabase &db, const QString &municipalReg) override;
    CancelOutcome CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                             const QString &reasonCode) override;
    std::optional<RpsOutcome> LookUpRps(const QString &municipalReg, const QString &rpsSeries,
                                        const QString &rpsNumber) override;

    // For the stand-in of the municipality's web service: the NFS-e of that number,
    // with the RPS it came from.
    struct IssuedNfse {
        RpsOutcome outcome;
        QString rpsSeries;
        QString rpsNumber;
    };
    std::optional<IssuedNfse> FindNfse(const QString &municipalReg, const QString &nfseNumber);

    // The municipality's reasons for a cancellation.
    static bool IsReasonCode(const QString &code);

private:
    struct Provider {
        bool found = false;
        bool active = false;
        QString cnpj;
        QString notice;
    };
    struct Joined;
    // Delay and availability of the service.
    void Answer(QSqlDatabase &db, Joined *joined = nullptr) const;
    // What every request does: `call(db)` after the service's delay and availability
    // check; a failure of the service's own (not EGatewayUnavailable) is raised as
    // EGatewayUnavailable, the caller's view of a service that did not answer.
    template <typename Call> auto Serve(Call &&call);
    // The register's row of `reg`, read once per call.
    const Provider &Register(QSqlDatabase &db, const QString &reg, QHash<QString, Provider> &providers) const;
    QList<GatewayMessage> Check(QSqlDatabase &db, const RpsRequest &rps, const QDateTime &now,
                                QHash<QString, Provider> &providers) const;

    class Share;
    // The caller's transaction while shared, for the RPS of one registration.
    struct Joined {
        QSqlDatabase db;
        QString registration;
        QHash<QString, Provider> providers;
        std::unique_ptr<Sql::StatementCache> cache;
        bool broken = false; // an RPS's writes could not be taken back
        struct Window {
            QDateTime from, to;
            QString reason;
        };
        QList<Window> windows; // maintenance windows not over when first read
        bool windowsRead = false;
    };
    RpsOutcome Issue(QSqlDatabase &db, const RpsRequest &rps, Joined *joined);

    ThreadConnection m_db;
    GatewaySimulatorSettings m_settings;
    Joined *m_joined = nullptr;
};
