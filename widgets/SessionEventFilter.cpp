/*
 * Filters a SessionEventModel's rows by event kind, verdict label and a search string, and sorts
 * by the model's SortRole values. Each setter stores its value and re-runs only the row filter,
 * and only when the value changed. filterAcceptsRow applies the three tests in that order.
 */
#include "widgets/SessionEventFilter.h"

#include "widgets/SessionEventModel.h"

namespace vesk::halvane {

SessionEventFilter::SessionEventFilter(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting reads raw values, so 9.5 s sorts before 10.0 s, which as display text ("10.00 s"
    // against "9.50 s") it would not.
    setSortRole(SessionEventModel::SortRole);
}

void SessionEventFilter::setKindFilter(int kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    invalidateRowsFilter();
}

void SessionEventFilter::setSearchText(const QString &text)
{
    // Trimming keeps surrounding spaces from triggering a refilter or narrowing the match.
    const QString trimmed = text.trimmed();
    if (trimmed == m_search)
        return;
    m_search = trimmed;
    invalidateRowsFilter();
}

void SessionEventFilter::setVerdictFilter(const QString &prefix)
{
    if (prefix == m_verdict)
        return;
    m_verdict = prefix;
    invalidateRowsFilter();
}

bool SessionEventFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *model = sourceModel();
    if (!model)
        return false;
    if (m_kind != kAnyKind
        && model->index(sourceRow, SessionEventModel::Kind, sourceParent).data(SessionEventModel::KindRole).toInt()
               != m_kind)
        return false;
    if (!m_verdict.isEmpty()) {
        const QString verdict =
            model->index(sourceRow, SessionEventModel::Verdict, sourceParent).data(SessionEventModel::VerdictRole).toString();
        // kMarked rejects rows without a verdict, kUnmarked rows with one, and any other value
        // rows whose label does not start with it.
        if (m_verdict == kMarked ? verdict.isEmpty()
                                 : m_verdict == kUnmarked ? !verdict.isEmpty() : !verdict.startsWith(m_verdict))
            return false;
    }
    if (m_search.isEmpty())
        return true;
    // Matches the displayed strings case-insensitively: "spike" finds the kind "EMF spike", and
    // "433.9" finds a frequency shown as "433.920 MHz".
    for (int column : {int(SessionEventModel::Text), int(SessionEventModel::Kind), int(SessionEventModel::Frequency)}) {
        if (model->index(sourceRow, column, sourceParent).data().toString().contains(m_search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace vesk::halvane
