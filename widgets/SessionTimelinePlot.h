#pragma once

#include "common/RecordedSession.h"
#include "common/ReviewSelection.h"

#include <QChartView>
#include <QList>
#include <QPointF>

#include <array>
#include <memory>

class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace vesk::halvane {

// A whole session's EMF trace on one time axis with its events as markers. The wheel zooms
// around the cursor, a drag pans, a click on a marker selects its event and a click elsewhere
// chooses a moment, a drag with Shift held selects a stretch. Only what is visible is handed to the chart: the trace is reduced to the
// minimum and maximum of each pixel column and markers to one per kind and column, so an
// hour of readings pans as smoothly as a minute.
class SessionTimelinePlot : public QChartView
{
    Q_OBJECT

public:
    static constexpr int kNoEvent = -1;
    static constexpr int kClickSlopPixels = 4;
    static constexpr int kMarkerHitPixels = 8;
    static constexpr double kMinimumSpanSeconds = 1.0;

    explicit SessionTimelinePlot(QWidget *parent = nullptr);
    ~SessionTimelinePlot() override;

    void setSession(std::shared_ptr<const RecordedSession> session);
    double sessionLength() const { return m_length; }

    // The visible part of the session axis, kept inside the session and at least
    // kMinimumSpanSeconds wide.
    void setVisibleRange(double from, double to);
    double visibleFrom() const { return m_from; }
    double visibleTo() const { return m_to; }

    // Highlights an event and brings it into view, keeping the zoom; kNoEvent clears.
    void selectEvent(int index);
    int selectedEvent() const { return m_selected; }

    // A line at `sessionTime` while something plays; a negative time hides it.
    void setPlayPosition(double sessionTime);
    double playPosition() const { return m_playPosition; }
    double chosenTime() const { return m_chosenTime; }
    // A band over the selected stretch; an empty selection hides it.
    void setSelection(const ReviewSelection &selection);
    ReviewSelection selection() const { return m_selectionSpan; }
    // Where the plot area lies in the widget, for views lined up under it.
    QRectF plotAreaInView() const;

    // What the chart holds now: trace points and markers of one kind, after reduction.
    int shownTracePoints() const;
    int shownMarkers(RecordedEventKind kind) const;
    // The widget position of an event's marker (for clicks), or (-1,-1) when not shown.
    QPoint markerPosition(int index) const;
    // The event nearest to `sessionTime` of all kinds, or kNoEvent.
    int nearestEvent(double sessionTime) const;
    // "t = … s  |  … mG  |  nearest: …" for the point under the cursor.
    QString readoutAt(double sessionTime) const;
    QString readout() const { return m_readout; }

signals:
    void eventClicked(int index);
    void momentChosen(double sessionTime);
    void readoutChanged(const QString &text);
    // The user dragged with Shift held over this stretch (emitted while dragging).
    void selectionDragged(const vesk::halvane::ReviewSelection &selection);
    // The user panned or zoomed (never for setVisibleRange), so that linked views follow
    // without echoing each other.
    void visibleRangeChanged(double from, double to);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private:
    double timeAt(const QPointF &widgetPos) const;
    double valueAt(double sessionTime) const;
    double markerLevel(const RecordedEvent &event) const;
    int markerAt(const QPoint &widgetPos) const;
    int plotColumns() const;
    void rebuildVisible();
    void updateSelectionMarker();
    void updatePlayLine();

    std::shared_ptr<const RecordedSession> m_session;
    QChart *m_chart = nullptr;
    QValueAxis *m_timeAxis = nullptr;
    QValueAxis *m_valueAxis = nullptr;
    QLineSeries *m_trace = nullptr;
    std::array<QScatterSeries *, kRecordedEventKindCount> m_markers{};
    QScatterSeries *m_selection = nullptr;
    QLineSeries *m_playLine = nullptr;
    QList<QPointF> m_buffer; // reused for each rebuild
    double m_length = kMinimumSpanSeconds;
    double m_top = 1.0;
    double m_from = 0.0;
    double m_to = kMinimumSpanSeconds;
    int m_selected = kNoEvent;
    double m_playPosition = -1.0;
    double m_chosenTime = 0.0;
    QString m_readout;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_selecting = false;
    ReviewSelection m_selectionSpan;
    QPoint m_pressPos;
    double m_pressFrom = 0.0;
    double m_pressTo = 0.0;
};

} // namespace vesk::halvane
