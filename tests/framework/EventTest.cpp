#include "platform/framework/core/base/Event.h"

#include <gtest/gtest.h>

namespace {
class Base : public QObject {
    Q_OBJECT
public:
    QStringList calls;
    Q_INVOKABLE void btnOkClick(QObject *) { calls << "base"; }
    Q_INVOKABLE void edtNomeGetText(QObject *, QString &text, bool display)
    {
        text = display ? "shown" : "raw";
    }
};

class Derived : public Base {
    Q_OBJECT
public:
    Q_INVOKABLE void btnOkClick(QObject *sender)
    {
        Base::btnOkClick(sender);
        calls << "derived";
    }
};
} // namespace

TEST(EventBinding, MostDerivedHandlerRunsAndCanCallBase)
{
    Derived form;
    TEvent<QObject *> onClick;
    ASSERT_TRUE(BindEventByName(onClick, &form, "btnOkClick"));
    onClick(&form);
    EXPECT_EQ(form.calls, (QStringList{"base", "derived"}));
}

TEST(EventBinding, ReferenceArgumentsAreWrittenBack)
{
    Derived form;
    TEvent<QObject *, QString &, bool> onGetText;
    ASSERT_TRUE(BindEventByName(onGetText, &form, "edtNomeGetText"));
    QString text;
    onGetText(&form, text, true);
    EXPECT_EQ(text, "shown");
}

TEST(EventBinding, MissingOrWrongArityDoesNotBindAndDeadTargetIsIgnored)
{
    TEvent<QObject *> onClick;
    {
        Derived form;
        EXPECT_FALSE(BindEventByName(onClick, &form, "btnCancelClick"));
        TEvent<QObject *, int> wrongArity;
        EXPECT_FALSE(BindEventByName(wrongArity, &form, "btnOkClick"));
        ASSERT_TRUE(BindEventByName(onClick, &form, "btnOkClick"));
    }
    onClick(nullptr); // the form is gone: nothing happens
}

#include "EventTest.moc"
