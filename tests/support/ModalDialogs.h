#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vesk::halvane::test {

// Answers the next modal dialog of type T the way a user would, once it shows: modal dialogs
// block in their own event loop, so the answer has to come from a timer. A handler that is
// still waiting when `scope` is destroyed goes with it (pass a per-test object where a test may
// end without the dialog it expected).
template <typename T>
void whenModal(std::function<void(T *)> answer, QObject *scope = nullptr)
{
    auto *timer = new QTimer(scope);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto *modal = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

} // namespace vesk::halvane::test
