// Polling steps for modal windows; see ModalDriver.h.
#include "tests/support/ModalDriver.h"

#include "platform/framework/gui/forms/TForm.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace nfse_test {

void When(const QString &step, std::function<bool()> ready, std::function<void()> act, int timeoutMs,
          bool *timedOut)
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
            if (timedOut)
                *timedOut = true;
            ADD_FAILURE() << "step never became ready: " << step.toStdString();
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *form = qobject_cast<TForm *>(modal))
                form->SetModalResult(mrCancel);
            else if (modal)
                modal->close();
        }
    });
    timer->start();
}

} // namespace nfse_test
