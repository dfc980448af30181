#include "platform/framework/gui/data/DBEdit.h"

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/gui/base/Abort.h"

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent), TFieldControl([this] { refresh(); })
{
    connect(this, &QLineEdit::editingFinished, this, [this] { commit(); });
}

void TDBEdit::refresh()
{
    const QString text = m_link.FieldText(hasFocus());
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
    TDataSet *ds = m_link.DataSet();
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
