// Making a large fixture; see Generator.h.
#include "platform/database/Generator.h"

#include "platform/framework/core/base/TaxId.h"

#include "platform/database/Csv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSaveFile>
#include <QSet>

#include <optional>
#include <random>

namespace nfse::dbtools {

namespace {

using TRow = QMap<QString, QString>; // column -> value; a missing column is null

[[noreturn]] void Fail(const QString &text)
{
    throw EGeneratorError(text.toStdString());
}

struct TTableFile
{
    QStringList Header;
    QList<TRow> Rows;
};

TTableFile ReadTable(const QString &folder, const QString &table, bool required)
{
    TTableFile result;
    QFile file(folder + QLatin1Char('/') + table + QStringLiteral(".csv"));
    if (!file.open(QIODevice::ReadOnly)) {
        if (required)
            Fail(QStringLiteral("%1.csv não encontrado em %2.").arg(table, folder));
        return result;
    }
    TCsvReader reader(QString::fromUtf8(file.readAll()), table + QStringLiteral(".csv"));
    try {
        const std::optional<TCsvRecord> header = reader.Next();
        if (!header)
            return result;
        for (const TCsvField &f : header->Fields)
            result.Header << f.Text.trimmed().toUpper();
        while (const std::optional<TCsvRecord> record = reader.Next()) {
            TRow row;
            for (qsizetype i = 0; i < result.Header.size() && i < record->Fields.size(); ++i)
                if (!record->Fields[i].Null)
                    row.insert(result.Header[i], record->Fields[i].Text);
            result.Rows << row;
        }
    } catch (const ECsvError &e) {
        Fail(QString::fromUtf8(e.what()));
    }
    return result;
}

// A CSV file written row by row, so that large fixtures need no memory per row.
class TTableWriter
{
public:
    TTableWriter(const QString &folder, const QString &name, const QStringList &header)
        : m_file(folder + QLatin1Char('/') + name + QStringLiteral(".csv")), m_header(header),
          m_name(name), m_folder(folder)
    {
        if (!m_file.open(QIODevice::WriteOnly))
            Fail(QStringLiteral("Não foi possível gravar %1.csv em %2.").arg(name, folder));
        QList<std::optional<QString>> fields;
        for (const QString &h : header)
            fields << h;
        m_file.write(CsvLine(fields).toUtf8());
    }
    void Write(const TRow &row)
    {
        QList<std::optional<QString>> fields;
        for (const QString &h : m_header) {
            const auto it = row.constFind(h);
            fields << (it == row.constEnd() ? std::optional<QString>() : std::optional<QString>(*it));
        }
        m_file.write(CsvLine(fields).toUtf8());
    }
    void Commit()
    {
        if (!m_file.commit())
            Fail(QStringLiteral("Não foi possível gravar %1.csv em %2.").arg(m_name, m_folder));
    }

private:
    QSaveFile m_file;
    QStringList m_header;
    QString m_name, m_folder;
};

void WriteTable(const QString &folder, const QString &name, const QStringList &header,
                const QList<TRow> &rows)
{
    QSaveFile file(folder + QLatin1Char('/') + name + QStringLiteral(".csv"));
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("Não foi possível gravar %1.csv em %2.").arg(name, folder));
    QList<std::optional<QString>> fields;
    for (const QString &h : header)
        fields << h;
    file.write(CsvLine(fields).toUtf8());
    for (const TRow &row : rows) {
        fields.clear();
        for (const QString &h : header) {
            const auto it = row.constFind(h);
            fields << (it == row.constEnd() ? std::optional<QString>() : std::optional<QString>(*it));
        }
        file.write(CsvLine(fields).toUtf8());
    }
    if (!file.commit())
        Fail(QStringLiteral("Não foi possível gravar %1.csv em %2.").arg(name, folder));
}

class TRandom
{
public:
    explicit TRandom(quint32 seed) : m_engine(seed) {}
    // Uniform in [0, n).
    int Below(int n) { return int(m_engine() % quint32(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T> const T &Pick(const QList<T> &list) { return list[Below(int(list.size()))]; }

private:
    std::mt19937 m_engine;
};

// A place where invoices are issued: branch, company, registrations and series.
struct TIssuer
{
    QString Filial, Empresa, InscEsta, InscMuni, Serie;
};

const QStringList kInvoiceHeader = {
    QStringLiteral("CDFILIAL"), QStringLiteral("NRLANCTONF"), QStringLiteral("CDEMPRESA"),
    QStringLiteral("CDFILIEMIT"), QStringLiteral("CDINSCESTA"), QStringLiteral("CDINSCMUNI"),
    QStringLiteral("CDSERIE"), QStringLiteral("NRNOTAFISC"), QStringLiteral("DTEMISSAO"),
    QStringLiteral("DTENTRSAID"), QStringLiteral("VRNOTAFISC"), QStringLiteral("CDTIPOOPER"),
    QStringLiteral("IDENTRSAIDOP"), QStringLiteral("IDDOCFISCAL"), QStringLiteral("IDDOCFINANC"),
    QStringLiteral("IDSTATUS"), QStringLiteral("CDCLIENTE"), QStringLiteral("CDFORNECED"),
    QStringLiteral("IDTPIJURNF"), QStringLiteral("NRINSJURNF"), QStringLiteral("NMRAZSOCCLIE"),
    QStringLiteral("CDFILIRECE"), QStringLiteral("IDORIGDESTNF"), QStringLiteral("IDSISTEMA"),
    QStringLiteral("CDITEMSERV"), QStringLiteral("DSDISCRIMSERV"), QStringLiteral("PCALIQISS"),
    QStringLiteral("CDSERIERPSNOTA"), QStringLiteral("CDSERIERPSSERIE"), QStringLiteral("NRRPS"),
    QStringLiteral("DTEMISSAORPS"), QStringLiteral("IDSTATUSRPS"), QStringLiteral("IDTRANSMISRPS"),
    QStringLiteral("CDEMPLOTERPS"), QStringLiteral("NRSEQLOTERPS"), QStringLiteral("IDERROS"),
    QStringLiteral("IDAVISOS"), QStringLiteral("NRNOTAFISCSE"), QStringLiteral("CDVERIFNFSE"),
    QStringLiteral("IDSTATUSNFSE"), QStringLiteral("DTEMISSAONFSE"), QStringLiteral("DTCOMPETNFSE"),
    QStringLiteral("IDEMAILNFE"), QStringLiteral("DTEMAILNFE"), QStringLiteral("IDTIPORPS"),
    QStringLiteral("VRBASECALC"), QStringLiteral("IDISSRETIDO"), QStringLiteral("CDMUNICIBGESERV"),
    QStringLiteral("CDMUNICIBGEINCID")};

struct TService
{
    const char *Item;
    const char *Text;
    const char *Rate;
};

const TService kServices[] = {
    {"17.01", "Assessoria e consultoria em gestão empresarial", "5.00"},
    {"01.07", "Suporte técnico em informática, manutenção de sistemas", "2.00"},
    {"07.10", "Limpeza e conservação de imóveis comerciais", "3.00"},
    {"14.01", "Manutenção preventiva de máquinas e equipamentos", "3.00"},
    {"17.02", "Digitação, redação e organização de documentos", "5.00"},
    {"08.02", "Treinamento de equipe: segurança do trabalho", "2.00"},
    {"16.01", "Transporte municipal de mercadorias (coleta e entrega)", "2.50"},
    {"10.05", "Intermediação de negócios — representação comercial", "5.00"},
};

const struct { const char *Code; const char *Text; } kErrors[] = {
    {"E46", "CNPJ do tomador inválido."},
    {"E160", "Data de emissão do RPS posterior à data de recebimento."},
    {"E10", "RPS já informado para este prestador."},
    {"E31", "Código do item da lista de serviço inexistente."},
    {"E45", "Valor dos serviços deve ser maior que zero."},
};

const char *const kFirstNames[] = {"Padaria", "Comércio de Peças", "Transportes", "Clínica",
                                   "Construtora", "Auto Elétrica", "Distribuidora", "Papelaria",
                                   "Farmácia", "Agropecuária", "Escritório Contábil", "Ótica"};
const char *const kLastNames[] = {"São João", "Araújo", "Conceição", "Paraná Norte", "Açaí",
                                  "Estrela", "Pioneira", "Guimarães", "Irmãos Lüdke", "Três Marcos",
                                  "Boa Vista", "Londrinense"};
const char *const kPeople[] = {"José", "Maria", "Antônio", "Luíza", "João", "Conceição", "Sérgio",
                               "Márcia", "Fábio", "Beatriz", "Otávio", "Cecília"};
const char *const kSurnames[] = {"da Silva", "Gonçalves", "Fernandes", "Simões", "Magalhães",
                                 "Araújo", "Brandão", "Müller", "Nogueira", "Catão"};

QString Digits(TRandom &random, int count)
{
    QString s;
    for (int i = 0; i < count; ++i)
        s += QChar(u'0' + random.Below(10));
    return s;
}

QString Stamp(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

} // namespace

void GenerateFixture(const TGeneratorOptions &options)
{
    if (options.Invoices < 0 || options.ExtraClients < 0)
        Fail(QStringLiteral("Quantidades não podem ser negativas."));
    if (!QDir().mkpath(options.Output))
        Fail(QStringLiteral("Não foi possível criar a pasta %1.").arg(options.Output));
    TRandom random(options.Seed);

    // The reference tables pass through unchanged (CLIENTE gains the extra clients).
    const QDir source(options.References);
    if (!source.exists())
        Fail(QStringLiteral("Pasta de referência não encontrada: %1.").arg(options.References));
    const bool sameFolder = QDir(options.Output).canonicalPath() == source.canonicalPath();
    for (const QString &name : source.entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        const QString table = name.chopped(4).toUpper();
        if (table == QLatin1String("INVOICES") || table == QLatin1String("ERROSNF")
            || table == QLatin1String("CLIENTE") || sameFolder)
            continue;
        const QString target = options.Output + QLatin1Char('/') + name;
        QFile::remove(target);
        if (!QFile::copy(source.absoluteFilePath(name), target))
            Fail(QStringLiteral("Não foi possível copiar %1 para %2.").arg(name, options.Output));
    }

    const TTableFile filiais = ReadTable(options.References, QStringLiteral("FILIAL"), true);
    const TTableFile centrais = ReadTable(options.References, QStringLiteral("EMPRCNTRFIL"), false);
    const TTableFile series = ReadTable(options.References, QStringLiteral("SERIENF"), true);
    TTableFile clientes = ReadTable(options.References, QStringLiteral("CLIENTE"), true);
    const TTableFile tipos = ReadTable(options.References, QStringLiteral("TIPOOPER"), true);

    // Only combinations for which a series exists can issue invoices.
    QSet<QString> seriesKeys;
    for (const TRow &s : series.Rows)
        seriesKeys << s.value(QStringLiteral("CDEMPRESA")) + u'|' + s.value(QStringLiteral("CDINSCESTA"))
                          + u'|' + s.value(QStringLiteral("CDINSCMUNI")) + u'|'
                          + s.value(QStringLiteral("CDSERIE"));
    QHash<QString, QString> companyOfBranch;
    for (const TRow &f : filiais.Rows)
        companyOfBranch.insert(f.value(QStringLiteral("CDFILIAL")), f.value(QStringLiteral("CDEMPRESA")));
    QList<TIssuer> issuers;
    QSet<QString> issuerKeys;
    auto addIssuer = [&](const TRow &r, const QString &company) {
        TIssuer i{r.value(QStringLiteral("CDFILIAL")), company, r.value(QStringLiteral("CDINSCESTA")),
                  r.value(QStringLiteral("CDINSCMUNI")), r.value(QStringLiteral("CDSERIE"))};
        const QString key = i.Empresa + u'|' + i.InscEsta + u'|' + i.InscMuni + u'|' + i.Serie;
        if (i.InscMuni.isEmpty() || !seriesKeys.contains(key) || issuerKeys.contains(key + i.Filial))
            return;
        issuerKeys << key + i.Filial;
        issuers << i;
    };
    for (const TRow &f : filiais.Rows)
        addIssuer(f, f.value(QStringLiteral("CDEMPRESA")));
    for (const TRow &c : centrais.Rows)
        addIssuer(c, c.value(QStringLiteral("CDEMPRESA")));
    if (issuers.isEmpty())
        Fail(QStringLiteral("Nenhuma filial com inscrição municipal e série cadastrada em SERIENF."));
    if (tipos.Rows.isEmpty())
        Fail(QStringLiteral("TIPOOPER.csv sem tipos de operação."));

    QStringList clientHeader = clientes.Header;
    for (int i = 0; i < options.ExtraClients; ++i) {
        TRow c;
        const bool company = random.Chance(60);
        c.insert(QStringLiteral("CDCLIENTE"), QStringLiteral("G%1").arg(i + 1, 8, 10, QLatin1Char('0')));
        c.insert(QStringLiteral("IDTPIJURCLIE"), company ? QStringLiteral("J") : QStringLiteral("F"));
        QString name;
        if (company) {
            c.insert(QStringLiteral("NRINSJURCLIE"), TaxId::CnpjWithCheckDigits(Digits(random, 8) + QStringLiteral("0001")));
            name = QStringLiteral("%1 %2 Ltda").arg(QString::fromUtf8(kFirstNames[random.Below(12)]),
                                                    QString::fromUtf8(kLastNames[random.Below(12)]));
        } else {
            c.insert(QStringLiteral("NRINSJURCLIE"), TaxId::CpfWithCheckDigits(Digits(random, 9)));
            name = QStringLiteral("%1 %2").arg(QString::fromUtf8(kPeople[random.Below(12)]),
                                               QString::fromUtf8(kSurnames[random.Below(10)]));
        }
        c.insert(QStringLiteral("NMRAZSOCCLIE"), name.left(50));
        c.insert(QStringLiteral("NMFANTCLIE"), name.left(50));
        c.insert(QStringLiteral("DSEMAILNFSE"), QStringLiteral("cliente%1@example.com.br").arg(i + 1));
        c.insert(QStringLiteral("CDMUNICIBGE"), QStringLiteral("4113700"));
        c.insert(QStringLiteral("SGESTADO"), QStringLiteral("PR"));
        clientes.Rows << c;
    }
    for (const QString &h : {QStringLiteral("CDCLIENTE"), QStringLiteral("IDTPIJURCLIE"),
                             QStringLiteral("NRINSJURCLIE"), QStringLiteral("NMRAZSOCCLIE"),
                             QStringLiteral("NMFANTCLIE"), QStringLiteral("DSEMAILNFSE"),
                             QStringLiteral("CDMUNICIBGE"), QStringLiteral("SGESTADO")})
        if (options.ExtraClients > 0 && !clientHeader.contains(h))
            clientHeader << h;
    if (clientes.Rows.isEmpty())
        Fail(QStringLiteral("CLIENTE.csv sem clientes."));
    if (!sameFolder || options.ExtraClients > 0)
        WriteTable(options.Output, QStringLiteral("CLIENTE"), clientHeader, clientes.Rows);

    QHash<QString, int> nextEntry, nextInvoice, nextRps, nextNfse, nextBatch;
    TTableWriter invoices(options.Output, QStringLiteral("INVOICES"), kInvoiceHeader);
    TTableWriter errors(options.Output, QStringLiteral("ERROSNF"),
                        {QStringLiteral("CDFILIAL"), QStringLiteral("NRLANCTONF"),
                         QStringLiteral("IDTIPOERRO"), QStringLiteral("CDERRO"),
                         QStringLiteral("DSERRO"), QStringLiteral("NRSEQLOTERPS"),
                         QStringLiteral("DTREGISTRO")});
    // Exit dates run back from the end of the period, about 40 invoices a day per
    // issuer for the large fixture and a few a day for the demo.
    const QDate last(2026, 12, 18);
    const int spanDays = std::max(60, options.Invoices / 40 / std::max(1, int(issuers.size())));
    for (int n = 0; n < options.Invoices; ++n) {
        const TIssuer &issuer = issuers[n % issuers.size()];
        const TRow &client = random.Pick(clientes.Rows);
        const TRow &tipo = random.Pick(tipos.Rows);
        const TService &service = kServices[random.Below(int(std::size(kServices)))];
        const QString direction = tipo.value(QStringLiteral("IDENTRSAIDOP"));
        const QDate day = last.addDays(-random.Below(spanDays));
        const QDateTime issued(day, QTime(7 + random.Below(12), random.Below(60), random.Below(60)));

        TRow r;
        const QString entry = QString::number(++nextEntry[issuer.Filial]).rightJustified(10, u'0');
        r.insert(QStringLiteral("CDFILIAL"), issuer.Filial);
        r.insert(QStringLiteral("NRLANCTONF"), entry);
        r.insert(QStringLiteral("CDEMPRESA"), issuer.Empresa);
        r.insert(QStringLiteral("CDFILIEMIT"), issuer.Filial);
        r.insert(QStringLiteral("CDINSCESTA"), issuer.InscEsta);
        r.insert(QStringLiteral("CDINSCMUNI"), issuer.InscMuni);
        r.insert(QStringLiteral("CDSERIE"), issuer.Serie);
        r.insert(QStringLiteral("NRNOTAFISC"),
                 QString::number(++nextInvoice[issuer.Empresa + issuer.InscEsta + u'|' + issuer.Serie]));
        r.insert(QStringLiteral("DTEMISSAO"), Stamp(issued));
        r.insert(QStringLiteral("DTENTRSAID"), Stamp(QDateTime(day, QTime(0, 0))));
        const int cents = 5000 + random.Below(2500000);
        r.insert(QStringLiteral("VRNOTAFISC"),
                 QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0')));
        r.insert(QStringLiteral("CDTIPOOPER"), tipo.value(QStringLiteral("CDTIPOOPER")));
        r.insert(QStringLiteral("IDENTRSAIDOP"), direction);
        r.insert(QStringLiteral("IDDOCFISCAL"), QStringLiteral("S"));
        r.insert(QStringLiteral("IDDOCFINANC"), random.Chance(80) ? QStringLiteral("S") : QStringLiteral("N"));
        if (direction == QLatin1String("E"))
            r.insert(QStringLiteral("CDFORNECED"), client.value(QStringLiteral("CDCLIENTE")));
        else
            r.insert(QStringLiteral("CDCLIENTE"), client.value(QStringLiteral("CDCLIENTE")));
        r.insert(QStringLiteral("IDTPIJURNF"), client.value(QStringLiteral("IDTPIJURCLIE")));
        if (client.contains(QStringLiteral("NRINSJURCLIE")))
            r.insert(QStringLiteral("NRINSJURNF"), client.value(QStringLiteral("NRINSJURCLIE")));
        r.insert(QStringLiteral("NMRAZSOCCLIE"), client.value(QStringLiteral("NMRAZSOCCLIE")));
        r.insert(QStringLiteral("IDORIGDESTNF"), direction == QLatin1String("E") ? QStringLiteral("O") : QStringLiteral("D"));
        r.insert(QStringLiteral("IDSISTEMA"), QStringLiteral("FAT"));
        r.insert(QStringLiteral("CDITEMSERV"), QString::fromLatin1(service.Item));
        r.insert(QStringLiteral("DSDISCRIMSERV"), QString::fromUtf8(service.Text));
        r.insert(QStringLiteral("PCALIQISS"), QString::fromLatin1(service.Rate));
        // An RPS of services rendered and taxed in Londrina, on the whole value, the ISS
        // not withheld by the client.
        r.insert(QStringLiteral("IDTIPORPS"), QStringLiteral("1"));
        r.insert(QStringLiteral("VRBASECALC"), r.value(QStringLiteral("VRNOTAFISC")));
        r.insert(QStringLiteral("IDISSRETIDO"), QStringLiteral("N"));
        r.insert(QStringLiteral("CDMUNICIBGESERV"), QStringLiteral("4113700"));
        r.insert(QStringLiteral("CDMUNICIBGEINCID"), QStringLiteral("4113700"));
        r.insert(QStringLiteral("CDSERIERPSNOTA"), QStringLiteral("RPS"));
        r.insert(QStringLiteral("CDSERIERPSSERIE"), QStringLiteral("RPS"));
        r.insert(QStringLiteral("NRRPS"), QString::number(++nextRps[issuer.InscMuni]));
        r.insert(QStringLiteral("DTEMISSAORPS"), Stamp(issued));
        r.insert(QStringLiteral("IDSTATUS"), QStringLiteral("N"));

        // 35% pending, 10% transmitted, 15% rejected, 40% accepted.
        const int roll = random.Below(100);
        const QString status = roll < 35 ? QStringLiteral("1")
                               : roll < 45 ? QStringLiteral("2")
                               : roll < 60 ? QStringLiteral("3")
                                           : QStringLiteral("4");
        r.insert(QStringLiteral("IDTRANSMISRPS"), status);
        r.insert(QStringLiteral("IDSTATUSRPS"), status == QLatin1String("4") ? QStringLiteral("C") : QStringLiteral("N"));
        if (status != QLatin1String("1")) {
            r.insert(QStringLiteral("CDEMPLOTERPS"), issuer.Empresa);
            r.insert(QStringLiteral("NRSEQLOTERPS"), QString::number(++nextBatch[issuer.Empresa]));
        }
        if (status == QLatin1String("3")) {
            r.insert(QStringLiteral("IDERROS"), QStringLiteral("S"));
            const int count = 1 + random.Below(2);
            for (int e = 0; e < count; ++e) {
                const auto &err = kErrors[random.Below(int(std::size(kErrors)))];
                TRow er;
                er.insert(QStringLiteral("CDFILIAL"), issuer.Filial);
                er.insert(QStringLiteral("NRLANCTONF"), entry);
                er.insert(QStringLiteral("IDTIPOERRO"), QStringLiteral("E"));
                er.insert(QStringLiteral("CDERRO"), QString::fromLatin1(err.Code));
                er.insert(QStringLiteral("DSERRO"), QString::fromUtf8(err.Text));
                er.insert(QStringLiteral("NRSEQLOTERPS"), r.value(QStringLiteral("NRSEQLOTERPS")));
                er.insert(QStringLiteral("DTREGISTRO"), Stamp(issued.addSecs(3600)));
                errors.Write(er);
            }
        }
        if (status == QLatin1String("4")) {
            r.insert(QStringLiteral("NRNOTAFISCSE"), QString::number(++nextNfse[issuer.InscMuni]));
            QString code;
            static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
            for (int c = 0; c < 8; ++c)
                code += QLatin1Char(alphabet[random.Below(32)]);
            r.insert(QStringLiteral("CDVERIFNFSE"), code);
            r.insert(QStringLiteral("IDSTATUSNFSE"), QStringLiteral("N"));
            r.insert(QStringLiteral("DTEMISSAONFSE"), Stamp(issued.addSecs(7200)));
            r.insert(QStringLiteral("DTCOMPETNFSE"), Stamp(QDateTime(QDate(day.year(), day.month(), 1), QTime(0, 0))));
            const bool sent = random.Chance(55);
            r.insert(QStringLiteral("IDEMAILNFE"), sent ? QStringLiteral("E") : QStringLiteral("P"));
            if (sent)
                r.insert(QStringLiteral("DTEMAILNFE"), Stamp(issued.addSecs(10800)));
            // A few accepted NFS-e that cannot be cancelled.
            const int s = random.Below(100);
            if (s < 6)
                r.insert(QStringLiteral("IDSTATUS"), QStringLiteral("A"));
            else if (s < 10)
                r.insert(QStringLiteral("IDSTATUS"), QStringLiteral("E"));
            if (random.Chance(10))
                r.insert(QStringLiteral("IDAVISOS"), QStringLiteral("S"));
        }
        invoices.Write(r);
    }
    invoices.Commit();
    errors.Commit();
}

} // namespace nfse::dbtools
