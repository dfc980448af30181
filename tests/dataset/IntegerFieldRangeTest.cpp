// Integer fields and filter literals given a number beyond the 64-bit range: the
// value is refused with the field's message, nothing arbitrary is stored or compared.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/Field.h"

#include <gtest/gtest.h>

namespace {

struct IntegerFieldRange : ::testing::Test {
    void SetUp() override
    {
        cds.AddIntegerField("NRLANCTO");
        cds.CreateDataSet();
        cds.Append();
        cds.FieldByName("NRLANCTO")->SetAsInteger(7);
        cds.Post();
    }
    TClientDataSet cds;
};

TEST_F(IntegerFieldRange, AssignmentIsRefusedAndTheRowKeepsItsValue)
{
    cds.Edit();
    EXPECT_THROW(cds.FieldByName("NRLANCTO")->SetValue(Variant(1e20)), EDatabaseError);
    EXPECT_THROW(cds.FieldByName("NRLANCTO")->SetAsString("-92233720368547758083"), EDatabaseError);
    cds.Post();
    EXPECT_EQ(cds.FieldByName("NRLANCTO")->Value(), Variant(7));
}

TEST_F(IntegerFieldRange, FilterLiteralIsRefused)
{
    cds.SetFilter("NRLANCTO >= -92233720368547758083");
    EXPECT_THROW(cds.SetFiltered(true), EDatabaseError);
    EXPECT_FALSE(cds.Filtered());
    EXPECT_EQ(cds.RecordCount(), 1);

    cds.SetFilter("NRLANCTO >= -9223372036854775808");
    cds.SetFiltered(true);
    EXPECT_EQ(cds.RecordCount(), 1);
}

} // namespace
