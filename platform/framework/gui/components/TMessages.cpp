#include "platform/framework/gui/components/TMessages.h"

#include "platform/framework/gui/base/MessagePresenter.h"

#include <QFile>

EMessagesError::EMessagesError(const QString &message) : std::runtime_error(message.toStdString())
{
}

TMessages::TMessages(QObject *owner) : QObject(owner) {}

void TMessages::LoadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EMessagesError(QStringLiteral("Não foi possível ler a tabela de mensagens %1: %2")
                                 .arg(path, file.errorString()));
    SetText(QString::fromUtf8(file.readAll()));
}

void TMessages::SetText(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    SetLines(lines);
}

void TMessages::SetLines(const QStringList &lines)
{
    QHash<QString, QString> index;
    for (const QString &line : lines) {
        if (line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        if (bar < 0)
            continue;
        const QString key = line.left(bar).trimmed().toCaseFolded();
        if (key.isEmpty() || index.contains(key))
            continue;
        QString message = line.mid(bar + 1);
        message.replace(QLatin1String("\\n"), QLatin1String("\n"));
        index.insert(key, message);
    }
    m_lines = lines;
    m_index = std::move(index);
}

bool TMessages::Contains(const QString &key) const
{
    return m_index.contains(key.trimmed().toCaseFolded());
}

QString TMessages::Msg(const QString &key) const
{
    const auto found = m_index.constFind(key.trimmed().toCaseFolded());
    if (found != m_index.constEnd())
        return *found;
    return QStringLiteral("Mensagem \"%1\" não encontrada.").arg(key);
}

void TMessages::ShowMsg(const QString &key) const { ShowInformation(Msg(key)); }
