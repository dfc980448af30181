#include "platform/framework/gui/components/TDateEditPlus.h"

#include "contracts/HostRoutines.h"

EDateError::EDateError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {
const QDate HostDayZero(1899, 12, 30);
} // namespace

TDateEditPlus::TDateEditPlus(QWidget *parent) : TMaskEdit(parent)
{
    SetEditMask(DateMask());
    connect(this, &QLineEdit::textChanged, this, [this] { updateWeekDay(); });
}

QDate TDateEditPlus::GetDate() const
{
    const QString text = Text();
    if (text.isEmpty())
        return QDate();
    const QDate date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    if (!date.isValid())
        throw EDateError(QStringLiteral("'%1' não é uma data válida.").arg(text.trimmed()));
    return date;
}

void TDateEditPlus::SetDate(const QDate &date)
{
    if (!date.isValid() || date == HostDayZero)
        SetText(QString());
    else
        SetText(date.toString(QStringLiteral("dd/MM/yyyy")));
}

void TDateEditPlus::CheckValidDate() const { (void)GetDate(); }

void TDateEditPlus::SetShowWeekDay(bool show)
{
    m_showWeekDay = show;
    updateWeekDay();
}

QString TDateEditPlus::WeekDayName(const QDate &date)
{
    static const char *const names[] = {"segunda-feira", "terça-feira", "quarta-feira",
                                        "quinta-feira",  "sexta-feira", "sábado",
                                        "domingo"};
    return date.isValid() ? QString::fromUtf8(names[date.dayOfWeek() - 1]) : QString();
}

void TDateEditPlus::SetDayNames(const QStringList &names)
{
    m_dayNames = names.size() == 7 ? names : QStringList();
    updateWeekDay();
}

QString TDateEditPlus::DayName(const QDate &date) const
{
    if (m_dayNames.isEmpty() || !date.isValid())
        return WeekDayName(date);
    return m_dayNames[date.dayOfWeek() % 7]; // Qt counts Monday as 1, Sunday as 7
}

void TDateEditPlus::updateWeekDay()
{
    if (!m_showWeekDay)
        return;
    const QDate date = QDate::fromString(Text(), QStringLiteral("dd/MM/yyyy"));
    setToolTip(DayName(date));
}
