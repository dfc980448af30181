// Message tables: parsing, look-up ignoring case, the missing-key text, files.
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TMessages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TMessages, LooksKeysUpIgnoringCase)
{
    TMessages msg;
    msg.setObjectName("msgPadrao");
    msg.SetText(QString::fromUtf8("Empr_Cad|Empresa não cadastrada.\r\n"
                                  "# comentário|não é mensagem\n"
                                  "sem barra\n"
                                  "\n"
                                  "  DtIni_Inf  |Data de Saída Inicial deve ser Informada.\n"
                                  "EMPR_CAD|repetida\n"
                                  "Vazia|\n"
                                  "Barras|a|b\n"
                                  "Longa|Primeira\\nSegunda\n"));
    EXPECT_EQ(msg.Msg("Empr_Cad"), QString::fromUtf8("Empresa não cadastrada."));
    EXPECT_EQ(msg.Msg("empr_cad"), msg.Msg("Empr_Cad"));     // first line holds
    EXPECT_EQ(msg.Msg("dtini_INF"), QString::fromUtf8("Data de Saída Inicial deve ser Informada."));
    EXPECT_EQ(msg.Msg("Vazia"), QString());
    EXPECT_TRUE(msg.Contains("VAZIA"));
    EXPECT_EQ(msg.Msg("Barras"), QStringLiteral("a|b"));
    EXPECT_EQ(msg.Msg("Longa"), QStringLiteral("Primeira\nSegunda"));
    EXPECT_FALSE(msg.Contains("# comentário"));
    EXPECT_FALSE(msg.Contains("sem barra"));
    EXPECT_EQ(msg.Msg("Nao_Existe"), QString::fromUtf8("Mensagem \"Nao_Existe\" não encontrada."));
}

TEST(TMessages, LoadsAFileAndKeepsTheTableWhenAFileIsMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("msgPadrao.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("NFE_Deve|Nota Fiscal deve ser informada para transmiss\xc3\xa3o.\n");
    file.close();

    TMessages msg;
    msg.LoadFromFile(path);
    EXPECT_EQ(msg.Msg("nfe_deve"), QString::fromUtf8("Nota Fiscal deve ser informada para transmissão."));
    EXPECT_THROW(msg.LoadFromFile(dir.filePath("absent.txt")), EMessagesError);
    EXPECT_TRUE(msg.Contains("NFE_Deve"));
}

TEST(TMessages, ShowMsgIsAnInformationBox)
{
    auto recorder = std::make_unique<RecordingPresenter>();
    RecordingPresenter *presenter = recorder.get();
    auto previous = SetPresenter(std::move(recorder));
    TMessages msg;
    msg.SetLines({"Ok|Lote enviado."});
    msg.ShowMsg("OK");
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Information);
    EXPECT_EQ(presenter->messages[0].text, QStringLiteral("Lote enviado."));
    SetPresenter(std::move(previous));
}
