// Reference data and invoices for the operations suites.
#include "tests/appserver/GatewayOpsFixture.h"

#include <QSqlQuery>

namespace OpsFixture {

bool Seed(GatewayTestDb &db)
{
    const char *const statements[] = {
        "INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES ('1058', 'Brasil')",
        "INSERT INTO ESTADO (CDPAIS, SGESTADO, NMESTADO) VALUES ('1058', 'PR', 'Paraná')",
        "INSERT INTO MUNICIPIO (CDPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO, CDMUNICIBGE) "
        "VALUES ('1058', 'PR', '0001', 'Londrina', '4113700')",
        "INSERT INTO EMPRESA (CDEMPRESA, NMRAZSOCEMPR, NRCNPJEMPR) VALUES ('01', 'Alfa Serviços de Informática Ltda', "
        "'11222333000181')",
        "INSERT INTO FILIAL (CDFILIAL, CDEMPRESA, NMFILIAL, CDINSCESTA, CDINSCMUNI, CDSERIE, NRCNPJFILI, CDPAIS, SGESTADO, "
        "CDMUNICIPIO, DSENDERECO) VALUES ('0001', '01', 'Matriz Londrina', '9012345678', '1234567', 'A1', "
        "'11222333000181', '1058', 'PR', '0001', 'Av. Higienópolis, 100')",
        "INSERT INTO TIPOOPER (CDTIPOOPER, NMTIPOOPER, IDENTRSAIDOP) VALUES ('01', 'Prestação de serviço', 'S')",
        "INSERT INTO CLIENTE (CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE, DSEMAILNFSE) "
        "VALUES ('C1', 'F', '52998224725', 'João da Silva', 'joao@example.com.br')",
        "INSERT INTO CLIENTE (CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE, DSEMAILNFSE) "
        "VALUES ('C2', 'J', '11222333000182', 'Cliente Errado Ltda', 'errado@example.com.br')",
        "INSERT INTO CLIENTE (CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE) "
        "VALUES ('C3', 'J', '11444777000161', 'Beta Comércio S.A.')",
        "INSERT INTO GWPRESTADOR (CDINSCMUNI, NRCNPJ, NMRAZSOC, IDSITUACAO) "
        "VALUES ('1234567', '11222333000181', 'Alfa Serviços de Informática Ltda', 'A')",
    };
    for (const char *sql : statements)
        if (!db.Run(QString::fromUtf8(sql)))
            return false;
    return true;
}

bool AddInvoice(GatewayTestDb &db, const QString &entry, const QString &status, const QString &client,
                double value)
{
    QSqlQuery q(db.Db());
    q.prepare(QStringLiteral(
        "INSERT INTO NOTAFISCAL (CDFILIAL, NRLANCTONF, CDEMPRESA, CDFILIEMIT, CDINSCESTA, CDINSCMUNI, CDSERIE, "
        "NRNOTAFISC, DTEMISSAO, DTENTRSAID, VRNOTAFISC, CDTIPOOPER, IDENTRSAIDOP, IDSTATUS, CDCLIENTE, IDTPIJURNF, "
        "NRINSJURNF, NMRAZSOCCLIE, CDITEMSERV, DSDISCRIMSERV, CDSERIERPSNOTA, CDSERIERPSSERIE, NRRPS, DTEMISSAORPS, "
        "IDTRANSMISRPS) "
        "SELECT '0001', :entry, '01', '0001', '9012345678', '1234567', 'A1', :entry, :issued, :issued, :value, '01', "
        "'S', 'N', C.CDCLIENTE, C.IDTPIJURCLIE, C.NRINSJURCLIE, C.NMRAZSOCCLIE, '1.05', "
        "'Licenciamento de programa de computador', 'A1', 'A1', :rps, :issued, :status "
        "FROM CLIENTE C WHERE C.CDCLIENTE = :client"));
    q.bindValue(QStringLiteral(":entry"), entry);
    q.bindValue(QStringLiteral(":issued"), QDateTime::currentDateTime().addDays(-1));
    q.bindValue(QStringLiteral(":value"), value);
    q.bindValue(QStringLiteral(":rps"), QString::number(entry.toLongLong()));
    q.bindValue(QStringLiteral(":status"), status);
    q.bindValue(QStringLiteral(":client"), client);
    return q.exec() && q.numRowsAffected() == 1;
}

QString Column(GatewayTestDb &db, const QString &entry, const QString &column)
{
    QSqlQuery q(db.Db());
    // Column names come from the tests themselves, never from outside.
    q.prepare(QStringLiteral("SELECT %1 FROM NOTAFISCAL WHERE CDFILIAL = '0001' AND NRLANCTONF = ?").arg(column));
    q.addBindValue(entry);
    if (!q.exec() || !q.next())
        return QStringLiteral("<ausente>");
    return q.value(0).toString().trimmed();
}

int Count(GatewayTestDb &db, const QString &sql)
{
    QSqlQuery q(db.Db());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

} // namespace OpsFixture
