// Choosing and routing the municipal gateway per registration; see GatewayFactory.h.
#include "platform/appserver/gateway/GatewayFactory.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/gateway/LondrinaGateway.h"
#include "platform/appserver/gateway/NacionalGateway.h"

namespace {

const QStringList &Kinds()
{
    static const QStringList kinds = {QStringLiteral("simulador"), QStringLiteral("londrina"),
                                      QStringLiteral("nacional")};
    return kinds;
}

GatewayKind KindOf(const QString &name)
{
    if (name == u"londrina")
        return GatewayKind::Londrina;
    if (name == u"nacional")
        return GatewayKind::Nacional;
    return GatewayKind::Simulator;
}

QString NameOf(GatewayKind kind)
{
    switch (kind) {
    case GatewayKind::Londrina:
        return QStringLiteral("londrina");
    case GatewayKind::Nacional:
        return QStringLiteral("nacional");
    case GatewayKind::Simulator:
        break;
    }
    return QStringLiteral("simulador");
}

GatewayKind DefaultKind(const SettingValue &value)
{
    const QString older = SettingChoice(value, QStringLiteral("gateway/mode"), QStringLiteral("simulador"), Kinds());
    return KindOf(SettingChoice(value, QStringLiteral("gateway/kind"), older, Kinds()));
}

// Routes each call to the gateway of its registration's kind.
class RoutingGateway : public MunicipalGateway {
public:
    RoutingGateway(SettingValue value, QString connection, QString baseDir, QString tag)
        : m_value(std::move(value)), m_connection(std::move(connection)), m_baseDir(std::move(baseDir)),
          m_tag(std::move(tag))
    {
    }

    RpsOutcome IssueRps(const RpsRequest &rps) override { return For(rps.municipalReg).IssueRps(rps); }

    std::unique_ptr<SharedIssues> ShareTransaction(QSqlDatabase &db, const QString &municipalReg) override
    {
        return For(municipalReg).ShareTransaction(db, municipalReg);
    }

    CancelOutcome CancelNfse(const QString &municipalReg, const QString &nfseNumber,
                             const QString &reasonCode) override
    {
        return For(municipalReg).CancelNfse(municipalReg, nfseNumber, reasonCode);
    }

    std::optional<RpsOutcome> LookUpRps(const QString &municipalReg, const QString &rpsSeries,
                                        const QString &rpsNumber) override
    {
        return For(municipalReg).LookUpRps(municipalReg, rpsSeries, rpsNumber);
    }

private:
    MunicipalGateway &For(const QString &municipalReg) { return For(Kind(municipalReg)); }

    // A bad setting stops the call before anything left.
    GatewayKind Kind(const QString &municipalReg) const
    {
        try {
            return GatewayKindFor(m_value, municipalReg);
        } catch (const ERemoteError &error) {
            throw EGatewayNotSent(error.what());
        }
    }

    MunicipalGateway &For(GatewayKind kind)
    {
        try {
            if (kind == GatewayKind::Simulator) {
                if (!m_simulator)
                    m_simulator = std::make_unique<GatewaySimulator>(
                        m_connection, GatewaySimulatorSettings::FromSettings(m_value), m_tag);
                return *m_simulator;
            }
            if (kind == GatewayKind::Nacional) {
                if (!m_nacional) {
                    NacionalSettings settings = NacionalSettings::FromSettings(m_value, m_baseDir);
                    LondrinaCredentials credentials = LondrinaCredentials::Load(settings.secretsFile);
                    m_nacional = std::make_unique<NacionalGateway>(m_connection, std::move(settings),
                                                                   std::move(credentials), m_tag + QStringLiteral("-nacional"));
                }
                return *m_nacional;
            }
            if (!m_londrina) {
                LondrinaSettings settings = LondrinaSettings::FromSettings(m_value, m_baseDir);
                LondrinaCredentials credentials = LondrinaCredentials::Load(settings.secretsFile);
                m_londrina = std::make_unique<LondrinaGateway>(m_connection, std::move(settings),
                                                               std::move(credentials), m_tag + QStringLiteral("-londrina"));
            }
            return *m_londrina;
        } catch (const ERemoteError &error) {
            throw EGatewayNotSent(error.what());
        }
    }

    SettingValue m_value;
    QString m_connection;
    QString m_baseDir;
    QString m_tag;
    std::unique_ptr<MunicipalGateway> m_simulator;
    std::unique_ptr<MunicipalGateway> m_londrina;
    std::unique_ptr<MunicipalGateway> m_nacional;
};

} // namespace

GatewayKind GatewayKindFor(const SettingValue &value, const QString &municipalReg)
{
    const QString reg = municipalReg.trimmed();
    const GatewayKind fallback = DefaultKind(value);
    if (reg.isEmpty())
        return fallback;
    return KindOf(SettingChoice(value, QStringLiteral("gatewaykind/") + reg, NameOf(fallback), Kinds()));
}

void CheckGatewaySettings(const SettingValue &value, const QStringList &overrideRegs, const QString &baseDir)
{
    const GatewayKind fallback = DefaultKind(value);
    bool londrina = fallback == GatewayKind::Londrina, nacional = fallback == GatewayKind::Nacional;
    for (const QString &reg : overrideRegs) {
        const GatewayKind kind = GatewayKindFor(value, reg);
        londrina = kind == GatewayKind::Londrina || londrina;
        nacional = kind == GatewayKind::Nacional || nacional;
    }
    GatewaySimulatorSettings::FromSettings(value);
    const LondrinaSettings settings = LondrinaSettings::FromSettings(value, baseDir);
    NacionalSettings::FromSettings(value, baseDir);
    if (londrina || nacional)
        LondrinaCredentials::Load(settings.secretsFile);
}

QStringList GatewayStartWarnings(const SettingValue &value, const QStringList &overrideRegs, const QString &baseDir)
{
    QStringList regs;
    for (const QString &reg : overrideRegs)
        if (GatewayKindFor(value, reg) == GatewayKind::Nacional)
            regs << reg.trimmed();
    const bool nacional = DefaultKind(value) == GatewayKind::Nacional;
    if (regs.isEmpty() && !nacional)
        return {};
    const LondrinaCredentials credentials =
        LondrinaCredentials::Load(NacionalSettings::FromSettings(value, baseDir).secretsFile);
    for (const QString &reg : credentials.CertificateRegistrations())
        if (!regs.contains(reg) && GatewayKindFor(value, reg) == GatewayKind::Nacional)
            regs << reg;
    return NacionalGateway::CertificateWarnings(credentials, regs, 30);
}

std::unique_ptr<MunicipalGateway> MakeMunicipalGateway(const SettingValue &value, const QString &connection,
                                                       const QString &baseDir, const QString &tag)
{
    DefaultKind(value); // a bad kind fails the call before anything else
    return std::make_unique<RoutingGateway>(value, connection, baseDir, tag);
}

DocumentSource MakeDocumentSource(const SettingValue &value, const QString &connection, const QString &baseDir,
                                  const QString &tag)
{
    auto gateway = std::make_shared<std::unique_ptr<NacionalGateway>>();
    return [value, connection, baseDir, tag, gateway](const QString &municipalReg,
                                                      const QString &nfseNumber) -> std::optional<QByteArray> {
        try {
            if (!*gateway) {
                NacionalSettings settings = NacionalSettings::FromSettings(value, baseDir);
                LondrinaCredentials credentials = LondrinaCredentials::Load(settings.secretsFile);
                *gateway = std::make_unique<NacionalGateway>(connection, std::move(settings), std::move(credentials),
                                                             tag + QStringLiteral("-nacional"));
            }
            return (*gateway)->Danfse(municipalReg, nfseNumber);
        } catch (const std::exception &) {
            // Our own PDF then, marked as standing in for the DANFSe.
            return std::nullopt;
        }
    };
}
