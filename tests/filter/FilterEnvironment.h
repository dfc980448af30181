#pragma once
// What the filter suites run against: a Backend made from the fixture beside this file,
// with the host's connection opened on it at once; the host session of a clerk of
// company 01; and the message recorder. Made once per process.
#include "tests/support/TestBackend.h"

#include "platform/framework/gui/base/MessagePresenter.h"

#include <QString>

#include <memory>

namespace filtro {

class Ambiente {
public:
    // Prepares the database and starts the server on first use. Pronto() tells
    // whether that worked, Problema() why not.
    static Ambiente &Get();
    static void Encerra();

    bool Pronto() const { return m_pronto; }
    const QString &Problema() const { return m_problema; }
    QString Banco() const { return m_backend->DatabasePath(); }
    quint16 Porta() const { return m_backend->ServerPort(); }
    const nfse_test::Backend &Backend() const { return *m_backend; }

    // The session every test starts from: company 01, processing branch 0001,
    // billing branch 0003, module 13, branch not fixed, processing date 18/12/2026,
    // pointed at the real server.
    void SessaoPadrao() const;
    // Points the session at another server on loopback (a scripted one).
    static void UsaServidor(quint16 porta);

private:
    Ambiente();
    bool m_pronto = false;
    QString m_problema;
    std::unique_ptr<nfse_test::Backend> m_backend;
};

RecordingPresenter &Gravador();

} // namespace filtro
