#include "platform/framework/gui/base/MessagePresenter.h"

#include "platform/framework/core/base/HostLog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
std::unique_ptr<MessagePresenter> &current()
{
    static std::unique_ptr<MessagePresenter> presenter = std::make_unique<WidgetPresenter>();
    return presenter;
}
} // namespace

void MessagePresenter::Log(MessageKind kind, const QString &text)
{
    if (kind == MessageKind::Error || kind == MessageKind::Warning)
        hostlog::Write(QStringLiteral("%1 mostrado ao usuário: \"%2\"")
                           .arg(kind == MessageKind::Error ? QStringLiteral("erro") : QStringLiteral("aviso"),
                                hostlog::Clean(text)));
}

bool RecordingPresenter::present(MessageKind kind, const QString &text, const QString &title)
{
    Log(kind, text);
    // Deep copies: a literal from a loaded module lives in the module's memory and
    // would dangle once the module is unloaded.
    messages.append({kind, QString(text.unicode(), text.size()),
                     QString(title.unicode(), title.size())});
    return kind == MessageKind::Confirmation ? confirmationAnswer : true;
}

RecordedMessage RecordingPresenter::takeFirst()
{
    if (messages.isEmpty())
        return {MessageKind::Information, {}, {}};
    return messages.takeFirst();
}

bool WidgetPresenter::present(MessageKind kind, const QString &text, const QString &title)
{
    Log(kind, text);
    QWidget *parent = QApplication::activeWindow();
    switch (kind) {
    case MessageKind::Error:
        QMessageBox::critical(parent, title.isEmpty() ? QStringLiteral("Erro") : title, text);
        return true;
    case MessageKind::Warning:
        QMessageBox::warning(parent, title.isEmpty() ? QStringLiteral("Atenção") : title, text);
        return true;
    case MessageKind::Information:
        QMessageBox::information(parent, title.isEmpty() ? QStringLiteral("Informação") : title,
                                 text);
        return true;
    case MessageKind::Confirmation: {
        QMessageBox box(QMessageBox::Question,
                        title.isEmpty() ? QStringLiteral("Confirmação") : title, text,
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
        return box.exec() == QMessageBox::Yes;
    }
    }
    return true;
}

MessagePresenter &Presenter() { return *current(); }

std::unique_ptr<MessagePresenter> SetPresenter(std::unique_ptr<MessagePresenter> presenter)
{
    std::unique_ptr<MessagePresenter> previous = std::move(current());
    current() = std::move(presenter);
    if (!current())
        current() = std::make_unique<WidgetPresenter>();
    return previous;
}

void ShowError(const QString &text) { Presenter().present(MessageKind::Error, text, {}); }

void ShowInformation(const QString &text)
{
    Presenter().present(MessageKind::Information, text, {});
}
