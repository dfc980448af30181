#include "gui/data/DBText.h"

#include "core/data/DataSet.h"

class TDBText::Link : public TDataLink {
public:
    explicit Link(TDBText *label) : m_label(label) {}
    void DataSetChanged() override { m_label->refresh(); }
    void DataSetScrolled() override { m_label->refresh(); }
    void RecordChanged(TField *field) override
    {
        if (!field || field == m_label->Field())
            m_label->refresh();
    }
    void ActiveChanged() override { m_label->refresh(); }

private:
    TDBText *m_label;
};

TDBText::TDBText(QWidget *parent) : QLabel(parent), m_link(std::make_unique<Link>(this)) {}

TDBText::~TDBText() { m_link->SetDataSource(nullptr); }

TDataSource *TDBText::DataSource() const { return m_link->DataSource(); }

void TDBText::SetDataSource(TDataSource *source) { m_link->SetDataSource(source); }

void TDBText::SetDataField(const QString &fieldName)
{
    m_dataField = fieldName;
    refresh();
}

TField *TDBText::Field() const
{
    const TDataSet *ds = m_link->DataSet();
    return ds && !m_dataField.isEmpty() ? ds->FindField(m_dataField) : nullptr;
}

void TDBText::refresh()
{
    const TField *f = Field();
    const TDataSet *ds = m_link->DataSet();
    QString text;
    if (f && ds && ds->Active()) {
        try {
            text = f->DisplayText();
        } catch (const std::exception &) {
        }
    }
    setText(text);
}
