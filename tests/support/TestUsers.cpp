// The suites' users; see TestUsers.h.
#include "tests/support/TestUsers.h"

#include "tests/support/TestBackend.h"

#include "platform/framework/core/session/SignIn.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

namespace nfse_test {

namespace {

// Draws 20 characters from an alphabet of 31 (23 letters without i, l and o, and the digits 2 to
// 9), so bounded(31) must follow its length. There is no line break among them, which lets
// CreateUser() send the password as one line.
QString MadePassword()
{
    QString password;
    for (int i = 0; i < 20; ++i)
        password += QLatin1Char("abcdefghjkmnpqrstuvwxyz23456789"[QRandomGenerator::system()->bounded(31)]);
    return password;
}

QSet<quint16> &RealServers()
{
    static QSet<quint16> ports;
    return ports;
}

} // namespace

const TestUser &DefaultTestUser()
{
    // Static, so the password is drawn once and later sign-ins match the one given to the
    // database.
    static const TestUser user{QStringLiteral("TESTE"), QStringLiteral("Usuário de teste"), MadePassword(), AllRights};
    return user;
}

// Draws a new password per call: keep the returned user, as a second call with the same code gives
// another password.
TestUser MakeTestUser(const QString &code, const QString &rights)
{
    return TestUser{code, QStringLiteral("Usuário ") + code, MadePassword(), rights};
}

QString CreateUser(const QString &databaseName, const TestUser &user)
{
    QProcess tool;
    // Puts the tool's error output into the readAll() of the failure message.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(BuildDir() + QStringLiteral("/bin/nfse-db"),
               {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--rights"), user.rights, databaseName,
                user.code, user.name});
    if (!tool.waitForStarted(30000))
        return QStringLiteral("nfse-db não iniciou: ") + tool.errorString();
    // The newline ends the password, and closing the channel gives the tool end of input.
    tool.write((user.password + QLatin1Char('\n')).toUtf8());
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QStringLiteral("nfse-db user add não terminou em 60 s");
    }
    // The exit code means something only after a normal exit, hence both checks.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("nfse-db user add %1 falhou: %2").arg(user.code, QString::fromUtf8(tool.readAll()));
    return {};
}

QString SignInAs(const TestUser &user) { return SignIn::Enter(user.code, user.password); }

void NoteRealServer(quint16 port, bool running)
{
    if (running)
        RealServers().insert(port);
    else
        RealServers().remove(port);
}

bool IsRealServer(quint16 port) { return port != 0 && RealServers().contains(port); }

} // namespace nfse_test
