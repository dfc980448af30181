#pragma once
// Unit Cli_4113700_06: a line of text the screen asks of the clerk (the address to
// resend an NFS-e to, the file to save its PDF in). Return or "Confirmar" accepts,
// Escape or "Cancelar" gives up; a check given by the caller may refuse the text with
// its message and keep the dialog open.
#include "platform/framework/gui/forms/TForm.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class Tfrm4113700_06 : public TForm {
    Q_OBJECT
    Q_CLASSINFO("UnitName", "Cli_4113700_06")
public:
    // `Check` answers an empty text for a good value, else the message to show.
    Tfrm4113700_06(TApplication *AOwner, const QString &caption, const QString &label, const QString &text,
                   std::function<QString(const QString &)> Check);

    QLabel *lblTexto = nullptr;
    QLineEdit *edtTexto = nullptr;
    QPushButton *btnConfirma = nullptr;
    QPushButton *btnCancela = nullptr;

    Q_INVOKABLE void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action);
    void Confirma();

private:
    std::function<QString(const QString &)> m_check;
};

// Shows the dialog modally; true with `text` when the clerk confirmed.
bool PedeTexto(const QString &caption, const QString &label, QString &text,
               std::function<QString(const QString &)> Check = {});
