// The library's entry point: one script run for nfse-host (ScriptSession.h).
#include "platform/scripting/ScriptSession.h"

#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/scripting/ScriptParser.h"
#include "platform/scripting/ScriptRunner.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

class TScriptSession final : public IScriptSession {
public:
    ~TScriptSession() override
    {
        if (m_recorder)
            SetPresenter(nullptr);
    }

    int Load(const QString &path, const QDate &processingDate, QTextStream &out, QTextStream &err) override
    {
        m_out = &out;
        m_err = &err;
        m_name = QFileInfo(path).fileName();
        if (!QFileInfo(path).isReadable()) {
            err << QStringLiteral("Não foi possível ler o roteiro %1.").arg(path) << Qt::endl;
            return 2;
        }
        const ScriptParseResult script = ParseScriptFile(path, processingDate);
        if (!script.ok()) {
            err << QStringLiteral("%1:%2: %3").arg(script.errorFile.isEmpty() ? m_name : script.errorFile)
                       .arg(script.errorLine).arg(script.error) << Qt::endl;
            return 1;
        }
        m_commands = script.commands;
        auto presenter = std::make_unique<TScriptPresenter>(out);
        m_recorder = presenter.get();
        SetPresenter(std::move(presenter));
        return 0;
    }

    int Run(IScriptHost &host, const QString &screenshotDir) override
    {
        if (!m_recorder)
            return 2;
        TScriptRunner runner(host, *m_recorder, m_name, m_commands, screenshotDir, *m_out, *m_err);
        runner.start();
        return QApplication::exec();
    }

private:
    QString m_name;
    QList<ScriptCommand> m_commands;
    RecordingPresenter *m_recorder = nullptr;
    QTextStream *m_out = nullptr;
    QTextStream *m_err = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) IScriptSession *nfse_create_script_session()
{
    return new TScriptSession;
}
