#pragma once

#include "widgets/PacedDisplay.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

class QPainter;

namespace vesk::halvane {

// Waterfall of the power measured at each sweep step: every completed cycle becomes one
// row of coloured cells, newest on top. Given the sweep's frequencies (setStepFrequencies),
// each value goes to its frequency's column, so a column is one frequency in every sweep
// order, and a row is complete when the sweep reports the end of a cycle; without them a
// value's column is its position in the cycle. Data calls only mark the widget dirty; the
// shared DisplayPacer repaints it once a frame: within a cycle only the strip of the row being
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
    // A finished row, 0 the newest; empty when there is none. Not a number marks a column the
    // cycle did not visit.
    std::vector<double> historyRow(int index) const;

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

    // The columns: one per frequency, left to right, in the profile's band order (the order
    // the lock-out marks are placed in). Equal frequencies (bands that meet) get a column each,
    // filled in turn. More than kMaxRowValues frequencies share columns evenly. An empty list
    // goes back to placing values in arrival order. A new list starts a new row; the finished
    // rows stay.
    void setStepFrequencies(const std::vector<double> &freqsHz);
    std::size_t columnCount() const; // 0 while values are placed in arrival order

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
    // Frequency placement: the column a frequency's value goes to in the current row, or -1
    // for a frequency the sweep's list does not have.
    long columnOf(double freqHz) const;
    bool addByFrequency(double freqHz, double powerDb, std::uint32_t step);
    void commitCurrentRow();

    std::deque<std::vector<double>> m_history;
    std::vector<double> m_currentRow;
    std::uint32_t m_stepsPerCycle = 0;
    std::vector<double> m_lockoutMarks;
    // (frequency, column), lowest frequency first; empty in arrival order.
    std::vector<std::pair<double, std::uint32_t>> m_columnsByFrequency;
    std::size_t m_columns = 0;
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
