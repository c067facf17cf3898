#include "widgets/EMFTimelineWidget.h"

#include "widgets/DisplayPacer.h"

#include <QFont>
#include <QFontMetrics>
#include <QMutexLocker>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>

namespace vesk::halvane {

namespace {
constexpr int kPlotLeft = 50;
constexpr int kPlotTop = 24;
const QString kFontFamily = QStringLiteral("Monospace");
// Far outside any widget, yet every coordinate up to it converts to an integer and draws.
constexpr double kCoordinateLimit = 16384.0;
// Free space kept around a spike label, so that neighbouring labels read as two.
constexpr int kLabelGap = 5;

QFont markerFont()
{
    return QFont(kFontFamily, 7);
}

QString spikeLabelText(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" mG");
}

// Where a reading lies on the plot: x from its time within the held span, y from its value
// on the current scale.
struct PlotMapping
{
    double t0 = 0.0;
    double span = 1.0;
    int plotWidth = 0;
    int plotHeight = 0;
    double scaleMaximum = 1.0;

    // No position for a point without a finite value (or whose time lies beyond what a
    // double spans); a point far off the plot is drawn at a bounded distance off it.
    std::optional<QPointF> operator()(const EMFDataPoint &p) const
    {
        if (!std::isfinite(p.value))
            return std::nullopt;
        const double x = kPlotLeft + (p.timestamp - t0) * plotWidth / span;
        const double y = kPlotTop + plotHeight * (1.0 - p.value / scaleMaximum);
        if (std::isnan(x) || std::isnan(y))
            return std::nullopt;
        return QPointF(std::clamp(x, -kCoordinateLimit, kCoordinateLimit),
                       std::clamp(y, -kCoordinateLimit, kCoordinateLimit));
    }
};

PlotMapping mappingFor(const std::deque<EMFDataPoint> &points, int width, int height, double scaleMaximum)
{
    PlotMapping mapping;
    mapping.plotWidth = width - 60;
    mapping.plotHeight = height - 34;
    mapping.scaleMaximum = scaleMaximum;
    if (points.empty())
        return mapping;
    mapping.t0 = points.front().timestamp;
    mapping.span = points.back().timestamp - mapping.t0;
    if (mapping.span < 1.0)
        mapping.span = 1.0; // readings close together cover only part of the width
    return mapping;
}

// The label's text starts 6 pixels right of the dot, its baseline 4 pixels above it.
QPoint labelBaseline(const QPointF &at)
{
    return QPoint(static_cast<int>(at.x()) + 6, static_cast<int>(at.y()) - 4);
}

} // namespace

EMFTimelineWidget::EMFTimelineWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(300, 150);
    // Every paint fills the whole widget: what lies behind it is never painted for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setStyleSheet(QStringLiteral("background-color: #0a0a1a;"));
}

double EMFTimelineWidget::scaleMaximum() const
{
    QMutexLocker locker(&m_lock);
    return m_scaleMaximum;
}

std::deque<EMFDataPoint> EMFTimelineWidget::points() const
{
    QMutexLocker locker(&m_lock);
    return m_points;
}

void EMFTimelineWidget::addReading(double timestamp, double emfMilligauss, bool isSpike)
{
    // A reading without a time cannot be placed on the axis. One without a finite value
    // keeps its place and shows as a gap in the trace; it never moves the scale.
    if (!std::isfinite(timestamp))
        return;
    QMutexLocker locker(&m_lock);
    m_points.push_back({timestamp, emfMilligauss, isSpike});
    while (m_points.size() > kMaxPoints)
        m_points.pop_front();
    // Headroom above the largest reading; the scale never shrinks on its own and stays a
    // finite number, so the labels and the mapping stay numbers too.
    if (std::isfinite(emfMilligauss) && emfMilligauss > m_scaleMaximum) {
        const double headroom = emfMilligauss * 1.2;
        m_scaleMaximum = std::isfinite(headroom) ? headroom : std::numeric_limits<double>::max();
    }
    DisplayPacer::shared()->requestRepaint(this);
}

void EMFTimelineWidget::clear()
{
    QMutexLocker locker(&m_lock);
    m_points.clear();
    m_scaleMaximum = kInitialScaleMaximum;
    DisplayPacer::shared()->requestRepaint(this);
}

void EMFTimelineWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    const int plotWidth = w - 60;
    const int plotHeight = h - 34;

    QMutexLocker locker(&m_lock);
    // The background, title, grid and scale change only with the size and the scale: drawn
    // once for them, copied every frame.
    const qreal ratio = devicePixelRatioF();
    if (m_backdrop.size() != size() * ratio || m_backdrop.devicePixelRatio() != ratio
        || m_backdropScale != m_scaleMaximum) {
        m_backdrop = QPixmap(size() * ratio);
        m_backdrop.setDevicePixelRatio(ratio);
        m_backdropScale = m_scaleMaximum;
        QPainter backdrop(&m_backdrop);
        backdrop.setRenderHint(QPainter::Antialiasing);
        backdrop.fillRect(rect(), QColor(10, 10, 26));
        backdrop.setPen(QColor(180, 200, 200));
        backdrop.setFont(QFont(kFontFamily, 10, QFont::Bold));
        backdrop.drawText(8, 16, QStringLiteral("EMF Timeline (mG)"));
        backdrop.setPen(QPen(QColor(30, 30, 50), 1.0, Qt::DotLine));
        for (const int y : {kPlotTop, kPlotTop + plotHeight / 4, kPlotTop + plotHeight / 2,
                            kPlotTop + (3 * plotHeight) / 4, h - 10})
            backdrop.drawLine(kPlotLeft, y, w - 10, y);
        backdrop.setPen(QColor(100, 120, 110));
        backdrop.setFont(QFont(kFontFamily, 8));
        for (int k = 0; k <= 4; ++k) {
            const double label = m_scaleMaximum * (4 - k) * 0.25;
            backdrop.drawText(2, (k * plotHeight) / 4 + 28, QString::number(label, 'f', 1));
        }
    }
    painter.drawPixmap(0, 0, m_backdrop);

    if (m_points.size() < 2) {
        painter.setPen(QColor(80, 80, 100));
        painter.setFont(QFont(kFontFamily, 10));
        painter.drawText(QRect(kPlotLeft, kPlotTop, plotWidth, plotHeight), Qt::AlignCenter,
                         QStringLiteral("Waiting for EMF data..."));
        return;
    }

    const PlotMapping map = mappingFor(m_points, w, h, m_scaleMaximum);

    painter.setPen(QPen(QColor(0, 200, 150), 1.5, Qt::SolidLine));
    std::optional<QPointF> previous = map(m_points.front());
    for (auto it = std::next(m_points.begin()); it != m_points.end(); ++it) {
        const std::optional<QPointF> current = map(*it);
        if (previous && current)
            painter.drawLine(*previous, *current);
        previous = current;
    }

    // Every spike's dot is the same: drawn once, stamped at each spike.
    if (m_spikeDot.isNull() || m_spikeDot.devicePixelRatio() != ratio) {
        m_spikeDot = QPixmap(QSize(10, 10) * ratio);
        m_spikeDot.setDevicePixelRatio(ratio);
        m_spikeDot.fill(Qt::transparent);
        QPainter dot(&m_spikeDot);
        dot.setRenderHint(QPainter::Antialiasing);
        dot.setPen(Qt::NoPen);
        dot.setBrush(QColor(255, 60, 60, 180));
        dot.drawEllipse(QRectF(1, 1, 8, 8));
    }
    for (const EMFDataPoint &p : m_points) {
        const std::optional<QPointF> mapped = p.isSpike ? map(p) : std::nullopt;
        if (mapped)
            painter.drawPixmap(QPointF(mapped->x() - 5, mapped->y() - 5), m_spikeDot);
    }

    // Each label on a dimmed patch of the background, so that the trace and the dots of
    // its neighbours do not run through its digits.
    painter.setFont(markerFont());
    painter.setPen(QColor(255, 100, 100));
    for (const SpikeLabel &label : layoutSpikeLabels(w, h)) {
        painter.fillRect(label.rect.adjusted(-1, 0, 1, 0), QColor(10, 10, 26, 190));
        painter.drawText(label.baseline, labelText(m_points[label.pointIndex].value).text);
    }
}

std::vector<EMFTimelineWidget::SpikeLabel> EMFTimelineWidget::spikeLabels() const
{
    QMutexLocker locker(&m_lock);
    return layoutSpikeLabels(width(), height());
}

std::vector<EMFTimelineWidget::SpikeLabel> EMFTimelineWidget::layoutSpikeLabels(int width, int height) const
{
    std::vector<SpikeLabel> candidates;
    if (m_points.size() < 2)
        return candidates;
    const PlotMapping map = mappingFor(m_points, width, height, m_scaleMaximum);
    const QFontMetrics metrics(markerFont(), this);
    std::vector<QRect> rects;
    std::vector<double> values;
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        const EMFDataPoint &p = m_points[i];
        const std::optional<QPointF> mapped = p.isSpike ? map(p) : std::nullopt;
        if (!mapped)
            continue;
        const QPoint baseline = labelBaseline(*mapped);
        const QRect rect(baseline.x(), baseline.y() - metrics.ascent(), labelText(p.value).width,
                         metrics.ascent() + metrics.descent());
        candidates.push_back({i, rect, baseline});
        rects.push_back(rect);
        values.push_back(p.value);
    }
    std::vector<SpikeLabel> chosen;
    for (const std::size_t index : chooseLegibleLabels(rects, values, kLabelGap))
        chosen.push_back(candidates[index]);
    return chosen;
}

const EMFTimelineWidget::LabelText &EMFTimelineWidget::labelText(double value) const
{
    constexpr int kMaxLabelTexts = 1024;
    auto found = m_labelTexts.constFind(value);
    if (found != m_labelTexts.cend())
        return *found;
    if (m_labelTexts.size() >= kMaxLabelTexts)
        m_labelTexts.clear();
    LabelText label;
    label.text = spikeLabelText(value);
    label.width = QFontMetrics(markerFont(), this).horizontalAdvance(label.text);
    return *m_labelTexts.insert(value, label);
}

std::vector<std::size_t> EMFTimelineWidget::chooseLegibleLabels(const std::vector<QRect> &labels,
                                                                const std::vector<double> &values, int gap)
{
    std::vector<std::size_t> order(labels.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Largest first; of equal values the newest, whose neighbourhood is the one being watched.
    std::stable_sort(order.begin(), order.end(), [&values](std::size_t a, std::size_t b) {
        return values[a] > values[b] || (values[a] == values[b] && a > b);
    });
    std::vector<std::size_t> chosen;
    for (const std::size_t candidate : order) {
        const QRect grown = labels[candidate].adjusted(-gap, -gap, gap, gap);
        const bool free = std::none_of(chosen.begin(), chosen.end(),
                                       [&](std::size_t taken) { return labels[taken].intersects(grown); });
        if (free)
            chosen.push_back(candidate);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

} // namespace vesk::halvane
