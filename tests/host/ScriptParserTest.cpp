// The script language's parser: every command form, comments and quotes, and the line
// number and reason of the first bad line.
#include "platform/scripting/ScriptParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Verb = ScriptCommand::Verb;

TEST(ScriptParser, ReadsEveryCommandForm)
{
    const QString script = QStringLiteral(
        "# a tour\n"
        "\n"
        "open DFS61000\n"
        "open DFS61000 null\n"
        "open DFS61000 03   # company as a bare word\n"
        "open dfs61000 \"05\"\n"
        "focus frm4113700_02.medCdFilial\n"
        "type \"diz \\\"sim\\\" # não é comentário\"\n"
        "key Shift+Tab\n"
        "key Ctrl+Return\n"
        "click sbtFiltro\n"
        "choose cbbTipo 2\n"
        "check chbTodas off\n"
        "cell dbgPadrao 3 1\n"
        "dblclick dbgPadrao 0 0\n"
        "titleclick dbgPadrao 0\n"
        "pick 2\n"
        "pick 1, 3,4\n"
        "pick none\n"
        "close\n"
        "expect message error \"Empresa não cadastrada.\"\n"
        "expect message info \"\"\n"
        "expect no-message\n"
        "expect enabled sbtTransNFSe no\n"
        "expect visible frm4113700_04 yes\n"
        "expect text medCdEmpresa \"03\"\n"
        "expect focus medCdEmpresa\n"
        "expect rows dbgPadrao 12\n"
        "expect cell dbgPadrao 0 2 \"Pendente\"\n"
        "dump dbgPadrao\n"
        "screenshot tela.png\n"
        "expect checked chbAceita no\n");
    const ScriptParseResult result = ParseScript(script);
    ASSERT_TRUE(result.ok()) << result.errorLine << ": " << result.error.toStdString();
    const auto &c = result.commands;
    ASSERT_EQ(c.size(), 30);

    EXPECT_EQ(c[0].line, 3);
    EXPECT_EQ(c[0].openArgument, ScriptCommand::OpenArgument::Empty);
    EXPECT_EQ(c[1].openArgument, ScriptCommand::OpenArgument::Null);
    EXPECT_EQ(c[2].openArgument, ScriptCommand::OpenArgument::Company);
    EXPECT_EQ(c[2].text, QStringLiteral("03"));
    EXPECT_EQ(c[3].name, QStringLiteral("DFS61000"));
    EXPECT_EQ(c[3].text, QStringLiteral("05"));
    EXPECT_EQ(c[4].window, QStringLiteral("frm4113700_02"));
    EXPECT_EQ(c[4].name, QStringLiteral("medCdFilial"));
    EXPECT_EQ(c[5].text, QStringLiteral("diz \"sim\" # não é comentário"));
    EXPECT_EQ(c[6].key, QKeyCombination(Qt::ShiftModifier, Qt::Key_Tab));
    EXPECT_EQ(c[7].key, QKeyCombination(Qt::ControlModifier, Qt::Key_Return));
    EXPECT_EQ(c[9].count, 2);
    EXPECT_FALSE(c[10].flag);
    EXPECT_EQ(c[11].verb, Verb::Cell);
    EXPECT_EQ(c[11].row, 3);
    EXPECT_EQ(c[11].column, 1);
    EXPECT_EQ(c[13].verb, Verb::TitleClick);
    EXPECT_EQ(c[14].rows, QList<int>({2}));
    EXPECT_EQ(c[15].rows, QList<int>({1, 3, 4}));
    EXPECT_TRUE(c[16].rows.isEmpty());
    EXPECT_EQ(c[18].verb, Verb::ExpectMessage);
    EXPECT_EQ(c[18].messageType, ScriptCommand::MessageType::Error);
    EXPECT_EQ(c[18].text, QStringLiteral("Empresa não cadastrada."));
    EXPECT_EQ(c[19].messageType, ScriptCommand::MessageType::Info);
    EXPECT_EQ(c[21].verb, Verb::ExpectEnabled);
    EXPECT_FALSE(c[21].flag);
    EXPECT_TRUE(c[22].flag);
    EXPECT_EQ(c[25].count, 12);
    EXPECT_EQ(c[26].text, QStringLiteral("Pendente"));
    EXPECT_EQ(c[28].name, QStringLiteral("tela.png"));
    EXPECT_TRUE(c[26].isExpectation());
    EXPECT_FALSE(c[27].isExpectation());
    EXPECT_EQ(c[29].verb, Verb::ExpectChecked);
    EXPECT_EQ(c[29].name, QStringLiteral("chbAceita"));
    EXPECT_FALSE(c[29].flag);
    EXPECT_TRUE(c[29].isExpectation());
}

TEST(ScriptParser, DateWordsStandForTheProcessingDateMovedByDays)
{
    const ScriptParseResult result = ParseScript(QStringLiteral("clear depSaidIni\n"
                                                                "type date-17\n"
                                                                "type date\n"
                                                                "expect text depSaidFim date+1\n"
                                                                "expect cell dbgPadrao 0 4 date-366\n"),
                                                 QDate(2028, 2, 29));
    ASSERT_TRUE(result.ok()) << result.errorLine << ": " << result.error.toStdString();
    const auto &c = result.commands;
    ASSERT_EQ(c.size(), 5);
    EXPECT_EQ(c[0].verb, Verb::Clear);
    EXPECT_EQ(c[0].name, QStringLiteral("depSaidIni"));
    // Typed as the digits a clerk types; expected as the edit and the grid show it.
    EXPECT_EQ(c[1].text, QStringLiteral("12022028"));
    EXPECT_EQ(c[2].text, QStringLiteral("29022028"));
    EXPECT_EQ(c[3].text, QStringLiteral("01/03/2028"));
    EXPECT_EQ(c[4].text, QStringLiteral("28/02/2027"));

    // Quoted, the word is plain text; without a processing date it cannot stand.
    EXPECT_EQ(ParseScript(QStringLiteral("type \"date\"\n")).commands.value(0).text, QStringLiteral("date"));
    const ScriptParseResult none = ParseScript(QStringLiteral("type date\n"));
    EXPECT_EQ(none.errorLine, 1);
    EXPECT_TRUE(none.error.contains(QStringLiteral("data de processamento"))) << none.error.toStdString();
}

TEST(ScriptParser, NamesTheLineAndTheReasonOfTheFirstBadLine)
{
    struct Case {
        const char *line;
        const char *reason;
    };
    const Case cases[] = {
        {"abrir DFS61000", "comando desconhecido"},
        {"type sem aspas", "uso: type"},
        {"type \"aberto", "aspas não fechadas"},
        {"type \"colado\"x", "falta um espaço depois das aspas"},
        {"key Ctrl+Nada", "tecla desconhecida"},
        {"check chbTodas talvez", "esperado on ou off"},
        {"cell dbgPadrao -1 0", "linha e coluna"},
        {"pick 1,x", "linha inválida em pick"},
        {"expect message warning \"x\"", "tipo de mensagem deve ser error ou info"},
        {"expect text medCdEmpresa 03", "o texto deve vir entre aspas"},
        {"expect enabled sbtFiltro", "uso: expect enabled"},
        {"expect checked chbAceita talvez", "esperado yes ou no"},
        {"expect color x", "expectativa desconhecida"},
        {"expect background dbgPadrao 0 3 \"amarelo\"", "cor inválida"},
        {"expect background dbgPadrao 0 3 \"#ffbf0\"", "cor inválida"},
        {"expect background dbgPadrao 0 3", "uso: expect background"},
        {"close agora", "uso: close"},
        {"open", "uso: open"},
        {"clear", "uso: clear"},
        {"type date*2", "o texto deve vir entre aspas"},
        {"expect text depSaidIni dates", "o texto deve vir entre aspas"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ScriptParseResult result =
            ParseScript(QStringLiteral("open DFS61000\n# ok\n") + QString::fromUtf8(c.line) + QStringLiteral("\nclose\n"));
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.errorLine, 3);
        EXPECT_TRUE(result.error.contains(QString::fromUtf8(c.reason))) << result.error.toStdString();
        EXPECT_TRUE(result.commands.isEmpty());
    }
}

namespace {
void WriteScript(const QString &path, const char *text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}
} // namespace

// `include` counts from the including script's folder, keeps each command's own file and
// line, names the included file in errors and refuses a cycle instead of reading forever.
TEST(ScriptParser, IncludeReadsTheOtherScriptInPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("partes")));
    WriteScript(dir.filePath(QStringLiteral("roteiro.txt")), "open DFS61000\ninclude partes/meio.txt\nclose\n");
    WriteScript(dir.filePath(QStringLiteral("partes/meio.txt")), "# shared\nkey Ctrl+T\ninclude fim.txt\n");
    WriteScript(dir.filePath(QStringLiteral("partes/fim.txt")), "expect no-message\n");
    const ScriptParseResult result = ParseScriptFile(dir.filePath(QStringLiteral("roteiro.txt")));
    ASSERT_TRUE(result.ok()) << result.errorFile.toStdString() << ':' << result.errorLine << ": "
                             << result.error.toStdString();
    ASSERT_EQ(result.commands.size(), 4);
    const QList<std::pair<QString, int>> where = {{QStringLiteral("roteiro.txt"), 1},
                                                   {QStringLiteral("meio.txt"), 2},
                                                   {QStringLiteral("fim.txt"), 1},
                                                   {QStringLiteral("roteiro.txt"), 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result.commands[i].file, where[i].first) << i;
        EXPECT_EQ(result.commands[i].line, where[i].second) << i;
    }
    EXPECT_EQ(result.commands[1].verb, Verb::Key);

    struct Case {
        const char *main, *other;
        const char *file;
        int line;
        const char *reason;
    };
    const Case cases[] = {
        {"open DFS61000\ninclude b.txt\n", "close\nclick\n", "b.txt", 2, "uso: click"},
        {"open DFS61000\ninclude b.txt\n", "close\ninclude a.txt\n", "b.txt", 2, "inclusão circular de a.txt"},
        {"include ./a.txt\n", "", "a.txt", 1, "inclusão circular"},
        {"open DFS61000\n\ninclude falta.txt\n", "", "a.txt", 3, "não foi possível ler o roteiro incluído falta.txt"},
        {"include\n", "", "a.txt", 1, "include <arquivo>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.main);
        WriteScript(dir.filePath(QStringLiteral("a.txt")), c.main);
        WriteScript(dir.filePath(QStringLiteral("b.txt")), c.other);
        const ScriptParseResult bad = ParseScriptFile(dir.filePath(QStringLiteral("a.txt")));
        EXPECT_FALSE(bad.ok());
        EXPECT_EQ(bad.errorFile, QString::fromUtf8(c.file));
        EXPECT_EQ(bad.errorLine, c.line);
        EXPECT_TRUE(bad.error.contains(QString::fromUtf8(c.reason))) << bad.error.toStdString();
        EXPECT_TRUE(bad.commands.isEmpty());
    }
}
