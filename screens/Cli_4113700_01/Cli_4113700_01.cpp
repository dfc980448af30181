// Unit Cli_4113700_01: the module state, the screen's creation routine and the unload
// test. The screen itself is in Tfrm4113700_01.cpp.
#include "screens/Cli_4113700_01/Cli_4113700_01.h"

#include "contracts/HostRoutines.h"
#include "platform/framework/gui/forms/TApplication.h"

#include <QApplication>
#include <QFile>

#include <dlfcn.h>

QPointer<Tfrm4113700_01> frm4113700_01;
bool boTelaCriada = false;
Variant vParametro;

namespace {

// An address inside the code of `meta`'s class, from which the dynamic linker tells
// the module that holds it.
const void *ClassCode(const QMetaObject *meta)
{
    if (meta->d.static_metacall)
        return reinterpret_cast<const void *>(meta->d.static_metacall);
    return meta;
}

// The base address of the module that holds `meta`'s class; null when unknown.
const void *ModuleBase(const QMetaObject *meta)
{
    Dl_info info{};
    if (!dladdr(ClassCode(meta), &info))
        return nullptr;
    return info.dli_fbase;
}

// The file path as the host reports a module's file name: at most 255 characters.
constexpr int ModulePathLimit = 255;

QString FileKey(const char *modulePath)
{
    const QString path = QFile::decodeName(QByteArray(modulePath).left(ModulePathLimit));
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return fileName.mid(4, 7) + QStringLiteral("_01");
}

QString UnitKey(const QString &unitName)
{
    if (unitName.left(4).toUpper() != QLatin1String("CLI_"))
        return {};
    const int slash = int(qMax(unitName.lastIndexOf(QLatin1Char('/')), unitName.lastIndexOf(QLatin1Char('\\'))));
    return unitName.mid(slash + 1).mid(4, 10);
}

// Forms whose destruction is running SetUnloadBPL. Releasing a window in step 4 may
// destroy another main screen, whose own test must neither count nor release a form
// that is already on its way out.
QList<const TForm *> formsBeingDestroyed;

struct DestroyingScope {
    explicit DestroyingScope(const TForm *form) : form(form) { formsBeingDestroyed.append(form); }
    ~DestroyingScope() { formsBeingDestroyed.removeOne(form); }
    const TForm *form;
};

bool isLiveOtherForm(const TForm *form, const TForm *self)
{
    return form && form != self && !formsBeingDestroyed.contains(form);
}

} // namespace

void Tfrm4113700_01::FormDestroy(QObject *Sender)
{
    SetUnloadBPL(metaObject(), this);
    TfrmPadraoGrid::FormDestroy(Sender);
}

void Tfrm4113700_01::SetUnloadBPL(const QMetaObject *AClass, TForm *AForm)
{
    Dl_info info{};
    if (!AClass || !AForm || !dladdr(ClassCode(AClass), &info) || !info.dli_fname)
        return;
    const QString fileKey = FileKey(info.dli_fname);
    const QString unitKey = UnitKey(NomeUnit(AForm));
    if (fileKey.compare(unitKey, Qt::CaseInsensitive) != 0)
        return;

    const DestroyingScope destroying(AForm);
    TApplication *owner = Application();
    const QByteArray className = AForm->metaObject()->className();
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        const auto *form = qobject_cast<TForm *>(owner->Components(i));
        if (isLiveOtherForm(form, AForm) && ModuleBase(form->metaObject()) == info.dli_fbase
            && qstricmp(form->metaObject()->className(), className.constData()) == 0)
            return;
    }

    // Releasing a form takes it out of the list, so the same position is looked at again.
    int position = 0;
    while (position < owner->ComponentCount()) {
        auto *form = qobject_cast<TForm *>(owner->Components(position));
        if (isLiveOtherForm(form, AForm) && ModuleBase(form->metaObject()) == info.dli_fbase) {
            form->Free();
            if (owner->Components(position) == form)
                ++position; // not released (already on its way out): do not loop on it
        } else {
            ++position;
        }
    }

    // The dynamic linker's handle of this module, the one the host's loader holds.
    if (void *handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(handle);
        UnLoadingBPLs().append(handle);
    }
}

void Cria4113700_01(Variant Param)
{
    THourGlass cursor;
    if (!Param.isNull())
        vParametro = Param;
    // A screen destroyed without being closed (the host shutting its windows)
    // leaves the flag set: the reference tells that it is gone.
    if (!boTelaCriada || !frm4113700_01) {
        frm4113700_01 = TForm::Create<Tfrm4113700_01>(Application());
        boTelaCriada = true;
    }
    frm4113700_01->Show();
}

void Cli_4113700_01_Initialization() { boTelaCriada = false; }

void Cli_4113700_01_Finalization() { vParametro = Variant(); }
