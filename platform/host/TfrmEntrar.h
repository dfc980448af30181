#pragma once
// The sign-in dialog the host shows at start and when the server says the session
// has ended: user and password (masked), Entrar (also Enter) signs in at the
// application server, Cancelar (also Escape) gives up. A refusal is shown with the
// server's text; the dialog then stays, with the password cleared, for another try.
// The password is wiped from the field as soon as it has been sent.
#include <QDialog>

class QLineEdit;
class QPushButton;

class TfrmEntrar : public QDialog {
    Q_OBJECT
public:
    // `user`: the code to start with (the one signed in before, when signing in again).
    explicit TfrmEntrar(QWidget *parent = nullptr, const QString &user = {});

    QLineEdit *edtUsuario = nullptr;
    QLineEdit *edtSenha = nullptr;
    QPushButton *btnEntrar = nullptr;
    QPushButton *btnCancelar = nullptr;

private:
    void btnEntrarClick();
};

// Shows the dialog until the clerk has signed in (true) or gave up (false).
bool PedeEntrada(QWidget *parent, const QString &user = {});
