#pragma once

#include "widgets/PacedDisplay.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <vector>

class QPainter;

namespace vesk::halvane {

// Waterfall of the power measured at each sweep step: every completed cycle becomes one
// row of coloured cells, newest on top. A value's column is its position in the cycle;
// the widget knows nothing of frequencies. Data calls only mark the widget dirty; the shared
// DisplayPacer repaints it once a frame: within a cycle only the strip of the row being
// swept, once a cycle the whole waterfall.
class SweepVisualizerWidget : public QWidget, public PacedDisplay
{
    Q_OBJECT

public:
    explicit SweepVisualizerWidget(QWidget *parent = nullptr);

    QColor powerToColor(double powerDb) const;

    // Completed cycles held (at most kMaxHistoryRows) and the cycle being assembled.
    int historyRowCount() const;
    std::vector<double> currentRow() const;

    static constexpr int kMaxHistoryRows = 200;
    // The cycle being assembled never holds more values than this: without a known cycle
    // length (or with one longer than this) it keeps only its newest values.
    static constexpr std::size_t kMaxRowValues = 65536;

    // Locked-out steps, as positions from 0 (left edge) to 1 (right edge) in the profile's
    // band order: each is marked by a red tick above the rows and a faint line through them,
    // so a hole in the sweep shows where it is. At most kMaxLockoutMarks are kept.
    static constexpr std::size_t kMaxLockoutMarks = 4096;
    void setLockoutMarks(const std::vector<double> &positions);
    std::vector<double> lockoutMarks() const;

public slots:
    void addSweepData(double freqHz, double powerDb, std::uint32_t step, std::uint32_t totalSteps);
    void clear();

    // The part a frame repaints: the current row's strip while only it has changed.
    void repaintChangedArea() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawRow(QPainter &painter, const std::vector<double> &row, int y,
                 double rowHeight, double columns) const;
    void drawLockoutMarks(QPainter &painter) const;
    const QImage &historyImage(double rowHeight, double columns, int firstHistorySlot);
    double rowHeightFor(std::size_t rows) const;
    void requestRepaint(bool onlyCurrentRow);

    std::deque<std::vector<double>> m_history;
    std::vector<double> m_currentRow;
    std::uint32_t m_stepsPerCycle = 0;
    std::vector<double> m_lockoutMarks;
    bool m_wholeChanged = true; // more than the current row, since the last repaint asked for
    // Values may be appended on another thread than the one that paints.
    mutable QMutex m_mutex;

    // The history rows change once per cycle but the widget repaints at every step: they
    // are drawn into this transparent image, redrawn only when the rows or the geometry
    // change, and laid over the current row as they would have been painted directly.
    struct HistoryLayout
    {
        QSize size;
        qreal devicePixelRatio = 0.0;
        double rowHeight = 0.0;
        double columns = 0.0;
        int firstHistorySlot = 0;
        std::uint64_t generation = 0;
        bool operator==(const HistoryLayout &other) const;
    };
    QImage m_historyImage;
    HistoryLayout m_historyImageLayout;
    std::uint64_t m_historyGeneration = 1; // bumped whenever the history changes
    const double m_minPowerDb = -80.0;
    const double m_maxPowerDb = -10.0;
};

} // namespace vesk::halvane
