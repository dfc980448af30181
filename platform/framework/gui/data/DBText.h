#pragma once
// Data-aware label: the display text of a field of the current row, read-only.
#include "platform/framework/core/data/FieldDataLink.h"

#include <QLabel>

class TDBText : public QLabel, public TFieldControl {
    Q_OBJECT
public:
    explicit TDBText(QWidget *parent = nullptr);
};
