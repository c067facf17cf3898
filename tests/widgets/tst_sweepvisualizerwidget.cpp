#include "widgets/SweepVisualizerWidget.h"

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

using namespace vesk::halvane;

namespace {

const QColor kBackground(10, 10, 26);
const QColor kLowest(0, 10, 30);
const QColor kMiddle(40, 180, 130);
const QColor kHighest(255, 255, 50);

QImage render(SweepVisualizerWidget &widget, int width, int height)
{
    widget.resize(width, height);
    return widget.grab().toImage();
}

QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

// The rows as the waterfall paints them, cell by cell, straight from the widget's state.
QImage referenceRows(const SweepVisualizerWidget &widget, const std::vector<std::vector<double>> &history,
                     const std::vector<double> &current, double columns, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(10, 10, 26));
    QPainter painter(&image);
    const std::size_t rows = history.size() + (current.empty() ? 0 : 1);
    const double rowHeight = std::max((size.height() - 28) / double(rows), 1.0);
    auto drawRow = [&](const std::vector<double> &row, int y) {
        for (std::size_t j = 0; j < row.size() && y < size.height(); ++j)
            painter.fillRect(int(j * size.width() / columns), y, std::max(int(size.width() / columns), 0) + 1,
                             std::max(int(rowHeight), 1), widget.powerToColor(row[j]));
    };
    const int first = current.empty() ? 0 : 1;
    if (!current.empty())
        drawRow(current, 24);
    for (std::size_t i = 0; i < history.size(); ++i)
        drawRow(history[i], 24 + int(rowHeight * double(i + first)));
    return image;
}

} // namespace

class SweepVisualizerWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void colorMap_data();
    void colorMap();
    void cycleAssembly_data();
    void cycleAssembly();
    void historyIsBounded();
    void rowsUseCurrentColumnCount();
    void unknownCycleLengthSpreadsOverWidth();
    void clearReturnsToWaitingText();
    void everyRepaintMatchesTheRows();
    void drawsStepsWithoutAMeasurement();
    void marksLockedOutSteps();
    void uncommittedRowIsBounded_data();
    void uncommittedRowIsBounded();
    void valuesLandAtTheirFrequency_data();
    void valuesLandAtTheirFrequency();
    void equalFrequenciesFillTheirColumnsInTurn();
};

void SweepVisualizerWidgetTest::colorMap_data()
{
    QTest::addColumn<double>("powerDb");
    QTest::addColumn<QColor>("color");

    QTest::newRow("lowest bound") << -80.0 << kLowest;
    QTest::newRow("below the range") << -120.0 << kLowest;
    QTest::newRow("middle") << -45.0 << kMiddle;
    QTest::newRow("highest bound") << -10.0 << kHighest;
    QTest::newRow("above the range") << 5.0 << kHighest;
    QTest::newRow("quarter") << -62.5 << QColor(20, 95, 80);
    QTest::newRow("three quarters, truncated") << -27.5 << QColor(147, 217, 90);
    // A step without a measurement shows as the lowest power.
    QTest::newRow("not a number") << std::nan("") << kLowest;
    QTest::newRow("minus infinity") << -HUGE_VAL << kLowest;
    QTest::newRow("infinity") << HUGE_VAL << kHighest;
}

void SweepVisualizerWidgetTest::colorMap()
{
    QFETCH(double, powerDb);
    QFETCH(QColor, color);

    SweepVisualizerWidget widget;
    QCOMPARE(widget.powerToColor(powerDb), color);
}

void SweepVisualizerWidgetTest::cycleAssembly_data()
{
    // Each point is one step: x = power (dB), y = totalSteps passed with it.
    QTest::addColumn<QList<QPointF>>("steps");
    QTest::addColumn<int>("historyRows");
    QTest::addColumn<std::vector<double>>("currentRow");

    QTest::newRow("one short of a cycle")
        << QList<QPointF>{{-50, 3}, {-40, 3}} << 0 << std::vector<double>{-50, -40};
    QTest::newRow("committed at totalSteps")
        << QList<QPointF>{{-50, 3}, {-40, 3}, {-30, 3}} << 1 << std::vector<double>{};
    QTest::newRow("next cycle starts empty")
        << QList<QPointF>{{-50, 2}, {-40, 2}, {-30, 2}} << 1 << std::vector<double>{-30};
    QTest::newRow("new length drops the partial cycle")
        << QList<QPointF>{{-50, 3}, {-40, 3}, {-30, 2}} << 0 << std::vector<double>{-30};
    QTest::newRow("new length keeps the history")
        << QList<QPointF>{{-50, 2}, {-40, 2}, {-30, 2}, {-20, 5}} << 1
        << std::vector<double>{-20};
    QTest::newRow("zero length never commits")
        << QList<QPointF>{{-50, 0}, {-40, 0}, {-30, 0}, {-20, 0}} << 0
        << std::vector<double>{-50, -40, -30, -20};
    QTest::newRow("zero length after a cycle")
        << QList<QPointF>{{-50, 1}, {-40, 0}} << 1 << std::vector<double>{-40};
}

void SweepVisualizerWidgetTest::cycleAssembly()
{
    QFETCH(QList<QPointF>, steps);
    QFETCH(int, historyRows);
    QFETCH(std::vector<double>, currentRow);

    SweepVisualizerWidget widget;
    std::uint32_t step = 0;
    for (const QPointF &value : steps)
        widget.addSweepData(88e6, value.x(), step++, std::uint32_t(value.y()));
    QCOMPARE(widget.historyRowCount(), historyRows);
    QCOMPARE(widget.currentRow(), currentRow);
}

void SweepVisualizerWidgetTest::historyIsBounded()
{
    // 201 one-step cycles; the first (oldest) and the 26th are bright, the rest dark.
    SweepVisualizerWidget widget;
    for (int cycle = 1; cycle <= 201; ++cycle)
        widget.addSweepData(0, cycle == 1 || cycle == 26 ? -10.0 : -80.0, 0, 1);
    QCOMPARE(widget.historyRowCount(), 200);

    // 400 pixels for 200 rows: every row is 2 pixels high and visible. Cycle 26 is row 175
    // from the top; the oldest cycle would be a 201st row at y = 424, but it is gone.
    QImage image = render(widget, 300, 428);
    QCOMPARE(pixel(image, 150, 24 + 2 * 175), kHighest);
    QCOMPARE(pixel(image, 150, 24 + 2 * 174), kLowest);
    QCOMPARE(pixel(image, 150, 24 + 2 * 199), kLowest);
    QCOMPARE(pixel(image, 150, 425), kBackground);

    // 172 pixels for 200 rows: 1 pixel each, and only the newest 176 fit (y = 24 … 199).
    image = render(widget, 300, 200);
    QCOMPARE(pixel(image, 150, 199), kHighest);
    QCOMPARE(pixel(image, 150, 198), kLowest);
}

void SweepVisualizerWidgetTest::rowsUseCurrentColumnCount()
{
    SweepVisualizerWidget widget;
    for (double power : {-80.0, -45.0, -10.0, -80.0})
        widget.addSweepData(0, power, 0, 4);
    // The cycle shrinks to 2 steps: the old 4-value row is drawn in 2 columns (clipped at
    // the right edge), the new partial row is on top with its right half empty.
    widget.addSweepData(0, -10.0, 0, 2);

    // 200 pixels for 2 rows of 100; columns are 150 pixels wide.
    const QImage image = render(widget, 300, 228);
    QCOMPARE(pixel(image, 75, 70), kHighest);
    QCOMPARE(pixel(image, 225, 70), kBackground);
    QCOMPARE(pixel(image, 75, 170), kLowest);
    QCOMPARE(pixel(image, 225, 170), kMiddle);
    QCOMPARE(pixel(image, 150, 226), kBackground);
}

void SweepVisualizerWidgetTest::unknownCycleLengthSpreadsOverWidth()
{
    SweepVisualizerWidget widget;
    for (double power : {-80.0, -45.0, -45.0, -45.0, -10.0})
        widget.addSweepData(0, power, 0, 0);
    const QImage image = render(widget, 300, 228); // five columns of 60 pixels
    QCOMPARE(pixel(image, 30, 100), kLowest);
    QCOMPARE(pixel(image, 150, 100), kMiddle);
    QCOMPARE(pixel(image, 299, 100), kHighest);
}

void SweepVisualizerWidgetTest::clearReturnsToWaitingText()
{
    SweepVisualizerWidget fresh;
    const QImage waiting = render(fresh, 300, 228);
    // Only the background and the centred waiting text.
    QCOMPARE(pixel(waiting, 5, 5), kBackground);
    QCOMPARE(pixel(waiting, 150, 50), kBackground);
    QCOMPARE(pixel(waiting, 150, 200), kBackground);
    bool textDrawn = false;
    for (int x = 0; x < 300 && !textDrawn; ++x)
        textDrawn = pixel(waiting, x, 114) != kBackground;
    QVERIFY(textDrawn);

    SweepVisualizerWidget widget;
    widget.addSweepData(0, -10.0, 0, 1);
    widget.addSweepData(0, -10.0, 0, 2);
    QVERIFY(render(widget, 300, 228) != waiting);
    widget.clear();
    QCOMPARE(widget.historyRowCount(), 0);
    QCOMPARE(widget.currentRow(), std::vector<double>{});
    QCOMPARE(render(widget, 300, 228), waiting);
}

// Repainted after every step, through commits, a change of cycle length and resizes, the
// rows always show exactly the current state.
void SweepVisualizerWidgetTest::everyRepaintMatchesTheRows()
{
    SweepVisualizerWidget widget;
    QRandomGenerator random(7);
    std::vector<std::vector<double>> history;
    std::vector<double> current;
    std::uint32_t steps = 5;
    QSize size(301, 230); // the widget is at least 300 x 200
    for (int i = 0; i < 60; ++i) {
        if (i == 23) {
            steps = 7; // the half-built cycle is dropped
            current.clear();
        }
        if (i == 40)
            size = QSize(420, 200);
        const double power = -90.0 + random.bounded(85.0);
        widget.addSweepData(0, power, 0, steps);
        current.push_back(power);
        if (current.size() >= steps) {
            history.insert(history.begin(), current);
            current.clear();
        }
        const QImage shown = render(widget, size.width(), size.height());
        QCOMPARE(shown.size(), size);
        const QImage expected = referenceRows(widget, history, current, steps, size);
        const QRect rowsArea(0, 24, size.width(), size.height() - 24);
        QCOMPARE(shown.copy(rowsArea).convertToFormat(QImage::Format_RGB32),
                 expected.copy(rowsArea).convertToFormat(QImage::Format_RGB32));
    }
}

void SweepVisualizerWidgetTest::drawsStepsWithoutAMeasurement()
{
    SweepVisualizerWidget widget;
    for (double power : {std::nan(""), -10.0, std::nan("")})
        widget.addSweepData(0, power, 0, 3);
    widget.addSweepData(0, std::nan(""), 0, 3); // the current row starts with one too
    const QImage image = render(widget, 300, 228); // two rows of 100 pixels, columns of 100
    QCOMPARE(pixel(image, 50, 50), kLowest);
    QCOMPARE(pixel(image, 50, 150), kLowest);
    QCOMPARE(pixel(image, 150, 150), kHighest);
    QCOMPARE(pixel(image, 250, 150), kLowest);
}

void SweepVisualizerWidgetTest::uncommittedRowIsBounded_data()
{
    QTest::addColumn<std::uint32_t>("totalSteps");
    QTest::newRow("unknown cycle length") << std::uint32_t(0);
    QTest::newRow("cycle longer than a row holds") << std::uint32_t(4000000000u);
}

// Values that never complete a cycle keep only the newest of them, not all night's.
void SweepVisualizerWidgetTest::uncommittedRowIsBounded()
{
    QFETCH(std::uint32_t, totalSteps);
    SweepVisualizerWidget widget;
    const std::size_t count = SweepVisualizerWidget::kMaxRowValues + 10;
    for (std::size_t i = 0; i < count; ++i)
        widget.addSweepData(0, double(i), 0, totalSteps);
    const std::vector<double> row = widget.currentRow();
    QCOMPARE(row.size(), SweepVisualizerWidget::kMaxRowValues);
    QCOMPARE(row.front(), 10.0);
    QCOMPARE(row.back(), double(count - 1));
    QCOMPARE(widget.historyRowCount(), 0);
}

// Locked-out steps are marked by a red tick above the rows at their place, with or without
// rows; the marks are bounded and a non-finite position is dropped.
void SweepVisualizerWidgetTest::marksLockedOutSteps()
{
    SweepVisualizerWidget widget;
    widget.setLockoutMarks({0.25, std::numeric_limits<double>::quiet_NaN(), 2.0});
    QCOMPARE(widget.lockoutMarks(), (std::vector<double>{0.25, 1.0}));
    for (bool withRows : {false, true}) {
        if (withRows)
            for (std::uint32_t i = 0; i < 4; ++i)
                widget.addSweepData(0.0, -45.0, i, 4);
        const QImage image = render(widget, 400, 200);
        QCOMPARE(pixel(image, 100, 20), QColor(255, 60, 60));
        QCOMPARE(pixel(image, 399, 20), QColor(255, 60, 60));
        QVERIFY(pixel(image, 200, 20) != QColor(255, 60, 60));
    }
    widget.setLockoutMarks(std::vector<double>(SweepVisualizerWidget::kMaxLockoutMarks + 10, 0.5));
    QCOMPARE(widget.lockoutMarks().size(), SweepVisualizerWidget::kMaxLockoutMarks);
    widget.setLockoutMarks({});
    QVERIFY(render(widget, 400, 200).pixelColor(100, 20) != QColor(255, 60, 60));
}

using Cycles = QList<QList<int>>;

void SweepVisualizerWidgetTest::valuesLandAtTheirFrequency_data()
{
    // The step indices each cycle visits, as the sweep walks five steps in each order.
    QTest::addColumn<Cycles>("cycles");
    QTest::newRow("forward") << Cycles{{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}};
    QTest::newRow("reverse") << Cycles{{4, 3, 2, 1, 0}, {4, 3, 2, 1, 0}};
    // After the first cycle back and forth turns without visiting the end twice: n - 1 visits.
    QTest::newRow("back and forth") << Cycles{{0, 1, 2, 3, 4}, {3, 2, 1, 0}, {1, 2, 3, 4}, {3, 2, 1, 0}};
    QTest::newRow("random") << Cycles{{2, 0, 4, 1, 3}, {4, 3, 0, 2, 1}, {1, 4, 2, 3, 0}};
}

// Given the sweep's frequencies, every value is drawn in its frequency's column, in every
// sweep order, so the columns line up with the lock-out marks; a column a cycle did not
// visit stays empty instead of shifting the row.
void SweepVisualizerWidgetTest::valuesLandAtTheirFrequency()
{
    QFETCH(Cycles, cycles);
    const auto freq = [](int i) { return 88.0e6 + 200e3 * i + (i == 3 ? 0.4 : 0.0); }; // repeated addition
    const auto power = [](int cycle, int i) { return -75.0 + 12.0 * i - cycle; };
    SweepVisualizerWidget widget;
    widget.setStepFrequencies({88.0e6, 88.2e6, 88.4e6, 88.6e6, 88.8e6});
    QCOMPARE(widget.columnCount(), std::size_t(5));

    for (int c = 0; c < cycles.size(); ++c) {
        const QList<int> &visits = cycles[c];
        for (int k = 0; k < visits.size(); ++k) {
            // The status names the next step's place in the cycle: 0 once the cycle is complete.
            const std::uint32_t next = k + 1 == visits.size() ? 0 : std::uint32_t(k + 1);
            widget.addSweepData(freq(visits[k]), power(c, visits[k]), next, 5);
        }
    }
    QCOMPARE(widget.historyRowCount(), cycles.size());
    QVERIFY(widget.currentRow().empty());
    const int height = std::max(228, 28 + 50 * int(cycles.size())); // the widget is at least 200 high
    const double rowHeight = (height - 28) / double(cycles.size());
    const QImage image = render(widget, 500, height); // columns of 100 pixels
    for (int c = 0; c < cycles.size(); ++c) {
        const int row = int(cycles.size()) - 1 - c; // newest on top
        const std::vector<double> shown = widget.historyRow(row);
        QCOMPARE(shown.size(), std::size_t(5));
        for (int i = 0; i < 5; ++i) {
            const QColor drawn = pixel(image, 100 * i + 50, 24 + int(rowHeight * row + rowHeight / 2));
            if (cycles[c].contains(i)) {
                QCOMPARE(shown[std::size_t(i)], power(c, i));
                QCOMPARE(drawn, widget.powerToColor(power(c, i)));
            } else {
                QVERIFY(std::isnan(shown[std::size_t(i)]));
                QCOMPARE(drawn, kBackground);
            }
        }
    }
}

// Bands that meet share a frequency (88 MHz ends one band and starts the next): each of the
// two steps gets its own column; a frequency not in the list is not drawn.
void SweepVisualizerWidgetTest::equalFrequenciesFillTheirColumnsInTurn()
{
    SweepVisualizerWidget widget;
    widget.setStepFrequencies({87.8e6, 88.0e6, 88.0e6, 88.2e6});
    widget.addSweepData(88.0e6, -50.0, 1, 4);
    widget.addSweepData(99.9e6, -10.0, 2, 4);
    widget.addSweepData(88.0e6, -40.0, 3, 4);
    const std::vector<double> row = widget.currentRow();
    QCOMPARE(row.size(), std::size_t(4));
    QVERIFY(std::isnan(row[0]));
    QCOMPARE(row[1], -50.0);
    QCOMPARE(row[2], -40.0);
    QVERIFY(std::isnan(row[3]));

    // Back to arrival order without the frequencies.
    widget.setStepFrequencies({});
    QCOMPARE(widget.columnCount(), std::size_t(0));
    widget.addSweepData(0, -30.0, 0, 3);
    QCOMPARE(widget.currentRow(), std::vector<double>{-30.0});
}

QTEST_MAIN(SweepVisualizerWidgetTest)
#include "tst_sweepvisualizerwidget.moc"
