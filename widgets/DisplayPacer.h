#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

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

    // Asks every dirty widget for its repaint now, without waiting for the frame (on the
    // pacer's thread).
    void flush();

    bool isDirty(const QWidget *widget) const;
    bool isActive() const;
    int intervalMs() const;
    void setIntervalMs(int intervalMs);

private:
    void onFrame();

    QTimer m_timer;
    mutable QMutex m_mutex;
    QList<QPointer<QWidget>> m_dirty; // a handful of displays: a list is enough
    bool m_running = false;           // the timer runs or has been asked to start
};

} // namespace vesk::halvane
