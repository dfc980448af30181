#include "platform/framework/gui/data/DBText.h"

TDBText::TDBText(QWidget *parent)
    : QLabel(parent), TFieldControl([this] { setText(m_link.FieldText(false)); })
{
}
