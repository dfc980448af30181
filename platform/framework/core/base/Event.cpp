#include "platform/framework/core/base/Event.h"

int FindHandlerMethod(const QObject *target, const QByteArray &name, int arity)
{
    if (!target)
        return -1;
    const QMetaObject *meta = target->metaObject();
    // Methods of a derived class have higher indexes than those of its bases.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == name && method.parameterCount() == arity
            && method.methodType() != QMetaMethod::Signal)
            return i;
    }
    return -1;
}
