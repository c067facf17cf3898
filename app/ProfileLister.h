#pragma once

#include "sdr/ProfileStore.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class QThreadPool;

namespace vesk::halvane {

// Lists and reads the investigator's profile folder on a worker of its own, so that the
// window never waits for the folder: a folder of thousands of large files takes seconds to
// read. The entries arrive in file-name order, a few at a time, as they are read.
class ProfileLister : public QObject
{
    Q_OBJECT

public:
    // Entries are handed over in groups of at most this many, or sooner when reading is slow.
    static constexpr int kBatchEntries = 32;

    explicit ProfileLister(QObject *parent = nullptr);
    ~ProfileLister() override;

    // Starts listing `folder`; a listing still running is abandoned (nothing more of it is
    // reported). `pinned`, the file in use, is listed even past ProfileStore::kMaxListed.
    void list(const QString &folder, const QString &pinned);
    bool isListing() const { return m_listing; }

signals:
    void entriesRead(const QVector<vesk::halvane::ProfileStore::Entry> &entries);
    void finished();

private:
    void deliver(quint64 generation, const QVector<ProfileStore::Entry> &entries, bool last);

    // One worker of its own, never the global pool: Qt paints with that one.
    std::unique_ptr<QThreadPool> m_pool;
    std::shared_ptr<std::atomic_bool> m_cancel; // tells the running listing to stop
    quint64 m_generation = 0;
    bool m_listing = false;
};

} // namespace vesk::halvane
