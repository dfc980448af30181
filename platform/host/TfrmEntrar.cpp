// The sign-in dialog; see TfrmEntrar.h.
#include "platform/host/TfrmEntrar.h"

#include "platform/framework/core/session/SignIn.h"
#include "platform/framework/gui/base/MessagePresenter.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui_TfrmEntrar.h"

TfrmEntrar::TfrmEntrar(QWidget *parent, const QString &user) : QDialog(parent)
{
    Ui::TfrmEntrar ui;
    ui.setupUi(this);
    edtUsuario = ui.edtUsuario;
    edtSenha = ui.edtSenha;
    btnEntrar = ui.btnEntrar;
    btnCancelar = ui.btnCancelar;
    setFixedSize(sizeHint());
    edtUsuario->setText(user);
    (user.isEmpty() ? edtUsuario : edtSenha)->setFocus();
    connect(btnEntrar, &QPushButton::clicked, this, &TfrmEntrar::btnEntrarClick);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmEntrar::btnEntrarClick()
{
    if (edtUsuario->text().trimmed().isEmpty()) {
        ShowError(QStringLiteral("Informe o usuário."));
        edtUsuario->setFocus();
        return;
    }
    QString password = edtSenha->text();
    edtSenha->clear();
    // The call waits in a loop that takes no user input; a second Enter meanwhile
    // must not start a second sign-in.
    btnEntrar->setEnabled(false);
    const QString failure = SignIn::Enter(edtUsuario->text(), password);
    password.fill(QLatin1Char(' '));
    btnEntrar->setEnabled(true);
    if (failure.isEmpty()) {
        accept();
        return;
    }
    ShowError(failure);
    edtSenha->setFocus();
}

bool PedeEntrada(QWidget *parent, const QString &user)
{
    TfrmEntrar dialog(parent, user);
    return dialog.exec() == QDialog::Accepted;
}
