#pragma once

#include <QSortFilterProxyModel>

namespace vesk::halvane {

// Narrows a SessionEventModel to one kind of event and to rows whose text, kind or frequency
// contains a search string; sorts by the raw values, not by their texts.
class SessionEventFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    static constexpr int kAnyKind = -1;

    explicit SessionEventFilter(QObject *parent = nullptr);

    void setKindFilter(int kind); // a RecordedEventKind as int, or kAnyKind
    void setSearchText(const QString &text);
    // Rows whose verdict label starts with `prefix` ("A", "B", "C", "Not"); kAnyVerdict for
    // every row, kMarked for rows with any verdict, kUnmarked for rows without.
    static inline const QString kAnyVerdict = QString();
    static inline const QString kMarked = QStringLiteral("*");
    static inline const QString kUnmarked = QStringLiteral("-");
    void setVerdictFilter(const QString &prefix);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int m_kind = kAnyKind;
    QString m_search;
    QString m_verdict;
};

} // namespace vesk::halvane
