#pragma once
// What the filter suites run against: one embedded Firebird database made by nfse-db
// from the real DDL and the fixture beside this file, read by the test process (the
// host's connection) and by a real nfse-appserver on a loopback port; the host
// session of a clerk of company 01; and the message recorder. Made once per process.
#include "AppServerProcess.h"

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
    QString Banco() const { return m_banco; }
    quint16 Porta() const { return m_servidor ? m_servidor->Port() : 0; }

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
    QString m_banco;
    std::unique_ptr<AppServerProcess> m_servidor;
};

RecordingPresenter &Gravador();

} // namespace filtro
