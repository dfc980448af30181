// The stand-in's journal; see NacionalStore.h.
#include "platform/nacional/standin/NacionalStore.h"

#include <QDir>
#include <QJsonDocument>

#include <unistd.h>

namespace {

QString B64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }
QByteArray UnB64(const QJsonValue &value) { return QByteArray::fromBase64(value.toString().toLatin1()); }

} // namespace

bool NacionalStore::Open(const QString &folder, QString &error)
{
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("não foi possível criar a pasta de dados %1").arg(folder);
        return false;
    }
    m_file.setFileName(QDir(folder).filePath(QStringLiteral("nacional.jsonl")));
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        error = QStringLiteral("não foi possível abrir %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    m_file.seek(0);
    QByteArray all = m_file.readAll();
    // Each line is written whole and synced before its answer leaves; a last line
    // without its newline was cut by a crash during the write and never answered for,
    // so it goes, and the next line starts clean.
    if (!all.isEmpty() && !all.endsWith('\n')) {
        all.truncate(all.lastIndexOf('\n') + 1);
        if (!m_file.resize(all.size())) {
            error = QStringLiteral("não foi possível corrigir %1: %2").arg(m_file.fileName(), m_file.errorString());
            return false;
        }
    }
    const QList<QByteArray> lines = all.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument line = QJsonDocument::fromJson(lines[i], &parse);
        if (parse.error != QJsonParseError::NoError || !line.isObject()) {
            error = QStringLiteral("%1: linha %2 ilegível").arg(m_file.fileName()).arg(i + 1);
            return false;
        }
        Apply(line.object());
    }
    return true;
}

void NacionalStore::Apply(const QJsonObject &o)
{
    if (o.value(QLatin1String("t")).toString() == QLatin1String("nfse")) {
        NacionalNfse n;
        n.dpsId = o.value(QLatin1String("idDps")).toString();
        n.accessKey = o.value(QLatin1String("chave")).toString();
        n.providerTaxId = o.value(QLatin1String("prestador")).toString();
        n.number = qint64(o.value(QLatin1String("numero")).toDouble());
        n.processedAt = o.value(QLatin1String("dhProc")).toString();
        n.xml = UnB64(o.value(QLatin1String("xml")));
        n.providerName = o.value(QLatin1String("nomePrestador")).toString();
        n.providerMunicipalReg = o.value(QLatin1String("im")).toString();
        n.clientName = o.value(QLatin1String("nomeTomador")).toString();
        n.clientTaxId = o.value(QLatin1String("docTomador")).toString();
        n.clientEmail = o.value(QLatin1String("emailTomador")).toString();
        n.serviceText = o.value(QLatin1String("servico")).toString();
        n.series = o.value(QLatin1String("serie")).toString();
        n.dpsNumber = qint64(o.value(QLatin1String("nDPS")).toDouble());
        n.amountCents = qint64(o.value(QLatin1String("centavos")).toDouble());
        n.competence = QDate::fromString(o.value(QLatin1String("competencia")).toString(), Qt::ISODate);
        if (m_byDps.contains(n.dpsId))
            return;
        m_byDps.insert(n.dpsId, m_nfse.size());
        m_byKey.insert(n.accessKey, m_nfse.size());
        m_lastNumber[n.providerTaxId] = qMax(m_lastNumber.value(n.providerTaxId), n.number);
        m_nfse.append(n);
    } else if (o.value(QLatin1String("t")).toString() == QLatin1String("cancelamento")) {
        const qsizetype at = m_byKey.value(o.value(QLatin1String("chave")).toString(), -1);
        if (at < 0)
            return;
        m_nfse[at].cancelled = true;
        m_nfse[at].cancelReason = o.value(QLatin1String("motivo")).toString();
        m_nfse[at].eventXml = UnB64(o.value(QLatin1String("xml")));
    }
}

bool NacionalStore::Append(const QJsonObject &line, QString &error)
{
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    if (m_file.write(bytes) != bytes.size() || !m_file.flush() || ::fsync(m_file.handle()) != 0) {
        error = QStringLiteral("não foi possível gravar em %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    Apply(line);
    return true;
}

const NacionalNfse *NacionalStore::ByDpsId(const QString &id) const
{
    const qsizetype at = m_byDps.value(id, -1);
    return at < 0 ? nullptr : &m_nfse[at];
}

const NacionalNfse *NacionalStore::ByAccessKey(const QString &key) const
{
    const qsizetype at = m_byKey.value(key, -1);
    return at < 0 ? nullptr : &m_nfse[at];
}

qint64 NacionalStore::NextNumber(const QString &providerTaxId) const
{
    return m_lastNumber.value(providerTaxId) + 1;
}

bool NacionalStore::Add(const NacionalNfse &n, QString &error)
{
    QJsonObject o{{QStringLiteral("t"), QStringLiteral("nfse")},
                  {QStringLiteral("idDps"), n.dpsId},
                  {QStringLiteral("chave"), n.accessKey},
                  {QStringLiteral("prestador"), n.providerTaxId},
                  {QStringLiteral("numero"), double(n.number)},
                  {QStringLiteral("dhProc"), n.processedAt},
                  {QStringLiteral("xml"), B64(n.xml)},
                  {QStringLiteral("nomePrestador"), n.providerName},
                  {QStringLiteral("im"), n.providerMunicipalReg},
                  {QStringLiteral("nomeTomador"), n.clientName},
                  {QStringLiteral("docTomador"), n.clientTaxId},
                  {QStringLiteral("emailTomador"), n.clientEmail},
                  {QStringLiteral("servico"), n.serviceText},
                  {QStringLiteral("serie"), n.series},
                  {QStringLiteral("nDPS"), double(n.dpsNumber)},
                  {QStringLiteral("centavos"), double(n.amountCents)},
                  {QStringLiteral("competencia"), n.competence.toString(Qt::ISODate)}};
    return Append(o, error);
}

bool NacionalStore::Cancel(const QString &accessKey, const QString &reason, const QByteArray &eventXml, QString &error)
{
    return Append({{QStringLiteral("t"), QStringLiteral("cancelamento")},
                   {QStringLiteral("chave"), accessKey},
                   {QStringLiteral("motivo"), reason},
                   {QStringLiteral("xml"), B64(eventXml)}},
                  error);
}
