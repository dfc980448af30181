#include "platform/framework/core/data/FilterExpression.h"

#include "platform/framework/core/data/DataPacket.h"
#include "platform/framework/core/data/DatabaseError.h"
#include "platform/framework/core/data/Field.h"

#include <algorithm>
#include <cstring>

namespace {

struct Token {
    enum Kind { End, Ident, String, Number, LParen, RParen, Operator } kind = End;
    QString text;
    int position = 0;
};

} // namespace

// Recursive-descent parser over a token list; depth is bounded so that a long run
// of parentheses or NOTs cannot exhaust the stack.
class FilterParser {
public:
    FilterParser(const QString &text, const QList<TField *> &fields, FilterExpression &out)
        : m_text(text), m_fields(fields), m_out(out)
    {
        tokenize();
    }

    void parse()
    {
        if (m_tokens.front().kind == Token::End)
            fail(QStringLiteral("expressão vazia"));
        m_out.m_root = parseOr(0);
        if (peek().kind != Token::End)
            fail(QStringLiteral("'%1' inesperado na posição %2").arg(peek().text).arg(peek().position + 1));
    }

private:
    static constexpr int MaxDepth = 200;
    static constexpr size_t MaxNodes = 2000;

    [[noreturn]] void fail(const QString &reason) const
    {
        throw EDatabaseError(QStringLiteral("Expressão de filtro inválida: %1. (%2)").arg(reason, m_text));
    }

    void tokenize()
    {
        const QString &s = m_text;
        int i = 0;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token t;
            t.position = i;
            if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
                t.kind = c == QLatin1Char('(') ? Token::LParen : Token::RParen;
                t.text = c;
                ++i;
            } else if (c == QLatin1Char('\'')) {
                // Quotes inside a literal are doubled.
                ++i;
                bool closed = false;
                while (i < s.size()) {
                    if (s[i] == QLatin1Char('\'')) {
                        if (i + 1 < s.size() && s[i + 1] == QLatin1Char('\'')) {
                            t.text += QLatin1Char('\'');
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    t.text += s[i++];
                }
                if (!closed)
                    fail(QStringLiteral("texto sem aspa de fechamento na posição %1").arg(t.position + 1));
                t.kind = Token::String;
            } else if (c.isDigit() || ((c == QLatin1Char('-') || c == QLatin1Char('.')) && i + 1 < s.size()
                                       && s[i + 1].isDigit())) {
                int j = i + 1;
                while (j < s.size() && (s[j].isDigit() || s[j] == QLatin1Char('.')))
                    ++j;
                t.kind = Token::Number;
                t.text = s.mid(i, j - i);
                i = j;
            } else if (c.isLetter() || c == QLatin1Char('_')) {
                int j = i + 1;
                while (j < s.size() && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('_')))
                    ++j;
                t.kind = Token::Ident;
                t.text = s.mid(i, j - i);
                i = j;
            } else if (c == QLatin1Char('[')) {
                const int end = int(s.indexOf(QLatin1Char(']'), i + 1));
                if (end < 0)
                    fail(QStringLiteral("'[' sem ']' na posição %1").arg(i + 1));
                t.kind = Token::Ident;
                t.text = s.mid(i + 1, end - i - 1);
                i = end + 1;
            } else if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>')
                       || c == QLatin1Char('!')) {
                int j = i + 1;
                if (j < s.size() && (s[j] == QLatin1Char('=') || (c == QLatin1Char('<') && s[j] == QLatin1Char('>'))))
                    ++j;
                t.kind = Token::Operator;
                t.text = s.mid(i, j - i);
                if (t.text == QLatin1String("!") || t.text == QLatin1String("=="))
                    fail(QStringLiteral("operador '%1' desconhecido na posição %2").arg(t.text).arg(i + 1));
                i = j;
            } else {
                fail(QStringLiteral("caractere '%1' inesperado na posição %2").arg(c).arg(i + 1));
            }
            m_tokens.push_back(t);
        }
        Token end;
        end.position = int(s.size());
        m_tokens.push_back(end);
    }

    const Token &peek() const { return m_tokens[size_t(m_pos)]; }
    Token take() { return m_tokens[size_t(m_pos++)]; }
    bool isKeyword(const Token &t, const char *word) const
    {
        return t.kind == Token::Ident && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    int add(FilterExpression::Node node)
    {
        // Evaluation recurses along AND/OR chains too.
        if (m_out.m_nodes.size() >= MaxNodes)
            fail(QStringLiteral("expressão longa demais"));
        m_out.m_nodes.push_back(std::move(node));
        return int(m_out.m_nodes.size() - 1);
    }

    int parseOr(int depth)
    {
        int left = parseAnd(depth);
        while (isKeyword(peek(), "OR")) {
            take();
            FilterExpression::Node n{FilterExpression::Op::Or};
            n.left = left;
            n.right = parseAnd(depth);
            left = add(std::move(n));
        }
        return left;
    }

    int parseAnd(int depth)
    {
        int left = parseUnary(depth);
        while (isKeyword(peek(), "AND")) {
            take();
            FilterExpression::Node n{FilterExpression::Op::And};
            n.left = left;
            n.right = parseUnary(depth);
            left = add(std::move(n));
        }
        return left;
    }

    int parseUnary(int depth)
    {
        if (depth > MaxDepth)
            fail(QStringLiteral("expressão aninhada demais"));
        if (isKeyword(peek(), "NOT")) {
            take();
            FilterExpression::Node n{FilterExpression::Op::Not};
            n.left = parseUnary(depth + 1);
            return add(std::move(n));
        }
        if (peek().kind == Token::LParen) {
            take();
            const int inner = parseOr(depth + 1);
            if (peek().kind != Token::RParen)
                fail(QStringLiteral("falta ')' na posição %1").arg(peek().position + 1));
            take();
            return inner;
        }
        return parseComparison();
    }

    TField *findField(const QString &name) const
    {
        for (TField *f : m_fields)
            if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
                return f;
        return nullptr;
    }

    int parseComparison()
    {
        Token left = take();
        if (left.kind == Token::End)
            fail(QStringLiteral("expressão incompleta"));
        const Token op = take();
        if (op.kind != Token::Operator)
            fail(op.kind == Token::End ? QStringLiteral("falta o operador após '%1'").arg(left.text)
                                       : QStringLiteral("operador esperado na posição %1").arg(op.position + 1));
        Token right = take();
        if (right.kind != Token::String && right.kind != Token::Number && right.kind != Token::Ident)
            fail(QStringLiteral("valor esperado na posição %1").arg(right.position + 1));
        FilterExpression::Op kind = opFor(op.text);
        bool swapped = false;
        if (left.kind != Token::Ident && right.kind == Token::Ident) {
            std::swap(left, right);
            swapped = true;
        }
        if (left.kind != Token::Ident)
            fail(QStringLiteral("comparação sem campo na posição %1").arg(left.position + 1));
        TField *field = findField(left.text);
        if (!field)
            throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado.").arg(left.text));
        if (right.kind == Token::Ident)
            fail(QStringLiteral("compare o campo '%1' com um valor entre aspas").arg(left.text));
        if (swapped)
            kind = mirror(kind);

        FilterExpression::Node n{kind};
        n.column = field->Index();
        n.type = field->DataType();
        literal(n, field, right);
        return add(std::move(n));
    }

    FilterExpression::Op opFor(const QString &text) const
    {
        using Op = FilterExpression::Op;
        if (text == QLatin1String("="))
            return Op::Eq;
        if (text == QLatin1String("<>") || text == QLatin1String("!="))
            return Op::Ne;
        if (text == QLatin1String("<"))
            return Op::Lt;
        if (text == QLatin1String("<="))
            return Op::Le;
        if (text == QLatin1String(">"))
            return Op::Gt;
        if (text == QLatin1String(">="))
            return Op::Ge;
        fail(QStringLiteral("operador '%1' desconhecido").arg(text));
    }

    static FilterExpression::Op mirror(FilterExpression::Op op)
    {
        using Op = FilterExpression::Op;
        switch (op) {
        case Op::Lt: return Op::Gt;
        case Op::Le: return Op::Ge;
        case Op::Gt: return Op::Lt;
        case Op::Ge: return Op::Le;
        default: return op;
        }
    }

    void literal(FilterExpression::Node &n, TField *field, const Token &value) const
    {
        if (n.type == ftString) {
            if (value.kind != Token::String)
                fail(QStringLiteral("o campo '%1' é texto: use o valor entre aspas").arg(field->FieldName()));
            n.text = value.text.toUtf8();
            return;
        }
        try {
            const Variant converted = ConvertToFieldType(n.type, Variant(value.text), field->FieldName());
            if (converted.isNull())
                fail(QStringLiteral("valor vazio para o campo '%1'").arg(field->FieldName()));
            switch (n.type) {
            case ftInteger:
            case ftBoolean:
                n.word = n.type == ftBoolean ? (converted.toBool() ? 1 : 0) : converted.toInt();
                break;
            case ftFloat:
                n.number = converted.toDouble();
                break;
            case ftDateTime:
                n.word = WallClockMSecs(converted.toDateTime());
                break;
            default:
                break;
            }
        } catch (const EDatabaseError &) {
            fail(QStringLiteral("'%1' não serve para o campo '%2'").arg(value.text, field->FieldName()));
        }
    }

    QString m_text;
    const QList<TField *> &m_fields;
    FilterExpression &m_out;
    std::vector<Token> m_tokens;
    int m_pos = 0;
};

FilterExpression::FilterExpression(const QString &text, const QList<TField *> &fields)
{
    FilterParser parser(text, fields, *this);
    parser.parse();
}

bool FilterExpression::References(int column) const
{
    return std::any_of(m_nodes.begin(), m_nodes.end(),
                       [column](const Node &n) { return n.column == column; });
}

int FilterExpression::compare(const RecordStore &store, uint32_t row, const Node &n) const
{
    switch (n.type) {
    case ftString: {
        const QByteArrayView cell = store.Utf8(row, n.column);
        const size_t common = size_t(std::min(cell.size(), qsizetype(n.text.size())));
        const int c = common ? std::memcmp(cell.data(), n.text.constData(), common) : 0;
        if (c != 0)
            return c;
        return cell.size() < n.text.size() ? -1 : cell.size() > n.text.size() ? 1 : 0;
    }
    case ftFloat: {
        const double v = store.Float(row, n.column);
        return v < n.number ? -1 : v > n.number ? 1 : 0;
    }
    default: {
        const qint64 v = store.Word(row, n.column);
        return v < n.word ? -1 : v > n.word ? 1 : 0;
    }
    }
}

bool FilterExpression::eval(const RecordStore &store, uint32_t row, int index) const
{
    const Node &n = m_nodes[size_t(index)];
    switch (n.op) {
    case Op::Or:
        return eval(store, row, n.left) || eval(store, row, n.right);
    case Op::And:
        return eval(store, row, n.left) && eval(store, row, n.right);
    case Op::Not:
        return !eval(store, row, n.left);
    default:
        break;
    }
    // A null field equals no literal, so it differs from every one.
    if (store.IsNull(row, n.column))
        return n.op == Op::Ne;
    const int c = compare(store, row, n);
    switch (n.op) {
    case Op::Eq: return c == 0;
    case Op::Ne: return c != 0;
    case Op::Lt: return c < 0;
    case Op::Le: return c <= 0;
    case Op::Gt: return c > 0;
    case Op::Ge: return c >= 0;
    default: return false;
    }
}
