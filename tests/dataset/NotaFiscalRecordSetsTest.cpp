// The two record sets of the transmission screen and the display texts of their
// codes, read through the screen's real message table.
#include "tests/dataset/InvoiceFixture.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "tests/dataset/Printers.h"
#include "platform/framework/gui/components/TMessages.h"

#include <gtest/gtest.h>

using namespace NotaFiscalRecordSets;

namespace {

struct InvoiceList : ::testing::Test {
    TClientDataSet cds;
    TMessages msgPadrao;
    MessageLookup msg = [this](const QString &key) { return msgPadrao.Msg(key); };

    void SetUp() override
    {
        cds.setObjectName("cdsNotaFiscal");
        DefineNotaFiscal(cds);
        msgPadrao.LoadFromFile(qEnvironmentVariable("NFSE_SOURCE_DIR") + "/screens/Cli_4113700_01/msgPadrao.txt");
    }
    void load(const QList<QHash<QString, Variant>> &rows) { cds.SetData(InvoicePacket(rows)); }
};

} // namespace

TEST_F(InvoiceList, DefinitionsIndexAndStoredFilter)
{
    ASSERT_EQ(cds.FieldCount(), 43);
    EXPECT_EQ(cds.Fields().first()->FieldName(), "IDCHECK");
    EXPECT_EQ(cds.Fields().last()->FieldName(), "CDSERIERPSNOTA");
    EXPECT_EQ(cds.FieldByName("NRNOTAFISCSE")->DisplayLabel(), "Nº NFS-e");
    EXPECT_EQ(cds.FieldByName("NRLANCTONF")->DisplayLabel(), "NRLANCTONF"); // no label: the name
    EXPECT_FALSE(cds.FieldByName("IDCHECK")->Visible());
    EXPECT_TRUE(cds.FieldByName("IDCHECK")->FixedChar());
    EXPECT_EQ(cds.FieldByName("VRNOTAFISC")->DataType(), ftFloat);
    EXPECT_EQ(cds.FieldByName("DTNOTARPS")->Size(), 143);
    int shown = 0;
    for (const TField *f : cds.Fields())
        shown += f->Visible();
    EXPECT_EQ(shown, 12);
    EXPECT_EQ(cds.IndexName(), "IndexReOrder");
    EXPECT_EQ(cds.IndexFieldNames(), "CDEMPRESA;CDINSCESTA;CDINSCMUNI;CDSERIE;NRNOTAFISCSE");
    EXPECT_EQ(cds.Filter(), "IDCHECK = 'S'");
    EXPECT_FALSE(cds.Filtered());

    TClientDataSet erros;
    DefineErrosNF(erros);
    ASSERT_EQ(erros.FieldCount(), 4);
    EXPECT_EQ(erros.FieldByName("NRLANCTONF")->DisplayLabel(), "Lançamento");
    EXPECT_EQ(erros.FieldByName("DSERRO")->DisplayWidth(), 1000);
    EXPECT_EQ(erros.IndexName(), "cdsErrosNFIndex1");
    DataPacketWriter writer(erros.FieldDefs());
    writer.AddRow({"0001", "9", "E1", "Erro nove"});
    writer.AddRow({"0001", "10", "E2", "Erro dez"});
    erros.SetData(writer.ToVariant());
    EXPECT_EQ(erros.FieldByName("NRLANCTONF")->AsString(), "10"); // text order
}

TEST_F(InvoiceList, TransmissionAndEmailStatusTexts)
{
    const struct {
        Variant transmissao;
        const char *transmissaoText;
        Variant email;
        const char *emailText;
    } cases[] = {
        {"1", "Pendente", "P", "Pendente"},     {"2", "Transmitida", "X", "Pendente"},
        {"3", "Rejeitada", "E", "Enviado"},     {"4", "Aceita", "e", "Pendente"},
        {"9", "", Variant::null(), ""},         {Variant::null(), "", " ", ""},
        {"", "", "", ""},
    };
    QList<QHash<QString, Variant>> rows;
    int n = 0;
    for (const auto &c : cases)
        rows.append({{"NRNOTAFISCSE", QString::number(n++)}, {"IDTRANSMISRPS", c.transmissao}, {"IDEMAILNFE", c.email}});
    load(rows);
    n = 0;
    for (const auto &c : cases) {
        ASSERT_TRUE(cds.Locate("NRNOTAFISCSE", QString::number(n++)));
        EXPECT_EQ(IdTransmisRpsText(*cds.FieldByName("IDTRANSMISRPS"), msg), QString::fromUtf8(c.transmissaoText))
            << "IDTRANSMISRPS " << cds.FieldByName("IDTRANSMISRPS")->AsString().toStdString();
        EXPECT_EQ(IdEmailNfeText(*cds.FieldByName("IDEMAILNFE"), msg), QString::fromUtf8(c.emailText))
            << "IDEMAILNFE '" << cds.FieldByName("IDEMAILNFE")->AsString().toStdString() << "'";
    }
}

TEST_F(InvoiceList, RegistrationIsFormattedForShowOnlyAndRawWhenRead)
{
    load({{{"NRNOTAFISCSE", "1"}, {"NRINSJURNF", "12345678000190"}, {"IDTPIJURNF", "J"}},
          {{"NRNOTAFISCSE", "2"}, {"NRINSJURNF", "12345678901"}, {"IDTPIJURNF", "F"}},
          {{"NRNOTAFISCSE", "3"}, {"NRINSJURNF", "123"}, {"IDTPIJURNF", "?"}}});
    cds.Locate("NRNOTAFISCSE", "1");
    EXPECT_EQ(NrInsJurNfText(*cds.FieldByName("NRINSJURNF")), "12.345.678/0001-90");
    EXPECT_EQ(cds.FieldByName("NRINSJURNF")->AsString(), "12345678000190");
    cds.Locate("NRNOTAFISCSE", "2");
    EXPECT_EQ(NrInsJurNfText(*cds.FieldByName("NRINSJURNF")), "123.456.789-01");
    cds.Locate("NRNOTAFISCSE", "3");
    EXPECT_EQ(NrInsJurNfText(*cds.FieldByName("NRINSJURNF")), "123");
}

TEST_F(InvoiceList, ListOrderIsTheIndexAsText)
{
    load({{{"NRNOTAFISCSE", "9"}},
          {{"NRNOTAFISCSE", "10"}},
          {{"NRNOTAFISCSE", "1"}, {"CDSERIE", "B"}},
          {{"NRNOTAFISCSE", "2"}, {"CDEMPRESA", "00"}},
          {{"NRNOTAFISCSE", "09"}}});
    QStringList order;
    for (cds.First(); !cds.Eof(); cds.Next())
        order << cds.FieldByName("NRNOTAFISCSE")->AsString();
    EXPECT_EQ(order, QStringList({"2", "09", "10", "9", "1"}));
}

TEST_F(InvoiceList, NewListReplacesRowsAndTicksAndTheBatchFilterSelectsTickedPendingOrRejected)
{
    load({{{"NRNOTAFISCSE", "1"}, {"IDTRANSMISRPS", "1"}},
          {{"NRNOTAFISCSE", "2"}, {"IDTRANSMISRPS", "3"}},
          {{"NRNOTAFISCSE", "3"}, {"IDTRANSMISRPS", "4"}}});
    cds.DisableControls();
    for (cds.First(); !cds.Eof(); cds.Next()) {
        cds.Edit();
        cds.FieldByName("IDCHECK")->SetAsString("S");
        cds.Post();
    }
    cds.EnableControls();
    cds.SetFilter("(IDCHECK = 'S' AND (IDTRANSMISRPS = '1' OR IDTRANSMISRPS = '3'))");
    cds.SetFiltered(true);
    const auto batch = DataPacketReader::ReadAll(cds.Data());
    cds.SetFiltered(false);
    ASSERT_EQ(batch.rows.size(), 2);

    load({{{"NRNOTAFISCSE", "1"}, {"IDTRANSMISRPS", "1"}}, {{"NRNOTAFISCSE", "5"}, {"IDTRANSMISRPS", "1"}}});
    EXPECT_EQ(cds.RecordCount(), 2);
    for (cds.First(); !cds.Eof(); cds.Next())
        EXPECT_EQ(cds.FieldByName("IDCHECK")->AsString(), "N");
}
