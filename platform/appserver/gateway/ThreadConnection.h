#pragma once
// A database connection of the calling thread, cloned from a prototype connection.
// The gateway simulator and the operations run on the server's worker threads; Qt
// SQL connections may only be used by the thread that opened them, so each thread
// gets its own clone, opened on first use and removed when the thread ends.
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
