// Choosing and routing the municipal gateway per registration; see GatewayFactory.h.
#include "platform/appserver/gateway/GatewayFactory.h"

#include "platform/appserver/gateway/GatewaySimulator.h"
#include "platform/appserver/gateway/LondrinaGateway.h"

namespace {

const QStringList &Kinds()
{
    static const QStringList kinds = {QStringLiteral("simulador"), QStringLiteral("londrina")};
    return kinds;
}

GatewayKind KindOf(const QString &name) { return name == u"londrina" ? GatewayKind::Londrina : GatewayKind::Simulator; }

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
};

} // namespace

GatewayKind GatewayKindFor(const SettingValue &value, const QString &municipalReg)
{
    const QString reg = municipalReg.trimmed();
    const GatewayKind fallback = DefaultKind(value);
    if (reg.isEmpty())
        return fallback;
    return KindOf(SettingChoice(value, QStringLiteral("gatewaykind/") + reg,
                                fallback == GatewayKind::Londrina ? QStringLiteral("londrina") : QStringLiteral("simulador"),
                                Kinds()));
}

void CheckGatewaySettings(const SettingValue &value, const QStringList &overrideRegs, const QString &baseDir)
{
    bool londrina = DefaultKind(value) == GatewayKind::Londrina;
    for (const QString &reg : overrideRegs)
        londrina = GatewayKindFor(value, reg) == GatewayKind::Londrina || londrina;
    GatewaySimulatorSettings::FromSettings(value);
    const LondrinaSettings settings = LondrinaSettings::FromSettings(value, baseDir);
    if (londrina)
        LondrinaCredentials::Load(settings.secretsFile);
}

std::unique_ptr<MunicipalGateway> MakeMunicipalGateway(const SettingValue &value, const QString &connection,
                                                       const QString &baseDir, const QString &tag)
{
    DefaultKind(value); // a bad kind fails the call before anything else
    return std::make_unique<RoutingGateway>(value, connection, baseDir, tag);
}
