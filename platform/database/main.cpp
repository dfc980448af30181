// nfse-db: creates the host database from the DDL, loads fixture folders into it and
// generates large fixtures. Exit code 0 on success, 1 on a failure (message on stderr,
// in Portuguese), 2 on a wrong command line.
#include "platform/database/Backup.h"
#include "platform/database/FixtureLoader.h"
#include "platform/database/Generator.h"
#include "platform/database/Schema.h"
#include "platform/database/SchemaVersion.h"
#include "platform/database/Upgrade.h"

#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

const char kUsage[] =
    "Uso:\n"
    "  nfse-db create [--replace] [--ddl PASTA] [--settings ARQ] [BANCO]\n"
    "  nfse-db load   [--settings ARQ] [--move-dates DE:PARA] [BANCO] PASTA\n"
    "  nfse-db init   [--replace] [--ddl PASTA] [--settings ARQ] [--move-dates DE:PARA] [BANCO] PASTA\n"
    "  nfse-db generate [--invoices N] [--clients N] [--seed N] --references PASTA SAIDA\n"
    "  nfse-db upgrade [--ddl PASTA] [--settings ARQ] [BANCO]\n"
    "  nfse-db version [--ddl PASTA] [--settings ARQ] [BANCO]\n"
    "  nfse-db backup  [--settings ARQ] [--password-file ARQ] BANCO ARQUIVO\n"
    "  nfse-db restore [--replace] [--settings ARQ] [--password-file ARQ] ARQUIVO BANCO\n"
    "  nfse-db firebird-env [PASTA]\n"
    "\n"
    "BANCO: arquivo (Firebird embutido) ou host:/caminho (servidor Firebird); sem ele vale\n"
    "a chave Database do grupo [database] de --settings, NFSE_DB_DATABASE ou run/nfse.fdb.\n"
    "Usuário e senha do servidor: chaves User e Password, ou NFSE_DB_USER e NFSE_DB_PASSWORD;\n"
    "backup e restore leem também --password-file ou NFSE_DB_PASSWORD_FILE.\n"
    "--move-dates AAAA-MM-DD:AAAA-MM-DD move todas as datas dos dados pelos dias que vão\n"
    "da primeira à segunda (o dia de referência dos dados cai na data de processamento);\n"
    "os RPS ainda não transmitidos ou rejeitados mantêm a idade em dias úteis, e com ela\n"
    "a situação do prazo que tinham no dia de referência.\n"
    "firebird-env prepara PASTA/firebird (sem PASTA: NFSE_RUN_DIR ou run/), a configuração\n"
    "do Firebird embutido que os programas usam, e escreve o caminho dela, para FIREBIRD.\n";

void Print(FILE *to, const QString &text)
{
    std::fputs(text.toUtf8().constData(), to);
    std::fputc('\n', to);
}

struct TArgs
{
    QString Command;
    QStringList Positional;
    QMap<QString, QString> Options;
    bool Replace = false;
};

bool Parse(const QStringList &args, TArgs *out)
{
    if (args.size() < 2)
        return false;
    out->Command = args[1];
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--replace")) {
            out->Replace = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            if (i + 1 >= args.size())
                return false;
            out->Options.insert(a.mid(2), args[++i]);
        } else {
            out->Positional << a;
        }
    }
    return true;
}

nfse::db::TDatabaseSettings Settings(const TArgs &args, const QString &database)
{
    std::unique_ptr<QSettings> file;
    if (args.Options.contains(QStringLiteral("settings")))
        file = std::make_unique<QSettings>(args.Options.value(QStringLiteral("settings")),
                                           QSettings::IniFormat);
    nfse::db::TDatabaseSettings s = nfse::db::TDatabaseSettings::FromSettings(file.get());
    if (!database.isEmpty())
        s.Database = database;
    return s;
}

// The days of --move-dates FROM:TO (none: no move); nullopt for a malformed value.
std::optional<nfse::dbtools::TDateMove> DateMove(const TArgs &args)
{
    const QString value = args.Options.value(QStringLiteral("move-dates"));
    if (value.isEmpty())
        return args.Options.contains(QStringLiteral("move-dates")) ? std::nullopt
                                                                   : std::optional<nfse::dbtools::TDateMove>(
                                                                         nfse::dbtools::TDateMove{});
    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    const QDate from = QDate::fromString(parts[0], Qt::ISODate);
    const QDate to = QDate::fromString(parts[1], Qt::ISODate);
    if (!from.isValid() || !to.isValid())
        return std::nullopt;
    return nfse::dbtools::TDateMove{from, to};
}

void Load(const nfse::db::TDatabaseSettings &settings, const QString &folder, const nfse::dbtools::TDateMove &move)
{
    const QString name = QStringLiteral("nfse-db");
    {
        QSqlDatabase db = nfse::db::OpenDatabase(settings, name);
        const QMap<QString, int> counts = nfse::dbtools::LoadFixture(db, folder, move);
        int total = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            Print(stdout, QStringLiteral("%1: %2 linhas").arg(it.key()).arg(it.value()));
            total += it.value();
        }
        Print(stdout, QStringLiteral("Carga concluída: %1 linhas.").arg(total));
    }
    nfse::db::CloseDatabase(name);
}

// upgrade: brings the database to the schema of this build by its migrations.
int Upgrade(const TArgs &args, const QString &ddl)
{
    if (args.Positional.size() > 1)
        return 2;
    const auto settings = Settings(args, args.Positional.value(0));
    nfse::dbtools::UpgradeDatabase(settings, ddl, [](const QString &line) { Print(stdout, line); });
    return 0;
}

// version: the schema this nfse-db makes, where its DDL is, and the database's.
int Version(const TArgs &args, const QString &ddl)
{
    if (args.Positional.size() > 1)
        return 2;
    Print(stdout, QStringLiteral("nfse-db: esquema versão %1, DDL em %2")
                      .arg(nfse::dbtools::kSchemaVersion)
                      .arg(QDir(ddl).absolutePath()));
    const auto settings = Settings(args, args.Positional.value(0));
    const int version = nfse::dbtools::DatabaseSchemaVersion(settings);
    Print(stdout, version == 0 ? QStringLiteral("%1: sem o esquema da NFS-e").arg(settings.DisplayName())
                               : QStringLiteral("%1: esquema versão %2").arg(settings.DisplayName()).arg(version));
    return 0;
}

// backup DATABASE FILE and restore FILE DATABASE, through gbak (Backup.h).
int RunBackupOrRestore(const TArgs &args)
{
    if (args.Positional.size() != 2)
        return 2;
    const bool backup = args.Command == QLatin1String("backup");
    auto settings = Settings(args, args.Positional[backup ? 0 : 1]);
    nfse::dbtools::ApplyPasswordFile(settings, args.Options.value(QStringLiteral("password-file")));
    if (backup) {
        nfse::dbtools::BackupDatabase(settings, args.Positional[1]);
        Print(stdout, QStringLiteral("Cópia de segurança de %1 gravada em %2.")
                          .arg(settings.DisplayName(), args.Positional[1]));
    } else {
        nfse::dbtools::RestoreDatabase(args.Positional[0], settings, args.Replace);
        Print(stdout, QStringLiteral("Banco de dados %1 restaurado de %2.")
                          .arg(settings.DisplayName(), args.Positional[0]));
    }
    return 0;
}

// firebird-env [RUNDIR]: the folder every program prepares for itself, prepared here for
// the shell (isql-fb, gbak by hand), so that one writer makes it.
int FirebirdEnv(const TArgs &args)
{
    if (args.Positional.size() > 1 || !args.Options.isEmpty() || args.Replace)
        return 2;
    Print(stdout, nfse::db::PrepareFirebirdEnvironment(args.Positional.value(0)));
    return 0;
}

int Run(const TArgs &args)
{
    if (args.Command == QLatin1String("firebird-env"))
        return FirebirdEnv(args);
    if (args.Command == QLatin1String("backup") || args.Command == QLatin1String("restore"))
        return RunBackupOrRestore(args);
    const QString ddl = args.Options.value(QStringLiteral("ddl"), nfse::dbtools::DefaultDdlDir());
    if (args.Command == QLatin1String("create")) {
        if (args.Positional.size() > 1)
            return 2;
        const auto settings = Settings(args, args.Positional.value(0));
        nfse::dbtools::CreateDatabase(settings, ddl, args.Replace);
        Print(stdout, QStringLiteral("Banco de dados criado: %1").arg(settings.DisplayName()));
        return 0;
    }
    if (args.Command == QLatin1String("load") || args.Command == QLatin1String("init")) {
        if (args.Positional.isEmpty() || args.Positional.size() > 2)
            return 2;
        const std::optional<nfse::dbtools::TDateMove> move = DateMove(args);
        if (!move) {
            Print(stderr, QStringLiteral("--move-dates pede duas datas AAAA-MM-DD:AAAA-MM-DD, por exemplo 2026-12-18:2027-01-05."));
            return 2;
        }
        const QString folder = args.Positional.last();
        const auto settings = Settings(args, args.Positional.size() == 2 ? args.Positional[0] : QString());
        if (args.Command == QLatin1String("load")) {
            Load(settings, folder, *move);
            return 0;
        }
        nfse::dbtools::CreateDatabase(settings, ddl, args.Replace);
        try {
            Load(settings, folder, *move);
        } catch (...) {
            // A database without its data would pass for a ready one.
            nfse::dbtools::DropDatabase(settings);
            throw;
        }
        Print(stdout, QStringLiteral("Banco de dados pronto: %1").arg(settings.DisplayName()));
        return 0;
    }
    if (args.Command == QLatin1String("upgrade"))
        return Upgrade(args, ddl);
    if (args.Command == QLatin1String("version"))
        return Version(args, ddl);
    if (args.Command == QLatin1String("generate")) {
        if (args.Positional.size() != 1 || !args.Options.contains(QStringLiteral("references")))
            return 2;
        nfse::dbtools::TGeneratorOptions options;
        options.References = args.Options.value(QStringLiteral("references"));
        options.Output = args.Positional[0];
        bool ok = true;
        auto number = [&](const char *key, int fallback) {
            if (!args.Options.contains(QLatin1String(key)))
                return fallback;
            bool good = false;
            const int v = args.Options.value(QLatin1String(key)).toInt(&good);
            ok = ok && good && v >= 0;
            return v;
        };
        options.Invoices = number("invoices", 100000);
        options.ExtraClients = number("clients", 0);
        options.Seed = quint32(number("seed", 1));
        if (!ok) {
            Print(stderr, QStringLiteral("--invoices, --clients e --seed pedem números inteiros não negativos."));
            return 2;
        }
        nfse::dbtools::GenerateFixture(options);
        Print(stdout, QStringLiteral("Dados gerados em %1: %2 notas.").arg(options.Output).arg(options.Invoices));
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TArgs args;
    int rc = 2;
    try {
        if (Parse(app.arguments(), &args))
            rc = Run(args);
    } catch (const std::exception &e) {
        Print(stderr, QString::fromUtf8(e.what()));
        return 1;
    }
    if (rc == 2)
        std::fputs(kUsage, stderr);
    return rc;
}
