#pragma once
// What the NFS-e operations answer, before it becomes the operation reply of the
// wire (flag, message, errors packet): the rows of the errors packet with their
// key, code and text, in the order in which the errors window lists them.
#include <QList>
#include <QString>

struct InvoiceKey {
    QString branch; // CDFILIAL
    QString entry;  // NRLANCTONF
    bool operator==(const InvoiceKey &other) const = default;
};

struct ErrorRow {
    QString branch;
    QString entry;
    QString code;   // CDERRO
    QString text;   // DSERRO
};

struct OperationResult {
    bool ok = false;        // flag "S"
    QString message;
    QList<ErrorRow> errors; // sorted by SortErrors

    // By entry number as text, then branch, keeping each invoice's own order: the
    // order of the errors window's index on NRLANCTONF.
    void SortErrors();
};
