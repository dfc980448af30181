// TADOIBQuery and the module's SQL texts, verbatim from their resource files, on an
// embedded Firebird database made from the DDL with the small fixture; the dialect
// choice; binding (a name used twice, nulls, values that try to change the query).
#include "tests/database/TestDb.h"

#include "platform/framework/core/db/ADOIBQuery.h"
#include "platform/framework/core/db/DBGeral.h"
#include "platform/framework/core/db/SqlDialect.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace {

using nfse::db::TSqlDialect;

class Queries : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        path = new QString(testdb::NewDatabase(QStringLiteral("queries")));
        nfse::db::OpenDatabase(testdb::Settings(*path), QStringLiteral("queries"));
    }
    static void TearDownTestSuite()
    {
        nfse::db::CloseDatabase(QStringLiteral("queries"));
        delete path;
    }

    // A query named after its text, loaded from the unit's resources.
    std::unique_ptr<TADOIBQuery> Query(const QString &unit, const QString &name)
    {
        auto q = std::make_unique<TADOIBQuery>();
        q->setObjectName(name);
        q->LoadSQL(QStringLiteral(":/%1/%2").arg(unit, name));
        q->SetConnectionName(QStringLiteral("queries"));
        return q;
    }
    static QStringList Column(TADOIBQuery &q, const QString &field)
    {
        QStringList values;
        for (q.First(); !q.Eof(); q.Next())
            values << q.FieldByName(field)->AsString();
        return values;
    }

    static QString *path;
};
QString *Queries::path = nullptr;

TEST_F(Queries, EmpresaByCodeOrAll)
{
    auto q = Query(QStringLiteral("Cli_4113700_01"), QStringLiteral("qryEmpresa"));
    ASSERT_EQ(q->SQL.Count(), 5);
    EXPECT_EQ(q->SQL[4], QStringLiteral(" "));
    q->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("02"));
    q->ParamByName(QStringLiteral("P_TCDEMPRESA")).SetAsString(QString());
    q->Open();
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("NMRAZSOCEMPR"))->AsString(),
              QStringLiteral("Araucária Consultoria e Gestão S.A."));
    EXPECT_EQ(q->FieldByName(QStringLiteral("CDCENTCUST"))->AsString(), QStringLiteral("0200"));

    q->Close();
    q->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QString());
    q->ParamByName(QStringLiteral("P_TCDEMPRESA")).SetAsString(QStringLiteral("T"));
    q->Open();
    EXPECT_EQ(Column(*q, QStringLiteral("CDEMPRESA")), (QStringList{"01", "02"}));

    q->Close();
    q->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("99"));
    q->ParamByName(QStringLiteral("P_TCDEMPRESA")).Clear();
    q->Open();
    EXPECT_TRUE(q->Active());
    EXPECT_TRUE(q->IsEmpty());
}

TEST_F(Queries, RelationSetTakesOneValueForANameUsedTwice)
{
    auto q = Query(QStringLiteral("Cli_4113700_02"), QStringLiteral("qryEmprCntrFil"));
    EXPECT_EQ(q->ParamNames(), QStringList{QStringLiteral("P_CDEMPRESA")});
    q->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("02"));
    q->Open();
    // Two rows of EMPRCNTRFIL and the three branches of company 02, nothing of 01.
    EXPECT_EQ(q->RecordCount(), 5);
    EXPECT_TRUE(q->Locate(QStringLiteral("CDFILIAL;CDINSCESTA;CDSERIE"),
                          Variant::array({"0010", "9087654301", "B"})));
    EXPECT_FALSE(q->Locate(QStringLiteral("CDFILIAL"), Variant("0001")));
    // The relation tests search ignoring case.
    EXPECT_FALSE(q->Locate(QStringLiteral("CDSERIE"), Variant("b")));
    EXPECT_TRUE(q->Locate(QStringLiteral("CDSERIE"), Variant("b"), loCaseInsensitive));
    EXPECT_EQ(q->FieldByName(QStringLiteral("CDSERIE"))->AsString(), QStringLiteral("B"));
    // No partial match.
    EXPECT_FALSE(q->Locate(QStringLiteral("CDINSCESTA"), Variant("90876543"), loCaseInsensitive));
}

TEST_F(Queries, FilialByCodeOrAll)
{
    auto q = Query(QStringLiteral("Cli_4113700_02"), QStringLiteral("qryFilial"));
    q->ParamByName(QStringLiteral("P_CDFILIAL")).SetAsString(QStringLiteral("0002"));
    q->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QString());
    q->Open();
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("NMFILIAL"))->AsString(), QStringLiteral("Filial Maringá"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("CDINSCMUNI"))->AsString(), QStringLiteral("5566778"));
    q->Close();
    q->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QStringLiteral("T"));
    q->Open();
    EXPECT_EQ(Column(*q, QStringLiteral("CDFILIAL")),
              (QStringList{"0001", "0002", "0003", "0010", "0011", "0012"}));
}

TEST_F(Queries, InscrEstadIsBoundToTheCompanyInBeforeOpen)
{
    auto q = Query(QStringLiteral("Cli_4113700_02"), QStringLiteral("qryInscrEstad"));
    QString company = QStringLiteral("01");
    q->BeforeOpen = [&](TDataSet *) {
        q->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(company);
    };
    q->ParamByName(QStringLiteral("P_CDINSCESTA")).SetAsString(QStringLiteral("9012345602"));
    q->ParamByName(QStringLiteral("P_TCDINSCESTA")).SetAsString(QString());
    q->Open();
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("CDMUNICIBGE"))->AsString(), QStringLiteral("4115200"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("NMREPRINSEST"))->AsString(), QStringLiteral("Luíza Fernandes"));

    // A registration of company 02 is not found for company 01.
    q->Close();
    q->ParamByName(QStringLiteral("P_CDINSCESTA")).SetAsString(QStringLiteral("9087654301"));
    q->Open();
    EXPECT_TRUE(q->IsEmpty());

    company = QStringLiteral("02");
    q->Close();
    q->ParamByName(QStringLiteral("P_TCDINSCESTA")).SetAsString(QStringLiteral("T"));
    q->Open();
    EXPECT_EQ(Column(*q, QStringLiteral("CDINSCESTA")), (QStringList{"9087654301", "9087654302"}));
    EXPECT_EQ(Column(*q, QStringLiteral("CDMUNICIBGE")), (QStringList{"4113700", "4113700"}));
}

TEST_F(Queries, SerieNFRunsTheInterBaseTextWithANullOrAGivenSeries)
{
    auto q = Query(QStringLiteral("Cli_4113700_02"), QStringLiteral("qrySerieNF"));
    EXPECT_TRUE(q->SQL.IsBlank());
    EXPECT_EQ(q->Dialect(), TSqlDialect::InterBase);
    EXPECT_EQ(q->ActiveSQL(), q->SQL_IB.Text());
    EXPECT_EQ(q->SQL_IB[4], QStringLiteral("   PARAM(:P_CDSERIE) P_CDSERIE"));

    auto open = [&](const QString &ie, const QString &im, const Variant &serie) {
        q->Close();
        q->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("01"));
        q->ParamByName(QStringLiteral("P_CDINSCESTA")).SetAsString(ie);
        q->ParamByName(QStringLiteral("P_CDINSCMUNI")).SetAsString(im);
        q->ParamByName(QStringLiteral("P_CDSERIE")).SetValue(serie);
        q->Open();
    };
    open(QStringLiteral("9012345601"), QStringLiteral("1020304"), Variant::null());
    EXPECT_EQ(Column(*q, QStringLiteral("CDSERIE")), (QStringList{"1", "2"}));
    // Series 1 has numbering control, series 2 none (the left join gives nulls).
    ASSERT_TRUE(q->Locate(QStringLiteral("CDSERIE"), Variant("1")));
    EXPECT_EQ(q->FieldByName(QStringLiteral("CDCTRLNUMENF"))->AsString(), QStringLiteral("C01"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("DTEMISCTNUNF"))->AsDateTime(),
              QDateTime(QDate(2026, 1, 2), QTime(8, 0)));
    ASSERT_TRUE(q->Locate(QStringLiteral("CDSERIE"), Variant("2")));
    EXPECT_TRUE(q->FieldByName(QStringLiteral("CDCTRLNUMENF"))->IsNull());
    EXPECT_TRUE(q->FieldByName(QStringLiteral("DTEMISCTNUNF"))->IsNull());

    open(QStringLiteral("9012345601"), QStringLiteral("1020304"), Variant("2"));
    EXPECT_EQ(Column(*q, QStringLiteral("CDSERIE")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(Column(*q, QStringLiteral("DSSERIE")), QStringList{QStringLiteral("Serviços Centro")});
    // A series that exists only for other registrations.
    open(QStringLiteral("9012345602"), QStringLiteral("5566778"), Variant("2"));
    EXPECT_TRUE(q->IsEmpty());
    // An unassigned series binds null too.
    q->Close();
    auto fresh = Query(QStringLiteral("Cli_4113700_02"), QStringLiteral("qrySerieNF"));
    fresh->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("01"));
    fresh->ParamByName(QStringLiteral("P_CDINSCESTA")).SetAsString(QStringLiteral("9012345602"));
    fresh->ParamByName(QStringLiteral("P_CDINSCMUNI")).SetAsString(QStringLiteral("5566778"));
    fresh->Open();
    EXPECT_EQ(Column(*fresh, QStringLiteral("CDSERIE")), QStringList{QStringLiteral("1")});
}

TEST_F(Queries, ClienteByRegistrationOrAllAndAValueNeverChangesTheQuery)
{
    auto q = Query(QStringLiteral("Cli_4113700_02"), QStringLiteral("qryCliente"));
    q->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QStringLiteral("N"));
    q->ParamByName(QStringLiteral("P_NRINSJURCLIE")).SetAsString(QStringLiteral("12345678909"));
    q->Open();
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("NMRAZSOCCLIE"))->AsString(),
              QStringLiteral("José Antônio da Conceição"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("IDTPIJURCLIE"))->AsString(), QStringLiteral("F"));

    for (const char *attack : {"x' OR 'T' = 'T", "1') OR (1=1", "' OR 1=1 --"}) {
        q->Close();
        q->ParamByName(QStringLiteral("P_NRINSJURCLIE")).SetAsString(QString::fromLatin1(attack));
        q->Open();
        EXPECT_TRUE(q->IsEmpty()) << attack;
    }

    q->Close();
    q->ParamByName(QStringLiteral("P_TODOS")).SetAsString(QStringLiteral("T"));
    q->Open();
    EXPECT_EQ(q->RecordCount(), 12);
    q->First();
    EXPECT_EQ(q->FieldByName(QStringLiteral("NRINSJURCLIE"))->AsString(), QString());
}

TEST_F(Queries, PersistentFieldsKeepTheirSettingsAndStayReadOnly)
{
    auto q = Query(QStringLiteral("Cli_4113700_01"), QStringLiteral("qryEmpresa"));
    q->AddIBStringField(QStringLiteral("CDEMPRESA"), 2, QStringLiteral("Código"), true, true);
    q->AddIBStringField(QStringLiteral("NMRAZSOCEMPR"), 80, QStringLiteral("Razão Social"));
    q->AddIBStringField(QStringLiteral("CDCENTCUST"), 4, QString(), false);
    q->ParamByName(QStringLiteral("P_TCDEMPRESA")).SetAsString(QStringLiteral("T"));
    q->Open();
    EXPECT_EQ(q->RecordCount(), 2);
    TField *name = q->FieldByName(QStringLiteral("NMRAZSOCEMPR"));
    EXPECT_EQ(name->DisplayLabel(), QStringLiteral("Razão Social"));
    EXPECT_EQ(name->Size(), 80);
    EXPECT_FALSE(q->FieldByName(QStringLiteral("CDCENTCUST"))->Visible());
    EXPECT_THROW(
        {
            q->Edit();
            name->SetAsString(QStringLiteral("Outra"));
        },
        EDatabaseError);
    q->Cancel();
    q->First();
    EXPECT_EQ(name->AsString(), QStringLiteral("Serviços Técnicos Paranaense Ltda"));
}

TEST_F(Queries, FailuresAreClearAndLeaveTheQueryClosed)
{
    auto q = Query(QStringLiteral("Cli_4113700_01"), QStringLiteral("qryEmpresa"));
    try {
        q->ParamByName(QStringLiteral("P_NADA"));
        ADD_FAILURE();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Parâmetro 'P_NADA' não encontrado."));
    }
    // A persistent field that the result lacks.
    q->AddIBStringField(QStringLiteral("CDNADA"), 2);
    try {
        q->Open();
        ADD_FAILURE();
    } catch (const EDatabaseError &e) {
        EXPECT_NE(e.message().indexOf(QStringLiteral("CDNADA")), -1) << e.what();
    }
    EXPECT_FALSE(q->Active());

    TADOIBQuery bad;
    bad.setObjectName(QStringLiteral("qryRuim"));
    bad.SetConnectionName(QStringLiteral("queries"));
    bad.SQL.SetText(QStringLiteral("SELECT X FROM TABELA_QUE_NAO_EXISTE"));
    try {
        bad.Open();
        ADD_FAILURE();
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Erro ao abrir a consulta qryRuim:"))) << e.what();
    }
    EXPECT_FALSE(bad.Active());
    // A code longer than the column it is compared with.
    auto longer = Query(QStringLiteral("Cli_4113700_01"), QStringLiteral("qryEmpresa"));
    longer->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("011"));
    EXPECT_THROW(longer->Open(), EDatabaseError);
    EXPECT_FALSE(longer->Active());
}

TEST(Dialect, AnotherEngineRunsTheCommonTextForReal)
{
    {
        QSqlDatabase lite = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lite"));
        lite.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(lite.open());
        QSqlQuery(lite).exec(QStringLiteral("CREATE TABLE T (A TEXT)"));
        QSqlQuery(lite).exec(QStringLiteral("INSERT INTO T VALUES ('x')"));
        TADOIBQuery q;
        q.SetConnectionName(QStringLiteral("lite"));
        q.SQL.SetText(QStringLiteral("SELECT A FROM T WHERE A = :P_A OR :P_A = 'all'"));
        q.SQL_IB.SetText(QStringLiteral("SELECT A FROM NOT_HERE"));
        q.ParamByName(QStringLiteral("P_A")).SetAsString(QStringLiteral("x"));
        EXPECT_EQ(q.Dialect(), TSqlDialect::Other);
        q.Open();
        EXPECT_EQ(q.RecordCount(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lite"));
}

TEST(DBGeral, QueriesReadTheHostConnectionByDefault)
{
    const QString file = testdb::NewDatabase(QStringLiteral("dbgeral"));
    dtmDBGeral()->Connect(testdb::Settings(file));
    EXPECT_TRUE(dtmDBGeral()->dtbGeral->Connected());
    EXPECT_FALSE(dtmDBGeral()->adcGeral->Connected());
    TADOIBQuery q;
    q.SQL.SetText(QStringLiteral("SELECT COUNT(*) AS N FROM FILIAL"));
    q.Open();
    EXPECT_EQ(q.FieldByName(QStringLiteral("N"))->AsInteger(), 6);
    q.Close();

    // Fields made from the result carry the column's size in characters.
    TADOIBQuery names;
    names.SQL.SetText(QStringLiteral("SELECT NMFILIAL, DTEMISSAO FROM FILIAL, NOTAFISCAL ROWS 1"));
    names.Open();
    EXPECT_EQ(names.FieldByName(QStringLiteral("NMFILIAL"))->Size(), 30);
    EXPECT_EQ(names.FieldByName(QStringLiteral("DTEMISSAO"))->DataType(), ftDateTime);
    names.Close();
    // Another text, other columns: the made fields follow it.
    names.SQL.SetText(QStringLiteral("SELECT CDEMPRESA FROM EMPRESA ORDER BY 1"));
    names.Open();
    EXPECT_EQ(names.FieldCount(), 1);
    EXPECT_EQ(names.FieldByName(QStringLiteral("CDEMPRESA"))->AsString(), QStringLiteral("01"));
    names.Close();
    dtmDBGeral()->Disconnect();

    // Not connected: it connects from the settings, and a missing file is one message.
    qputenv("NFSE_DB_DATABASE", (testdb::RunDir() + QStringLiteral("/absent.fdb")).toUtf8());
    try {
        q.Open();
        ADD_FAILURE();
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Banco de dados não encontrado"))) << e.what();
    }
    qputenv("NFSE_DB_DATABASE", file.toUtf8());
    q.Open();
    EXPECT_EQ(q.FieldByName(QStringLiteral("N"))->AsInteger(), 6);
    q.Close();
    qunsetenv("NFSE_DB_DATABASE");
    dtmDBGeral()->Disconnect();
}

} // namespace
