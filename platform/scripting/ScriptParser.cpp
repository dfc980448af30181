// Parsing of host scripts into commands, with the line number of the first error.
#include "platform/scripting/ScriptParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QRegularExpression>

#include <optional>

namespace {

using Verb = ScriptCommand::Verb;

struct Line {
    QStringList words;
    QList<bool> quoted;
};

std::optional<int> number(const QString &word)
{
    bool ok = false;
    const int value = word.toInt(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// Splits `Window.name` into its parts.
void qualifiedName(const QString &word, ScriptCommand &command)
{
    const int dot = word.indexOf(QLatin1Char('.'));
    if (dot > 0 && dot < word.size() - 1) {
        command.window = word.left(dot);
        command.name = word.mid(dot + 1);
    } else {
        command.name = word;
    }
}

// `date`, `date-N`, `date+N`: the processing date moved by N days.
std::optional<int> dateOffset(const QString &word)
{
    static const QRegularExpression pattern(QStringLiteral("^date(?:([+-])(\\d{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(word);
    if (!match.hasMatch())
        return std::nullopt;
    const int days = match.captured(2).toInt();
    return match.captured(1) == QLatin1String("-") ? -days : days;
}

class LineParser {
public:
    LineParser(const Line &line, ScriptCommand &command, const QDate &processingDate)
        : m_line(line), m_command(command), m_processingDate(processingDate)
    {
    }

    QString parse();

private:
    int count() const { return int(m_line.words.size()) - 1; }
    const QString &arg(int i) const { return m_line.words[i + 1]; }
    bool isQuoted(int i) const { return m_line.quoted[i + 1]; }

    QString expectCount(int wanted, const QString &usage) const
    {
        return count() == wanted ? QString() : QStringLiteral("uso: %1").arg(usage);
    }
    QString name(int i)
    {
        if (isQuoted(i) || arg(i).isEmpty())
            return QStringLiteral("nome de componente inválido: %1").arg(arg(i));
        qualifiedName(arg(i), m_command);
        return {};
    }
    // Quoted text, or a date word: typed as its eight digits (a date edit's mask puts
    // the slashes), shown as dd/MM/yyyy.
    QString quotedText(int i)
    {
        if (!isQuoted(i)) {
            const std::optional<int> offset = dateOffset(arg(i));
            if (!offset)
                return QStringLiteral("o texto deve vir entre aspas: %1").arg(arg(i));
            if (!m_processingDate.isValid())
                return QStringLiteral("%1: a sessão não tem data de processamento").arg(arg(i));
            const bool typed = m_command.verb == Verb::Type;
            m_command.text = m_processingDate.addDays(*offset).toString(
                typed ? QStringLiteral("ddMMyyyy") : QStringLiteral("dd/MM/yyyy"));
            return {};
        }
        m_command.text = arg(i);
        return {};
    }
    QString cellAddress(int first)
    {
        const auto row = number(arg(first));
        const auto column = number(arg(first + 1));
        if (!row || !column)
            return QStringLiteral("linha e coluna devem ser números a partir de 0");
        m_command.row = *row;
        m_command.column = *column;
        return {};
    }
    QString yesNo(int i, const QString &yes, const QString &no)
    {
        const QString word = arg(i).toLower();
        if (word == yes)
            m_command.flag = true;
        else if (word == no)
            m_command.flag = false;
        else
            return QStringLiteral("esperado %1 ou %2: %3").arg(yes, no, arg(i));
        return {};
    }

    QString parseOpen();
    QString parseKey();
    QString parsePick();
    QString parseExpect();

    const Line &m_line;
    ScriptCommand &m_command;
    QDate m_processingDate;
};

QString LineParser::parseOpen()
{
    if (count() < 1 || count() > 2)
        return QStringLiteral("uso: open <tela> [null | <empresa>]");
    if (isQuoted(0))
        return QStringLiteral("código de tela inválido: %1").arg(arg(0));
    m_command.name = arg(0).toUpper();
    if (count() == 1) {
        m_command.openArgument = ScriptCommand::OpenArgument::Empty;
    } else if (!isQuoted(1) && arg(1).toLower() == QLatin1String("null")) {
        m_command.openArgument = ScriptCommand::OpenArgument::Null;
    } else {
        m_command.openArgument = ScriptCommand::OpenArgument::Company;
        m_command.text = arg(1);
    }
    return {};
}

QString LineParser::parseKey()
{
    if (count() != 1)
        return QStringLiteral("uso: key <tecla> (Tab, Shift+Tab, Return, Ctrl+L...)");
    const QKeySequence sequence = QKeySequence::fromString(arg(0), QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return QStringLiteral("tecla desconhecida: %1").arg(arg(0));
    m_command.key = sequence[0];
    return {};
}

QString LineParser::parsePick()
{
    if (count() < 1)
        return QStringLiteral("uso: pick <linha> | pick <linha>,<linha>... | pick none");
    const QString joined = m_line.words.mid(1).join(QString());
    if (count() == 1 && joined.toLower() == QLatin1String("none"))
        return {};
    for (const QString &part : joined.split(QLatin1Char(','))) {
        const auto row = number(part.trimmed());
        if (!row)
            return QStringLiteral("linha inválida em pick: %1").arg(part);
        m_command.rows.append(*row);
    }
    return {};
}

QString LineParser::parseExpect()
{
    if (count() < 1)
        return QStringLiteral("uso: expect message|no-message|enabled|visible|checked|text|focus|rows|cell ...");
    const QString what = arg(0).toLower();
    Line rest{m_line.words.mid(1), m_line.quoted.mid(1)};
    LineParser sub(rest, m_command, m_processingDate);
    if (what == QLatin1String("message")) {
        m_command.verb = Verb::ExpectMessage;
        if (auto error = sub.expectCount(2, QStringLiteral("expect message error|info \"<texto>\""));
            !error.isEmpty())
            return error;
        const QString type = sub.arg(0).toLower();
        if (type == QLatin1String("error"))
            m_command.messageType = ScriptCommand::MessageType::Error;
        else if (type == QLatin1String("info"))
            m_command.messageType = ScriptCommand::MessageType::Info;
        else
            return QStringLiteral("tipo de mensagem deve ser error ou info: %1").arg(sub.arg(0));
        return sub.quotedText(1);
    }
    if (what == QLatin1String("no-message")) {
        m_command.verb = Verb::ExpectNoMessage;
        return sub.expectCount(0, QStringLiteral("expect no-message"));
    }
    if (what == QLatin1String("enabled") || what == QLatin1String("visible")
        || what == QLatin1String("checked")) {
        m_command.verb = what == QLatin1String("enabled")   ? Verb::ExpectEnabled
                         : what == QLatin1String("visible") ? Verb::ExpectVisible
                                                            : Verb::ExpectChecked;
        if (auto error = sub.expectCount(2, QStringLiteral("expect %1 <nome> yes|no").arg(what));
            !error.isEmpty())
            return error;
        if (auto error = sub.name(0); !error.isEmpty())
            return error;
        return sub.yesNo(1, QStringLiteral("yes"), QStringLiteral("no"));
    }
    if (what == QLatin1String("text")) {
        m_command.verb = Verb::ExpectText;
        if (auto error = sub.expectCount(2, QStringLiteral("expect text <nome> \"<texto>\""));
            !error.isEmpty())
            return error;
        if (auto error = sub.name(0); !error.isEmpty())
            return error;
        return sub.quotedText(1);
    }
    if (what == QLatin1String("focus")) {
        m_command.verb = Verb::ExpectFocus;
        if (auto error = sub.expectCount(1, QStringLiteral("expect focus <nome>")); !error.isEmpty())
            return error;
        return sub.name(0);
    }
    if (what == QLatin1String("rows")) {
        m_command.verb = Verb::ExpectRows;
        if (auto error = sub.expectCount(2, QStringLiteral("expect rows <grade> <n>"));
            !error.isEmpty())
            return error;
        if (auto error = sub.name(0); !error.isEmpty())
            return error;
        const auto rows = number(sub.arg(1));
        if (!rows)
            return QStringLiteral("número de linhas inválido: %1").arg(sub.arg(1));
        m_command.count = *rows;
        return {};
    }
    if (what == QLatin1String("cell") || what == QLatin1String("background")) {
        // <grid> <row> <column> and a quoted text: the cell's text, or its colour.
        const bool cell = what == QLatin1String("cell");
        m_command.verb = cell ? Verb::ExpectCell : Verb::ExpectBackground;
        if (auto error = sub.expectCount(4, cell ? QStringLiteral("expect cell <grade> <linha> <coluna> \"<texto>\"")
                                                 : QStringLiteral("expect background <grade> <linha> <coluna> \"#rrggbb\""));
            !error.isEmpty())
            return error;
        if (auto error = sub.name(0); !error.isEmpty())
            return error;
        if (auto error = sub.cellAddress(1); !error.isEmpty())
            return error;
        if (auto error = sub.quotedText(3); !error.isEmpty() || cell)
            return error;
        static const QRegularExpression colour(QStringLiteral("^#[0-9a-fA-F]{6}$"));
        if (!colour.match(m_command.text).hasMatch())
            return QStringLiteral("cor inválida: %1 (use \"#rrggbb\")").arg(m_command.text);
        m_command.text = m_command.text.toLower();
        return {};
    }
    return QStringLiteral("expectativa desconhecida: %1").arg(arg(0));
}

QString LineParser::parse()
{
    const QString verb = m_line.words[0].toLower();
    if (m_line.quoted[0])
        return QStringLiteral("comando desconhecido: \"%1\"").arg(m_line.words[0]);
    if (verb == QLatin1String("open")) {
        m_command.verb = Verb::Open;
        return parseOpen();
    }
    if (verb == QLatin1String("focus")) {
        m_command.verb = Verb::Focus;
        if (auto error = expectCount(1, QStringLiteral("focus <nome>")); !error.isEmpty())
            return error;
        return name(0);
    }
    if (verb == QLatin1String("clear")) {
        m_command.verb = Verb::Clear;
        if (auto error = expectCount(1, QStringLiteral("clear <nome>")); !error.isEmpty())
            return error;
        return name(0);
    }
    if (verb == QLatin1String("type")) {
        m_command.verb = Verb::Type;
        if (auto error = expectCount(1, QStringLiteral("type \"<texto>\"")); !error.isEmpty())
            return error;
        return quotedText(0);
    }
    if (verb == QLatin1String("key")) {
        m_command.verb = Verb::Key;
        return parseKey();
    }
    if (verb == QLatin1String("click")) {
        m_command.verb = Verb::Click;
        if (auto error = expectCount(1, QStringLiteral("click <nome>")); !error.isEmpty())
            return error;
        return name(0);
    }
    if (verb == QLatin1String("choose")) {
        m_command.verb = Verb::Choose;
        if (auto error = expectCount(2, QStringLiteral("choose <nome> <índice>")); !error.isEmpty())
            return error;
        if (auto error = name(0); !error.isEmpty())
            return error;
        const auto index = number(arg(1));
        if (!index)
            return QStringLiteral("índice inválido: %1").arg(arg(1));
        m_command.count = *index;
        return {};
    }
    if (verb == QLatin1String("check")) {
        m_command.verb = Verb::Check;
        if (auto error = expectCount(2, QStringLiteral("check <nome> on|off")); !error.isEmpty())
            return error;
        if (auto error = name(0); !error.isEmpty())
            return error;
        return yesNo(1, QStringLiteral("on"), QStringLiteral("off"));
    }
    if (verb == QLatin1String("cell") || verb == QLatin1String("dblclick")) {
        m_command.verb = verb == QLatin1String("cell") ? Verb::Cell : Verb::DblClick;
        if (auto error = expectCount(3, QStringLiteral("%1 <grade> <linha> <coluna>").arg(verb));
            !error.isEmpty())
            return error;
        if (auto error = name(0); !error.isEmpty())
            return error;
        return cellAddress(1);
    }
    if (verb == QLatin1String("titleclick")) {
        m_command.verb = Verb::TitleClick;
        if (auto error = expectCount(2, QStringLiteral("titleclick <grade> <coluna>"));
            !error.isEmpty())
            return error;
        if (auto error = name(0); !error.isEmpty())
            return error;
        const auto column = number(arg(1));
        if (!column)
            return QStringLiteral("coluna inválida: %1").arg(arg(1));
        m_command.column = *column;
        return {};
    }
    if (verb == QLatin1String("pick")) {
        m_command.verb = Verb::Pick;
        return parsePick();
    }
    if (verb == QLatin1String("close")) {
        m_command.verb = Verb::Close;
        return expectCount(0, QStringLiteral("close"));
    }
    if (verb == QLatin1String("expect"))
        return parseExpect();
    if (verb == QLatin1String("dump")) {
        m_command.verb = Verb::Dump;
        if (auto error = expectCount(1, QStringLiteral("dump <grade>")); !error.isEmpty())
            return error;
        return name(0);
    }
    if (verb == QLatin1String("screenshot")) {
        m_command.verb = Verb::Screenshot;
        if (auto error = expectCount(1, QStringLiteral("screenshot <arquivo.png>")); !error.isEmpty())
            return error;
        m_command.name = arg(0);
        if (m_command.name.isEmpty())
            return QStringLiteral("nome de arquivo vazio");
        return {};
    }
    return QStringLiteral("comando desconhecido: %1").arg(m_line.words[0]);
}

} // namespace

bool ScriptCommand::isExpectation() const
{
    switch (verb) {
    case Verb::ExpectMessage:
    case Verb::ExpectNoMessage:
    case Verb::ExpectEnabled:
    case Verb::ExpectVisible:
    case Verb::ExpectChecked:
    case Verb::ExpectText:
    case Verb::ExpectFocus:
    case Verb::ExpectRows:
    case Verb::ExpectCell:
    case Verb::ExpectBackground:
        return true;
    default:
        return false;
    }
}

bool SplitScriptLine(const QString &line, QStringList &words, QList<bool> &quoted, QString &error)
{
    words.clear();
    quoted.clear();
    int i = 0;
    const int n = int(line.size());
    while (i < n) {
        if (line[i].isSpace()) {
            ++i;
            continue;
        }
        if (line[i] == QLatin1Char('#'))
            break;
        if (line[i] == QLatin1Char('"')) {
            QString word;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = line[i];
                if (c == QLatin1Char('\\') && i + 1 < n
                    && (line[i + 1] == QLatin1Char('"') || line[i + 1] == QLatin1Char('\\'))) {
                    word += line[i + 1];
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                }
                word += c;
                ++i;
            }
            if (!closed) {
                error = QStringLiteral("aspas não fechadas");
                return false;
            }
            if (i < n && !line[i].isSpace()) {
                error = QStringLiteral("falta um espaço depois das aspas");
                return false;
            }
            words.append(word);
            quoted.append(true);
            continue;
        }
        const int start = i;
        while (i < n && !line[i].isSpace())
            ++i;
        words.append(line.mid(start, i - start));
        quoted.append(false);
    }
    return true;
}

namespace {

// An included script's path, for the cycle check: the same file however it is named.
QString Canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// Parses `text` (named `file` in reports; its includes count from `dir`) into `result`.
// `open` holds the scripts being read, outermost first, so an include of one of them is
// a cycle and not an endless read.
bool ParseInto(const QString &text, const QString &file, const QDir &dir, const QDate &processingDate,
               QStringList &open, ScriptParseResult &result)
{
    const auto fail = [&](int line, const QString &error) {
        if (result.errorLine == 0) {
            result.errorLine = line;
            result.errorFile = file;
            result.error = error;
        }
        return false;
    };
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        Line line;
        QString error;
        if (!SplitScriptLine(lines[i], line.words, line.quoted, error))
            return fail(i + 1, error);
        if (line.words.isEmpty())
            continue;
        if (line.words[0] == u"include") {
            if (line.words.size() != 2 || line.words[1].isEmpty())
                return fail(i + 1, QStringLiteral("include pede um arquivo: include <arquivo>"));
            const QString path = dir.filePath(line.words[1]);
            const QString canonical = Canonical(path);
            if (open.contains(canonical))
                return fail(i + 1, QStringLiteral("inclusão circular de %1").arg(line.words[1]));
            QFile included(path);
            if (!included.open(QIODevice::ReadOnly | QIODevice::Text))
                return fail(i + 1, QStringLiteral("não foi possível ler o roteiro incluído %1").arg(line.words[1]));
            open.append(canonical);
            const bool ok = ParseInto(QString::fromUtf8(included.readAll()), QFileInfo(path).fileName(),
                                      QFileInfo(path).absoluteDir(), processingDate, open, result);
            open.removeLast();
            if (!ok)
                return false;
            continue;
        }
        ScriptCommand command;
        command.line = i + 1;
        command.file = file;
        command.source = lines[i].trimmed();
        error = LineParser(line, command, processingDate).parse();
        if (!error.isEmpty())
            return fail(i + 1, error);
        result.commands.append(command);
    }
    return true;
}

} // namespace

ScriptParseResult ParseScript(const QString &text, const QDate &processingDate)
{
    ScriptParseResult result;
    QStringList open;
    if (!ParseInto(text, QString(), QDir::current(), processingDate, open, result))
        result.commands.clear();
    return result;
}

ScriptParseResult ParseScriptFile(const QString &path, const QDate &processingDate)
{
    ScriptParseResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        result.errorLine = 1;
        result.errorFile = QFileInfo(path).fileName();
        result.error = QStringLiteral("não foi possível ler o roteiro %1").arg(path);
        return result;
    }
    QStringList open{Canonical(path)};
    if (!ParseInto(QString::fromUtf8(file.readAll()), QFileInfo(path).fileName(), QFileInfo(path).absoluteDir(),
                   processingDate, open, result))
        result.commands.clear();
    return result;
}
