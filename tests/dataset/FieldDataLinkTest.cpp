// The link of a single-field control (TDBEdit, TDBText): when it asks the control to
// refresh, and the text it gives it for the current row.
#include "platform/framework/core/data/FieldDataLink.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/data/Field.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct LinkedField : ::testing::Test {
    TClientDataSet cds;
    TDataSource source;
    int refreshes = 0;
    TFieldDataLink link{[this] { ++refreshes; }};

    void SetUp() override
    {
        cds.AddStringField("CODIGO", 4);
        cds.AddStringField("NOME", 20);
        DataPacketWriter writer({{"CODIGO", ftString, 4}, {"NOME", ftString, 20}});
        writer.AddRow({Variant("0001"), Variant("Ana")});
        writer.AddRow({Variant("0002"), Variant("Bia")});
        cds.SetData(writer.ToVariant());
        source.SetDataSet(&cds);
        link.SetDataSource(&source);
        link.SetDataField("NOME");
    }
};

} // namespace

TEST_F(LinkedField, RefreshesForItsFieldTheWholeRowAndTheCursorButNotOtherFields)
{
    cds.Edit();
    int before = refreshes;
    cds.FieldByName("CODIGO")->SetAsString("9999");
    EXPECT_EQ(refreshes, before) << "another field changed";
    cds.FieldByName("NOME")->SetAsString("Cida");
    EXPECT_EQ(refreshes, before + 1);
    before = refreshes;
    cds.Cancel();
    EXPECT_GT(refreshes, before) << "the whole row changed";
    EXPECT_EQ(link.FieldText(false), "Ana");
    before = refreshes;
    cds.Next();
    EXPECT_GT(refreshes, before);
    EXPECT_EQ(link.FieldText(false), "Bia");
}

TEST_F(LinkedField, TextIsEmptyWithoutAFieldAnActiveSetOrWhenItsHandlerFails)
{
    TField *nome = cds.FieldByName("NOME");
    nome->OnGetText = [](TField *, QString &text, bool display) { text = display ? "mostra" : "edita"; };
    EXPECT_EQ(link.FieldText(false), "mostra");
    EXPECT_EQ(link.FieldText(true), "edita");

    nome->OnGetText = [](TField *, QString &, bool) { throw std::runtime_error("falha"); };
    EXPECT_EQ(link.FieldText(false), "");

    nome->OnGetText.clear();
    link.SetDataField("INEXISTENTE");
    EXPECT_EQ(link.Field(), nullptr);
    EXPECT_EQ(link.FieldText(false), "");

    link.SetDataField("NOME");
    const int before = refreshes;
    cds.Close();
    EXPECT_GT(refreshes, before);
    EXPECT_EQ(link.FieldText(false), "");
}
