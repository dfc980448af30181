/*
 * Builds a database with many invoices by running nfse-db twice: once to generate invoices from
 * reference tables, once to load them. Make copies the demo's CSV files into a work directory,
 * cutting two of them to the rows wanted, and moves the loaded database into place as its last
 * step. The work directory and the unfinished database take their names from the target plus
 * .parts and .new, so two runs for one target must not overlap. AllInvoices returns criteria to
 * list the result.
 */
#include "tests/appserver/LargeFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace large_fixture {

namespace {

bool Run(const QString &buildDir, const QString &runDir, const QStringList &args, QString &error)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NFSE_RUN_DIR"), runDir);
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(buildDir + QStringLiteral("/bin/nfse-db"), args);
    // The wait has no time limit. It returns false when the tool cannot start, and a crash is
    // ruled out before the exit code is read.
    const bool ok = tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ok)
        error = QStringLiteral("nfse-db %1 falhou: %2").arg(args.value(0), QString::fromUtf8(tool.readAll()));
    return ok;
}

} // namespace

bool Make(const QString &buildDir, const QString &sourceDir, const QString &runDir, int invoices,
          const QString &database, QString &error)
{
    // Existence is the whole test: after a change to the invoice count or the demo files, the
    // database must be deleted to be made again.
    if (QFile::exists(database))
        return true;
    const QString work = database + QStringLiteral(".parts");
    const QString refs = work + QStringLiteral("/references");
    QDir(work).removeRecursively();
    QDir().mkpath(refs);
    const QDir demo(sourceDir + QStringLiteral("/fixtures/demo"));
    for (const QString &name : demo.entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        if (name == QLatin1String("INVOICES.csv") || name == QLatin1String("ERROSNF.csv"))
            continue;
        QFile in(demo.filePath(name));
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("não foi possível ler %1").arg(in.fileName());
            return false;
        }
        QByteArray text = in.readAll();
        if (name == QLatin1String("SERIENF.csv") || name == QLatin1String("TIPOOPER.csv")) {
            const QList<QByteArray> lines = text.split('\n');
            // Trimming takes off the CR that split leaves, so each kept row ends in a single CRLF.
            // The header is kept unconditionally.
            QByteArray kept = lines.value(0).trimmed() + "\r\n";
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                if ((name == QLatin1String("SERIENF.csv") && line.startsWith("01,9012345601,1020304,1,")) ||
                    (name == QLatin1String("TIPOOPER.csv") && line.endsWith(",S")))
                    kept += line + "\r\n";
            }
            text = kept;
        }
        QFile out(refs + QLatin1Char('/') + name);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
            error = QStringLiteral("não foi possível gravar %1").arg(out.fileName());
            return false;
        }
    }
    const QString generated = work + QStringLiteral("/invoices");
    const QString partial = database + QStringLiteral(".new");
    // 5000 invoices get 100 clients; 500 would get 10 and are raised to 20. The load is skipped
    // when generation fails.
    const bool ok = Run(buildDir, runDir,
                        {QStringLiteral("generate"), QStringLiteral("--invoices"), QString::number(invoices),
                         QStringLiteral("--clients"), QString::number(std::max(20, invoices / 50)),
                         QStringLiteral("--references"), refs, generated},
                        error) &&
                    Run(buildDir, runDir, {QStringLiteral("init"), QStringLiteral("--replace"), partial, generated},
                        error);
    QDir(work).removeRecursively();
    // Renamed only when whole, so an interrupted run never leaves a file taken as made.
    if (!ok || !QFile::rename(partial, database)) {
        QFile::remove(partial);
        // A failed tool has already put its output in error, which is kept.
        if (error.isEmpty())
            error = QStringLiteral("não foi possível criar %1").arg(database);
        return false;
    }
    return true;
}

VariantArray AllInvoices()
{
    return {Variant(""), Variant("T"), Variant("01"), Variant("9012345601"), Variant("1020304"), Variant("1"),
            Variant(""), Variant("T"), Variant(QDateTime(QDate(2000, 1, 1), QTime(0, 0))),
            Variant(QDateTime(QDate(2030, 12, 31), QTime(0, 0))), Variant("S"), Variant("1_4")};
}

} // namespace large_fixture
