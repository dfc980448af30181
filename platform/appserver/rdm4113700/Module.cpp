// The remote data module "DFS61000.rdm4113700": it exists as soon as the server's
// library loads, whichever of its methods are registered.
#include "contracts/AppServer.h"
#include "platform/appserver/RemoteDataModule.h"

namespace {
const bool registered = (RemoteDataModule::Get(QString::fromLatin1(AppServer::ServerName)), true);
}
