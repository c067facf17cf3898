#pragma once

#include "common/RecordedSession.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

namespace vesk::halvane {

// The events of a recorded session as table rows, one row per event in session order, so a
// source row is also the event's index in the session.
class SessionEventModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { SessionTime, WallClock, Kind, Frequency, Score, Verdict, Text, ColumnCount };
    // The event's kind as an int, its raw sort value, and the investigator's verdict label.
    static constexpr int KindRole = Qt::UserRole;
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int VerdictRole = Qt::UserRole + 2;

    explicit SessionEventModel(QObject *parent = nullptr);

    void setSession(std::shared_ptr<const RecordedSession> session);
    // The verdict shown for each event, by index (empty: none); cleared with the session.
    void setVerdicts(std::vector<QString> labels);
    QString verdictOf(int row) const;
    const RecordedSession *session() const { return m_session.get(); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString kindName(RecordedEventKind kind);
    // The cell texts of one event, shared with the exported report.
    static QString cellText(const RecordedEvent &event, int column);

private:
    std::shared_ptr<const RecordedSession> m_session;
    std::vector<QString> m_verdicts;
};

} // namespace vesk::halvane
