// Polling steps for modal windows; see ModalDriver.h.
#include "ModalDriver.h"

#include "platform/framework/gui/forms/TForm.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace operations {

void When(const QString &step, std::function<bool()> ready, std::function<void()> act, int timeoutMs)
{
    // One timer per step: a timer does not fire again while its own slot is blocked
    // in a nested modal loop, but other steps' timers do.
    auto *timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (ready()) {
            timer->stop();
            timer->deleteLater();
            act();
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "step never became ready: " << step.toStdString();
            if (auto *form = qobject_cast<TForm *>(QApplication::activeModalWidget()))
                form->SetModalResult(mrCancel);
        }
    });
    timer->start();
}

} // namespace operations
