// The method table, argument checks and the wrapping of every outcome.
#include "platform/appserver/RemoteDataModule.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/DatabaseError.h"

#include <exception>
#include <map>
#include <memory>

namespace {

std::map<QString, std::unique_ptr<RemoteDataModule>> &Modules()
{
    static std::map<QString, std::unique_ptr<RemoteDataModule>> modules;
    return modules;
}

QString KindText(ArgRule::Kind kind)
{
    switch (kind) {
    case ArgRule::Kind::Text:
        return QStringLiteral("texto");
    case ArgRule::Kind::DateTime:
        return QStringLiteral("data");
    case ArgRule::Kind::Packet:
        return QStringLiteral("pacote de dados");
    case ArgRule::Kind::EmptyOrPacket:
        return QStringLiteral("texto vazio ou pacote de dados");
    }
    return {};
}

QString WrongKind(const QString &where, const ArgRule &rule, const Variant &arg)
{
    return QStringLiteral("%1: esperado %2, recebido %3.").arg(where, KindText(rule.kind), arg.kindName());
}

} // namespace

QSqlDatabase CallContext::Database()
{
    if (!openDatabase)
        throw ERemoteError(QStringLiteral("O servidor de aplicação não tem banco de dados configurado."));
    return openDatabase();
}

void RemoteDataModule::RegisterMethod(const QString &name, const QList<ArgRule> &args, RemoteMethod call,
                                      const QString &right)
{
    m_methods.insert(name, RemoteMethodEntry{name, args, std::move(call), right});
}

const RemoteMethodEntry *RemoteDataModule::FindMethod(const QString &name) const
{
    const auto it = m_methods.constFind(name);
    return it == m_methods.constEnd() ? nullptr : &it.value();
}

QStringList RemoteDataModule::MethodNames() const
{
    QStringList names = m_methods.keys();
    names.sort();
    return names;
}

QString RemoteDataModule::CheckArguments(const RemoteMethodEntry &method, const VariantArray &args)
{
    if (args.size() != method.args.size())
        return QStringLiteral("O método %1 espera %2 argumento(s) e recebeu %3.")
            .arg(method.name)
            .arg(method.args.size())
            .arg(args.size());
    for (qsizetype i = 0; i < args.size(); ++i) {
        const ArgRule &rule = method.args[i];
        const Variant &arg = args[i];
        const QString where = QStringLiteral("Argumento %1 (%2) do método %3")
                                  .arg(i + 1)
                                  .arg(rule.label, method.name);
        switch (rule.kind) {
        case ArgRule::Kind::Text:
            if (arg.kind() != Variant::Kind::String)
                return WrongKind(where, rule, arg);
            if (arg.toString().size() > rule.maxSize)
                return QStringLiteral("%1: o texto excede %2 caractere(s).").arg(where).arg(rule.maxSize);
            break;
        case ArgRule::Kind::DateTime:
            if (arg.kind() != Variant::Kind::DateTime || !arg.toDateTime().isValid())
                return QStringLiteral("%1: esperada uma data válida, recebido %2.")
                    .arg(where, arg.kindName());
            break;
        case ArgRule::Kind::EmptyOrPacket:
            if (arg.kind() == Variant::Kind::String && arg.toString().isEmpty())
                break;
            [[fallthrough]];
        case ArgRule::Kind::Packet:
            if (arg.kind() != Variant::Kind::Packet)
                return WrongKind(where, rule, arg);
            if (arg.toPacket().size() > rule.maxSize)
                return QStringLiteral("%1: o pacote excede %2 bytes.").arg(where).arg(rule.maxSize);
            break;
        }
    }
    return {};
}

Variant RemoteDataModule::Invoke(const QString &method, const VariantArray &args, CallContext &ctx,
                                 QString &failure) const
{
    const RemoteMethodEntry *entry = FindMethod(method);
    if (!entry) {
        failure = QStringLiteral("Método %1 não existe no objeto %2 do servidor de aplicação.")
                      .arg(method, m_name);
        return AppServer::WrapFailure(failure);
    }
    failure = CheckArguments(*entry, args);
    if (!failure.isEmpty())
        return AppServer::WrapFailure(failure);
    try {
        Variant payload = entry->call(args, ctx);
        failure.clear();
        return AppServer::WrapResult(payload);
    } catch (const ERemoteError &error) {
        failure = error.message();
    } catch (const EDatabaseError &error) {
        // A packet that does not read (the client's doing) or a data set rule: its
        // text already names the problem.
        failure = QString::fromUtf8(error.what());
    } catch (const std::exception &error) {
        failure = QStringLiteral("Erro interno do servidor de aplicação no método %1: %2")
                      .arg(method, QString::fromUtf8(error.what()));
    } catch (...) {
        failure = QStringLiteral("Erro interno do servidor de aplicação no método %1.").arg(method);
    }
    return AppServer::WrapFailure(failure);
}

RemoteDataModule &RemoteDataModule::Get(const QString &name)
{
    std::unique_ptr<RemoteDataModule> &module = Modules()[name];
    if (!module)
        module = std::make_unique<RemoteDataModule>(name);
    return *module;
}

const RemoteDataModule *RemoteDataModule::Find(const QString &name)
{
    const auto it = Modules().find(name);
    return it == Modules().end() ? nullptr : it->second.get();
}

MethodRegistration::MethodRegistration(const QString &method, const QList<ArgRule> &args, RemoteMethod call,
                                       const char *right)
    : MethodRegistration(QString::fromLatin1(AppServer::ServerName), method, args, std::move(call), right)
{
}

MethodRegistration::MethodRegistration(const QString &server, const QString &method,
                                       const QList<ArgRule> &args, RemoteMethod call, const char *right)
{
    RemoteDataModule::Get(server).RegisterMethod(method, args, std::move(call), QString::fromLatin1(right));
}
