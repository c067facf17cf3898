#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <utility>

class QLabel;
class QWidget;

namespace vesk::halvane {

// Paces the repaints of the live displays to a screen's frame rate. Data arrives far more
// often than a screen can show it (an audio block about 600 times a second), so a display
// only marks itself dirty here and the pacer asks every dirty display for one repaint per
// frame. Its timer runs only while something is dirty.
class DisplayPacer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFrameIntervalMs = 33; // about 30 frames a second

    explicit DisplayPacer(QObject *parent = nullptr);

    // The pacer the displays use: one for the application, living on its thread, created
    // on first use.
    static DisplayPacer *shared();

    // Marks the widget dirty: it is asked to repaint at the next frame. Callable from any
    // thread; marking an already dirty widget again costs nothing more.
    void requestRepaint(QWidget *widget);

    // Shows `text` on the label at the next frame, in the same repaint as the displays (on
    // the pacer's thread). A newer text for the same label replaces one not yet shown: a
    // label that changes with every sweep step then costs one repaint a frame, not one a
    // step.
    void requestText(QLabel *label, const QString &text);
    // Shows `text` on the label now and forgets any text still waiting for it.
    void setTextNow(QLabel *label, const QString &text);
    bool hasPendingText(const QLabel *label) const;

    // Asks every dirty widget for its repaint now, without waiting for the frame (on the
    // pacer's thread).
    void flush();

    bool isDirty(const QWidget *widget) const;
    bool isActive() const;
    int intervalMs() const;
    void setIntervalMs(int intervalMs);

private:
    void onFrame();
    // Starts the frame timer unless it runs; the lock on m_mutex is held and let go here.
    void startFrames(QMutexLocker<QMutex> &locker);

    QTimer m_timer;
    mutable QMutex m_mutex;
    QList<QPointer<QWidget>> m_dirty; // a handful of displays: a list is enough
    QList<std::pair<QPointer<QLabel>, QString>> m_texts; // the pacer's thread only
    bool m_running = false;           // the timer runs or has been asked to start
};

} // namespace vesk::halvane
