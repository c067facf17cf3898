#include "widgets/EMFTimelineWidget.h"

#include <QImage>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace vesk::halvane;

namespace {

struct Reading
{
    double t;
    double mG;
    bool spike;
};

enum class Ink { Background, Trace, Spike };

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

Q_DECLARE_METATYPE(QVector<Reading>)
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
    QTest::addColumn<QPoint>("probe");
    QTest::addColumn<Ink>("ink");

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

    if (probe.x() >= 0) {
        QCOMPARE(inkAt(image, probe), ink);
        return;
    }
    // The label's text starts at x = trunc(x) + 6 = 396 and is clipped by the widget edge:
    // look for label ink above and right of the dot, beyond its 4-pixel radius.
    bool found = false;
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
    QTest::newRow("a reading without a time is dropped")
        << QVector<Reading>{{0, 5, false}, {nan, 50, true}, {inf, 5, false}, {10, 5, false}} << 2 << 10.0
        << QPoint(220, 107) << none;
    QTest::newRow("the largest value keeps the scale finite")
        << QVector<Reading>{{0, 5, false}, {10, largest, true}} << 2 << largest << none << none;
    QTest::newRow("the most negative value")
        << QVector<Reading>{{0, 5, false}, {10, -largest, true}} << 2 << 10.0 << none << none;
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
    QCOMPARE(int(widget.points().size()), points);
    QCOMPARE(widget.scaleMaximum(), scale);

    const QImage image = widget.grab().toImage();
    QCOMPARE(image.size(), QSize(400, 200));
    if (traced.x() >= 0)
        QCOMPARE(inkAt(image, traced), Ink::Trace);
    if (gap.x() >= 0)
        QCOMPARE(inkAt(image, gap), Ink::Background);
}

QTEST_MAIN(TestEMFTimelineWidget)
#include "tst_emftimelinewidget.moc"
