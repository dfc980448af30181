#pragma once
// Filter expressions of the data sets: comparisons of a field with a literal
// (=, <>, <, >, <=, >=), AND, OR, NOT and parentheses, parsed once into a tree that
// is evaluated on the stored rows. Internal to the data layer.
#include "platform/framework/core/data/RecordStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

class TField;

class FilterExpression {
public:
    // Parses `text` against `fields`. A syntax error, an unknown field or a literal
    // that does not suit its field raise EDatabaseError with the reason.
    FilterExpression(const QString &text, const QList<TField *> &fields);

    bool Matches(const RecordStore &store, uint32_t row) const { return eval(store, row, m_root); }
    // Whether the expression reads the field at `column`.
    bool References(int column) const;

private:
    enum class Op { Or, And, Not, Eq, Ne, Lt, Le, Gt, Ge };
    struct Node {
        Op op;
        int left = -1;  // child nodes (Not uses left)
        int right = -1;
        int column = -1;     // comparisons
        TFieldType type = ftString;
        QByteArray text;     // ftString literal, UTF-8
        qint64 word = 0;     // integer, date-time msecs, boolean
        double number = 0;   // ftFloat literal
    };
    bool eval(const RecordStore &store, uint32_t row, int node) const;
    int compare(const RecordStore &store, uint32_t row, const Node &n) const;

    friend class FilterParser;
    std::vector<Node> m_nodes;
    int m_root = -1;
};
