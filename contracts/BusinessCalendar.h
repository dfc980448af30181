#pragma once
// Business days of a municipality: weekends and its holidays (national, the state's and
// its own) are not. The screen counts an RPS's deadline with it; the fixture loader uses
// it to keep a demo RPS's age in business days when it moves the demo's dates.
#include <QDate>
#include <QList>
#include <QSet>

namespace InvoiceHistory {

// Business days an RPS has to become an NFS-e when the server's settings say nothing.
inline constexpr int DefaultDeadlineDays = 5;

// The holidays that count in a municipality, as the server sends them (HolidayFields);
// two parameters, both the IBGE code of the municipality.
inline constexpr char HolidaysOfMunicipalitySql[] =
    "SELECT F.DTFERIADO, F.IDANUAL, COALESCE(F.NRANOINICIO, 0), F.DSFERIADO "
    "FROM FERIADO F WHERE F.IDABRANGENCIA = 'N' "
    "OR (F.IDABRANGENCIA = 'M' AND F.CDMUNICIBGE = ?) "
    "OR (F.IDABRANGENCIA = 'E' AND F.SGESTADO IN "
    "(SELECT M.SGESTADO FROM MUNICIPIO M WHERE M.CDMUNICIBGE = ?)) "
    "ORDER BY F.DTFERIADO";

class BusinessCalendar {
public:
    // A holiday on `day`; `annual` repeats its day and month from `fromYear` (0: always).
    void AddHoliday(const QDate &day, bool annual, int fromYear = 0)
    {
        if (!day.isValid())
            return;
        if (annual)
            m_annual.append({day.month(), day.day(), fromYear});
        else
            m_dates.insert(day);
    }

    bool IsBusinessDay(const QDate &day) const
    {
        if (day.dayOfWeek() >= 6 || m_dates.contains(day))
            return false;
        for (const Annual &a : m_annual)
            if (a.month == day.month() && a.day == day.day() && day.year() >= a.fromYear)
                return false;
        return true;
    }

    // The count-th business day after `day` (count >= 1).
    QDate BusinessDayAfter(const QDate &day, int count) const
    {
        QDate d = day;
        for (int counted = 0; counted < count;) {
            d = d.addDays(1);
            if (IsBusinessDay(d))
                ++counted;
        }
        return d;
    }

    // `day` itself when it is a business day, else the next one.
    QDate BusinessDayOnOrAfter(const QDate &day) const
    {
        return IsBusinessDay(day) ? day : BusinessDayAfter(day, 1);
    }

    // The business days in (from, to]; 0 when to <= from.
    int BusinessDaysBetween(const QDate &from, const QDate &to) const
    {
        int count = 0;
        for (QDate d = from.addDays(1); d <= to; d = d.addDays(1))
            if (IsBusinessDay(d))
                ++count;
        return count;
    }

    // The latest day with `count` business days in (day, to] (count >= 1).
    QDate LatestDayWithBusinessDaysUntil(const QDate &to, int count) const
    {
        QDate d = to;
        for (int counted = IsBusinessDay(d) ? 1 : 0; counted < count;) {
            d = d.addDays(-1);
            if (IsBusinessDay(d))
                ++counted;
        }
        return d.addDays(-1);
    }

private:
    struct Annual {
        int month;
        int day;
        int fromYear;
    };
    QSet<QDate> m_dates;
    QList<Annual> m_annual;
};

} // namespace InvoiceHistory
