#include "widgets/SweepVisualizerWidget.h"

#include "widgets/DisplayPacer.h"

#include <QFont>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::halvane {

namespace {

constexpr int kTopMargin = 24;    // below the title
constexpr int kReservedHeight = 28;

int colorComponent(double value)
{
    return std::clamp(static_cast<int>(value), 0, 255);
}

} // namespace

SweepVisualizerWidget::SweepVisualizerWidget(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(300, 200);
    // Every paint fills the whole widget: what lies behind it is never painted for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setStyleSheet(QStringLiteral("background-color: #0a0a1a;"));
}

void SweepVisualizerWidget::addSweepData(double freqHz, double powerDb, std::uint32_t step,
                                         std::uint32_t totalSteps)
{
    QMutexLocker locker(&m_mutex);
    // Not a number marks a column the cycle did not visit; a step without a measurement is
    // drawn as the lowest power.
    if (std::isnan(powerDb))
        powerDb = -std::numeric_limits<double>::infinity();
    if (m_columns != 0) {
        m_stepsPerCycle = totalSteps;
        requestRepaint(addByFrequency(freqHz, powerDb, step));
        return;
    }
    // Only a value added to a row already being swept, at an unchanged cycle length, leaves
    // the rest of the waterfall as it was.
    bool onlyCurrentRow = !m_currentRow.empty() && totalSteps == m_stepsPerCycle;
    // A new cycle length makes the half-assembled cycle meaningless; the history stays.
    if (totalSteps != m_stepsPerCycle) {
        m_stepsPerCycle = totalSteps;
        m_currentRow.clear();
    }
    if (m_currentRow.size() >= kMaxRowValues) {
        m_currentRow.erase(m_currentRow.begin());
        onlyCurrentRow = onlyCurrentRow && m_stepsPerCycle != 0; // without a cycle the cells move
    }
    m_currentRow.push_back(powerDb);
    if (m_stepsPerCycle == 0)
        onlyCurrentRow = false; // the cells widen with every value
    if (m_stepsPerCycle != 0 && m_currentRow.size() >= m_stepsPerCycle) {
        commitCurrentRow();
        onlyCurrentRow = false;
    }
    requestRepaint(onlyCurrentRow);
}

void SweepVisualizerWidget::commitCurrentRow()
{
    m_history.push_front(std::move(m_currentRow));
    m_currentRow.clear();
    while (m_history.size() > static_cast<std::size_t>(kMaxHistoryRows))
        m_history.pop_back();
    ++m_historyGeneration;
}

bool SweepVisualizerWidget::addByFrequency(double freqHz, double powerDb, std::uint32_t step)
{
    // The lock is held. Returns whether only the current row changed.
    bool onlyCurrentRow = !m_currentRow.empty();
    const long column = columnOf(freqHz);
    if (column >= 0) {
        if (m_currentRow.empty())
            m_currentRow.assign(m_columns, std::numeric_limits<double>::quiet_NaN());
        m_currentRow[static_cast<std::size_t>(column)] = powerDb;
    }
    // The sweep says a cycle ended by naming step 0 as the next: a back-and-forth cycle after
    // the first has one visit fewer, and a random one visits in any order.
    if (step == 0 && !m_currentRow.empty()) {
        commitCurrentRow();
        onlyCurrentRow = false;
    }
    return onlyCurrentRow;
}

long SweepVisualizerWidget::columnOf(double freqHz) const
{
    // Within a hertz, as the sweep's lock-outs: steps are made by repeated addition.
    constexpr double kToleranceHz = 1.0;
    const auto first = std::lower_bound(
        m_columnsByFrequency.begin(), m_columnsByFrequency.end(), freqHz - kToleranceHz,
        [](const std::pair<double, std::uint32_t> &entry, double hz) { return entry.first < hz; });
    long found = -1;
    for (auto it = first; it != m_columnsByFrequency.end() && it->first <= freqHz + kToleranceHz; ++it) {
        const long column = static_cast<long>(it->second);
        if (found < 0)
            found = column;
        // Equal frequencies fill their columns in turn within a cycle.
        if (m_currentRow.empty() || std::isnan(m_currentRow[static_cast<std::size_t>(column)]))
            return column;
    }
    return found;
}

void SweepVisualizerWidget::setStepFrequencies(const std::vector<double> &freqsHz)
{
    // Sorted before the lock is taken: a million steps take a while, and painting waits for
    // the lock.
    const std::size_t n = freqsHz.size();
    const std::size_t columns = std::min(n, kMaxRowValues);
    std::vector<std::pair<double, std::uint32_t>> byFrequency;
    byFrequency.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(freqsHz[i]))
            continue;
        const auto column = static_cast<std::uint32_t>(n <= kMaxRowValues ? i : i * columns / n);
        byFrequency.emplace_back(freqsHz[i], column);
    }
    std::stable_sort(byFrequency.begin(), byFrequency.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QMutexLocker locker(&m_mutex);
    if (byFrequency == m_columnsByFrequency && columns == m_columns)
        return;
    m_columnsByFrequency = std::move(byFrequency);
    m_columns = m_columnsByFrequency.empty() ? 0 : columns;
    m_currentRow.clear();
    ++m_historyGeneration;
    requestRepaint(false);
}

std::size_t SweepVisualizerWidget::columnCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_columns;
}

void SweepVisualizerWidget::requestRepaint(bool onlyCurrentRow)
{
    // The lock is held. A whole repaint asked for since the last frame stays whole.
    m_wholeChanged = m_wholeChanged || !onlyCurrentRow;
    DisplayPacer::shared()->requestRepaint(this);
}

double SweepVisualizerWidget::rowHeightFor(std::size_t rows) const
{
    return std::max(static_cast<double>(height() - kReservedHeight) / static_cast<double>(rows), 1.0);
}

void SweepVisualizerWidget::repaintChangedArea()
{
    QMutexLocker locker(&m_mutex);
    const bool strip = !m_wholeChanged && !m_currentRow.empty();
    m_wholeChanged = false;
    if (!strip) {
        update();
        return;
    }
    const double rowHeight = rowHeightFor(m_history.size() + 1);
    update(QRect(0, kTopMargin, width(), std::max(static_cast<int>(rowHeight), 1)));
}

void SweepVisualizerWidget::clear()
{
    QMutexLocker locker(&m_mutex);
    m_history.clear();
    m_currentRow.clear();
    ++m_historyGeneration;
    requestRepaint(false);
}

void SweepVisualizerWidget::setLockoutMarks(const std::vector<double> &positions)
{
    QMutexLocker locker(&m_mutex);
    m_lockoutMarks.clear();
    for (double p : positions) {
        if (m_lockoutMarks.size() >= kMaxLockoutMarks)
            break;
        if (std::isfinite(p))
            m_lockoutMarks.push_back(std::clamp(p, 0.0, 1.0));
    }
    requestRepaint(false);
}

std::vector<double> SweepVisualizerWidget::lockoutMarks() const
{
    QMutexLocker locker(&m_mutex);
    return m_lockoutMarks;
}

void SweepVisualizerWidget::drawLockoutMarks(QPainter &painter) const
{
    const double w = width();
    for (double p : m_lockoutMarks) {
        const int x = std::min(static_cast<int>(p * w), width() - 1);
        painter.fillRect(QRect(x - 1, kTopMargin - 6, 3, 6), QColor(255, 60, 60));
        painter.fillRect(QRect(x, kTopMargin, 1, height() - kTopMargin), QColor(255, 60, 60, 90));
    }
}

int SweepVisualizerWidget::historyRowCount() const
{
    QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_history.size());
}

std::vector<double> SweepVisualizerWidget::historyRow(int index) const
{
    QMutexLocker locker(&m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_history.size())
        return {};
    return m_history[static_cast<std::size_t>(index)];
}

std::vector<double> SweepVisualizerWidget::currentRow() const
{
    QMutexLocker locker(&m_mutex);
    return m_currentRow;
}

QColor SweepVisualizerWidget::powerToColor(double powerDb) const
{
    // A step without a measurement (not a number) is drawn as the lowest power, not left to
    // an undefined conversion to a colour component.
    const double ratio = (powerDb - m_minPowerDb) / (m_maxPowerDb - m_minPowerDb);
    const double t = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
    double red, green, blue;
    if (t < 0.5) {
        const double u = 2.0 * t;
        red = 40.0 * u;
        green = 10.0 + 170.0 * u;
        blue = 30.0 + 100.0 * u;
    } else {
        const double u = 2.0 * (t - 0.5);
        red = 40.0 + 215.0 * u;
        green = 180.0 + 75.0 * u;
        blue = 130.0 - 80.0 * u;
    }
    return QColor(colorComponent(red), colorComponent(green), colorComponent(blue), 255);
}

void SweepVisualizerWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);

    QMutexLocker locker(&m_mutex);
    if (m_history.empty() && m_currentRow.empty()) {
        painter.fillRect(rect(), QColor(10, 10, 26));
        painter.setPen(QColor(80, 80, 100));
        painter.setFont(QFont(QStringLiteral("Monospace"), 11));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Waiting for sweep data..."));
        drawLockoutMarks(painter);
        return;
    }

    const bool hasCurrent = !m_currentRow.empty();
    const std::size_t rows = m_history.size() + (hasCurrent ? 1 : 0);
    const double rowHeight = rowHeightFor(rows);
    double columns = 1.0;
    if (m_columns != 0)
        columns = static_cast<double>(m_columns);
    else if (m_stepsPerCycle != 0)
        columns = m_stepsPerCycle;
    else if (hasCurrent)
        columns = static_cast<double>(m_currentRow.size());

    const int firstHistorySlot = hasCurrent ? 1 : 0;
    // The history image is opaque (background, title and the finished rows), so a frame
    // copies it instead of blending it; the row being swept lies in its own slot above.
    painter.drawImage(QPoint(0, 0), historyImage(rowHeight, columns, firstHistorySlot));
    if (hasCurrent)
        drawRow(painter, m_currentRow, kTopMargin, rowHeight, columns);
    drawLockoutMarks(painter);
}

bool SweepVisualizerWidget::HistoryLayout::operator==(const HistoryLayout &other) const
{
    return size == other.size && devicePixelRatio == other.devicePixelRatio && rowHeight == other.rowHeight
        && columns == other.columns && firstHistorySlot == other.firstHistorySlot
        && generation == other.generation;
}

const QImage &SweepVisualizerWidget::historyImage(double rowHeight, double columns, int firstHistorySlot)
{
    const HistoryLayout layout{size(), devicePixelRatioF(), rowHeight, columns, firstHistorySlot,
                               m_historyGeneration};
    if (layout == m_historyImageLayout && !m_historyImage.isNull())
        return m_historyImage;

    m_historyImage = QImage(size() * layout.devicePixelRatio, QImage::Format_RGB32);
    m_historyImage.setDevicePixelRatio(layout.devicePixelRatio);
    m_historyImage.fill(QColor(10, 10, 26));
    QPainter painter(&m_historyImage);
    painter.setPen(QColor(180, 200, 200));
    QFont titleFont(QStringLiteral("Monospace"), 10);
    titleFont.setWeight(QFont::Bold);
    painter.setFont(titleFont);
    painter.drawText(QPoint(8, 16), QStringLiteral("Spectrum Waterfall"));
    const int h = height();
    for (std::size_t i = 0; i < m_history.size(); ++i) {
        const int y = kTopMargin
            + static_cast<int>(rowHeight * static_cast<double>(i + firstHistorySlot));
        if (y >= h)
            break; // older rows are below the bottom edge
        drawRow(painter, m_history[i], y, rowHeight, columns);
    }
    m_historyImageLayout = layout;
    return m_historyImage;
}

void SweepVisualizerWidget::drawRow(QPainter &painter, const std::vector<double> &row, int y,
                                    double rowHeight, double columns) const
{
    const double w = width();
    if (y >= height() || row.empty())
        return;
    // One extra pixel of width lets neighbouring cells overlap, so no gaps appear.
    const int cellWidth = std::max(static_cast<int>(w / columns), 0) + 1;
    const int cellHeight = std::max(static_cast<int>(rowHeight), 1);
    for (std::size_t j = 0; j < row.size(); ++j) {
        if (std::isnan(row[j]))
            continue; // a column this cycle did not visit
        const int x = static_cast<int>(static_cast<double>(j) * w / columns);
        painter.fillRect(x, y, cellWidth, cellHeight, powerToColor(row[j]));
    }
}

} // namespace vesk::halvane
