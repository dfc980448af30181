#pragma once
// What the web-service suites share: the registrations of the test database (one in
// homologation, one in production, one without environment), a sound RPS, and the
// stored envelopes as rows.
#include "tests/appserver/GatewayTestDb.h"

#include "platform/appserver/gateway/MunicipalGateway.h"

#include <QSqlQuery>
#include <QVariant>

namespace londrina_test {

inline const QString kReg = QStringLiteral("1234567");      // IDAMBTRABNFSE "2"
inline const QString kProdReg = QStringLiteral("7654321");  // IDAMBTRABNFSE "1"
inline const QString kNoEnvReg = QStringLiteral("1111111"); // no environment
inline const QString kCnpj = QStringLiteral("11222333000181");
inline const QString kPassword = QStringLiteral("Pw&<9\u00e7x"); // 7 characters, XML specials

inline bool FillReference(GatewayTestDb &db)
{
    const QStringList statements = {
        QStringLiteral("INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES ('1058', 'Brasil')"),
        QStringLiteral("INSERT INTO ESTADO (CDPAIS, SGESTADO, NMESTADO) VALUES ('1058', 'PR', 'Paraná')"),
        QStringLiteral("INSERT INTO MUNICIPIO (CDPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO, CDMUNICIBGE) "
                       "VALUES ('1058', 'PR', '0001', 'Londrina', '4113700')"),
        QStringLiteral("INSERT INTO EMPRESA (CDEMPRESA, NMRAZSOCEMPR) VALUES ('01', 'Alfa Serviços')"),
        QStringLiteral("INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, CDMUNICIPIO) "
                       "VALUES ('01', '1234567', '2', '1058', 'PR', '0001')"),
        QStringLiteral("INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, IDAMBTRABNFSE, CDPAIS, SGESTADO, CDMUNICIPIO) "
                       "VALUES ('01', '7654321', '1', '1058', 'PR', '0001')"),
        QStringLiteral("INSERT INTO INSCRMUNIC (CDEMPRESA, CDINSCMUNI, CDPAIS, SGESTADO, CDMUNICIPIO) "
                       "VALUES ('01', '1111111', '1058', 'PR', '0001')"),
        QStringLiteral("INSERT INTO GWPRESTADOR (CDINSCMUNI, NRCNPJ, NMRAZSOC, IDSITUACAO) "
                       "VALUES ('1234567', '11222333000181', 'Alfa Serviços', 'A')"),
    };
    for (const QString &sql : statements)
        if (!db.Run(sql))
            return false;
    return true;
}

inline RpsRequest SoundRps(const QString &number, const QString &reg = kReg)
{
    RpsRequest r;
    r.providerCnpj = kCnpj;
    r.municipalReg = reg;
    r.rpsSeries = QStringLiteral("A1");
    r.rpsNumber = number;
    r.rpsType = QStringLiteral("RPS");
    r.rpsIssued = QDateTime::currentDateTime().addDays(-1);
    r.competence = r.rpsIssued.date();
    r.clientTaxId = QStringLiteral("52998224725");
    r.clientKind = QStringLiteral("F");
    r.clientName = QStringLiteral("João da Silva");
    r.amountCents = 150050;
    r.baseCents = 150050;
    r.issRateHundredths = 200;
    r.serviceCode = QStringLiteral("1.05");
    r.serviceText = QStringLiteral("Licenciamento de programa de computador");
    r.clientCityIbge = QStringLiteral("4113700");
    return r;
}

struct EnvelopeRow {
    QString operation, series, number, nfse, request, reply, failure;
    QVariant status;
    bool answered = false;
};

inline QList<EnvelopeRow> Envelopes(GatewayTestDb &db)
{
    QList<EnvelopeRow> rows;
    QSqlQuery q(db.Db());
    q.exec(QStringLiteral("SELECT DSOPERACAO, CDSERIERPS, NRRPS, NRNFSE, DSREQUISICAO, DSRESPOSTA, DSFALHA, "
                          "NRSTATUSHTTP, DTRESPOSTA FROM WSENVELOPE ORDER BY NRENVELOPE"));
    while (q.next())
        rows << EnvelopeRow{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                            q.value(4).toString(), q.value(5).toString(), q.value(6).toString(), q.value(7),
                            !q.value(8).isNull()};
    return rows;
}

} // namespace londrina_test
