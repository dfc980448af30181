// Worker threads with one database connection each.
#include "platform/appserver/WorkerPool.h"

#include "platform/appserver/common/ThreadConnection.h"
#include "platform/framework/core/db/FirebirdCursor.h"

#include <QThread>

WorkerPool::WorkerPool(int workers, Opener opener) : m_opener(std::move(opener))
{
    for (int i = 0; i < workers; ++i) {
        std::unique_ptr<QThread> thread(QThread::create([this, i] { Run(i); }));
        thread->setObjectName(QStringLiteral("worker-%1").arg(i));
        thread->start();
        m_threads.push_back(std::move(thread));
    }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto &thread : m_threads)
        thread->wait();
    m_threads.clear();
}

void WorkerPool::Run(int index)
{
    const QString name = QStringLiteral("nfse-appserver-worker-%1").arg(index);
    bool opened = false;
    const std::function<QSqlDatabase()> openDatabase = [&]() -> QSqlDatabase {
        if (opened) {
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                if (db.isOpen())
                    return db;
            }
            QSqlDatabase::removeDatabase(name);
            opened = false;
        }
        QSqlDatabase db = m_opener(name);
        opened = true;
        return db;
    };
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                break; // stopping and drained
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(index, openDatabase);
    }
    // Everything this thread attached closes before Stop() returns.
    ReleaseThreadConnections();
    nfse::db::ReleaseThreadAttachments();
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}
