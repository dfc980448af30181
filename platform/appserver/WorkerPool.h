#pragma once
// A fixed set of worker threads, each with its own database connection opened on
// first use and kept for the worker's life. Jobs run in arrival order on whichever
// worker is free. Stop() lets running and queued jobs finish, then closes each
// worker's connection on its own thread and joins the threads.
#include <QSqlDatabase>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

class WorkerPool {
public:
    // Opens the database connection `connectionName` in the calling thread, or
    // throws ERemoteError with a Portuguese text.
    using Opener = std::function<QSqlDatabase(const QString &connectionName)>;
    // `openDatabase` yields the worker's connection (opening it on first use).
    using Job = std::function<void(int worker, const std::function<QSqlDatabase()> &openDatabase)>;

    WorkerPool(int workers, Opener opener);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void Submit(Job job);
    void Stop();
    int Size() const { return int(m_threads.size()); }

private:
    void Run(int index);
    Opener m_opener;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::unique_ptr<QThread>> m_threads;
};
