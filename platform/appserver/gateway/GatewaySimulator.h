#pragma once
// The embedded default of the municipal gateway: a simulator of Londrina's NFS-e
// service that keeps its own records in the GW* tables of the database
// (platform/database/ddl/50_gateway.sql) through its own connection, so that its
// commits are apart from the caller's, as a remote service's would be.
//
// It checks every RPS (provider's registration in the municipality's register,
// client CNPJ/CPF check digits, value, service data, dates), numbers the accepted
// ones per municipal registration and year with a verification code, rejects the
// others with error codes and Portuguese texts, and warns on accepted ones (the
// provider's notice, a late RPS, an RPS that already had an NFS-e). What it does for
// a test comes from data (the register, maintenance windows in GWINDISPONIVEL) and
// from its settings (answer delay, service down), never from a code path of its own.
#include "platform/appserver/gateway/MunicipalGateway.h"
#include "platform/appserver/common/ThreadConnection.h"

#include "platform/appserver/SettingValue.h"

#include <QHash>
#include <QVariant>

#include <functional>


struct GatewaySimulatorSettings {
    int delayMs = 0;            // time the service takes for each call
    bool unavailable = false;   // the service is down: refuses every call (nothing sent)
    int lateAfterDays = 30;     // an older RPS is accepted with a warning
    int retries = 200;          // attempts when concurrent RPS of one registration collide

    // Keys of the [gateway] group: delayms, unavailable, latedays.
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
    void Answer(QSqlDatabase &db) const; // delay and availability of the service
    // What every request does: `call(db)` after the service's delay and availability
    // check; a failure of the service's own (not EGatewayUnavailable) is raised as
    // EGatewayUnavailable, the caller's view of a service that did not answer.
    template <typename Call> auto Serve(Call &&call);
    // The register's row of `reg`, read once per call.
    const Provider &Register(QSqlDatabase &db, const QString &reg, QHash<QString, Provider> &providers) const;
    QList<GatewayMessage> Check(QSqlDatabase &db, const RpsRequest &rps, const QDateTime &now,
                                QHash<QString, Provider> &providers) const;

    ThreadConnection m_db;
    GatewaySimulatorSettings m_settings;
};
