#include "platform/framework/gui/base/Abort.h"

#include "platform/framework/core/variant/Variant.h"
#include "platform/framework/gui/base/MessagePresenter.h"

void Abort() { throw EAbort(); }

QString ExceptionText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

bool CallHandler(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const EAbort &) {
        return false;
    } catch (const std::exception &error) {
        ShowError(ExceptionText(error));
        return false;
    } catch (...) {
        ShowError(QStringLiteral("Erro inesperado."));
        return false;
    }
}
