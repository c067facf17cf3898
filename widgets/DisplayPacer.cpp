/*
 * Collects dirty widgets under a mutex from any thread, and label texts on its own thread, then on
 * each tick of a precise frame timer serves them together: texts first, then each dirty widget
 * gets repaintChangedArea if it is a PacedDisplay, else update. The first request after an idle
 * spell starts the timer, and a tick that finds nothing waiting stops it; m_running, changed under
 * the mutex, keeps concurrent requesters from starting it twice.
 */
#include "widgets/DisplayPacer.h"

#include "widgets/PacedDisplay.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMutexLocker>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace vesk::halvane {

// A child timer, so it moves with the pacer when shared() moves it to the application's thread.
DisplayPacer::DisplayPacer(QObject *parent) : QObject(parent), m_timer(this)
{
    m_timer.setInterval(kFrameIntervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DisplayPacer::onFrame);
}

DisplayPacer *DisplayPacer::shared()
{
    static QMutex creation;
    static QPointer<DisplayPacer> instance;
    QMutexLocker locker(&creation);
    if (!instance) {
        QCoreApplication *app = QCoreApplication::instance();
        instance = new DisplayPacer;
        if (app) {
            // Owned by the application and run by its thread, whoever asked first.
            instance->moveToThread(app->thread());
            instance->setParent(app);
        }
    }
    return instance;
}

void DisplayPacer::requestRepaint(QWidget *widget)
{
    if (!widget)
        return;
    QMutexLocker locker(&m_mutex);
    bool known = false;
    for (const QPointer<QWidget> &dirty : std::as_const(m_dirty))
        known = known || dirty.data() == widget;
    if (!known)
        m_dirty.append(widget);
    startFrames(locker);
}

void DisplayPacer::startFrames(QMutexLocker<QMutex> &locker)
{
    if (m_running)
        return;
    m_running = true;
    // The lock is released before the timer is touched; from another thread the start is queued to
    // the timer's own thread.
    locker.unlock();
    if (QThread::currentThread() == thread())
        m_timer.start();
    else
        QMetaObject::invokeMethod(&m_timer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void DisplayPacer::requestText(QLabel *label, const QString &text)
{
    if (!label)
        return;
    bool known = false;
    for (auto &[waiting, pending] : m_texts) {
        if (waiting.data() == label) {
            pending = text;
            known = true;
        }
    }
    if (!known)
        m_texts.append({label, text});
    QMutexLocker locker(&m_mutex);
    startFrames(locker);
}

void DisplayPacer::setTextNow(QLabel *label, const QString &text)
{
    // Dropping the waiting text keeps the next frame from replacing this newer text with an older
    // one.
    m_texts.removeIf([label](const auto &waiting) { return waiting.first.data() == label; });
    if (label && label->text() != text)
        label->setText(text);
}

bool DisplayPacer::hasPendingText(const QLabel *label) const
{
    return std::any_of(m_texts.cbegin(), m_texts.cend(),
                       [label](const auto &waiting) { return waiting.first.data() == label; });
}

void DisplayPacer::flush()
{
    // The texts first: their labels' repaints join the displays' in one pass.
    const QList<std::pair<QPointer<QLabel>, QString>> texts = std::exchange(m_texts, {});
    for (const auto &[label, text] : texts)
        if (label && label->text() != text)
            label->setText(text);

    QList<QPointer<QWidget>> due;
    {
        QMutexLocker locker(&m_mutex);
        // Swapped out under the lock and served after it, so a widget that marks itself dirty
        // while repainting neither deadlocks nor is lost: it waits for the next frame.
        due.swap(m_dirty);
    }
    for (const QPointer<QWidget> &widget : std::as_const(due)) {
        if (auto *display = dynamic_cast<PacedDisplay *>(widget.data()))
            display->repaintChangedArea();
        else if (widget)
            widget->update();
    }
}

void DisplayPacer::onFrame()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_dirty.isEmpty() && m_texts.isEmpty()) {
            // A whole frame without news: rest until the next request.
            m_running = false;
            m_timer.stop();
            return;
        }
    }
    flush();
}

bool DisplayPacer::isDirty(const QWidget *widget) const
{
    QMutexLocker locker(&m_mutex);
    for (const QPointer<QWidget> &dirty : m_dirty)
        if (dirty.data() == widget)
            return true;
    return false;
}

bool DisplayPacer::isActive() const
{
    return m_timer.isActive();
}

int DisplayPacer::intervalMs() const
{
    return m_timer.interval();
}

void DisplayPacer::setIntervalMs(int intervalMs)
{
    m_timer.setInterval(intervalMs);
}

} // namespace vesk::halvane
