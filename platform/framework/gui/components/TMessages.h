#pragma once
// A window's message table (msgPadrao): one message a line, the key, a vertical bar,
// the text ("Empr_Cad|Empresa não cadastrada."). Code asks for a text by its key,
// ignoring case. The table is filled from a Qt resource or a text file (UTF-8) beside
// the window's definition, or from lines set in code.
//
// Lines without a bar, blank lines and lines starting with '#' are no messages. A key
// is trimmed; the text is kept as written, except that the two characters "\n" stand
// for a line break. When a key is given twice the first line holds.
// A key that is not in the table gives the text `Mensagem "<key>" não encontrada.`,
// so a check that reports it still shows the user an error instead of an empty box.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <stdexcept>

// Raised when a message file cannot be read; names the file in Portuguese.
class EMessagesError : public std::runtime_error {
public:
    explicit EMessagesError(const QString &message);
};

class TMessages : public QObject {
    Q_OBJECT
public:
    explicit TMessages(QObject *owner = nullptr);

    // Replaces the table with the lines of `path` (":/..." for a resource). On
    // failure raises EMessagesError and keeps the table as it was.
    void LoadFromFile(const QString &path);
    void SetLines(const QStringList &lines);
    void SetText(const QString &text);
    QStringList Lines() const { return m_lines; }

    bool Contains(const QString &key) const;
    // The key's text, or the not-found text described above.
    QString Msg(const QString &key) const;
    // Shows the key's text in an information box.
    void ShowMsg(const QString &key) const;

private:
    QStringList m_lines;
    QHash<QString, QString> m_index; // case-folded key -> text
};
