/*
 * Runs a BluezBleListener on its own thread and shares with it the seen set and the power flag
 * this class reads back.
 */
#include "sensors/BluezBleCentral.h"

#include "sensors/BluezBleListener.h"

namespace vesk::halvane {

BluezBleCentral::BluezBleCentral()
{
    m_thread.setObjectName(QStringLiteral("WirelessBleThread"));
    m_listener = new BluezBleListener(m_seen, m_poweredOn);
    m_listener->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::started, m_listener, &BluezBleListener::start);
    m_thread.start();
}

BluezBleCentral::~BluezBleCentral()
{
    // Blocks until the listener has stopped discovery and dropped its bus on its own thread; only
    // then do the thread quit and the listener get deleted.
    QMetaObject::invokeMethod(m_listener, &BluezBleListener::shutdown, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_listener;
}

bool BluezBleCentral::isPoweredOn() const
{
    return m_poweredOn.load();
}

void BluezBleCentral::drainInto(QHash<QString, int> &target)
{
    m_seen.drainInto(target);
}

} // namespace vesk::halvane
