#pragma once
// Data-aware edit: shows a field of the current row and, unless read-only, writes
// what the user typed back to the field (the data set goes into edit; the caller
// posts) when the edit loses the focus or Return is pressed.
#include "platform/framework/core/data/FieldDataLink.h"

#include <QLineEdit>

class TDBEdit : public QLineEdit, public TFieldControl {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget *parent = nullptr);

private:
    void refresh();
    void commit();
    bool m_refreshing = false;
};
