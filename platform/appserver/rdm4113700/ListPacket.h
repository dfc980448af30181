#pragma once
// The data packets the list methods answer: their field definitions (those of
// cdsNotaFiscal, cdsInscrMunicip and cdsTipoOper on the screen side) and the
// building of one packet from query rows, in one pass.
#include "platform/framework/core/variant/Variant.h"

#include <QList>
#include <QString>

#include <memory>

class QSqlQuery;

struct ListField {
    enum class Type { Text, Float, DateTime };
    QString name;
    Type type = Type::Text;
    int size = 0; // characters of a text field
};

// The invoice list's fields, as contracts/InvoiceList.h lays them out.
QList<ListField> InvoiceListFields();
QList<ListField> CityRegistrationFields();
QList<ListField> OperationTypeFields();

class ListPacket {
public:
    explicit ListPacket(const QList<ListField> &fields);
    ~ListPacket();

    // A row whose columns are the packet's fields in order.
    void AddRow(const QSqlQuery &query);
    // An invoice row of the invoice-list query, whose columns are the list's fields
    // the server does not compose, in order: IDCHECK "N" and DTNOTARPS described
    // from the others take their places among them.
    void AddInvoice(const QSqlQuery &query);
    // An operation type row of (CDTIPOOPER, NMTIPOOPER): unticked, its key the code.
    void AddOperationType(const QSqlQuery &query);
    int RowCount() const { return m_rows; }

    // The packet, as the variant the method answers.
    Variant Finish();

private:
    void Append(VariantArray &&row);
    struct Impl;
    std::unique_ptr<Impl> d;
    QList<ListField> m_fields;
    int m_rows = 0;
};
