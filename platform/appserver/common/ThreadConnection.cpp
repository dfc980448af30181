// Per-thread clones of a connection, removed by a thread-local holder at thread end.
#include "platform/appserver/common/ThreadConnection.h"

#include <QSqlError>
#include <QThread>

#include <map>
#include <stdexcept>

namespace {

// Removes the thread's clones when the thread ends.
struct CloneHolder {
    std::map<QString, QString> names; // tag/prototype -> connection name
    void Release()
    {
        for (const auto &[key, name] : names) {
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                if (db.isValid())
                    db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
        names.clear();
    }
    ~CloneHolder() { Release(); }
};

thread_local CloneHolder t_clones;

} // namespace

ThreadConnection::ThreadConnection(QString prototype, QString tag)
    : m_prototype(std::move(prototype)), m_tag(std::move(tag))
{
}

QSqlDatabase ThreadConnection::Get() const
{
    const QString key = m_tag + u'/' + m_prototype;
    auto it = t_clones.names.find(key);
    if (it == t_clones.names.end()) {
        const QString name = QStringLiteral("%1-%2").arg(key).arg(
            quintptr(QThread::currentThreadId()), 0, 16);
        QSqlDatabase db = QSqlDatabase::cloneDatabase(m_prototype, name);
        if (!db.isValid())
            throw std::runtime_error(
                QStringLiteral("Conexão de banco de dados '%1' inexistente.").arg(m_prototype)
                    .toStdString());
        it = t_clones.names.emplace(key, name).first;
    }
    QSqlDatabase db = QSqlDatabase::database(it->second, false);
    if (!db.isOpen() && !db.open())
        throw std::runtime_error(
            QStringLiteral("Não foi possível abrir o banco de dados: %1")
                .arg(db.lastError().text()).toStdString());
    return db;
}

void ReleaseThreadConnections()
{
    t_clones.Release();
}
