#pragma once
// The routines of the host framework that the module calls: messages and the silent
// abort, the server result check, text and code normalisation, masks, dates, the
// session's current values, enabling, the unit of a form's class, the unload list
// and the wait animation. They run on the user-interface thread only. The
// implementation is in platform/framework/gui/routines; docs/framework.md describes
// each result, including those for odd input.
#include "platform/framework/core/variant/Variant.h"

#include <QDate>
#include <QList>
#include <QString>

class QObject;
class QWidget;

// Shows `text` in an error box. With `abort` set it then raises the silent abort
// (EAbort), which ends the whole user action without a further word.
void MensErro(const QString &text, bool abort = true);

// Removes the server's wrapping from `result` (contracts/AppServer.h) and returns the
// method's own result. A failure the server reports is shown in an error box with
// the server's text; so is a result that is not wrapped at all ("Resposta inválida
// do servidor de aplicação."). After showing, `abort` set raises the silent abort;
// unset, an Empty variant is returned. An answer that the session has ended
// ("Sessão encerrada ou expirada...") is shown the same way, then the host asks the
// clerk to sign in again before the abort; the refused call is not made again. `kind`
// is kept for the host's signature: 0 is the only value in use and every value
// behaves like it.
Variant CheckResultServ(const Variant &result, bool abort = true, int kind = 0);

// The operation reply of Transmissao and Cancelamento (contracts/AppServer.h) taken
// out of a wrapped result: CheckResultServ, then the reply's shape and flag. A reported
// failure, a reply not of three elements ("Resposta inválida do servidor de aplicação
// <what>.", `what` as "à transmissão") and a flag other than "S" (the reply's message)
// are shown in an error box, then the silent abort. On success: the message and the
// errors-and-warnings packet.
struct TOperationReply {
    QString message;
    Variant errors;
};
TOperationReply CheckOperationReply(const Variant &result, const QString &what);

// True for an empty text or one of blanks only.
bool EmptyString(const QString &text);

// A code at its stored width: the text trimmed, then padded on the left with zeros
// to `width` ("1" at 2 gives "01", "12" at 4 gives "0012"). An empty or blank text
// gives "" (no code is invented); a code longer than `width` is kept whole, so it
// never turns into another code.
QString Ajusta(const QString &code, int width);

// A CNPJ or CPF to its stored form, in place: its digits only
// ("12.345.678/0001-90" becomes "12345678000190").
void Ajusta_Inscricao(QString &text);

// The edit mask (notation "mask;save-literals;blank") for a person type: "J" (legal
// person) the CNPJ mask "99.999.999/9999-99;0;_", "F" (natural person) the CPF mask
// "999.999.999-99;0;_"; case and blanks around the code are ignored. Any other code
// gives "" (no mask), and FormatMaskText then shows the value as it stands.
QString PictPess(const QString &personType);

// Lays the characters of `value` into the literal layout of `editMask`, as a masked
// edit shows it (see docs/framework.md, "Masks"). With save-literals 0 the value holds
// the characters of the mask's positions only; with 1 it holds the literals too.
// Positions the value does not reach show the mask's blank character. An empty value
// gives "", an empty mask gives the value, and a value with more characters than the
// mask has positions is returned as it stands, so that no character is hidden.
QString FormatMaskText(const QString &editMask, const QString &value);

// The edit mask of a date: "!99/99/9999;1;_".
QString DateMask();

// The first day of `date`'s month; an invalid date gives an invalid date.
QDate PriDiaMes(const QDate &date);

// The processing date of `branch` in the host session (its own, else the session's).
QDate DataProc(const QString &branch);

// The host session's current company, branch, billing branch and operator codes.
QString EmprProc();
QString FiliProc();
QString FiliProcFat();
QString Operador();
// True when the user's branch is fixed (the user may not choose another one).
bool ModuFili();
// The active module number (one byte).
int ModuloAtiv();

// The application server's host address and port, from the host session.
QString WebURL();
int WebPort();

// Sets Enabled of the inner controls of `container` (its direct child widgets; their
// own children follow them as Qt propagates enabling). The container itself is left
// as it is. A null container does nothing.
void SetChildEnabled(QWidget *container, bool enabled);

// The unit that declares the class of `form`. Every form class declares it with
// Q_CLASSINFO("UnitName", "Cli_4113700_01") next to Q_OBJECT. Only the form's own
// class counts: a class that declares no unit name gives "" (a base class's unit is
// not its unit), and so does a null form.
QString NomeUnit(const QObject *form);

// The host's list of module handles to unload once the current event is over.
QList<void *> &UnLoadingBPLs();

// Shows the wait animation over `form`: kind 0 while connecting, 1 for the
// transmission and long checks, 6 for other server calls, with `text` or the kind's
// own text. The window keeps painting while a call waits in an event loop that
// excludes user input, takes no focus and no input. Calls nest: each ActiveShowAvi
// needs one DeactiveShowAvi, and the innermost kind and text are shown. Calling
// DeactiveShowAvi when no animation is shown does nothing.
void ActiveShowAvi(QWidget *form, int kind, const QString &text = {});
void DeactiveShowAvi();

// The wait animation for a scope: ActiveShowAvi now, DeactiveShowAvi at Close() or on
// leaving the scope, whichever comes first. Close it before showing a failure, so the
// error box does not look as if the work went on behind it.
class TShowAvi {
public:
    TShowAvi(QWidget *form, int kind, const QString &text = {}) { ActiveShowAvi(form, kind, text); }
    ~TShowAvi() { Close(); }
    void Close()
    {
        if (m_open) {
            m_open = false;
            DeactiveShowAvi();
        }
    }
    TShowAvi(const TShowAvi &) = delete;
    TShowAvi &operator=(const TShowAvi &) = delete;

private:
    bool m_open = true;
};

// The host's hourglass for a scope: the application's cursor is the wait cursor from
// now until Restore() or the end of the scope, whichever comes first, also when a
// failure leaves it. Used while a window is created, not over an open window.
class THourGlass {
public:
    THourGlass();
    ~THourGlass() { Restore(); }
    void Restore();
    THourGlass(const THourGlass &) = delete;
    THourGlass &operator=(const THourGlass &) = delete;

private:
    bool m_active = true;
};
