#pragma once
// The date edit (dep...): a masked edit with the host's date mask "!99/99/9999;1;_"
// (dd/mm/yyyy). GetDate/SetDate move a QDate in and out, a zero date (null, or the
// host's day zero 30/12/1899) showing as an empty edit. CheckValidDate raises
// EDateError, a Portuguese message quoting the text, when the text is not a date.
// With ShowWeekDay on, the tool tip names the weekday of the date shown.
#include "platform/framework/gui/components/TMaskEdit.h"

#include <QStringList>

#include <QDate>

#include <stdexcept>

class EDateError : public std::runtime_error {
public:
    explicit EDateError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class TDateEditPlus : public TMaskEdit {
    Q_OBJECT
    Q_PROPERTY(bool ShowWeekDay READ ShowWeekDay WRITE SetShowWeekDay)
public:
    explicit TDateEditPlus(QWidget *parent = nullptr);

    // The date typed: a null QDate for an empty edit. Text that is no date (31/02,
    // a part of a date) raises EDateError.
    QDate GetDate() const;
    void SetDate(const QDate &date);
    // Raises EDateError when the edit holds text that is not a valid date; an empty
    // edit passes (the callers report an empty date with their own message).
    void CheckValidDate() const;
    bool IsEmpty() const { return Text().isEmpty(); }

    bool ShowWeekDay() const { return m_showWeekDay; }
    void SetShowWeekDay(bool show);

    // "domingo", "segunda-feira" ... "sábado"; "" for an invalid date.
    static QString WeekDayName(const QDate &date);

    // The edit's own weekday names, Sunday first (seven of them); any other count
    // restores the default names.
    void SetDayNames(const QStringList &names);
    QStringList DayNames() const { return m_dayNames; }
    // The name of the date's weekday in this edit's names; "" for an invalid date.
    QString DayName(const QDate &date) const;

private:
    void updateWeekDay();
    bool m_showWeekDay = false;
    QStringList m_dayNames;
};
