#include "platform/framework/core/data/DatabaseError.h"

EDatabaseError::EDatabaseError(const QString &message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}
