// Validation against the official XSD files built into the library.
#include "platform/nacional/NacionalError.h"
#include "platform/nacional/Schemas.h"
#include "platform/nacional/XmlSignature.h"
#include "tests/nacional/NacionalFixtures.h"

#include <gtest/gtest.h>

#include <thread>

using namespace nfse::nacional;

TEST(NacionalSchemas, EveryOfficialRootSchemaLoads)
{
    const QStringList files = SchemaFiles();
    for (const char *name : {kDpsSchema, kNfseSchema, kPedRegEventoSchema, kEventoSchema}) {
        EXPECT_TRUE(files.contains(QLatin1String(name))) << name;
        EXPECT_NO_THROW(XsdValidator{QLatin1String(name)}) << name;
    }
    EXPECT_TRUE(files.contains(QStringLiteral("xmldsig-core-schema_v1.00.xsd")));
    EXPECT_THROW(XsdValidator(QStringLiteral("../../etc/passwd")), ENacionalError);
    EXPECT_THROW(XsdValidator(QStringLiteral("NaoExiste_v1.00.xsd")), ENacionalError);
}

TEST(NacionalSchemas, GoldenDpsIsValidAndTheBrokenOneSaysWhere)
{
    const XsdValidator dps{QLatin1String(kDpsSchema)};
    EXPECT_EQ(dps.Validate(nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"))), QStringList());

    const QStringList errors = dps.Validate(nfse_test::NacionalFixture(QStringLiteral("dps-invalida.xml")));
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("linha 11:"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("cLocEmi"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("41137"))) << errors[0].toStdString();

    const QStringList malformed = dps.Validate("<DPS><infDPS></DPS>");
    ASSERT_FALSE(malformed.isEmpty());
    // Another document type is refused by the root element.
    EXPECT_FALSE(XsdValidator{QLatin1String(kPedRegEventoSchema)}
                     .Validate(nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"))).isEmpty());
}

TEST(NacionalSchemas, NoEntityOrNetworkIsFollowed)
{
    const XsdValidator dps{QLatin1String(kDpsSchema)};
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE DPS [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\">&x;</DPS>";
    const QStringList errors = dps.Validate(external);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_FALSE(errors.join(u' ').contains(QStringLiteral("root:"))) << errors.join(u' ').toStdString();
}

TEST(NacionalSchemas, OneValidatorServesManyThreads)
{
    const XsdValidator dps{QLatin1String(kDpsSchema)};
    const QByteArray good = nfse_test::NacionalFixture(QStringLiteral("dps-valida.xml"));
    const QByteArray bad = nfse_test::NacionalFixture(QStringLiteral("dps-invalida.xml"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (!dps.Validate(good).isEmpty() || dps.Validate(bad).size() != 1)
                    ++wrong;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
