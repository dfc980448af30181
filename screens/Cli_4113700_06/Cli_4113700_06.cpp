// Unit Cli_4113700_06: a line of text asked of the clerk; see Cli_4113700_06.h.
#include "screens/Cli_4113700_06/Cli_4113700_06.h"

#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/forms/TApplication.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui_Cli_4113700_06.h"

Tfrm4113700_06::Tfrm4113700_06(TApplication *AOwner, const QString &caption, const QString &label,
                               const QString &text, std::function<QString(const QString &)> Check)
    : TForm(AOwner), m_check(std::move(Check))
{
    setObjectName(QStringLiteral("frm4113700_06"));
    Ui::Tfrm4113700_06 ui;
    ui.setupUi(this);
    PlaceDefinition();
    lblTexto = ui.lblTexto;
    edtTexto = ui.edtTexto;
    btnConfirma = ui.btnConfirma;
    btnCancela = ui.btnCancela;
    setWindowTitle(caption);
    lblTexto->setText(label);
    edtTexto->setText(text);
    edtTexto->selectAll();
    edtTexto->setFocus();
    connect(btnConfirma, &QPushButton::clicked, this, &Tfrm4113700_06::Confirma);
    connect(btnCancela, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

void Tfrm4113700_06::Confirma()
{
    const QString problem = m_check ? m_check(edtTexto->text().trimmed()) : QString();
    if (!problem.isEmpty()) {
        ShowError(problem);
        edtTexto->setFocus();
        return;
    }
    SetModalResult(mrOk);
}

void Tfrm4113700_06::FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    if (Shift != Qt::NoModifier && Shift != Qt::KeypadModifier)
        return;
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        Key = 0;
        Confirma();
    } else if (Key == Qt::Key_Escape) {
        Key = 0;
        SetModalResult(mrCancel);
    }
}

void Tfrm4113700_06::FormClose(QObject *, TCloseAction &Action) { Action = caFree; }

bool PedeTexto(const QString &caption, const QString &label, QString &text,
               std::function<QString(const QString &)> Check)
{
    QPointer<Tfrm4113700_06> dialog =
        TForm::Create<Tfrm4113700_06>(Application(), caption, label, text, std::move(Check));
    // The text is read before the dialog goes (it frees itself once closed).
    QString typed;
    QObject::connect(dialog->edtTexto, &QLineEdit::textChanged, dialog, [&typed](const QString &t) { typed = t; });
    typed = dialog->edtTexto->text();
    const int result = dialog->ShowModal();
    if (result != mrOk)
        return false;
    text = typed.trimmed();
    return true;
}
