// Table tests of the host routines: messages and the abort, the server result check,
// the operation reply check, codes, CNPJ/CPF masks, dates, enabling and unit names.
#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/gui/base/MessagePresenter.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class RecordedMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto recorder = std::make_unique<RecordingPresenter>();
        presenter = recorder.get();
        previous = SetPresenter(std::move(recorder));
    }
    void TearDown() override { SetPresenter(std::move(previous)); }

    RecordingPresenter *presenter = nullptr;
    std::unique_ptr<MessagePresenter> previous;
};

class FormWithUnit : public QWidget {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_01")
};

class DerivedWithoutUnit : public FormWithUnit {
    Q_OBJECT
};

class DerivedWithUnit : public FormWithUnit {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_02")
};

// An errors-and-warnings packet of one row, as the operations answer it.
Variant Errors()
{
    DataPacketWriter writer({{QStringLiteral("CDFILIAL"), ftString, 4}, {QStringLiteral("NRLANCTONF"), ftString, 10},
                             {QStringLiteral("CDERRO"), ftString, 100}, {QStringLiteral("DSERRO"), ftString, 1000}});
    writer.AddRow({Variant("0001"), Variant("7"), Variant("E1"), Variant("Erro")});
    return writer.ToVariant();
}

} // namespace

using MensErroTest = RecordedMessages;
using OperationReplyTest = RecordedMessages;

TEST_F(MensErroTest, AbortShowsOneErrorAndEndsTheHandlerSilently)
{
    bool after = false;
    const bool ended = CallHandler([&] {
        MensErro(QStringLiteral("Empresa não cadastrada."), true);
        after = true;
    });
    EXPECT_FALSE(ended);
    EXPECT_FALSE(after);
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(presenter->messages[0].text, QStringLiteral("Empresa não cadastrada."));
}

TEST_F(MensErroTest, WithoutAbortShowsAndReturns)
{
    EXPECT_NO_THROW(MensErro(QStringLiteral("Aviso"), false));
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Error);
}

using CheckResultServTest = RecordedMessages;

TEST_F(CheckResultServTest, SuccessReturnsThePayloadAndShowsNothing)
{
    const Variant packet = Variant::packet(QByteArray("\x01\x02", 2));
    EXPECT_EQ(CheckResultServ(AppServer::WrapResult(packet), true, 0), packet);
    const Variant reply = Variant::array({"S", "Lote enviado.", Variant::null()});
    EXPECT_EQ(CheckResultServ(AppServer::WrapResult(reply), true, 0), reply);
    EXPECT_EQ(CheckResultServ(AppServer::WrapResult(Variant()), true, 0), Variant());
    EXPECT_TRUE(presenter->messages.isEmpty());
}

TEST_F(CheckResultServTest, ReportedFailureShowsTheServerTextAndAborts)
{
    EXPECT_THROW(CheckResultServ(AppServer::WrapFailure(QStringLiteral("Filial inexistente.")),
                                 true, 0),
                 EAbort);
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(presenter->messages[0].text, QStringLiteral("Filial inexistente."));
}

TEST_F(CheckResultServTest, FailureWithoutTextIsStillAFailure)
{
    const Variant odd[] = {Variant::array({1, Variant()}), Variant::array({1, "  "}),
                           Variant::array({1, 42})};
    for (const Variant &result : odd) {
        presenter->messages.clear();
        EXPECT_THROW(CheckResultServ(result, true, 0), EAbort);
        ASSERT_EQ(presenter->messages.size(), 1);
        EXPECT_EQ(presenter->messages[0].text,
                  QStringLiteral("O servidor de aplicação informou uma falha sem descrição."));
    }
}

TEST_F(CheckResultServTest, UnwrappedResultIsAClearFailure)
{
    const Variant malformed[] = {
        Variant(),
        Variant::null(),
        Variant("S"),
        Variant::packet("x"),
        Variant::array({}),
        Variant::array({0}),
        Variant::array({0, "a", "b"}),
        Variant::array({"0", "payload"}),
    };
    for (const Variant &result : malformed) {
        SCOPED_TRACE(result.kindName().toStdString());
        presenter->messages.clear();
        EXPECT_THROW(CheckResultServ(result, true, 0), EAbort);
        ASSERT_EQ(presenter->messages.size(), 1);
        EXPECT_EQ(presenter->messages[0].text,
                  QStringLiteral("Resposta inválida do servidor de aplicação."));
    }
}

TEST_F(CheckResultServTest, WithoutAbortAFailureIsShownAndGivesEmpty)
{
    Variant payload = Variant("sentinel");
    EXPECT_NO_THROW(payload = CheckResultServ(AppServer::WrapFailure("Falhou."), false, 0));
    EXPECT_TRUE(payload.isEmpty());
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].text, QStringLiteral("Falhou."));
}

TEST_F(OperationReplyTest, SuccessGivesTheMessageAndTheErrorsPacket)
{
    const Variant errors = Errors();
    const TOperationReply reply = CheckOperationReply(
        AppServer::WrapResult(Variant::array({Variant("S"), Variant("Lote transmitido."), errors})),
        QStringLiteral("à transmissão"));
    EXPECT_EQ(reply.message, QStringLiteral("Lote transmitido."));
    EXPECT_EQ(DataPacketReader::ReadAll(reply.errors).rows.size(), 1);
    EXPECT_TRUE(presenter->messages.isEmpty());
}

TEST_F(OperationReplyTest, EveryFailureIsShownOnceThenAborts)
{
    const struct {
        const char *what;
        Variant result;
        const char *shown;
    } cases[] = {
        {"reported", AppServer::WrapFailure(QStringLiteral("Servidor parado.")), "Servidor parado."},
        {"refused", AppServer::WrapResult(Variant::array({Variant("N"), Variant("Nota já cancelada."), Errors()})),
         "Nota já cancelada."},
        {"two elements", AppServer::WrapResult(Variant::array({Variant("S"), Variant("ok")})),
         "Resposta inválida do servidor de aplicação ao cancelamento."},
        {"not an array", AppServer::WrapResult(Variant("S")),
         "Resposta inválida do servidor de aplicação ao cancelamento."},
    };
    for (const auto &c : cases) {
        presenter->messages.clear();
        EXPECT_THROW(CheckOperationReply(c.result, QStringLiteral("ao cancelamento")), EAbort) << c.what;
        ASSERT_EQ(presenter->messages.size(), 1) << c.what;
        EXPECT_EQ(presenter->messages[0].text, QString::fromUtf8(c.shown)) << c.what;
    }
}

TEST(TextRoutines, EmptyString)
{
    EXPECT_TRUE(EmptyString(QString()));
    EXPECT_TRUE(EmptyString(""));
    EXPECT_TRUE(EmptyString("   "));
    EXPECT_TRUE(EmptyString("\t \n"));
    EXPECT_FALSE(EmptyString(" 0 "));
    EXPECT_FALSE(EmptyString("a"));
}

TEST(TextRoutines, AjustaPadsToTheStoredWidth)
{
    struct Case {
        const char *code;
        int width;
        const char *expected;
    };
    const Case cases[] = {
        {"1", 2, "01"},   {"12", 2, "12"},     {" 7", 2, "07"},   {"7 ", 2, "07"},
        {"1", 4, "0001"}, {"123", 4, "0123"},  {"0001", 4, "0001"},
        {"", 2, ""},      {"  ", 4, ""},       // no code is invented
        {"123", 2, "123"}, {"12345", 4, "12345"}, // never cut into another code
        {"A", 2, "0A"},   {"5", 0, "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " @" + std::to_string(c.width));
        EXPECT_EQ(Ajusta(c.code, c.width), QString(c.expected));
    }
}

TEST(TextRoutines, AjustaInscricaoKeepsDigitsOnly)
{
    const std::pair<const char *, const char *> cases[] = {
        {"12.345.678/0001-90", "12345678000190"},
        {"123.456.789-09", "12345678909"},
        {" 12345678909 ", "12345678909"},
        {"12345678000190", "12345678000190"},
        {"", ""},
        {"./-", ""},
        {"AB12", "12"},
    };
    for (const auto &[in, out] : cases) {
        QString text = QString::fromUtf8(in);
        Ajusta_Inscricao(text);
        EXPECT_EQ(text, QString::fromUtf8(out)) << in;
    }
}

TEST(MaskRoutines, PictPessGivesCnpjAndCpfMasks)
{
    EXPECT_EQ(PictPess("J"), QStringLiteral("99.999.999/9999-99;0;_"));
    EXPECT_EQ(PictPess("F"), QStringLiteral("999.999.999-99;0;_"));
    EXPECT_EQ(PictPess(" j "), PictPess("J"));
    EXPECT_EQ(PictPess("f"), PictPess("F"));
    EXPECT_EQ(PictPess(""), QString());
    EXPECT_EQ(PictPess("X"), QString());
}

TEST(MaskRoutines, FormatMaskTextLaysValuesIntoTheMask)
{
    struct Case {
        const char *mask;
        const char *value;
        const char *expected;
    };
    const Case cases[] = {
        // CNPJ and CPF as the invoice list and the client lookup show them
        {"99.999.999/9999-99;0;_", "12345678000190", "12.345.678/0001-90"},
        {"999.999.999-99;0;_", "12345678909", "123.456.789-09"},
        {"99.999.999/9999-99;0;_", "", ""},
        {"999.999.999-99;0;_", "", ""},
        // a short value leaves blanks where it does not reach
        {"999.999.999-99;0;_", "1234567890", "123.456.789-0_"},
        {"99;0; ", "1", "1 "},
        // a value longer than the mask is shown whole rather than cut
        {"999.999.999-99;0;_", "12345678000190", "12345678000190"},
        {"99;0; ", "123", "123"},
        // padding of a CHAR column is no part of the value
        {"999.999.999-99;0;_", "12345678909   ", "123.456.789-09"},
        // literals saved: the value may carry them or not
        {"!99/99/9999;1;_", "12/03/2024", "12/03/2024"},
        {"!99/99/9999;1;_", "12032024", "12/03/2024"},
        {"!99/99/9999;1;_", "12/03", "12/03/____"},
        // '!' fills a short value from the right; '\' escapes; '>' upper-cases
        {"!999;0;_", "12", "_12"},
        {"\\A-99;0;_", "12", "A-12"},
        {">LL-99;0;_", "ab12", "AB-12"},
        {"99-99", "1234", "12-34"},
        // no mask, no layout
        {"", "12345678909", "12345678909"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " <- " + c.value);
        EXPECT_EQ(FormatMaskText(QString::fromUtf8(c.mask), QString::fromUtf8(c.value)),
                  QString::fromUtf8(c.expected));
    }
}

TEST(MaskRoutines, CnpjRoundTripsThroughAjustaInscricao)
{
    QString typed = QStringLiteral("12.345.678/0001-90");
    Ajusta_Inscricao(typed);
    EXPECT_EQ(FormatMaskText(PictPess("J"), typed), QStringLiteral("12.345.678/0001-90"));
}

TEST(DateRoutines, DateMaskAndFirstDayOfMonth)
{
    EXPECT_EQ(DateMask(), QStringLiteral("!99/99/9999;1;_"));
    const std::pair<QDate, QDate> cases[] = {
        {QDate(2024, 2, 29), QDate(2024, 2, 1)},   // leap day
        {QDate(2023, 2, 28), QDate(2023, 2, 1)},
        {QDate(2023, 12, 31), QDate(2023, 12, 1)}, // year end
        {QDate(2024, 1, 1), QDate(2024, 1, 1)},    // already the first
        {QDate(2000, 2, 29), QDate(2000, 2, 1)},
    };
    for (const auto &[date, first] : cases)
        EXPECT_EQ(PriDiaMes(date), first) << date.toString(Qt::ISODate).toStdString();
    EXPECT_FALSE(PriDiaMes(QDate()).isValid());
    EXPECT_FALSE(PriDiaMes(QDate(2023, 2, 29)).isValid());
}

TEST(WidgetRoutines, SetChildEnabledSwitchesInnerControlsOnly)
{
    QWidget container;
    auto *edit = new QLineEdit(&container);
    auto *inner = new QWidget(&container);
    auto *deep = new QLabel(inner);
    SetChildEnabled(&container, false);
    EXPECT_TRUE(container.isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(inner->isEnabled());
    EXPECT_FALSE(deep->isEnabled()); // follows its parent
    SetChildEnabled(&container, true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(deep->isEnabled());
    EXPECT_NO_THROW(SetChildEnabled(nullptr, true));
}

TEST(WidgetRoutines, NomeUnitIsTheUnitOfTheFormsOwnClass)
{
    FormWithUnit screen;
    DerivedWithUnit dialog;
    DerivedWithoutUnit undeclared;
    EXPECT_EQ(NomeUnit(&screen), QStringLiteral("Cli_4113700_01"));
    EXPECT_EQ(NomeUnit(&dialog), QStringLiteral("Cli_4113700_02"));
    // a base class's unit is not the unit of the derived class
    EXPECT_EQ(NomeUnit(&undeclared), QString());
    EXPECT_EQ(NomeUnit(nullptr), QString());
    QObject plain;
    EXPECT_EQ(NomeUnit(&plain), QString());
}

#include "RoutinesTest.moc"
