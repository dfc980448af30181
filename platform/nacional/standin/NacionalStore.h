#pragma once
// What nfse-nacional has issued, kept in a journal in its data folder
// (nacional.jsonl): one JSON line per NFS-e and per cancellation, written and synced
// to disk before the answer leaves, read back at start. So a restart, or a kill,
// never forgets an NFS-e it answered for, and a DPS never becomes two.
#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

struct NacionalNfse {
    QString dpsId;
    QString accessKey;
    QString providerTaxId;   // CNPJ (or CPF) of the provider
    qint64 number = 0;       // nNFSe, per provider
    QString processedAt;     // dhProc
    QByteArray xml;          // the signed NFS-e
    // For the DANFSe.
    QString providerName, providerMunicipalReg, clientName, clientTaxId, clientEmail, serviceText, series;
    qint64 dpsNumber = 0;
    qint64 amountCents = 0;
    QDate competence;
    // Set by the cancellation.
    bool cancelled = false;
    QString cancelReason;    // cMotivo
    QByteArray eventXml;     // the signed event
};

class NacionalStore {
public:
    // Opens (creating) folder/nacional.jsonl and reads it. False with `error`.
    bool Open(const QString &folder, QString &error);
    const NacionalNfse *ByDpsId(const QString &id) const;
    const NacionalNfse *ByAccessKey(const QString &key) const;
    qint64 NextNumber(const QString &providerTaxId) const;
    // Appends and syncs; false (nothing kept) when the disk refused.
    bool Add(const NacionalNfse &nfse, QString &error);
    bool Cancel(const QString &accessKey, const QString &reason, const QByteArray &eventXml, QString &error);

private:
    bool Append(const QJsonObject &line, QString &error);
    void Apply(const QJsonObject &line);

    QFile m_file;
    QList<NacionalNfse> m_nfse;
    QHash<QString, qsizetype> m_byDps;
    QHash<QString, qsizetype> m_byKey;
    QHash<QString, qint64> m_lastNumber;
};
