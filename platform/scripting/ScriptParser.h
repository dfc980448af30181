#pragma once
// The host's script language (docs/script-language.md): one command a line, `#`
// comments, double quotes around text. The parser checks every line before anything
// runs, so a script with a typo fails at once with its line number.
#include <QDate>
#include <QKeyCombination>
#include <QList>
#include <QString>
#include <QStringList>

struct ScriptCommand {
    enum class Verb {
        Open, Focus, Clear, Type, Key, Click, Choose, Check, Cell, DblClick, TitleClick, Pick,
        Close, ExpectMessage, ExpectNoMessage, ExpectEnabled, ExpectVisible, ExpectChecked, ExpectText,
        ExpectFocus, ExpectRows, ExpectCell, ExpectBackground, Dump, Screenshot,
    };
    enum class OpenArgument { Empty, Null, Company };
    enum class MessageType { Error, Info };

    int line = 0;
    QString file;           // the script the line is in (an included one, or the script's own name)
    Verb verb = Verb::Close;
    QString source;         // the line as written, for reports
    QString window;         // qualifier of Window.name; empty for the active window
    QString name;           // objectName, screen code (open) or file (screenshot)
    QString text;           // typed text, expected text, company, colour (#rrggbb)
    OpenArgument openArgument = OpenArgument::Empty;
    MessageType messageType = MessageType::Error;
    QKeyCombination key;
    int row = 0;
    int column = 0;
    int count = 0;          // expect rows; choose index
    QList<int> rows;        // pick; empty for "pick none"
    bool flag = false;      // on/yes

    bool isExpectation() const;
};

struct ScriptParseResult {
    QList<ScriptCommand> commands;
    int errorLine = 0;       // 0 when the script is valid
    QString errorFile;       // the (included) script of errorLine; empty for ParseScript's own text
    QString error;
    bool ok() const { return errorLine == 0; }
};

// `processingDate` is what the date words (`date`, `date-17`) of text arguments stand
// for; a script that uses them without one fails to parse.
// `include <file>` lines are replaced by that script's commands; the file counts from the
// current directory here, from the including script's folder in ParseScriptFile.
ScriptParseResult ParseScript(const QString &text, const QDate &processingDate = QDate());
// Reads and parses the script at `path`; a script that includes itself, directly or
// through others, fails at the include.
ScriptParseResult ParseScriptFile(const QString &path, const QDate &processingDate = QDate());

// Splits a line into words; quoted text keeps its blanks and takes \" and \\.
// Returns false with `error` for an unterminated quote. A word starting with # outside
// quotes ends the line.
bool SplitScriptLine(const QString &line, QStringList &words, QList<bool> &quoted,
                     QString &error);
