#pragma once

#include "session/AnnotationLog.h"
#include "session/ReviewAnnotation.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QThreadPool;

namespace vesk::halvane {

// The review's verdicts for the session shown: reads annotations.jsonl and appends to it on
// a thread of its own, one job after another, so that the window never waits on the disk.
// A result for a folder that is no longer shown goes nowhere.
class AnnotationStore : public QObject
{
    Q_OBJECT

public:
    explicit AnnotationStore(QObject *parent = nullptr);
    // Waits for a write under way: a verdict the user gave is not dropped.
    ~AnnotationStore() override;

    // Forgets what was loaded and reads the log of `sessionDir` (empty: none).
    void open(const QString &sessionDir);
    // Keeps `annotation` in the open folder; `appended` or `failed` follows.
    bool append(const ReviewAnnotation &annotation);
    const QString &directory() const { return m_dir; }
    const std::vector<ReviewAnnotation> &annotations() const { return m_annotations; }
    bool isBusy() const { return m_pending > 0; }

signals:
    // The log was read; `problem` says what was skipped or could not be read, empty when nothing.
    void loaded(const QString &problem);
    void appended(const vesk::halvane::ReviewAnnotation &annotation);
    void failed(const QString &message);

private:
    std::unique_ptr<QThreadPool> m_pool;
    QString m_dir;
    quint64 m_generation = 0;
    int m_pending = 0;
    std::vector<ReviewAnnotation> m_annotations;
};

} // namespace vesk::halvane
