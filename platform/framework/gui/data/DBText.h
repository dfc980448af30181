#pragma once
// Data-aware label: the display text of a field of the current row, read-only.
#include "core/data/DataSource.h"

#include <QLabel>
#include <QString>

#include <memory>

class TDBText : public QLabel {
    Q_OBJECT
public:
    explicit TDBText(QWidget *parent = nullptr);
    ~TDBText() override;
    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *source);
    const QString &DataField() const { return m_dataField; }
    void SetDataField(const QString &fieldName);
    TField *Field() const;

private:
    class Link;
    void refresh();
    std::unique_ptr<Link> m_link;
    QString m_dataField;
};
