#pragma once
// Every message box of the system goes through one presenter: Qt message boxes in
// the GUI, a recorder in tests and in script mode (answered at once with the default
// button), so nothing ever blocks a test.
#include <QList>
#include <QString>

#include <memory>

enum class MessageKind { Error, Information, Warning, Confirmation };

struct RecordedMessage {
    MessageKind kind;
    QString text;
    QString title;
};

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Shows a message and returns when it was dismissed. For a confirmation the
    // answer is true for "Sim"; every other kind returns true.
    virtual bool present(MessageKind kind, const QString &text, const QString &title) = 0;

protected:
    // The host's log line of an error or warning shown (core/base/HostLog.h).
    static void Log(MessageKind kind, const QString &text);
};

// Keeps every message in order; confirmations get the configured answer.
class RecordingPresenter : public MessagePresenter {
public:
    bool present(MessageKind kind, const QString &text, const QString &title) override;
    QList<RecordedMessage> messages;
    bool confirmationAnswer = true;
    // Removes and returns the oldest message; an empty text when there is none.
    RecordedMessage takeFirst();
};

// Qt message boxes over the active window.
class WidgetPresenter : public MessagePresenter {
public:
    bool present(MessageKind kind, const QString &text, const QString &title) override;
};

// The presenter in force. Starts as a WidgetPresenter; tests and the script runner
// install a RecordingPresenter. The previous one is returned to the caller.
MessagePresenter &Presenter();
std::unique_ptr<MessagePresenter> SetPresenter(std::unique_ptr<MessagePresenter> presenter);

// Shorthands used by the routines.
void ShowError(const QString &text);
void ShowInformation(const QString &text);
