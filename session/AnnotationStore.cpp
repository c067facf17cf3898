/*
 * Holds the verdicts of the open session folder and runs every read and append of the annotation
 * log on a one-thread pool, so jobs run in the order given. Each job reports back through a
 * QFutureWatcher owned by the store, on the store's thread. Each open bumps m_generation, and a
 * finished read or append tagged with an older generation changes nothing. m_pending counts jobs
 * not yet reported, for isBusy.
 */
#include "session/AnnotationStore.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

namespace vesk::halvane {

namespace {

// The read error alone, when there is one. Otherwise it lists what was skipped, e.g. "Skipped 2
// damaged lines, a last line cut short of annotations.jsonl.", or is empty when nothing was.
QString problemOf(const AnnotationLog::Contents &contents)
{
    if (!contents.error.isEmpty())
        return contents.error;
    QStringList parts;
    if (contents.damagedLines > 0)
        parts << QStringLiteral("%1 damaged lines").arg(contents.damagedLines);
    if (contents.cutOffTail)
        parts << QStringLiteral("a last line cut short");
    if (contents.truncated)
        parts << QStringLiteral("everything beyond %1 verdicts").arg(AnnotationLog::kMaxAnnotations);
    return parts.isEmpty() ? QString()
                           : QStringLiteral("Skipped %1 of %2.").arg(parts.join(QStringLiteral(", ")),
                                                                      QString::fromLatin1(AnnotationLog::kFileName));
}

} // namespace

AnnotationStore::AnnotationStore(QObject *parent)
    : QObject(parent)
    , m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(1); // one job after another, in the order given
    qRegisterMetaType<ReviewAnnotation>();
}

AnnotationStore::~AnnotationStore()
{
    // Every queued job runs to its end, writes included, before the pool goes.
    m_pool->waitForDone();
}

void AnnotationStore::open(const QString &sessionDir)
{
    // The new generation makes results still coming for the previous folder go nowhere.
    ++m_generation;
    m_dir = sessionDir;
    m_annotations.clear();
    // No folder: nothing is read and loaded is not emitted.
    if (sessionDir.isEmpty())
        return;
    ++m_pending;
    const quint64 generation = m_generation;
    auto *watcher = new QFutureWatcher<AnnotationLog::Contents>(this);
    // The watcher is parented to the store, so this handler runs on the store's thread and may
    // touch its members.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --m_pending;
        if (generation != m_generation)
            return;
        AnnotationLog::Contents contents = watcher->result();
        // Verdicts given while the log was read come after the ones in it.
        contents.annotations.insert(contents.annotations.end(), m_annotations.begin(), m_annotations.end());
        m_annotations = std::move(contents.annotations);
        const QString problem = problemOf(contents);
        if (!problem.isEmpty())
            qWarning().noquote() << "AnnotationStore:" << problem;
        emit loaded(problem);
    });
    watcher->setFuture(QtConcurrent::run(m_pool.get(), [sessionDir] { return AnnotationLog::read(sessionDir); }));
}

bool AnnotationStore::append(const ReviewAnnotation &annotation)
{
    if (m_dir.isEmpty())
        return false;
    ++m_pending;
    const quint64 generation = m_generation;
    const QString dir = m_dir;
    auto *watcher = new QFutureWatcher<QString>(this);
    // The annotation is captured so it can be kept and emitted once the write is done.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, annotation] {
        watcher->deleteLater();
        --m_pending;
        const QString error = watcher->result();
        // A failed write is reported even if another folder has been opened since.
        if (!error.isEmpty()) {
            qWarning().noquote() << "AnnotationStore:" << error;
            emit failed(error);
            return;
        }
        if (generation != m_generation)
            return;
        // Kept in memory only up to the reader's bound, so a reload gives the same count. appended
        // is emitted either way.
        if (m_annotations.size() < AnnotationLog::kMaxAnnotations)
            m_annotations.push_back(annotation);
        emit appended(annotation);
    });
    // The folder is copied now, so an open() before the job runs does not change where this
    // verdict goes.
    watcher->setFuture(QtConcurrent::run(m_pool.get(), [dir, annotation] {
        QString error;
        AnnotationLog::append(dir, annotation, &error);
        return error;
    }));
    return true;
}

} // namespace vesk::halvane
