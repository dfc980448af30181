#pragma once
// What the national suites share: the golden DPS files and the provider's
// credential loaded once.
#include "platform/nacional/Certificate.h"

#include <QByteArray>
#include <QString>

namespace nfse_test {

QByteArray NacionalFixture(const QString &name); // tests/nacional/fixtures/<name>
const nfse::nacional::Credential &ProviderCredential();
// The Id of the golden DPS (dps-valida.xml).
inline constexpr char kGoldenDpsId[] = "DPS411370021122233300018100001000000000000123";

} // namespace nfse_test
