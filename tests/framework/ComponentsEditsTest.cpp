// The masked, date and number edits and the flat button, driven with real key and
// mouse events on Qt's offscreen platform.
#include "platform/framework/gui/components/TButtonFlat.h"
#include "platform/framework/gui/components/TDateEditPlus.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/components/TNumberEdit.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A shown, active window holding the edit under test, so that focus and keys behave
// as on a real screen.
template <typename Edit>
class Shown {
public:
    Shown()
    {
        auto *layout = new QVBoxLayout(&window);
        edit = new Edit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
    }
    // Enters the edit as a user does, with Shift+Tab from the next control.
    void enter()
    {
        other->setFocus();
        QTest::keyClick(other, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), edit);
    }
    // Key clicks into the focused edit; accented letters too.
    void type(const QString &keys)
    {
        for (const QChar c : keys) {
            if (c.unicode() < 128) {
                QTest::keyClick(edit, c.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key(c.toUpper().unicode()),
                                    QString(c), Qt::NoModifier);
            }
        }
    }
    void leave() { QTest::keyClick(edit, Qt::Key_Tab); }

    QWidget window;
    Edit *edit = nullptr;
    QLineEdit *other = nullptr;
};

} // namespace

TEST(TMaskEdit, CodeMaskTakesTwoDigitsAndGivesNoBlanks)
{
    Shown<TMaskEdit> s;
    s.edit->SetEditMask("99;0; ");
    s.enter();
    s.type("1");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("1"));
    EXPECT_EQ(s.edit->displayText(), QStringLiteral("1 "));
    s.type("2345");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("12"));
    QTest::keyClick(s.edit, Qt::Key_Backspace);
    EXPECT_EQ(s.edit->Text(), QStringLiteral("1"));

    s.edit->SetText(QString());
    EXPECT_EQ(s.edit->Text(), QString());
    s.enter();
    s.type("a-");
    EXPECT_EQ(s.edit->Text(), QString()); // not digits

    s.edit->SetText("07");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("07"));
    s.enter(); // a filled edit is entered selected: typing replaces it
    s.type("3");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("3"));
}

TEST(TMaskEdit, CnpjMaskShowsLiteralsButTextHasDigitsOnly)
{
    Shown<TMaskEdit> s;
    s.edit->SetEditMask("99.999.999/9999-99;0;_");
    s.enter();
    s.type("12345678000190");
    EXPECT_EQ(s.edit->displayText(), QStringLiteral("12.345.678/0001-90"));
    EXPECT_EQ(s.edit->Text(), QStringLiteral("12345678000190"));

    s.edit->SetText("12.345.678/0001-90");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("12345678000190"));
    s.edit->SetText("1234");
    EXPECT_EQ(s.edit->displayText(), QStringLiteral("12.34_.___/____-__"));
    EXPECT_EQ(s.edit->Text(), QStringLiteral("1234"));
}

TEST(TMaskEdit, SavedLiteralsKeepPositionsAndAnEmptyMaskIsEmptyText)
{
    Shown<TMaskEdit> s;
    s.edit->SetEditMask("!99/99/9999;1;_");
    EXPECT_EQ(s.edit->Text(), QString());
    s.enter();
    s.type("1203");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("12/03/    "));
    s.type("2024");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("12/03/2024"));
}

TEST(TMaskEdit, RemovingTheMaskKeepsTheValueAndRestoresPlainEditing)
{
    Shown<TMaskEdit> s;
    s.edit->SetMaxLength(4);
    s.edit->SetEditMask("99.999.999/9999-99;0;_");
    EXPECT_EQ(s.edit->maxLength(), 18); // the mask's own length
    s.edit->SetText("12345678000190");
    s.edit->SetEditMask("");
    EXPECT_TRUE(s.edit->inputMask().isEmpty());
    EXPECT_EQ(s.edit->Text(), QStringLiteral("1234")); // cut to MaxLength
    s.edit->SetText(QString());
    s.enter();
    s.type("ab12x");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("ab12"));
    // and a mask can come back, laying the value into it
    s.edit->SetEditMask("999.999.999-99;0;_");
    s.edit->SetText("12345678909");
    EXPECT_EQ(s.edit->displayText(), QStringLiteral("123.456.789-09"));
}

TEST(TMaskEdit, ChangingTheMaskFiresChangeOnlyWhenTheShownTextChanges)
{
    TMaskEdit edit;
    edit.SetText("12345678909");
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    edit.SetEditMask("999.999.999-99;0;_");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(edit.Text(), QStringLiteral("12345678909"));
    edit.SetEditMask("999.999.999-99;0;_");
    EXPECT_EQ(changed.count(), 1);
}

TEST(TMaskEdit, UpperCaseWithAndWithoutMask)
{
    Shown<TMaskEdit> s;
    s.edit->SetCharCase(ecUpperCase);
    s.enter();
    s.type("sp ação");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("SP AÇÃO"));
    s.edit->SetText(QString());
    s.edit->SetEditMask("LL-99;0;_");
    s.enter();
    s.type("pr41");
    EXPECT_EQ(s.edit->Text(), QStringLiteral("PR41"));
    EXPECT_EQ(s.edit->displayText(), QStringLiteral("PR-41"));
}

TEST(TDateEditPlus, TypedDatesAndTheirChecks)
{
    Shown<TDateEditPlus> s;
    struct Case {
        const char *keys;
        bool valid;
        QDate date;
        const char *error;
    };
    const Case cases[] = {
        {"29022024", true, QDate(2024, 2, 29), nullptr},  // leap day
        {"31122023", true, QDate(2023, 12, 31), nullptr}, // year end
        {"01012000", true, QDate(2000, 1, 1), nullptr},
        {"29022023", false, {}, "'29/02/2023' não é uma data válida."},
        {"31022024", false, {}, "'31/02/2024' não é uma data válida."},
        {"31042024", false, {}, "'31/04/2024' não é uma data válida."},
        {"13132024", false, {}, "'13/13/2024' não é uma data válida."},
        {"0303", false, {}, "'03/03/' não é uma data válida."},
        {"00000000", false, {}, "'00/00/0000' não é uma data válida."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        s.edit->SetDate(QDate());
        s.enter();
        s.type(QString::fromLatin1(c.keys));
        if (c.valid) {
            EXPECT_NO_THROW(s.edit->CheckValidDate());
            EXPECT_EQ(s.edit->GetDate(), c.date);
        } else {
            try {
                s.edit->CheckValidDate();
                ADD_FAILURE() << "accepted";
            } catch (const EDateError &error) {
                EXPECT_EQ(error.message(), QString::fromUtf8(c.error));
            }
            EXPECT_THROW(s.edit->GetDate(), EDateError);
        }
    }
}

TEST(TDateEditPlus, EmptyAndZeroDatesAndLettersTyped)
{
    Shown<TDateEditPlus> s;
    EXPECT_EQ(s.edit->EditMask(), QStringLiteral("!99/99/9999;1;_"));
    EXPECT_TRUE(s.edit->IsEmpty());
    EXPECT_NO_THROW(s.edit->CheckValidDate()); // empty is the caller's to report
    EXPECT_FALSE(s.edit->GetDate().isValid());

    s.edit->SetDate(QDate(2024, 3, 5));
    EXPECT_EQ(s.edit->displayText(), QStringLiteral("05/03/2024"));
    EXPECT_EQ(s.edit->GetDate(), QDate(2024, 3, 5));
    s.edit->SetDate(QDate());
    EXPECT_TRUE(s.edit->IsEmpty());
    s.edit->SetDate(QDate(1899, 12, 30)); // the host's day zero
    EXPECT_TRUE(s.edit->IsEmpty());

    s.enter();
    s.type("ab/cd");
    EXPECT_TRUE(s.edit->IsEmpty());
}

TEST(TDateEditPlus, WeekdayNames)
{
    EXPECT_EQ(TDateEditPlus::WeekDayName(QDate(2024, 2, 29)), QStringLiteral("quinta-feira"));
    EXPECT_EQ(TDateEditPlus::WeekDayName(QDate(2024, 3, 2)), QString::fromUtf8("sábado"));
    EXPECT_EQ(TDateEditPlus::WeekDayName(QDate(2024, 3, 3)), QStringLiteral("domingo"));
    EXPECT_EQ(TDateEditPlus::WeekDayName(QDate()), QString());
    TDateEditPlus own;
    own.SetDayNames({"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"});
    EXPECT_EQ(own.DayName(QDate(2024, 3, 3)), QStringLiteral("Domingo"));
    EXPECT_EQ(own.DayName(QDate(2024, 3, 2)), QString::fromUtf8("Sábado"));
    EXPECT_EQ(own.DayName(QDate(2024, 2, 26)), QStringLiteral("Segunda"));
    Shown<TDateEditPlus> s;
    s.edit->SetShowWeekDay(true);
    s.enter();
    s.type("04032024");
    EXPECT_EQ(s.edit->toolTip(), QStringLiteral("segunda-feira"));
}

TEST(TNumberEdit, SetNumberUsesBrazilianSeparators)
{
    TNumberEdit edit;
    struct Case {
        double value;
        int decimals;
        bool thousands;
        const char *shown;
    };
    const Case cases[] = {
        {1234.5, 2, true, "1.234,50"},
        {1234567.891, 2, true, "1.234.567,89"},
        {1234.5, 2, false, "1234,50"},
        {0, 2, true, "0,00"},
        {-0.004, 2, true, "0,00"}, // no negative zero
        {-1500.125, 2, true, "-1.500,13"},
        {999.5, 0, true, "1.000"},
        {0.1 + 0.2, 2, true, "0,30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        edit.SetDecimals(c.decimals);
        edit.SetThousandSeparator(c.thousands);
        edit.SetNumber(c.value);
        EXPECT_EQ(edit.text(), QString::fromUtf8(c.shown));
    }
}

TEST(TNumberEdit, TypingIsCheckedAndLeavingReformats)
{
    Shown<TNumberEdit> s;
    s.enter();
    s.type("1234,567"); // a third decimal is refused
    EXPECT_EQ(s.edit->text(), QStringLiteral("1234,56"));
    s.leave();
    EXPECT_EQ(s.edit->text(), QStringLiteral("1.234,56"));
    EXPECT_DOUBLE_EQ(s.edit->GetNumber(), 1234.56);

    s.edit->clear();
    s.enter();
    s.type("12a-3");
    EXPECT_EQ(s.edit->text(), QStringLiteral("123"));

    s.edit->clear();
    s.enter();
    QTest::keyClicks(s.edit, "7");
    QTest::keyClick(s.edit, Qt::Key_Period, Qt::KeypadModifier); // keypad decimal key
    QTest::keyClicks(s.edit, "5");
    QTest::keyClick(s.edit, Qt::Key_Return);
    EXPECT_EQ(s.edit->text(), QStringLiteral("7,50"));

    s.edit->clear();
    s.enter();
    s.type("1234567890123456789"); // beyond what is held exactly
    EXPECT_EQ(s.edit->text(), QStringLiteral("123456789012345"));

    s.edit->clear();
    s.enter();
    s.leave();
    EXPECT_TRUE(s.edit->IsEmpty());
    EXPECT_DOUBLE_EQ(s.edit->GetNumber(), 0.0);
}

TEST(TNumberEdit, ParseTakesTheBrazilianForm)
{
    const std::tuple<const char *, double, bool> cases[] = {
        {"1.234,56", 1234.56, true}, {"1234,5", 1234.5, true}, {"-10", -10, true},
        {"", 0, true},               {"12,", 12, true},        {"abc", 0, false},
        {"1,2,3", 0, false},
    };
    for (const auto &[text, value, ok] : cases) {
        bool parsed = false;
        EXPECT_DOUBLE_EQ(TNumberEdit::Parse(text, &parsed), value) << text;
        EXPECT_EQ(parsed, ok) << text;
    }
}

TEST(TButtonFlat, ClickRunsWithoutTakingTheFocus)
{
    Shown<QLineEdit> s;
    auto *button = new TButtonFlat(&s.window);
    button->setText("Confirma");
    button->show();
    QSignalSpy clicked(button, &QToolButton::clicked);
    s.edit->setFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(button->autoRaise());
    EXPECT_EQ(QApplication::focusWidget(), s.edit);
}
