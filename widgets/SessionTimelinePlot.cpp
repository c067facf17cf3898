/*
 * Shows one recorded session's EMF trace and its events on a zoomable chart. Every change of
 * session, visible range or widget size goes through rebuildVisible. It binary-searches the
 * visible slice of the session's samples and events, reduces them to the plot's pixel columns and
 * replaces the series' points; the selection marker and play line are redrawn after each rebuild.
 * Mouse handlers turn presses, drags and wheel turns into panning, zooming, a Shift-drag stretch,
 * or a click that either selects a marker or chooses a moment, and they report these through
 * signals. The session's emf and events must be sorted by sessionTime for the searches to hold.
 */
#include "widgets/SessionTimelinePlot.h"

#include "widgets/SessionEventModel.h"

#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::halvane {

namespace {

// Of the value axis top; spikes use their value.
constexpr double kMarkerLanes[kRecordedEventKindCount] = {0.95, 0.90, 0.0, 0.85, 0.80};

// Out-of-range kinds fall into the last slot, so indexing the per-kind arrays stays inside their
// bounds.
std::size_t kindIndex(RecordedEventKind kind)
{
    return std::min(static_cast<std::size_t>(kind), kRecordedEventKindCount - 1);
}

// Comparators for std::lower_bound on sessionTime; with them the search finds the first entry at
// or after t.
auto emfBefore = [](const RecordedEmfSample &sample, double t) { return sample.sessionTime < t; };
auto eventBefore = [](const RecordedEvent &event, double t) { return event.sessionTime < t; };

} // namespace

SessionTimelinePlot::SessionTimelinePlot(QWidget *parent)
    : QChartView(parent)
{
    setObjectName(QStringLiteral("reviewPlot"));
    m_chart = new QChart();
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->setTheme(QChart::ChartThemeDark);
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    setChart(m_chart); // the view owns the chart from here

    m_timeAxis = new QValueAxis(m_chart);
    m_timeAxis->setTitleText(QStringLiteral("Session time (s)"));
    m_timeAxis->setLabelFormat(QStringLiteral("%.1f"));
    m_valueAxis = new QValueAxis(m_chart);
    m_valueAxis->setTitleText(QStringLiteral("Field (mG)"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);

    // Each series is added to the chart before attachAxis binds it to both shared axes, so mapping
    // through m_trace's axes elsewhere also places markers, the selection and the play line.
    const auto attach = [this](QXYSeries *series, const QString &name, const QColor &color) {
        series->setName(name);
        series->setColor(color);
        m_chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_valueAxis);
    };
    m_trace = new QLineSeries(m_chart);
    attach(m_trace, QStringLiteral("EMF"), QColor(0x4f, 0xc3, 0xf7));
    const QColor markerColors[kRecordedEventKindCount] = {QColor(0x66, 0xbb, 0x6a), QColor(0x42, 0x8a, 0xf5),
                                                          QColor(0xef, 0x53, 0x50), QColor(0xff, 0xa7, 0x26),
                                                          QColor(0xe0, 0x40, 0xfb)};
    // One scatter series per event kind, named by the model's kind name so the legend matches the
    // event table.
    for (std::size_t k = 0; k < m_markers.size(); ++k) {
        m_markers[k] = new QScatterSeries(m_chart);
        m_markers[k]->setMarkerSize(8.0);
        m_markers[k]->setBorderColor(Qt::transparent);
        attach(m_markers[k], SessionEventModel::kindName(static_cast<RecordedEventKind>(k)), markerColors[k]);
    }
    m_selection = new QScatterSeries(m_chart);
    m_selection->setMarkerSize(16.0);
    m_selection->setBorderColor(Qt::white);
    attach(m_selection, QStringLiteral("Selected"), QColor(0xff, 0xeb, 0x3b));
    m_playLine = new QLineSeries(m_chart);
    attach(m_playLine, QStringLiteral("Playing"), Qt::white);
    // The play line and the selection highlight stay on the chart but are kept out of the legend.
    m_chart->legend()->markers(m_playLine).constFirst()->setVisible(false);
    m_chart->legend()->markers(m_selection).constFirst()->setVisible(false);

    setRubberBand(QChartView::NoRubberBand);
    setMouseTracking(true);
    setMinimumSize(400, 220);
    // Applies the default range before any session is set.
    m_valueAxis->setRange(0.0, m_top);
    m_timeAxis->setRange(m_from, m_to);
}

SessionTimelinePlot::~SessionTimelinePlot() = default;

void SessionTimelinePlot::setSession(std::shared_ptr<const RecordedSession> session)
{
    m_session = std::move(session);
    m_selected = kNoEvent;
    m_playPosition = -1.0;
    m_chosenTime = 0.0;
    // The axis covers the longest of the stated duration, the last reading and the last event, and
    // is at least kMinimumSpanSeconds, which keeps the clamp bounds in setVisibleRange ordered.
    double length = kMinimumSpanSeconds;
    double top = 1.0;
    if (m_session) {
        length = std::max(length, m_session->durationSeconds);
        if (!m_session->emf.empty())
            length = std::max(length, m_session->emf.back().sessionTime);
        if (!m_session->events.empty())
            length = std::max(length, m_session->events.back().sessionTime);
        // Non-finite readings are skipped so that a NaN or an infinity cannot set the axis top.
        for (const RecordedEmfSample &sample : m_session->emf) {
            if (std::isfinite(sample.milligauss))
                top = std::max(top, sample.milligauss);
        }
    }
    m_length = length;
    // Adds 15% headroom above the highest reading: a 20 mG peak gives a 23 mG top, and a session
    // with no readings gives 1.15.
    m_top = top * 1.15;
    m_valueAxis->setRange(0.0, m_top);
    // A new session opens fully zoomed out.
    m_from = 0.0;
    m_to = m_length;
    rebuildVisible();
}

void SessionTimelinePlot::setVisibleRange(double from, double to)
{
    if (!std::isfinite(from) || !std::isfinite(to))
        return;
    // The span is clamped first and the start second, so the window keeps its width when pushed
    // against an end: with a 60 s session, (-5, 5) becomes (0, 10) and (55, 70) becomes (45, 60).
    double span = std::clamp(to - from, kMinimumSpanSeconds, m_length);
    from = std::clamp(from, 0.0, m_length - span);
    to = from + span;
    // Skips the rebuild when clamping left the range unchanged, as when panning further against an
    // end.
    if (from == m_from && to == m_to)
        return;
    m_from = from;
    m_to = to;
    rebuildVisible();
}

int SessionTimelinePlot::plotColumns() const
{
    // Before layout the plot area can have zero width, so the widget width stands in for it; the
    // floor of 100 keeps every division by the column count defined.
    const int width = static_cast<int>(m_chart->plotArea().width());
    return std::max(width > 0 ? width : this->width(), 100);
}

double SessionTimelinePlot::markerLevel(const RecordedEvent &event) const
{
    // A spike sits at its score, or at the nearest reading when it has no score, held inside the
    // axis; each other kind sits on a fixed fraction of the top.
    if (event.kind == RecordedEventKind::EmfSpike)
        return std::clamp(event.score > 0.0 ? event.score : valueAt(event.sessionTime), 0.0, m_top);
    return m_top * kMarkerLanes[kindIndex(event.kind)];
}

void SessionTimelinePlot::rebuildVisible()
{
    m_timeAxis->setRange(m_from, m_to);
    const int columns = plotColumns();
    // Columns per second: 800 columns over 0–400 s give 2, so a sample at 10.3 s lands in column
    // floor(20.6) = 20.
    const double perColumn = columns / (m_to - m_from);
    m_buffer.clear();
    if (m_session && !m_session->emf.empty()) {
        const auto &emf = m_session->emf;
        // One reading either side keeps the line running to the edges.
        auto first = std::lower_bound(emf.begin(), emf.end(), m_from, emfBefore);
        auto last = std::lower_bound(first, emf.end(), m_to, emfBefore);
        if (first != emf.begin())
            --first;
        if (last != emf.end())
            ++last;
        // With at most two samples per column the raw readings are drawn as they are; beyond that
        // each column keeps only two.
        if (last - first <= 2 * columns) {
            for (auto it = first; it != last; ++it)
                m_buffer.append(QPointF(it->sessionTime, it->milligauss));
        } else {
            // Each column's minimum and maximum, in the order they happened.
            long column = std::numeric_limits<long>::min();
            const RecordedEmfSample *low = nullptr;
            const RecordedEmfSample *high = nullptr;
            // Appends the current column's extremes earliest first so the line keeps time order; a
            // column whose low and high are the same sample gives one point.
            const auto flush = [this, &low, &high] {
                if (!low)
                    return;
                const RecordedEmfSample *a = low->sessionTime <= high->sessionTime ? low : high;
                const RecordedEmfSample *b = a == low ? high : low;
                m_buffer.append(QPointF(a->sessionTime, a->milligauss));
                if (b != a)
                    m_buffer.append(QPointF(b->sessionTime, b->milligauss));
            };
            for (auto it = first; it != last; ++it) {
                const long c = static_cast<long>(std::floor((it->sessionTime - m_from) * perColumn));
                // Samples arrive in time order, so a new column index means the previous column is
                // complete and can be flushed.
                if (c != column) {
                    flush();
                    column = c;
                    low = high = &*it;
                } else if (it->milligauss < low->milligauss) {
                    low = &*it;
                } else if (it->milligauss > high->milligauss) {
                    high = &*it;
                }
            }
            flush();
        }
    }
    m_trace->replace(m_buffer);

    std::array<QList<QPointF>, kRecordedEventKindCount> shown;
    if (m_session) {
        const auto &events = m_session->events;
        std::array<long, kRecordedEventKindCount> lastColumn;
        lastColumn.fill(std::numeric_limits<long>::min());
        // Only the first event of each kind in a pixel column becomes a marker, and later ones in
        // the same column are dropped; events exactly at m_to are still included.
        for (auto it = std::lower_bound(events.begin(), events.end(), m_from, eventBefore);
             it != events.end() && it->sessionTime <= m_to; ++it) {
            const std::size_t k = kindIndex(it->kind);
            const long c = static_cast<long>(std::floor((it->sessionTime - m_from) * perColumn));
            if (c == lastColumn[k])
                continue;
            lastColumn[k] = c;
            shown[k].append(QPointF(it->sessionTime, markerLevel(*it)));
        }
    }
    for (std::size_t k = 0; k < m_markers.size(); ++k)
        m_markers[k]->replace(shown[k]);
    // Both overlays depend on m_top and the session, which setSession may have just changed.
    updateSelectionMarker();
    updatePlayLine();
}

void SessionTimelinePlot::updateSelectionMarker()
{
    QList<QPointF> point;
    // m_selected is only ever set to an index checked against the current session, and setSession
    // resets it, so this lookup stays in range.
    if (m_session && m_selected != kNoEvent) {
        const RecordedEvent &event = m_session->events[static_cast<std::size_t>(m_selected)];
        point.append(QPointF(event.sessionTime, markerLevel(event)));
    }
    m_selection->replace(point);
}

void SessionTimelinePlot::updatePlayLine()
{
    QList<QPointF> line;
    // Two points from the axis floor to m_top form a vertical line; an empty list hides it.
    if (m_playPosition >= 0.0)
        line = {QPointF(m_playPosition, 0.0), QPointF(m_playPosition, m_top)};
    m_playLine->replace(line);
}

void SessionTimelinePlot::selectEvent(int index)
{
    // An out-of-range index or a missing session clears the selection rather than failing.
    if (!m_session || index < 0 || index >= static_cast<int>(m_session->events.size()))
        index = kNoEvent;
    m_selected = index;
    if (index != kNoEvent) {
        const double t = m_session->events[static_cast<std::size_t>(index)].sessionTime;
        // An event already in view leaves the range alone; otherwise it is centred at the current
        // span, which setVisibleRange may shift back inside the session near its ends, and no
        // visibleRangeChanged is emitted.
        if (t < m_from || t > m_to) {
            const double span = m_to - m_from;
            setVisibleRange(t - span / 2.0, t + span / 2.0);
        }
    }
    updateSelectionMarker();
}

void SessionTimelinePlot::setSelection(const ReviewSelection &selection)
{
    // Only the stored span changes here; the band itself is painted in drawForeground on the next
    // repaint.
    if (selection == m_selectionSpan)
        return;
    m_selectionSpan = selection;
    viewport()->update();
}

QRectF SessionTimelinePlot::plotAreaInView() const
{
    return mapFromScene(m_chart->mapToScene(m_chart->plotArea())).boundingRect();
}

void SessionTimelinePlot::drawForeground(QPainter *painter, const QRectF &rect)
{
    QChartView::drawForeground(painter, rect);
    if (m_selectionSpan.isEmpty())
        return;
    // The band is drawn in scene coordinates: session times are mapped through m_trace's axes,
    // clipped to the plot area and given at least one pixel of width so that a very short stretch
    // stays visible.
    const QRectF area = m_chart->mapRectToScene(m_chart->plotArea());
    const auto sceneX = [this](double t) {
        return m_chart->mapToScene(m_chart->mapToPosition(QPointF(t, 0.0), m_trace)).x();
    };
    const double left = std::max(area.left(), sceneX(m_selectionSpan.startSec));
    const double right = std::min(area.right(), sceneX(m_selectionSpan.endSec));
    if (right > left)
        painter->fillRect(QRectF(left, area.top(), std::max(1.0, right - left), area.height()), QColor(120, 180, 255, 60));
}

void SessionTimelinePlot::setPlayPosition(double sessionTime)
{
    // A non-finite time becomes -1, which updatePlayLine treats as hidden.
    m_playPosition = std::isfinite(sessionTime) ? sessionTime : -1.0;
    updatePlayLine();
}

int SessionTimelinePlot::shownTracePoints() const
{
    return static_cast<int>(m_trace->count());
}

int SessionTimelinePlot::shownMarkers(RecordedEventKind kind) const
{
    return static_cast<int>(m_markers[kindIndex(kind)]->count());
}

QPoint SessionTimelinePlot::markerPosition(int index) const
{
    if (!m_session || index < 0 || index >= static_cast<int>(m_session->events.size()))
        return {-1, -1};
    const RecordedEvent &event = m_session->events[static_cast<std::size_t>(index)];
    // Events outside the visible range have no marker on screen.
    if (event.sessionTime < m_from || event.sessionTime > m_to)
        return {-1, -1};
    const QPointF inChart = m_chart->mapToPosition(QPointF(event.sessionTime, markerLevel(event)), m_trace);
    return mapFromScene(m_chart->mapToScene(inChart));
}

double SessionTimelinePlot::timeAt(const QPointF &widgetPos) const
{
    // Maps the widget point to the scene, then to the chart, then to axis values through m_trace;
    // only the time is used.
    const QPointF inChart = m_chart->mapFromScene(mapToScene(widgetPos.toPoint()));
    return m_chart->mapToValue(inChart, m_trace).x();
}

double SessionTimelinePlot::valueAt(double sessionTime) const
{
    if (!m_session || m_session->emf.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const auto &emf = m_session->emf;
    // Picks the nearest reading: past the last it is the last, and an exact tie goes to the later
    // one, so samples at 1.0 and 2.0 give 2.0's reading for 1.5 but 1.0's for 1.4.
    auto it = std::lower_bound(emf.begin(), emf.end(), sessionTime, emfBefore);
    if (it == emf.end())
        return emf.back().milligauss;
    if (it != emf.begin() && sessionTime - (it - 1)->sessionTime < it->sessionTime - sessionTime)
        --it;
    return it->milligauss;
}

int SessionTimelinePlot::nearestEvent(double sessionTime) const
{
    if (!m_session || m_session->events.empty())
        return kNoEvent;
    const auto &events = m_session->events;
    auto it = std::lower_bound(events.begin(), events.end(), sessionTime, eventBefore);
    // Uses the same nearest rule as valueAt: past the last event the last is taken, and ties go to
    // the later event.
    if (it == events.end() || (it != events.begin() && sessionTime - (it - 1)->sessionTime < it->sessionTime - sessionTime))
        --it;
    return static_cast<int>(it - events.begin());
}

QString SessionTimelinePlot::readoutAt(double sessionTime) const
{
    QString text = QStringLiteral("t = %1 s").arg(sessionTime, 0, 'f', 2);
    const double value = valueAt(sessionTime);
    // valueAt gives NaN when there are no readings, which is shown as "no reading".
    text += std::isfinite(value) ? QStringLiteral("  |  %1 mG").arg(value, 0, 'f', 1) : QStringLiteral("  |  no reading");
    const int nearest = nearestEvent(sessionTime);
    if (nearest != kNoEvent) {
        const RecordedEvent &event = m_session->events[static_cast<std::size_t>(nearest)];
        text += QStringLiteral("  |  nearest: %1 at %2 s")
                    .arg(SessionEventModel::kindName(event.kind))
                    .arg(event.sessionTime, 0, 'f', 2);
    }
    return text;
}

int SessionTimelinePlot::markerAt(const QPoint &widgetPos) const
{
    if (!m_session)
        return kNoEvent;
    const double t = timeAt(widgetPos);
    // The hit radius converted to seconds narrows the search: 8 pixels over 100 s shown in 800
    // columns is 1 s either side.
    const double slack = kMarkerHitPixels * (m_to - m_from) / plotColumns();
    const auto &events = m_session->events;
    int best = kNoEvent;
    // The extra half pixel allows for rounding of the integer marker position; a marker exactly as
    // far as the current best does not replace it, so the earlier event wins ties.
    double bestDistance = kMarkerHitPixels + 0.5;
    for (auto it = std::lower_bound(events.begin(), events.end(), t - slack, eventBefore);
         it != events.end() && it->sessionTime <= t + slack; ++it) {
        const int index = static_cast<int>(it - events.begin());
        const QPoint at = markerPosition(index);
        const double distance = std::hypot(at.x() - widgetPos.x(), at.y() - widgetPos.y());
        // at.x() >= 0 skips the (-1,-1) returned for events outside the visible range.
        if (at.x() >= 0 && distance < bestDistance) {
            bestDistance = distance;
            best = index;
        }
    }
    return best;
}

void SessionTimelinePlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QChartView::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    // Shift at the moment of the press decides, for the whole drag, whether it selects a stretch
    // or pans.
    m_selecting = event->modifiers().testFlag(Qt::ShiftModifier);
    m_pressPos = event->position().toPoint();
    // The range at the press is kept so each move pans from it by the total offset, instead of
    // adding up small steps.
    m_pressFrom = m_from;
    m_pressTo = m_to;
    event->accept();
}

void SessionTimelinePlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_pressed) {
        const int dx = pos.x() - m_pressPos.x();
        // Movement within kClickSlopPixels still counts as a click; once past it the gesture stays
        // a drag even if the pointer comes back.
        if (m_dragging || std::abs(dx) > kClickSlopPixels) {
            m_dragging = true;
            if (m_selecting) {
                const auto onAxis = [this](double t) { return std::clamp(t, 0.0, m_length); };
                // The selection is rebuilt from the press point on each move, with both ends
                // clamped onto the session axis, and emitted only when it changes.
                const ReviewSelection chosen = ReviewSelection::between(onAxis(timeAt(m_pressPos)), onAxis(timeAt(pos)));
                if (chosen != m_selectionSpan) {
                    setSelection(chosen);
                    emit selectionDragged(chosen);
                }
            } else {
                // Converts pixels to seconds at the press-time span: dragging right by 80 px over
                // 100 s in 800 columns shifts the window 10 s earlier.
                const double shift = dx * (m_pressTo - m_pressFrom) / plotColumns();
                setVisibleRange(m_pressFrom - shift, m_pressTo - shift);
                emit visibleRangeChanged(m_from, m_to);
            }
        }
    }
    // The readout follows the pointer whether or not a button is held, and is emitted only when
    // its text changes.
    const QString text = readoutAt(std::clamp(timeAt(pos), 0.0, m_length));
    if (text != m_readout) {
        m_readout = text;
        emit readoutChanged(m_readout);
    }
    event->accept();
}

void SessionTimelinePlot::mouseReleaseEvent(QMouseEvent *event)
{
    // Releases of other buttons, or releases without a press seen here, go to the base class.
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QChartView::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    if (!m_dragging) {
        const QPoint pos = event->position().toPoint();
        // A click near a marker selects its event without moving the view, unlike selectEvent; a
        // click elsewhere chooses the clamped moment under the pointer.
        const int index = markerAt(pos);
        if (index != kNoEvent) {
            m_selected = index;
            updateSelectionMarker();
            emit eventClicked(index);
        } else {
            m_chosenTime = std::clamp(timeAt(pos), 0.0, m_length);
            emit momentChosen(m_chosenTime);
        }
    }
    m_dragging = false;
    event->accept();
}

void SessionTimelinePlot::wheelEvent(QWheelEvent *event)
{
    // One standard wheel notch is 120 units.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0) {
        event->ignore();
        return;
    }
    // Each notch forward scales the span by 0.8 and each notch back by 1.25, and the time under
    // the cursor keeps its place: 0–100 s zoomed at 50 s by one notch becomes 10–90 s.
    const double factor = std::pow(0.8, steps);
    const double at = std::clamp(timeAt(event->position()), m_from, m_to);
    setVisibleRange(at - (at - m_from) * factor, at + (m_to - at) * factor);
    emit visibleRangeChanged(m_from, m_to);
    event->accept();
}

void SessionTimelinePlot::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    // The column count follows the plot width, so a resize needs a fresh reduction.
    rebuildVisible();
}

} // namespace vesk::halvane
