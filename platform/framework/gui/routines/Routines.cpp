// The host routines of contracts/HostRoutines.h, except the wait animation
// (WaitAnimation.cpp): messages, the result check, codes, masks, dates, the
// session's values, enabling, unit names and the unload list.
#include "contracts/HostRoutines.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/core/session/SignIn.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/routines/MaskLayout.h"
#include "platform/framework/gui/routines/WaitAnimation.h"

#include <QApplication>
#include <QMetaClassInfo>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

void MensErro(const QString &text, bool abort)
{
    {
        WaitAnimationHidden hidden;
        ShowError(text);
    }
    if (abort)
        Abort();
}

Variant CheckResultServ(const Variant &result, bool abort, int /*kind*/)
{
    bool failed = false;
    Variant payload;
    QString failure;
    if (!AppServer::Unwrap(result, failed, payload)) {
        failure = QStringLiteral("Resposta inválida do servidor de aplicação.");
    } else if (failed) {
        // The failure text is the server's; an odd one still reports the failure.
        if (payload.kind() == Variant::Kind::String && !EmptyString(payload.toString()))
            failure = payload.toString();
        else
            failure = QStringLiteral("O servidor de aplicação informou uma falha sem descrição.");
    } else {
        return payload;
    }
    if (SignIn::IsSessionEnded(result)) {
        // The call was refused, nothing was done: the clerk signs in again and then
        // repeats the operation; the call is never sent again by itself.
        MensErro(failure, false);
        SignIn::SignInAgain();
        if (abort)
            Abort();
        return Variant();
    }
    MensErro(failure, abort);
    return Variant();
}

TOperationReply CheckOperationReply(const Variant &result, const QString &what)
{
    const Variant reply = CheckResultServ(result, true, 0);
    if (!reply.isArray() || reply.count() != 3)
        MensErro(QStringLiteral("Resposta inválida do servidor de aplicação %1.").arg(what), true);
    if (reply[AppServer::ReplyFlag].toString() != QLatin1String("S"))
        MensErro(reply[AppServer::ReplyMessage].toString(), true);
    return {reply[AppServer::ReplyMessage].toString(), reply[AppServer::ReplyErrors]};
}

THourGlass::THourGlass() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void THourGlass::Restore()
{
    if (m_active) {
        m_active = false;
        QApplication::restoreOverrideCursor();
    }
}

bool EmptyString(const QString &text) { return text.trimmed().isEmpty(); }

QString Ajusta(const QString &code, int width)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        return QString();
    if (trimmed.size() >= width)
        return trimmed;
    return QString(width - trimmed.size(), QLatin1Char('0')) + trimmed;
}

void Ajusta_Inscricao(QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    text = digits;
}

QString PictPess(const QString &personType)
{
    const QString type = personType.trimmed().toUpper();
    if (type == QLatin1String("J"))
        return QStringLiteral("99.999.999/9999-99;0;_");
    if (type == QLatin1String("F"))
        return QStringLiteral("999.999.999-99;0;_");
    return QString();
}

QString FormatMaskText(const QString &editMask, const QString &value)
{
    if (value.isEmpty())
        return QString();
    // A list formats one column with the same mask row after row: keep the last one.
    thread_local bool primed = false;
    thread_local QString lastNotation;
    thread_local MaskLayout lastMask;
    if (!primed || editMask != lastNotation) {
        lastMask = MaskLayout::Parse(editMask);
        lastNotation = editMask;
        primed = true;
    }
    const MaskLayout &mask = lastMask;
    if (mask.isEmpty())
        return value;
    return mask.Layout(value);
}

QString DateMask() { return QStringLiteral("!99/99/9999;1;_"); }

QDate PriDiaMes(const QDate &date)
{
    return date.isValid() ? QDate(date.year(), date.month(), 1) : QDate();
}

QDate DataProc(const QString &branch) { return HostSession().ProcessingDate(branch); }

QString EmprProc() { return HostSession().Company(); }
QString FiliProc() { return HostSession().Branch(); }
QString FiliProcFat() { return HostSession().BillingBranch(); }
QString Operador() { return HostSession().OperatorCode(); }
bool ModuFili() { return HostSession().BranchFixed(); }
int ModuloAtiv() { return HostSession().ActiveModule(); }
QString WebURL() { return HostSession().ServerHost(); }
int WebPort() { return HostSession().ServerPort(); }

void SetChildEnabled(QWidget *container, bool enabled)
{
    if (!container)
        return;
    const auto children = container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (!child->isWindow())
            child->setEnabled(enabled);
    }
}

QString NomeUnit(const QObject *form)
{
    if (!form)
        return QString();
    const QMetaObject *meta = form->metaObject();
    const int index = meta->indexOfClassInfo("UnitName");
    // An index below the offset belongs to a base class, whose unit is not this one.
    if (index < meta->classInfoOffset())
        return QString();
    return QString::fromUtf8(meta->classInfo(index).value());
}

QList<void *> &UnLoadingBPLs()
{
    static QList<void *> handles;
    return handles;
}
