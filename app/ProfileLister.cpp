#include "app/ProfileLister.h"

#include <QElapsedTimer>
#include <QThreadPool>

namespace vesk::halvane {

namespace {

// A group is handed over at least this often while files are being read, so the list grows
// visibly even when each file takes long.
constexpr qint64 kBatchIntervalMs = 50;

} // namespace

ProfileLister::ProfileLister(QObject *parent) : QObject(parent), m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(1);
}

ProfileLister::~ProfileLister()
{
    // The worker looks at the flag between files: the wait is for one file at most.
    if (m_cancel)
        m_cancel->store(true);
    m_pool->waitForDone();
}

void ProfileLister::list(const QString &folder, const QString &pinned)
{
    if (m_cancel)
        m_cancel->store(true);
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;
    const quint64 generation = ++m_generation;
    m_listing = true;
    m_pool->start([this, folder, pinned, cancel, generation] {
        const ProfileStore store(folder);
        QVector<ProfileStore::Entry> batch;
        QElapsedTimer sinceBatch;
        sinceBatch.start();
        const auto send = [&](bool last) {
            // Queued to this object: a lister destroyed meanwhile has waited for this worker
            // first, and its pending deliveries are dropped with it.
            QMetaObject::invokeMethod(
                this, [this, generation, entries = std::move(batch), last] { deliver(generation, entries, last); },
                Qt::QueuedConnection);
            batch = {};
            sinceBatch.restart();
        };
        for (const QString &name : store.listedNames(pinned)) {
            if (cancel->load())
                return;
            batch.append(store.entry(name));
            if (batch.size() >= kBatchEntries || sinceBatch.elapsed() >= kBatchIntervalMs)
                send(false);
        }
        if (!cancel->load())
            send(true);
    });
}

void ProfileLister::deliver(quint64 generation, const QVector<ProfileStore::Entry> &entries, bool last)
{
    if (generation != m_generation)
        return; // an abandoned listing
    if (!entries.isEmpty())
        emit entriesRead(entries);
    if (last) {
        m_listing = false;
        m_cancel.reset();
        emit finished();
    }
}

} // namespace vesk::halvane
