#pragma once
// Data-aware edit: shows a field of the current row and, unless read-only, writes
// what the user typed back to the field (the data set goes into edit; the caller
// posts) when the edit loses the focus or Return is pressed.
#include "core/data/DataSource.h"

#include <QLineEdit>
#include <QString>

#include <memory>

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget *parent = nullptr);
    ~TDBEdit() override;
    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *source);
    const QString &DataField() const { return m_dataField; }
    void SetDataField(const QString &fieldName);
    TField *Field() const;

private:
    class Link;
    void refresh();
    void commit();
    std::unique_ptr<Link> m_link;
    QString m_dataField;
    bool m_refreshing = false;
};
