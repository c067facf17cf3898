/*
 * Renders a recording's spectrogram onto the session time axis, paints the frequency axis, step
 * marks, selection and cursor over it, and turns mouse and wheel input into selections, chosen
 * moments and zooms. Setters that change what the spectrum looks like call invalidate(), which
 * marks the cached image dirty. Setters that only change overlays call update(). paintEvent
 * re-renders the image only when it is dirty. renderView takes each pixel column from a tile at
 * the view's own level, or from a coarser cached tile standing in, and then requests the missing
 * tiles. The tile source's opened and tileReady signals invalidate again, so arriving tiles get
 * drawn.
 */
#include "widgets/SpectrogramWidget.h"

#include "widgets/SpectrogramKernel.h"
#include "widgets/SpectrogramRaster.h"
#include "widgets/SpectrogramTileSource.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

namespace {

// Fills pixels with no audio behind them: before the file opens, outside the recording, or where
// no tile at any tried level is available.
constexpr QRgb kNoAudio = 0xff202020;

QString stepLabel(double hz)
{
    // Shows hertz as megahertz with three decimals, e.g. 14074000 becomes "14.074 MHz".
    return QString::number(hz / 1e6, 'f', 3) + QStringLiteral(" MHz");
}

// 1, 2 or 5 times a power of ten, the smallest at least `least`.
double niceStep(double least)
{
    // Example: least 37 gives power 10; 10 and 20 fall short, so 50 is returned.
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= least)
            return m * power;
    }
    // Reached only if rounding in log10 or pow leaves least above ten times power.
    return 10.0 * power;
}

} // namespace

SpectrogramWidget::SpectrogramWidget(QWidget *parent)
    : QWidget(parent)
    , m_tiles(new SpectrogramTileSource(SpectrogramTileSource::kDefaultBudgetBytes, this))
{
    setObjectName(QStringLiteral("spectrogram"));
    setMinimumHeight(120);
    setMouseTracking(false);
    // Allowed because paintEvent fills the whole rect before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Only after opened are the sample rate and frame count used; then the view is re-rendered
    // from the new file.
    connect(m_tiles, &SpectrogramTileSource::opened, this, [this] {
        m_ready = true;
        invalidate();
    });
    // Each arriving tile marks the image dirty, so the next paint picks it up.
    connect(m_tiles, &SpectrogramTileSource::tileReady, this, &SpectrogramWidget::invalidate);
}

SpectrogramWidget::~SpectrogramWidget() = default;

void SpectrogramWidget::setSource(const QString &wavPath, double sessionTimeOfFileStart)
{
    m_offset = std::isfinite(sessionTimeOfFileStart) ? sessionTimeOfFileStart : 0.0;
    // Until the tile source reports the new file open, rendering shows kNoAudio and length() and
    // topFrequency() ignore the old file.
    m_ready = false;
    m_tiles->setFile(wavPath);
    invalidate();
}

QString SpectrogramWidget::sourcePath() const
{
    return m_tiles->file();
}

double SpectrogramWidget::length() const
{
    if (m_sessionLength > 0.0)
        return m_sessionLength;
    // The recording's end on the session axis, e.g. offset 10 s plus 480000 frames at 48000 Hz
    // gives 20 s; 0 while not ready.
    return m_ready ? m_offset + double(m_tiles->frames()) / m_tiles->sampleRate() : 0.0;
}

void SpectrogramWidget::setSessionLength(double seconds)
{
    m_sessionLength = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
}

void SpectrogramWidget::setVisibleRange(double from, double to)
{
    if (!std::isfinite(from) || !std::isfinite(to))
        return;
    // Widens a too-short span about its middle, e.g. 1.0 to 1.001 becomes 0.9980 to 1.0030; this
    // also keeps xAt from dividing by zero.
    if (to - from < kMinimumSpanSeconds) {
        const double middle = (from + to) / 2.0;
        from = middle - kMinimumSpanSeconds / 2.0;
        to = middle + kMinimumSpanSeconds / 2.0;
    }
    if (from == m_from && to == m_to)
        return;
    m_from = from;
    m_to = to;
    // Tiles queued for the old view would only delay the new one.
    m_tiles->dropRequests();
    invalidate();
}

void SpectrogramWidget::setCursorTime(double sessionTime)
{
    if (sessionTime == m_cursor)
        return;
    m_cursor = sessionTime;
    // The cursor is drawn over the cached image, so no re-render is needed.
    update();
}

void SpectrogramWidget::setStepMarks(std::vector<StepMark> marks)
{
    m_marks = std::move(marks);
    // Sorted by time so paintStepMarks can find the first visible mark with lower_bound.
    std::sort(m_marks.begin(), m_marks.end(),
              [](const StepMark &a, const StepMark &b) { return a.sessionTime < b.sessionTime; });
    update();
}

void SpectrogramWidget::setSelection(const ReviewSelection &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    update();
}

void SpectrogramWidget::setColourScale(SpectrogramPalette::Scale scale)
{
    m_palette.setScale(scale);
    invalidate();
}

void SpectrogramWidget::setDbRange(float floorDb, float ceilingDb)
{
    m_palette.setRange(floorDb, ceilingDb);
    invalidate();
}

void SpectrogramWidget::setTopFrequency(double hz)
{
    // 0 stands for half the sample rate; negative and non-finite values become 0.
    m_topHz = std::isfinite(hz) ? std::max(0.0, hz) : 0.0;
    invalidate();
}

double SpectrogramWidget::topFrequency() const
{
    const double half = m_ready ? m_tiles->sampleRate() / 2.0 : 0.0;
    // Example at 48000 Hz: 30000 yields 24000 and 5000 yields 5000; before the file opens, m_topHz
    // is returned as set.
    return m_topHz > 0.0 && (half == 0.0 || m_topHz < half) ? m_topHz : half;
}

void SpectrogramWidget::setHorizontalMargins(int left, int right)
{
    // The left margin never drops below kAxisWidth, which leaves room for the frequency labels.
    left = std::max(left, int(kAxisWidth));
    right = std::max(right, 0);
    if (left == m_leftMargin && right == m_rightMargin)
        return;
    m_leftMargin = left;
    m_rightMargin = right;
    invalidate();
}

QRect SpectrogramWidget::plotRect() const
{
    // The top kMarkBand pixels hold the step marks; the spectrum runs to the widget's bottom.
    return rect().adjusted(m_leftMargin, kMarkBand, -m_rightMargin, 0);
}

double SpectrogramWidget::timeAt(double x) const
{
    const QRect plot = plotRect();
    // Inverse of xAt; the width is at least 1 to avoid dividing by zero. Example: view 0–10 s with
    // plot left 48 and width 500 maps x 298 to 5 s.
    return m_from + (x - plot.left()) * (m_to - m_from) / std::max(1, plot.width());
}

double SpectrogramWidget::xAt(double sessionTime) const
{
    const QRect plot = plotRect();
    return plot.left() + (sessionTime - m_from) * std::max(1, plot.width()) / (m_to - m_from);
}

double SpectrogramWidget::frequencyAt(int y) const
{
    const QRect plot = plotRect();
    return spectrogramRowFrequency(y - plot.top(), plot.height(), topFrequency());
}

void SpectrogramWidget::invalidate()
{
    m_dirty = true;
    update();
}

int SpectrogramWidget::renderView()
{
    const QRect plot = plotRect();
    if (m_image.size() != plot.size())
        m_image = QImage(plot.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    m_dirty = false;
    m_missing = 0;
    if (!m_ready || plot.isEmpty()) {
        m_image.fill(kNoAudio);
        return 0;
    }
    const double rate = m_tiles->sampleRate();
    const std::int64_t frames = m_tiles->frames();
    const int width = m_image.width();
    const double secondsPerPixel = (m_to - m_from) / width;
    // The level is chosen from the frames one pixel covers, e.g. 10 s over 1000 px at 48000 Hz is
    // 480 frames.
    const int level = SpectrogramTile::levelFor(secondsPerPixel * rate);
    m_wanted.clear();
    // Neighbouring pixels mostly share a tile: remember the last one looked up.
    SpectrogramTileKey lastKey{-1, -1};
    std::shared_ptr<const SpectrogramTile> lastTile;
    const auto columnOf = [&](int x) -> const float * {
        // Each pixel samples the frame under its centre, converted from session time to file time.
        const double frame = (m_from + (x + 0.5) * secondsPerPixel - m_offset) * rate;
        if (frame < 0.0 || frame >= double(frames))
            return nullptr;
        for (int l = level; l <= std::min(level + kLevelsOfStandIns, SpectrogramTile::kMaxLevel); ++l) {
            const std::int64_t column = SpectrogramTile::columnAt(l, frame);
            const SpectrogramTileKey key{l, column / SpectrogramTile::kColumns};
            if (!(key == lastKey)) {
                lastKey = key;
                // A miss is remembered too, so neighbouring pixels in the same absent tile skip
                // the lookup.
                lastTile = l == level ? m_tiles->tile(key) : m_tiles->cachedTile(key);
            }
            if (lastTile) {
                const std::size_t inTile = std::size_t(column % SpectrogramTile::kColumns);
                // Column c lies in tile c / kColumns at slot c % kColumns, and each column holds
                // kBins floats.
                return lastTile->db.data() + inTile * SpectrogramKernel::kBins;
            }
            if (l == level)
                m_wanted.insert(key);
        }
        return nullptr;
    };
    paintSpectrogramColumns(m_image, m_image.rect(), rate, topFrequency(), m_palette, kNoAudio, columnOf);
    // Requests go out after painting, once per distinct key, so isComplete() stays false until the
    // own-level tiles have arrived.
    m_missing = int(m_wanted.size());
    for (const SpectrogramTileKey &key : std::as_const(m_wanted))
        m_tiles->request(key);
    return m_missing;
}

void SpectrogramWidget::paintEvent(QPaintEvent *)
{
    if (m_dirty)
        renderView();
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect plot = plotRect();
    painter.drawImage(plot.topLeft(), m_image);
    paintFrequencyAxis(painter, plot);
    paintStepMarks(painter, plot);
    if (!m_selection.isEmpty()) {
        const double a = std::max(xAt(m_selection.startSec), double(plot.left()));
        // plot.right() is one less than the plot's end, hence the +1.
        const double b = std::min(xAt(m_selection.endSec), double(plot.right() + 1));
        if (b > a) {
            const QRectF band(a, plot.top(), std::max(1.0, b - a), plot.height());
            painter.fillRect(band, QColor(120, 180, 255, 70));
            painter.setPen(QColor(120, 180, 255));
            painter.drawLine(QPointF(a, plot.top()), QPointF(a, plot.bottom()));
            painter.drawLine(QPointF(band.right(), plot.top()), QPointF(band.right(), plot.bottom()));
        }
    }
    // Drawn only inside the visible range, so a negative cursor stays hidden whenever the view
    // starts at 0 or later.
    if (m_cursor >= m_from && m_cursor <= m_to) {
        painter.setPen(QPen(QColor(255, 255, 255), 1));
        const double x = xAt(m_cursor);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

void SpectrogramWidget::paintFrequencyAxis(QPainter &painter, const QRect &plot) const
{
    const double top = topFrequency();
    if (!(top > 0.0) || plot.height() < 20)
        return;
    const QFontMetrics metrics = painter.fontMetrics();
    // Keeps labels about two text lines apart, e.g. top 24000 Hz, line height 15 and plot 300 give
    // a least step of 2400, so the step is 5000.
    const double step = niceStep(top * 2.0 * metrics.height() / plot.height());
    painter.setPen(palette().color(QPalette::WindowText));
    for (double hz = 0.0; hz <= top; hz += step) {
        // 0 Hz sits at the plot's bottom edge and the top frequency at its top.
        const double y = plot.bottom() + 1 - hz / top * plot.height();
        painter.drawLine(QPointF(plot.left() - 4, y), QPointF(plot.left() - 1, y));
        // Once the step reaches 1000 Hz, every label uses kilohertz, including 0.
        const QString text = hz >= 1000.0 || step >= 1000.0 ? QString::number(hz / 1000.0, 'g', 3) + QStringLiteral(" k")
                                                            : QString::number(hz, 'g', 4);
        // The lowest and highest labels stay inside the widget.
        const double boxTop = std::clamp(y - metrics.height() / 2.0, 0.0, double(height() - metrics.height()));
        const QRectF box(0, boxTop, plot.left() - 6, metrics.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
    }
}

void SpectrogramWidget::paintStepMarks(QPainter &painter, const QRect &plot) const
{
    const auto first = std::lower_bound(m_marks.begin(), m_marks.end(), m_from,
                                        [](const StepMark &m, double t) { return m.sessionTime < t; });
    const QFontMetrics metrics = painter.fontMetrics();
    painter.setPen(QColor(80, 220, 255));
    int lastTick = -1;
    double labelEnd = -1e9;
    double lastLabelled = -1.0;
    for (auto it = first; it != m_marks.end() && it->sessionTime <= m_to; ++it) {
        const int x = int(std::lround(xAt(it->sessionTime)));
        if (x == lastTick)
            continue; // at most one tick per pixel column however many events
        lastTick = x;
        painter.drawLine(x, plot.top() - 5, x, plot.top() + 6);
        // A label is drawn only 4 px clear of the previous one and only when the frequency
        // changed, so repeated steps are not relabelled.
        if (x > labelEnd + 4 && it->frequencyHz != lastLabelled) {
            const QString text = stepLabel(it->frequencyHz);
            painter.drawText(QPoint(x + 2, plot.top() - 4), text);
            labelEnd = x + 2 + metrics.horizontalAdvance(text);
            lastLabelled = it->frequencyHz;
        }
    }
}

void SpectrogramWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size changes the plot, so the image must be rendered again.
    invalidate();
}

void SpectrogramWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    // Pressing alone does not start a selection; the drag must first exceed kClickSlopPixels
    // horizontally.
    m_selecting = false;
    m_pressPos = event->position().toPoint();
    m_pressTime = timeAt(event->position().x());
    event->accept();
}

void SpectrogramWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Once dragging has begun, it stays a selection even if the pointer returns within the slop.
    if (m_selecting || std::abs(pos.x() - m_pressPos.x()) > kClickSlopPixels) {
        m_selecting = true;
        const double limit = length();
        // Times are clamped to the session, or only at 0 when no length is known.
        const auto clampTime = [limit](double t) { return limit > 0.0 ? std::clamp(t, 0.0, limit) : std::max(0.0, t); };
        const ReviewSelection chosen = ReviewSelection::between(clampTime(m_pressTime), clampTime(timeAt(pos.x())));
        if (chosen != m_selection) {
            m_selection = chosen;
            update();
            emit selectionChanged(m_selection);
        }
    }
    event->accept();
}

void SpectrogramWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    // Release without a drag counts as a click.
    if (!m_selecting) {
        // A click moves the cursor and lets go of the selection, as in an audio editor.
        if (!m_selection.isEmpty()) {
            m_selection = {};
            emit selectionChanged(m_selection);
        }
        const double t = std::max(0.0, timeAt(event->position().x()));
        setCursorTime(t);
        emit momentChosen(t);
    }
    m_selecting = false;
    update();
    event->accept();
}

void SpectrogramWidget::wheelEvent(QWheelEvent *event)
{
    // 120 units make one wheel notch; rolling forward gives a factor below 1 and zooms in.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0) {
        event->ignore();
        return;
    }
    const double factor = std::pow(0.8, steps);
    // The time under the pointer stays put, e.g. view 0–10 s with the pointer at 5 and one notch
    // forward becomes 1–9 s.
    const double at = std::clamp(timeAt(event->position().x()), m_from, m_to);
    double from = at - (at - m_from) * factor;
    double to = at + (m_to - at) * factor;
    const double limit = length();
    if (limit > 0.0) {
        // The span is capped at the session length and shifted inside it, e.g. limit 20 with −2 to
        // 6 becomes 0 to 8.
        const double span = std::min(to - from, limit);
        from = std::clamp(from, 0.0, std::max(0.0, limit - span));
        to = from + span;
    }
    setVisibleRange(from, to);
    // Emits the range actually applied, after setVisibleRange's minimum span.
    emit visibleRangeChanged(m_from, m_to);
    event->accept();
}

} // namespace vesk::halvane
