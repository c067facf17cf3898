#pragma once

#include "session/ReviewAnnotation.h"

#include <QString>

#include <vector>

namespace vesk::halvane {

// annotations.jsonl in a session folder: the investigator's verdicts, one JSON line each,
// only ever appended, beside evidence files that are never changed. Each line reaches the
// disk (fsync) before it counts as written, and goes out in one write, so that a crash or a
// kill leaves at most the last line cut short; the reader skips such a tail.
class AnnotationLog
{
public:
    static constexpr const char *kFileName = "annotations.jsonl";
    // Bounds on what is read back: a shared folder may hold anything.
    static constexpr std::size_t kMaxAnnotations = 100000;
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    struct Contents
    {
        std::vector<ReviewAnnotation> annotations; // in the order written
        int damagedLines = 0;   // not a verdict line, or too long
        bool cutOffTail = false; // the last line ended without a newline: a write cut short
        bool truncated = false;  // more than the bounds allow; the rest was left unread
        QString error;           // set when the file exists but could not be read
    };

    static QString pathIn(const QString &sessionDir);
    // Appends one line; false with the reason in `error`.
    static bool append(const QString &sessionDir, const ReviewAnnotation &annotation, QString *error);
    // A missing file is an empty log.
    static Contents read(const QString &sessionDir);
};

} // namespace vesk::halvane
