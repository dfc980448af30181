// The method table's argument checks and outcome wrapping, in process: the kind,
// count and size of each argument are checked before a method runs, and whatever a
// method throws comes back as a wrapped failure.
#include "contracts/AppServer.h"
#include "platform/framework/core/data/DataPacket.h"
#include "platform/appserver/RemoteDataModule.h"

#include <gtest/gtest.h>

namespace {

QString Failure(const Variant &answer)
{
    bool failed = false;
    Variant payload;
    EXPECT_TRUE(AppServer::Unwrap(answer, failed, payload));
    return failed ? payload.toString() : QString();
}

} // namespace

TEST(MethodTable, ArgumentsAreCheckedBeforeTheMethodRuns)
{
    RemoteDataModule module("Teste.rdm");
    int runs = 0;
    module.RegisterMethod("M",
                          {ArgRule::Text(2, "empresa"), ArgRule::Date("data inicial"),
                           ArgRule::Packet(8, "pacote")},
                          [&runs](const VariantArray &, CallContext &) {
                              ++runs;
                              return Variant("feito");
                          });
    const Variant date(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
    const Variant packet = Variant::packet("12345678");
    struct Case {
        const char *what;
        VariantArray args;
        const char *expected; // empty: accepted
    };
    const Case cases[] = {
        {"fits", {Variant("01"), date, packet}, ""},
        {"too few", {Variant("01")}, "espera 3 argumento(s) e recebeu 1"},
        {"too many", {Variant("01"), date, packet, Variant("x")}, "recebeu 4"},
        {"number for text", {Variant(1), date, packet}, "Argumento 1 (empresa) do método M: esperado texto, recebido Int"},
        {"Null for text", {Variant::null(), date, packet}, "recebido Null"},
        {"text too long", {Variant("001"), date, packet}, "excede 2 caractere(s)"},
        {"text for date", {Variant("01"), Variant("01/01/2026"), packet}, "Argumento 2 (data inicial)"},
        {"invalid date", {Variant("01"), Variant(QDateTime()), packet}, "esperada uma data válida"},
        {"text for packet", {Variant("01"), date, Variant("pacote")}, "esperado pacote de dados"},
        {"packet too large", {Variant("01"), date, Variant::packet("123456789")}, "excede 8 bytes"},
    };
    for (const Case &c : cases) {
        CallContext ctx;
        QString failure;
        const int before = runs;
        const Variant answer = module.Invoke("M", c.args, ctx, failure);
        const QString expected = QString::fromUtf8(c.expected);
        if (expected.isEmpty()) {
            EXPECT_EQ(answer, AppServer::WrapResult(Variant("feito"))) << c.what;
            EXPECT_EQ(runs, before + 1) << c.what;
        } else {
            EXPECT_NE(Failure(answer).indexOf(expected), -1) << c.what << ": " << Failure(answer).toStdString();
            EXPECT_EQ(failure, Failure(answer)) << c.what;
            EXPECT_EQ(runs, before) << c.what;
        }
    }
}

TEST(MethodTable, WhatAMethodThrowsBecomesAWrappedFailure)
{
    RemoteDataModule module("Teste.rdm");
    module.RegisterMethod("Falha", {}, [](const VariantArray &, CallContext &) -> Variant {
        throw ERemoteError("Nota já transmitida.");
    });
    module.RegisterMethod("Erro", {}, [](const VariantArray &, CallContext &) -> Variant {
        throw std::runtime_error("boom");
    });
    module.RegisterMethod("Pacote", {ArgRule::Packet(1024, "pacote")}, [](const VariantArray &args, CallContext &) {
        DataPacketReader::ReadAll(args[0]);
        return Variant();
    });
    module.RegisterMethod("SemBanco", {}, [](const VariantArray &, CallContext &ctx) -> Variant {
        ctx.Database();
        return {};
    });
    CallContext ctx;
    QString failure;
    EXPECT_EQ(Failure(module.Invoke("Falha", {}, ctx, failure)), "Nota já transmitida.");
    EXPECT_NE(Failure(module.Invoke("Erro", {}, ctx, failure)).indexOf("Erro interno"), -1);
    EXPECT_NE(Failure(module.Invoke("SemBanco", {}, ctx, failure)).indexOf("banco de dados"), -1);
    EXPECT_NE(Failure(module.Invoke("Nenhum", {}, ctx, failure)).indexOf("Método Nenhum não existe"), -1);
    // Bytes that are no packet: refused with the reader's own message, not as an internal error.
    const QString bad = Failure(module.Invoke("Pacote", {Variant::packet("lixo")}, ctx, failure));
    EXPECT_FALSE(bad.isEmpty());
    EXPECT_EQ(bad.indexOf("Erro interno"), -1) << bad.toStdString();
}
