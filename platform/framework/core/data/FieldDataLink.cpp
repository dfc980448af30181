#include "platform/framework/core/data/FieldDataLink.h"

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/core/data/Field.h"

#include <exception>

TFieldDataLink::TFieldDataLink(std::function<void()> refresh) : m_refresh(std::move(refresh)) {}

void TFieldDataLink::SetDataField(const QString &fieldName)
{
    m_dataField = fieldName;
    m_refresh();
}

TField *TFieldDataLink::Field() const
{
    const TDataSet *ds = DataSet();
    return ds && !m_dataField.isEmpty() ? ds->FindField(m_dataField) : nullptr;
}

QString TFieldDataLink::FieldText(bool editing) const
{
    const TField *f = Field();
    const TDataSet *ds = DataSet();
    if (!f || !ds || !ds->Active())
        return {};
    try {
        return editing ? f->Text() : f->DisplayText();
    } catch (const std::exception &) {
        return {};
    }
}

void TFieldDataLink::RecordChanged(TField *field)
{
    if (!field || field == Field())
        m_refresh();
}
