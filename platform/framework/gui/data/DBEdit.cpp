#include "gui/data/DBEdit.h"

#include "core/data/DataSet.h"
#include "gui/base/Abort.h"

class TDBEdit::Link : public TDataLink {
public:
    explicit Link(TDBEdit *edit) : m_edit(edit) {}
    void DataSetChanged() override { m_edit->refresh(); }
    void DataSetScrolled() override { m_edit->refresh(); }
    void RecordChanged(TField *field) override
    {
        if (!field || field == m_edit->Field())
            m_edit->refresh();
    }
    void ActiveChanged() override { m_edit->refresh(); }

private:
    TDBEdit *m_edit;
};

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent), m_link(std::make_unique<Link>(this))
{
    connect(this, &QLineEdit::editingFinished, this, [this] { commit(); });
}

TDBEdit::~TDBEdit() { m_link->SetDataSource(nullptr); }

TDataSource *TDBEdit::DataSource() const { return m_link->DataSource(); }

void TDBEdit::SetDataSource(TDataSource *source) { m_link->SetDataSource(source); }

void TDBEdit::SetDataField(const QString &fieldName)
{
    m_dataField = fieldName;
    refresh();
}

TField *TDBEdit::Field() const
{
    const TDataSet *ds = m_link->DataSet();
    return ds && !m_dataField.isEmpty() ? ds->FindField(m_dataField) : nullptr;
}

void TDBEdit::refresh()
{
    const TField *f = Field();
    const TDataSet *ds = m_link->DataSet();
    QString text;
    if (f && ds && ds->Active()) {
        try {
            text = hasFocus() ? f->Text() : f->DisplayText();
        } catch (const std::exception &) {
        }
    }
    m_refreshing = true;
    setText(text);
    setModified(false);
    m_refreshing = false;
}

void TDBEdit::commit()
{
    if (m_refreshing || isReadOnly() || !isModified())
        return;
    TField *f = Field();
    TDataSet *ds = m_link->DataSet();
    if (!f || !ds || !ds->Active())
        return;
    const QString typed = text();
    const bool ok = CallHandler([&] {
        ds->Edit();
        f->SetAsString(typed);
    });
    if (ok)
        setModified(false);
    else
        refresh();
}
