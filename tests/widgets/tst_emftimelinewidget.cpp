/*
 * Tests the EMF timeline widget by feeding readings through addReading and checking what it keeps
 * and draws. The checks cover the stored points, the scale maximum, pixels classified by colour in
 * a grabbed image, and the spike-label layout from chooseLegibleLabels and spikeLabels. Each test
 * builds its own widget, sizing it 400 x 200 wherever pixels are checked, so no state carries
 * between tests. Data-driven tests pair a _data function that adds named columns and rows with a
 * test that takes those columns back by name through QFETCH.
 */
#include "widgets/EMFTimelineWidget.h"

#include <QImage>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vesk::halvane;

namespace {

// One addReading call: the time in seconds, the value in mG and whether the reading is flagged as
// a spike.
struct Reading
{
    double t;
    double mG;
    bool spike;
};

enum class Ink { Background, Trace, Spike };

// Classifies a pixel by colour alone. Spike needs red above 150 and trace needs red below 100, so
// the two bands never overlap. A pixel between them, or a light pixel whose green is 140 or more,
// counts as background.
Ink inkAt(const QImage &image, QPoint at)
{
    const QColor c = image.pixelColor(at);
    if (c.red() > 150 && c.green() < 140)
        return Ink::Spike;
    if (c.green() > 100 && c.red() < 100)
        return Ink::Trace;
    return Ink::Background;
}

} // namespace

// These types must be registered as metatypes before QTest::addColumn and QFETCH can carry them
// through the test data.
Q_DECLARE_METATYPE(QVector<Reading>)
Q_DECLARE_METATYPE(QVector<QRect>)
Q_DECLARE_METATYPE(QVector<double>)
Q_DECLARE_METATYPE(QVector<int>)
Q_DECLARE_METATYPE(Ink)

class TestEMFTimelineWidget : public QObject
{
    Q_OBJECT

private slots:
    void scaleGrowsWithTheLargestReading();
    void keepsTheLast600Readings();
    void plots_data();
    void plots();
    void nonFiniteReadings_data();
    void nonFiniteReadings();
    void chooseLegibleLabels_data();
    void chooseLegibleLabels();
    void spikeLabelsNeverOverlap_data();
    void spikeLabelsNeverOverlap();
};

void TestEMFTimelineWidget::scaleGrowsWithTheLargestReading()
{
    EMFTimelineWidget widget;
    QCOMPARE(widget.scaleMaximum(), 10.0);
    widget.addReading(0.0, 10.0, false); // equal: unchanged
    QCOMPARE(widget.scaleMaximum(), 10.0);
    widget.addReading(1.0, 20.0, true);
    QCOMPARE(widget.scaleMaximum(), 24.0);
    widget.addReading(2.0, 15.0, false); // never shrinks on its own
    QCOMPARE(widget.scaleMaximum(), 24.0);
    widget.clear();
    QCOMPARE(widget.scaleMaximum(), 10.0);
    QVERIFY(widget.points().empty());
}

// This loop makes 601 readings at times 0 to 600, one more than the widget holds. The oldest, at
// time 0, is dropped, so the front is 1 and the back is 600.
void TestEMFTimelineWidget::keepsTheLast600Readings()
{
    EMFTimelineWidget widget;
    for (int i = 0; i <= 600; ++i)
        widget.addReading(i, 1.0, false);
    const auto points = widget.points();
    QCOMPARE(points.size(), std::size_t(600));
    QCOMPARE(points.front().timestamp, 1.0);
    QCOMPARE(points.back().timestamp, 600.0);
}

void TestEMFTimelineWidget::plots_data()
{
    // A 400 x 200 widget: the plot spans x 50..390 and y 24..190; 5 mG sits at y 107.
    QTest::addColumn<QVector<Reading>>("readings");
    // Where the probe's x is negative, the row is a label search done in plots() rather than a
    // single-pixel check.
    QTest::addColumn<QPoint>("probe");
    QTest::addColumn<Ink>("ink");

    // The 5 mG height follows from the plot's span: 190 - 166 * 5 / 10 = 107 on a 10 mG scale.
    // Over 0 to 10 s, the midpoint x 220 lies on the line.
    const QVector<Reading> line{{0.0, 5.0, false}, {10.0, 5.0, false}};
    QTest::newRow("trace across the plot") << line << QPoint(220, 107) << Ink::Trace;
    QTest::newRow("trace reaches the right edge") << line << QPoint(388, 107) << Ink::Trace;
    QTest::newRow("a single reading is not plotted") << QVector<Reading>{{0.0, 5.0, false}} << QPoint(50, 107)
                                                     << Ink::Background;

    const QVector<Reading> close{{0.0, 5.0, false}, {0.5, 5.0, false}};
    QTest::newRow("half a second spans half the width") << close << QPoint(150, 107) << Ink::Trace;
    QTest::newRow("nothing beyond the half") << close << QPoint(300, 107) << Ink::Background;

    // Equal to the scale maximum: on the top grid line, with the spike dot at the right edge.
    const QVector<Reading> spike{{0.0, 5.0, false}, {10.0, 10.0, true}};
    // A 10 mG reading equals the scale maximum, so the dot sits at the plot's top, y 24. Its
    // newest time puts it at the right edge, x 390.
    QTest::newRow("spike dot at the newest position") << spike << QPoint(389, 25) << Ink::Spike;
    QTest::newRow("spike label right of the dot") << spike << QPoint(-1, -1) << Ink::Spike;
}

void TestEMFTimelineWidget::plots()
{
    QFETCH(QVector<Reading>, readings);
    QFETCH(QPoint, probe);
    QFETCH(Ink, ink);

    EMFTimelineWidget widget;
    widget.resize(400, 200);
    for (const Reading &r : readings)
        widget.addReading(r.t, r.mG, r.spike);
    const QImage image = widget.grab().toImage();
    QCOMPARE(image.size(), QSize(400, 200));

    // A non-negative probe checks one pixel and ends the row. Otherwise the code below scans a
    // small box for label ink.
    if (probe.x() >= 0) {
        QCOMPARE(inkAt(image, probe), ink);
        return;
    }
    // The label's text starts at x = trunc(x) + 6 = 396 and is clipped by the widget edge:
    // look for label ink above and right of the dot, beyond its 4-pixel radius.
    bool found = false;
    // This scans columns 395 to 399 and rows 5 to 19. That stays right of x 394 and above the dot
    // at y 24, so the dot's own pixels are not taken for label ink.
    for (int x = 395; x < 400 && !found; ++x)
        for (int y = 5; y < 20 && !found; ++y)
            found = inkAt(image, QPoint(x, y)) == ink;
    QVERIFY(found);
}

void TestEMFTimelineWidget::nonFiniteReadings_data()
{
    QTest::addColumn<QVector<Reading>>("readings");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPoint>("traced"); // a point on the trace (x < 0: none checked)
    QTest::addColumn<QPoint>("gap");    // a point where the trace breaks (x < 0: none)

    // In these rows the traced probe x 106 lies between the readings at 50 and 163, and the gap
    // probe x 333 lies between 277 and 390. So a bad value at 10 s must break both segments that
    // touch it.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const double largest = std::numeric_limits<double>::max();
    const QPoint none(-1, -1);
    // Readings at 0, 5, 10 and 15 s: x 50, 163, 277, 390; 5 mG at y 107.
    QTest::newRow("a reading without a value leaves a gap")
        << QVector<Reading>{{0, 5, false}, {5, 5, false}, {10, nan, true}, {15, 5, false}} << 4 << 10.0
        << QPoint(106, 107) << QPoint(333, 107);
    QTest::newRow("an infinite value leaves a gap, not the scale")
        << QVector<Reading>{{0, 5, false}, {5, 5, false}, {10, inf, true}, {15, 5, false}} << 4 << 10.0
        << QPoint(106, 107) << QPoint(333, 107);
    QTest::newRow("minus infinity likewise")
        << QVector<Reading>{{0, 5, false}, {5, 5, false}, {10, -inf, true}, {15, 5, false}} << 4 << 10.0
        << QPoint(106, 107) << QPoint(333, 107);
    // A NaN or infinite time drops the reading entirely, so only the readings at 0 and 10 s stay.
    // The trace then runs straight through x 220.
    QTest::newRow("a reading without a time is dropped")
        << QVector<Reading>{{0, 5, false}, {nan, 50, true}, {inf, 5, false}, {10, 5, false}} << 2 << 10.0
        << QPoint(220, 107) << none;
    // The scale must end exactly at the largest double, not 1.2 times it, which would overflow to
    // infinity.
    QTest::newRow("the largest value keeps the scale finite")
        << QVector<Reading>{{0, 5, false}, {10, largest, true}} << 2 << largest << none << none;
    QTest::newRow("the most negative value")
        << QVector<Reading>{{0, 5, false}, {10, -largest, true}} << 2 << 10.0 << none << none;
    // The difference of these two times overflows a double. The row expects two points, the
    // default scale and a 400 x 200 image.
    QTest::newRow("times further apart than a double spans")
        << QVector<Reading>{{-largest, 5, true}, {largest, 5, true}} << 2 << 10.0 << none << none;
}

void TestEMFTimelineWidget::nonFiniteReadings()
{
    QFETCH(QVector<Reading>, readings);
    QFETCH(int, points);
    QFETCH(double, scale);
    QFETCH(QPoint, traced);
    QFETCH(QPoint, gap);

    EMFTimelineWidget widget;
    widget.resize(400, 200);
    for (const Reading &r : readings)
        widget.addReading(r.t, r.mG, r.spike);
    // The stored points and the scale are checked before anything is drawn.
    QCOMPARE(int(widget.points().size()), points);
    QCOMPARE(widget.scaleMaximum(), scale);

    const QImage image = widget.grab().toImage();
    QCOMPARE(image.size(), QSize(400, 200));
    if (traced.x() >= 0)
        QCOMPARE(inkAt(image, traced), Ink::Trace);
    if (gap.x() >= 0)
        QCOMPARE(inkAt(image, gap), Ink::Background);
}

void TestEMFTimelineWidget::chooseLegibleLabels_data()
{
    QTest::addColumn<QVector<QRect>>("labels");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QVector<int>>("chosen");

    // The box a covers x 0 to 39. Values rank the boxes, and chosen lists the kept indices in
    // ascending order.
    const QRect a(0, 0, 40, 10);
    QTest::newRow("none") << QVector<QRect>{} << QVector<double>{} << QVector<int>{};
    QTest::newRow("apart: all") << QVector<QRect>{a, a.translated(100, 0), a.translated(0, 50)}
                                << QVector<double>{6, 7, 8} << QVector<int>{0, 1, 2};
    QTest::newRow("overlapping: the largest") << QVector<QRect>{a, a.translated(5, 1), a.translated(10, 2)}
                                              << QVector<double>{6, 9, 7} << QVector<int>{1};
    QTest::newRow("equal values: the newest") << QVector<QRect>{a, a.translated(5, 0)} << QVector<double>{6, 6}
                                              << QVector<int>{1};
    // Shifted by 41, the second box leaves one empty column at x 40. With the gap of 2 passed in
    // the call, that counts as touching.
    QTest::newRow("within the gap counts as touching")
        << QVector<QRect>{a, a.translated(41, 0)} << QVector<double>{6, 7} << QVector<int>{1};
    // Shifted by 43, the boxes leave three empty columns, which is beyond the gap, so both are
    // kept.
    QTest::newRow("beyond the gap is free")
        << QVector<QRect>{a, a.translated(43, 0)} << QVector<double>{6, 7} << QVector<int>{0, 1};
    // The largest takes its place; of its neighbours, one that only the largest would
    // have hidden is hidden too, while one clear of it stays.
    QTest::newRow("a chain") << QVector<QRect>{a, a.translated(30, 0), a.translated(60, 0)}
                             << QVector<double>{6, 9, 8} << QVector<int>{1};
    // The boxes cover 0 to 39, 30 to 69 and 75 to 114. The largest, index 1, hides index 0, while
    // index 2 clears it by five columns and stays.
    QTest::newRow("a chain with room") << QVector<QRect>{a, a.translated(30, 0), a.translated(75, 0)}
                                       << QVector<double>{6, 9, 8} << QVector<int>{1, 2};
}

void TestEMFTimelineWidget::chooseLegibleLabels()
{
    QFETCH(QVector<QRect>, labels);
    QFETCH(QVector<double>, values);
    QFETCH(QVector<int>, chosen);
    // The last argument is the gap in pixels that still counts as touching.
    const std::vector<std::size_t> got = EMFTimelineWidget::chooseLegibleLabels(
        std::vector<QRect>(labels.begin(), labels.end()), std::vector<double>(values.begin(), values.end()), 2);
    QVector<int> gotInts;
    for (std::size_t i : got)
        gotInts << int(i);
    QCOMPARE(gotInts, chosen);
}

void TestEMFTimelineWidget::spikeLabelsNeverOverlap_data()
{
    QTest::addColumn<QVector<Reading>>("readings");
    QTest::addColumn<int>("spikes");
    QTest::addColumn<int>("minLabels");
    QTest::addColumn<int>("maxLabels");
    QTest::addColumn<double>("largest"); // a value that must be labelled

    // Near wiring every poll is a spike: ten a second for a minute, values close together.
    QVector<Reading> wiring;
    // A sine keeps the values close together. Index 321 gets an extra 3 mG so that one reading is
    // clearly the largest and must be labelled.
    for (int i = 0; i < 600; ++i)
        wiring.append({i * 0.1, 6.0 + 0.5 * std::sin(i * 0.7) + (i == 321 ? 3.0 : 0.0), true});
    QTest::newRow("every poll a spike") << wiring << 600 << 2 << 40 << 9.0 + 0.5 * std::sin(321 * 0.7);

    // A burst of five spikes within half a second among quiet readings: one label.
    QVector<Reading> burst;
    for (int i = 0; i < 100; ++i) {
        const bool spike = i >= 50 && i < 55;
        // The five spikes run from 8.0 to 8.4 at 0.1 s steps, so the expected single label belongs
        // to the 8.4 reading at index 54.
        burst.append({i * 0.1, spike ? 8.0 + 0.1 * (i - 50) : 2.0, spike});
    }
    QTest::newRow("a burst shares the largest's label") << burst << 5 << 1 << 1 << 8.4;

    // Spikes seconds apart keep a label each.
    QVector<Reading> apart;
    // This marks spikes at indices 10, 35, 60 and 85, which are 2.5 s apart, so each gets its own
    // label.
    for (int i = 0; i < 100; ++i)
        apart.append({i * 0.1, i % 25 == 10 ? 8.0 : 2.0, i % 25 == 10});
    QTest::newRow("spikes seconds apart") << apart << 4 << 4 << 4 << 8.0;
}

void TestEMFTimelineWidget::spikeLabelsNeverOverlap()
{
    QFETCH(QVector<Reading>, readings);
    QFETCH(int, spikes);
    QFETCH(int, minLabels);
    QFETCH(int, maxLabels);
    QFETCH(double, largest);

    EMFTimelineWidget widget;
    widget.resize(400, 200);
    for (const Reading &r : readings)
        widget.addReading(r.t, r.mG, r.spike);
    const auto points = widget.points();
    QCOMPARE(int(std::count_if(points.begin(), points.end(), [](const EMFDataPoint &p) { return p.isSpike; })),
             spikes);

    const std::vector<EMFTimelineWidget::SpikeLabel> labels = widget.spikeLabels();
    // Every chosen label must have a non-empty box and point at a spike. No two boxes may
    // intersect, and the largest value must be among them.
    QVERIFY2(int(labels.size()) >= minLabels && int(labels.size()) <= maxLabels,
             qPrintable(QString::number(labels.size())));
    bool largestLabelled = false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        QVERIFY(!labels[i].rect.isEmpty());
        QVERIFY(points[labels[i].pointIndex].isSpike);
        // The expected value is computed in a different order of additions than the reading
        // itself, so the last bit may differ. That is why a fuzzy compare is used.
        largestLabelled |= qFuzzyCompare(points[labels[i].pointIndex].value, largest);
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            QVERIFY2(!labels[i].rect.intersects(labels[j].rect),
                     qPrintable(QStringLiteral("labels %1 and %2 overlap").arg(i).arg(j)));
    }
    QVERIFY(largestLabelled);

    // What is drawn is what was laid out: label ink inside each chosen box.
    const QImage image = widget.grab().toImage();
    for (const auto &label : labels) {
        bool ink = false;
        for (int x = label.rect.left(); x <= label.rect.right() && !ink; ++x)
            for (int y = label.rect.top(); y <= label.rect.bottom() && !ink; ++y)
                ink = image.rect().contains(x, y) && image.pixelColor(x, y).red() > 150
                      && image.pixelColor(x, y).green() > 60;
        QVERIFY(ink);
    }
}

QTEST_MAIN(TestEMFTimelineWidget)
#include "tst_emftimelinewidget.moc"
