#pragma once
// The data packets the list methods answer: their field definitions (those of
// cdsNotaFiscal, cdsInscrMunicip and cdsTipoOper on the screen side) and the
// building of one packet from query rows, in one pass.
#include "platform/framework/core/variant/Variant.h"

#include <QList>
#include <QString>

#include <memory>

class QSqlQuery;
namespace nfse::db {
class FirebirdCursor;
}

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
    // The same row from the engine's buffer, written without a QVariant or QString
    // per cell; the bytes are those of the row through QSqlQuery.
    void AddInvoice(const nfse::db::FirebirdCursor &cursor);
    // An operation type row of (CDTIPOOPER, NMTIPOOPER): unticked, its key the code.
    void AddOperationType(const QSqlQuery &query);
    int RowCount() const { return m_rows; }

    // The packet, as the variant the method answers.
    Variant Finish();

    // The writer's state; complete in ListPacket.cpp only (its row sources use it).
    struct Impl;

private:
    void Append(VariantArray &&row);
    template <typename Source> void AddInvoiceFrom(const Source &source);
    std::unique_ptr<Impl> d;
    QList<ListField> m_fields;
    int m_rows = 0;
};
