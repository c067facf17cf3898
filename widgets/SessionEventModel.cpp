/*
 * Presents a shared, read-only RecordedSession as a table with one row per event. Display text
 * comes from cellText, raw values for sorting from SortRole, and the kind as an int from KindRole.
 * Verdict labels are held apart in m_verdicts, indexed by row, and are set without touching the
 * session.
 */
#include "widgets/SessionEventModel.h"

#include "widgets/OutsideText.h"

namespace vesk::halvane {

SessionEventModel::SessionEventModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void SessionEventModel::setSession(std::shared_ptr<const RecordedSession> session)
{
    beginResetModel();
    m_session = std::move(session);
    // Verdicts are indexed by row of the previous session, so they are dropped along with it.
    m_verdicts.clear();
    endResetModel();
}

void SessionEventModel::setVerdicts(std::vector<QString> labels)
{
    m_verdicts = std::move(labels);
    // Only the Verdict column changes; a label vector shorter than the session leaves the
    // remaining rows empty.
    if (rowCount() > 0)
        emit dataChanged(index(0, Verdict), index(rowCount() - 1, Verdict));
}

QString SessionEventModel::verdictOf(int row) const
{
    // Negative rows and rows past the end of the labels yield an empty verdict.
    return row >= 0 && std::size_t(row) < m_verdicts.size() ? m_verdicts[std::size_t(row)] : QString();
}

int SessionEventModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: the children of any index, and a model without a session, have no rows.
    if (parent.isValid() || !m_session)
        return 0;
    return static_cast<int>(m_session->events.size());
}

int SessionEventModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString SessionEventModel::kindName(RecordedEventKind kind)
{
    switch (kind) {
    case RecordedEventKind::Voice:
        return QStringLiteral("Voice");
    case RecordedEventKind::Transcription:
        return QStringLiteral("Transcription");
    case RecordedEventKind::EmfSpike:
        return QStringLiteral("EMF spike");
    case RecordedEventKind::Correlated:
        return QStringLiteral("Correlated");
    case RecordedEventKind::MultiSensor:
        return QStringLiteral("Multi-sensor");
    }
    // Reached only for values outside the listed kinds.
    return QStringLiteral("Unknown");
}

QString SessionEventModel::cellText(const RecordedEvent &event, int column)
{
    switch (column) {
    case SessionTime:
        // 12.5 seconds shows as "12.50 s".
        return QString::number(event.sessionTime, 'f', 2) + QStringLiteral(" s");
    case WallClock:
        return event.wallClock.isValid() ? event.wallClock.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                         : QString();
    case Kind:
        return kindName(event.kind);
    case Frequency:
        // Hertz are shown in megahertz with three decimals, so 433920000 gives "433.920 MHz"; zero
        // or negative frequencies leave the cell empty.
        return event.frequencyHz > 0.0 ? QString::number(event.frequencyHz / 1e6, 'f', 3) + QStringLiteral(" MHz")
                                       : QString();
    case Score:
        // EMF spike scores are shown in mG with one decimal; other kinds' scores get two decimals
        // and no unit.
        if (event.kind == RecordedEventKind::EmfSpike)
            return QString::number(event.score, 'f', 1) + QStringLiteral(" mG");
        return QString::number(event.score, 'f', 2);
    case Text:
        return event.text;
    default:
        return QString();
    }
}

QVariant SessionEventModel::data(const QModelIndex &index, int role) const
{
    if (!m_session || !index.isValid() || index.row() >= rowCount())
        return {};
    const RecordedEvent &event = m_session->events[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // The Verdict column reads m_verdicts, because cellText has nothing for it.
        return index.column() == Verdict ? verdictOf(index.row()) : cellText(event, index.column());
    case VerdictRole:
        return verdictOf(index.row());
    case Qt::ToolTipRole:
        // Event text can look like markup, so the tooltip is built to show it literally.
        return index.column() == Text ? QVariant(plainToolTip(event.text)) : QVariant();
    case KindRole:
        return static_cast<int>(event.kind);
    case SortRole:
        switch (index.column()) {
        case SessionTime:
            return event.sessionTime;
        case WallClock:
            return event.wallClock;
        case Kind:
            return static_cast<int>(event.kind);
        case Frequency:
            return event.frequencyHz;
        case Score:
            return event.score;
        case Verdict:
            return verdictOf(index.row());
        default:
            // Text and any other column sort by the event text.
            return event.text;
        }
    default:
        return {};
    }
}

QVariant SessionEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const names[ColumnCount] = {"Session time", "Wall clock", "Kind", "Frequency",
                                                   "Score",        "Verdict",    "Text"};
    // The names are indexed by section, so their order follows the column enum.
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

} // namespace vesk::halvane
