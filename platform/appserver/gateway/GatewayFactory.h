#pragma once
// Which municipal gateway serves a registration: [gateway] kind ("simulador", the
// default, "londrina" or "nacional", the national standard), overridden per municipal registration by the group
// [gatewaykind] (key the registration, value the kind). MakeMunicipalGateway gives a
// gateway that routes each call by its registration, making each kind's gateway on
// first use, so a server may serve some registrations from the simulator and others
// from the municipality.
#include "platform/appserver/gateway/MunicipalGateway.h"

#include "platform/appserver/SettingValue.h"

#include <QStringList>

#include <memory>

enum class GatewayKind { Simulator, Londrina, Nacional };

// The kind for `municipalReg` (its override, else [gateway] kind, else the older
// [gateway] mode). Throws ERemoteError naming the key of a value that is neither.
GatewayKind GatewayKindFor(const SettingValue &value, const QString &municipalReg);

// What the server checks at start: the kind, every override (`overrideRegs`, the keys
// of [gatewaykind]), the simulator's keys and, when any registration uses the
// municipality's service, its keys and the secrets file. Throws ERemoteError.
void CheckGatewaySettings(const SettingValue &value, const QStringList &overrideRegs, const QString &baseDir);

// Lines for the server's log at start: every certificate of the national standard's
// registrations (the overrides set to "nacional" and the secrets file's registrations
// with a certificate) that expires within 30 days, has expired or cannot be read.
QStringList GatewayStartWarnings(const SettingValue &value, const QStringList &overrideRegs, const QString &baseDir);

// `connection` names the prototype connection of the server's database; `tag` keeps
// this user's per-thread clones apart from other users'; relative paths of the
// settings are taken from `baseDir`.
std::unique_ptr<MunicipalGateway> MakeMunicipalGateway(const SettingValue &value, const QString &connection,
                                                       const QString &baseDir,
                                                       const QString &tag = QStringLiteral("gateway"));

// The providers' own documents (DocumentSource): the DANFSe of an NFS-e of the national
// standard, kept or fetched by NacionalGateway, whichever gateway serves its
// registration now.
DocumentSource MakeDocumentSource(const SettingValue &value, const QString &connection, const QString &baseDir,
                                  const QString &tag = QStringLiteral("gateway"));
