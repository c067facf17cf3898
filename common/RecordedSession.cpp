/*
 * Joins the loader's skipped phrases into one sentence, for example "Skipped A, B."
 */
#include "common/RecordedSession.h"

namespace vesk::halvane {

QString RecordedSession::skippedSummary() const
{
    if (skipped.isEmpty())
        return QString();
    return QStringLiteral("Skipped ") + skipped.join(QStringLiteral(", ")) + QLatin1Char('.');
}

} // namespace vesk::halvane
