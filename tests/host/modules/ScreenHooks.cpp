// Built only into a test copy of the module: windows of the module's own code that
// the real module creates in flows not written yet (errors windows), and screens whose
// class declares another unit name, so that the unload test can be driven from the
// test through a real dlopen'ed module.
#include "platform/framework/gui/forms/TApplication.h"
#include "screens/Cli_4113700_01/Cli_4113700_01.h"

#define HOOK_EXPORT extern "C" __attribute__((visibility("default")))

class THookNoPrefixScreen : public Tfrm4113700_01 {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Tela_4113700_01")
public:
    using Tfrm4113700_01::Tfrm4113700_01;
};

class THookCapitalsScreen : public Tfrm4113700_01 {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "CLI_4113700_01")
public:
    using Tfrm4113700_01::Tfrm4113700_01;
};

class THookErrorsWindow : public TForm {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_04")
public:
    explicit THookErrorsWindow(TApplication *AOwner) : TForm(AOwner)
    {
        setObjectName(QStringLiteral("frm4113700_04"));
    }
};

// 0: a screen whose unit name lacks "Cli_"; 1: one whose unit name is in capitals.
HOOK_EXPORT TForm *HookOpenScreen(int kind)
{
    TForm *screen = kind == 0 ? static_cast<TForm *>(TForm::Create<THookNoPrefixScreen>(Application()))
                              : static_cast<TForm *>(TForm::Create<THookCapitalsScreen>(Application()));
    screen->Show();
    return screen;
}

// Errors windows left behind hidden, as the transmission and the cancellation do.
HOOK_EXPORT void HookLeaveErrorsWindows(int count)
{
    for (int i = 0; i < count; ++i)
        TForm::Create<THookErrorsWindow>(Application());
}

// A window of the module that no owner holds: the host must not unload under it.
HOOK_EXPORT TForm *HookLeaveStrayWindow() { return TForm::Create<THookErrorsWindow>(nullptr); }

#include "ScreenHooks.moc"
