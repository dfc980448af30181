#pragma once
// A database connection of the calling thread, cloned from a prototype connection.
// The gateway simulator and the operations run on the server's worker threads; Qt
// SQL connections may only be used by the thread that opened them, so each thread
// gets its own clone, opened on first use and removed by ReleaseThreadConnections()
// or, failing that, when the thread ends.
#include <QSqlDatabase>
#include <QString>

class ThreadConnection {
public:
    // `prototype` names an existing connection (any thread) whose driver, database,
    // user, password and options the clones copy; `tag` keeps clones of different
    // users apart.
    ThreadConnection(QString prototype, QString tag);

    // The calling thread's open clone. Throws std::runtime_error (Portuguese) when it
    // cannot be opened.
    QSqlDatabase Get() const;

private:
    QString m_prototype;
    QString m_tag;
};

// Closes and removes the calling thread's clones. A QThread's wait() returns before
// the thread's thread_local destructors run, so a thread that another one waits for
// before shutting the database client down must call this at the end of its work:
// otherwise its clones would detach while (or after) the client library shuts down.
void ReleaseThreadConnections();
