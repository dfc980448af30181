#pragma once
// The method table of the application server. A remote data module is a named
// server object ("DFS61000.rdm4113700") holding methods by name; each method
// declares its arguments (kind and size) so that the table refuses a bad call with
// a wrapped failure before the method runs. Code anywhere in the server registers
// into it at load time with a static MethodRegistration; the table is read-only
// once the server runs, so workers read it without locks.
#include "platform/appserver/CallContext.h"
#include "platform/framework/core/variant/Variant.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// The check of one argument. Text and dates must be of that kind (a text at most
// maxSize characters); a packet at most maxSize bytes.
struct ArgRule {
    enum class Kind { Text, DateTime, Packet, EmptyOrPacket };
    Kind kind = Kind::Text;
    qint64 maxSize = 0;
    QString label; // Portuguese name of the argument, for the failure text

    static ArgRule Text(int maxChars, const QString &label) { return {Kind::Text, maxChars, label}; }
    static ArgRule Date(const QString &label) { return {Kind::DateTime, 0, label}; }
    static ArgRule Packet(qint64 maxBytes, const QString &label) { return {Kind::Packet, maxBytes, label}; }
    // An empty text or a packet of at most maxBytes (SendEmailNFSe's last argument).
    static ArgRule EmptyOrPacket(qint64 maxBytes, const QString &label) { return {Kind::EmptyOrPacket, maxBytes, label}; }
};

// A method receives its arguments already checked against its ArgRules and returns
// its payload, which the table wraps (contracts/AppServer.h). A failure the user
// should read is thrown as ERemoteError; any other exception becomes a generic
// failure text and is logged.
using RemoteMethod = std::function<Variant(const VariantArray &args, CallContext &ctx)>;

// The right (platform/database/Access.h) a signed-in user needs for a method; the
// door checks it before the method runs. Read-only methods need "listar".
inline constexpr char kRightListar[] = "listar";

struct RemoteMethodEntry {
    QString name;
    QList<ArgRule> args;
    RemoteMethod call;
    QString right = QString::fromLatin1(kRightListar);
};

class RemoteDataModule {
public:
    explicit RemoteDataModule(const QString &name) : m_name(name) {}
    QString Name() const { return m_name; }

    // Adds or replaces a method. Only at load time (static registration) or before
    // the server starts.
    void RegisterMethod(const QString &name, const QList<ArgRule> &args, RemoteMethod call,
                        const QString &right = QString::fromLatin1(kRightListar));
    const RemoteMethodEntry *FindMethod(const QString &name) const;
    QStringList MethodNames() const;

    // Checks `args` against the method's rules; an empty text when they fit, else
    // the Portuguese reason.
    static QString CheckArguments(const RemoteMethodEntry &method, const VariantArray &args);

    // Runs a call already past the token check: unknown method, bad arguments and
    // failures of the method become wrapped failures; never throws. `failure` gets
    // the failure text (empty on success) for the log.
    Variant Invoke(const QString &method, const VariantArray &args, CallContext &ctx,
                   QString &failure) const;

    // The server objects of this process, by name.
    static RemoteDataModule &Get(const QString &name);
    static const RemoteDataModule *Find(const QString &name);

private:
    QString m_name;
    QHash<QString, RemoteMethodEntry> m_methods;
};

// Registers a method of "DFS61000.rdm4113700" when the server's library loads:
//   static const MethodRegistration reg("Transmissao", {ArgRule::Packet(...), ...}, &Transmissao,
//                                       "transmitir");
// Without a right the method needs "listar".
struct MethodRegistration {
    MethodRegistration(const QString &method, const QList<ArgRule> &args, RemoteMethod call,
                       const char *right = kRightListar);
    MethodRegistration(const QString &server, const QString &method, const QList<ArgRule> &args,
                       RemoteMethod call, const char *right = kRightListar);
};
