/*
 * Renders AudioWaveformWidget off screen with grab() and checks its stored values and the colours
 * of pixels at fixed coordinates. The helpers render at 416×120, compare colours within a
 * tolerance, count pixels near a colour inside a rectangle, and count trace-coloured pixels down
 * one column. Each test builds a fresh widget and feeds it through addAudioSamples, setVADMetrics
 * or setVADConfidence. It then reads back samples() and the metric getters and probes the image.
 * The probes assume an 8 px margin on each side, a trace band from y 24 to 87, a level meter track
 * near kHeight − 22 and a confidence track near kHeight − 9.
 */
#include "widgets/AudioWaveformWidget.h"

#include <QImage>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace vesk::halvane;

namespace {

// With 8 px margins on each side, kPlotWidth = 416 − 16 = 400, so a bar at fraction f ends near x
// 8 + f·400. For example, 0.3 ends at 128.
constexpr int kWidth = 416; // plot and meters span x 8..407 (PW = 400)
// The band 24..87 has a half-height of 32, so a sample s is expected near y 56 − 32·s. For
// example, +1.0 gives 24 and −0.5 gives 72.
constexpr int kHeight = 120; // the window's minimum: trace band y 24..87, centre line 56
constexpr int kPlotWidth = kWidth - 16;

// kTrack is the colour of an empty meter track. kBackground is the colour the widget expects
// outside the tracks.
const QColor kTrack(20, 20, 30);
const QColor kBackground(10, 10, 26);

// The widget is resized before grab() so the image has exactly the requested size and the
// coordinates below line up.
QImage render(AudioWaveformWidget &widget, int width = kWidth, int height = kHeight)
{
    widget.resize(width, height);
    return widget.grab().toImage();
}

// Compares red, green and blue by absolute difference and ignores alpha. The default tolerance of
// 3 absorbs small rounding in painted colours.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Pixels in a rectangle that carry some of the colour (antialiased edges included).
int countInk(const QImage &image, const QRect &area, const QColor &ink)
{
    // The tolerance of 40 lets antialiased text pixels count. The rectangle's bounds are inclusive
    // on all sides.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixelColor(x, y), ink, 40) ? 1 : 0;
    return count;
}

// Strong green, well above red, with some blue. The meter colours (0,200,130) and (76,175,80) also
// pass this check, so callers only scan rows above the meters.
bool isTraceInk(const QColor &c)
{
    return c.green() > 60 && c.green() > c.red() + 40 && c.blue() > 40;
}

int traceRowsInColumn(const QImage &image, int x)
{
    int rows = 0;
    // Scans rows 20 to 89. This covers the band 24..87 plus antialiasing slack and stops short of
    // the meter tracks, whose colours also pass isTraceInk.
    for (int y = 20; y < kHeight - 30; ++y)
        rows += isTraceInk(image.pixelColor(x, y)) ? 1 : 0;
    return rows;
}

// The default of 4096 equals the widget's buffer length, so one call replaces every stored sample.
std::vector<float> constant(float value, std::size_t count = 4096)
{
    return std::vector<float>(count, value);
}

} // namespace

class TestAudioWaveformWidget : public QObject
{
    Q_OBJECT

private slots:
    void startsSilentAndEmpty();
    void keepsTheNewest4096Samples();
    void traceFollowsTheSamples();
    void levelMeter_data();
    void levelMeter();
    void confidenceMeter_data();
    void confidenceMeter();
    void clearSilencesTraceAndConfidenceOnly();
    void narrowWidgetDrawsMetersButNoTrace();
    void labelsStayInsideTheWidget_data();
    void labelsStayInsideTheWidget();
    void nonFiniteSamples_data();
    void nonFiniteSamples();
    void confidenceOutOfRange_data();
    void confidenceOutOfRange();
};

void TestAudioWaveformWidget::startsSilentAndEmpty()
{
    AudioWaveformWidget widget;
    // Also the size the widget must not be resized below without lowering this minimum first.
    QCOMPARE(widget.minimumSize(), QSize(300, 120));
    // The buffer starts at its full length of 4096, filled with zeros, not empty.
    QCOMPARE(widget.samples(), constant(0.0f));
    QCOMPARE(widget.confidence(), 0.0f);

    const QImage image = render(widget);
    // The flat trace lies on the centre line (antialiased across the rows beside it).
    QVERIFY(isTraceInk(image.pixelColor(200, 56)) || isTraceInk(image.pixelColor(200, 55)));
    // Equal counts at two columns show the trace is flat. A count of at most 2 allows antialiasing
    // across two rows.
    QCOMPARE(traceRowsInColumn(image, 200), traceRowsInColumn(image, 300));
    QVERIFY(traceRowsInColumn(image, 200) <= 2);
    // Both meters are empty tracks.
    QVERIFY(near(image.pixelColor(9, kHeight - 22), kTrack));
    QVERIFY(near(image.pixelColor(9, kHeight - 9), kTrack));
    // The readout is drawn in the quiet colour.
    QVERIFY(countInk(image, QRect(kWidth - 80, 4, 78, 14), QColor(100, 100, 120)) > 10);
    QCOMPARE(countInk(image, QRect(kWidth - 80, 4, 78, 14), QColor(0, 220, 130)), 0);
}

void TestAudioWaveformWidget::keepsTheNewest4096Samples()
{
    AudioWaveformWidget widget;
    // New samples go to the end and older ones shift towards the front, so the two values land at
    // indices 4094 and 4095 with zeros before them.
    widget.addAudioSamples({0.5f, 0.25f});
    std::vector<float> stored = widget.samples();
    QCOMPARE(stored.size(), std::size_t(4096));
    QCOMPARE(stored[4094], 0.5f);
    QCOMPARE(stored[4095], 0.25f);
    QCOMPARE(stored[4093], 0.0f);

    // A block longer than the buffer keeps only its last 4096 values. The front of the buffer
    // becomes block[10000 − 4096] = block[5904].
    std::vector<float> block(10000);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(i) / 10000.0f;
    widget.addAudioSamples(block);
    stored = widget.samples();
    QCOMPARE(stored.size(), std::size_t(4096));
    QCOMPARE(stored.front(), block[10000 - 4096]);
    QCOMPARE(stored.back(), block.back());
}

void TestAudioWaveformWidget::traceFollowsTheSamples()
{
    // First half of the buffer at +1.0 (top of the band, y 24), second half at -0.5.
    AudioWaveformWidget widget;
    // Sample index maps across the 400 plot columns, so index 2048 sits near x 208. x 100 then
    // falls in the +1.0 half and x 300 in the −0.5 half.
    std::vector<float> block(4096, 1.0f);
    std::fill(block.begin() + 2048, block.end(), -0.5f);
    widget.addAudioSamples(block);
    const QImage image = render(widget);
    // The row just above is accepted too, because antialiasing may put the line's ink there.
    QVERIFY(isTraceInk(image.pixelColor(100, 24)) || isTraceInk(image.pixelColor(100, 23)));
    QVERIFY(!isTraceInk(image.pixelColor(100, 56)));
    // -0.5 sits a quarter band (16 px) below the centre line.
    QVERIFY(isTraceInk(image.pixelColor(300, 72)) || isTraceInk(image.pixelColor(300, 71)));
    QVERIFY(!isTraceInk(image.pixelColor(300, 24)));
}

void TestAudioWaveformWidget::levelMeter_data()
{
    // Each row picks a value inside one colour band of the level: green at 30 %, amber at 60 %,
    // red at 90 % and above. The band boundaries themselves are not probed.
    QTest::addColumn<float>("value"); // constant block; level = 10 × value
    QTest::addColumn<QColor>("colour");
    QTest::newRow("quiet, 30 %") << 0.03f << QColor(0, 200, 130);
    QTest::newRow("loud, 60 %") << 0.06f << QColor(255, 200, 0);
    QTest::newRow("very loud, 90 %") << 0.09f << QColor(255, 60, 60);
    QTest::newRow("full scale fills the track") << 1.0f << QColor(255, 60, 60);
}

void TestAudioWaveformWidget::levelMeter()
{
    QFETCH(float, value);
    QFETCH(QColor, colour);
    AudioWaveformWidget widget;
    widget.addAudioSamples(constant(value));
    const QImage image = render(widget);
    // y = 93, inside the level track.
    const int y = kHeight - 27; // the track's top rows, clear of the "VU" label
    const float level = std::min(value * 10.0f, 1.0f);
    // For example, 0.06 gives level 0.6 and barEnd 8 + 240 = 248. The probes at 246 and 250 fall
    // inside the bar and on the bare track.
    const int barEnd = 8 + static_cast<int>(level * kPlotWidth);
    QVERIFY(near(image.pixelColor(9, y), colour));
    QVERIFY(near(image.pixelColor(barEnd - 2, y), colour));
    // A full bar leaves no bare track after it, so the last track column, x 407, must carry the
    // bar colour instead.
    if (level < 1.0f)
        QVERIFY(near(image.pixelColor(barEnd + 2, y), kTrack));
    else
        QVERIFY(near(image.pixelColor(kWidth - 9, y), colour)); // the track's last column
}

void TestAudioWaveformWidget::confidenceMeter_data()
{
    QTest::addColumn<float>("confidence");
    QTest::addColumn<QColor>("bar");
    QTest::addColumn<QColor>("readout");
    // Bar colour: green above 0.7, amber at 0.7, 0.51 and 0.5, grey at 0.3. The readout turns
    // voice green above 0.5 but stays quiet at exactly 0.5.
    QTest::newRow("0.75") << 0.75f << QColor(76, 175, 80) << QColor(0, 220, 130);
    QTest::newRow("exactly 0.7") << 0.7f << QColor(255, 193, 7) << QColor(0, 220, 130);
    QTest::newRow("exactly 0.5") << 0.5f << QColor(255, 193, 7) << QColor(100, 100, 120);
    QTest::newRow("0.51") << 0.51f << QColor(255, 193, 7) << QColor(0, 220, 130);
    QTest::newRow("exactly 0.3") << 0.3f << QColor(80, 80, 100) << QColor(100, 100, 120);
}

void TestAudioWaveformWidget::confidenceMeter()
{
    QFETCH(float, confidence);
    QFETCH(QColor, bar);
    QFETCH(QColor, readout);
    AudioWaveformWidget widget;
    // The getters must return all four values exactly as given.
    widget.setVADMetrics(0.2f, 0.1f, 0.3f, confidence);
    QCOMPARE(widget.energy(), 0.2f);
    QCOMPARE(widget.zeroCrossingRate(), 0.1f);
    QCOMPARE(widget.flatness(), 0.3f);
    QCOMPARE(widget.confidence(), confidence);

    const QImage image = render(widget);
    // y = 107, inside the confidence track.
    const int y = kHeight - 13; // the track's top row, clear of the "VAD" label
    // For example, 0.75 gives 8 + 300 = 308.
    const int barEnd = 8 + static_cast<int>(confidence * kPlotWidth);
    QVERIFY(near(image.pixelColor(9, y), bar));
    QVERIFY(near(image.pixelColor(barEnd - 2, y), bar));
    QVERIFY(near(image.pixelColor(barEnd + 2, y), kTrack));
    QVERIFY(countInk(image, QRect(kWidth - 80, 4, 78, 14), readout) > 10);

    // Setting zero through setVADConfidence alone must empty the bar.
    widget.setVADConfidence(0.0f); // the plain setter drives the same meter
    QVERIFY(near(render(widget).pixelColor(9, y), kTrack));
}

void TestAudioWaveformWidget::clearSilencesTraceAndConfidenceOnly()
{
    AudioWaveformWidget widget;
    widget.addAudioSamples(constant(1.0f));
    widget.setVADMetrics(-12.0f, 0.1f, 0.4f, 0.9f);
    // clear() resets the samples and the confidence. The energy, zero-crossing rate and flatness
    // keep their values.
    widget.clear();
    QCOMPARE(widget.samples(), constant(0.0f));
    QCOMPARE(widget.confidence(), 0.0f);
    QCOMPARE(widget.energy(), -12.0f);
    QCOMPARE(widget.zeroCrossingRate(), 0.1f);
    QCOMPARE(widget.flatness(), 0.4f);
    QImage image = render(widget);
    // With the samples zeroed, the level meter empties as well as the confidence meter.
    QVERIFY(near(image.pixelColor(9, kHeight - 22), kTrack));
    QVERIFY(near(image.pixelColor(9, kHeight - 9), kTrack));
    QVERIFY(!isTraceInk(image.pixelColor(100, 24)));

    // New audio shows its level again at once.
    widget.addAudioSamples(constant(1.0f, 4096));
    image = render(widget);
    // Red is the full-scale level colour, seen right after the new block with no rise over time.
    QVERIFY(near(image.pixelColor(9, kHeight - 22), QColor(255, 60, 60)));
}

void TestAudioWaveformWidget::narrowWidgetDrawsMetersButNoTrace()
{
    AudioWaveformWidget widget;
    // The minimum size must be lowered, or the resize to 17 px would not take effect. 17 − 16
    // leaves a plot width of 1.
    widget.setMinimumSize(0, 0);
    widget.addAudioSamples(constant(1.0f));
    widget.setVADMetrics(0.0f, 0.0f, 0.0f, 1.0f);
    const QImage image = render(widget, 17, kHeight);
    // PW = 1: each meter is a single column at x 8.
    QVERIFY(near(image.pixelColor(8, kHeight - 22), QColor(255, 60, 60)));
    QVERIFY(near(image.pixelColor(8, kHeight - 9), QColor(76, 175, 80)));
    // Even with full-scale samples, no column may show trace ink at this width.
    for (int x = 0; x < 17; ++x)
        QCOMPARE(traceRowsInColumn(image, x), 0);
}

void TestAudioWaveformWidget::labelsStayInsideTheWidget_data()
{
    QTest::addColumn<int>("width");
    // 300 is the widget's minimum width.
    QTest::newRow("minimum width") << 300;
    QTest::newRow("wide") << 900;
}

void TestAudioWaveformWidget::labelsStayInsideTheWidget()
{
    QFETCH(int, width);
    // Full bars under the labels: the labels must still show, whole, inside the widget.
    AudioWaveformWidget widget;
    widget.addAudioSamples(constant(1.0f));
    widget.setVADMetrics(0.0f, 0.0f, 0.0f, 1.0f);
    const QImage image = render(widget, width, kHeight);
    // The label colour, matched with a tolerance of 30 so antialiased glyph edges count.
    const QColor label(140, 160, 150);
    // Rows 92..103 cover the "VU" label and rows 106..116 the "VAD" label. Both sit over bars
    // filled to full.
    for (const QRect band : {QRect(0, kHeight - 28, width, 12), QRect(0, kHeight - 14, width, 11)}) {
        int left = width, right = -1;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = 0; x < width; ++x) {
                if (near(image.pixelColor(x, y), label, 30)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        QVERIFY2(right >= 0, "label not drawn");
        // The label must end at least 4 px inside the right edge.
        QVERIFY(right <= width - 4);
        QVERIFY(right - left >= 8); // a whole word, not a clipped sliver
    }
}

void TestAudioWaveformWidget::nonFiniteSamples_data()
{
    // A full block of `fill`, with one `odd` sample in its middle.
    QTest::addColumn<float>("fill");
    QTest::addColumn<float>("odd");
    QTest::addColumn<float>("stored"); // what the odd sample is kept as
    QTest::addColumn<QColor>("level");
    const float inf = std::numeric_limits<float>::infinity();
    const QColor loud(255, 60, 60);
    // NaN and ±infinity are expected to be stored as 0 and to leave a silent level untouched. Huge
    // finite values are kept as they are and drive the level to full. A NaN inside a full-scale
    // block still shows red, because the other samples carry the level.
    QTest::newRow("not a number in silence") << 0.0f << std::nanf("") << 0.0f << kTrack;
    QTest::newRow("infinity in silence") << 0.0f << inf << 0.0f << kTrack;
    QTest::newRow("minus infinity in silence") << 0.0f << -inf << 0.0f << kTrack;
    QTest::newRow("not a number in full scale") << 1.0f << std::nanf("") << 0.0f << loud;
    QTest::newRow("far beyond full scale") << 0.0f << 1e30f << 1e30f << loud;
    QTest::newRow("far below full scale") << 0.0f << -1e30f << -1e30f << loud;
    QTest::newRow("largest float") << 0.0f << std::numeric_limits<float>::max() << std::numeric_limits<float>::max()
                                   << loud;
}

void TestAudioWaveformWidget::nonFiniteSamples()
{
    QFETCH(float, fill);
    QFETCH(float, odd);
    QFETCH(float, stored);
    QFETCH(QColor, level);
    AudioWaveformWidget widget;
    std::vector<float> block = constant(fill);
    block[2048] = odd;
    widget.addAudioSamples(block);
    // Only the odd sample changes; its neighbour keeps the fill value.
    QCOMPARE(widget.samples()[2048], stored);
    QCOMPARE(widget.samples()[2047], fill);

    const QImage image = render(widget);
    QVERIFY(near(image.pixelColor(9, kHeight - 27), level));
    // A finite odd sample should draw one spike in otherwise silent audio. Non-finite ones, stored
    // as 0, must leave the whole line flat.
    if (std::isfinite(odd) && fill == 0.0f) {
        // The odd sample's column leaves the band; the rest stays on the centre line.
        QVERIFY(traceRowsInColumn(image, 8 + kPlotWidth / 2) > 10);
        QVERIFY(traceRowsInColumn(image, 100) <= 2);
    } else if (fill == 0.0f) {
        // Sampling every 7th column across the plot is enough to catch a spike.
        for (int x = 8; x < kWidth - 8; x += 7)
            QVERIFY(traceRowsInColumn(image, x) <= 2);
    }
}

void TestAudioWaveformWidget::confidenceOutOfRange_data()
{
    QTest::addColumn<float>("confidence");
    QTest::addColumn<bool>("fullBar");
    QTest::addColumn<QString>("readout"); // the readout's colour: "quiet" or "voice"
    const float inf = std::numeric_limits<float>::infinity();
    // Out-of-range values act as the nearer bound. NaN, −infinity and negatives give an empty bar
    // and a quiet readout; values above 1 and +infinity give a full green bar and a voice readout.
    QTest::newRow("not a number") << std::nanf("") << false << QStringLiteral("quiet");
    QTest::newRow("minus infinity") << -inf << false << QStringLiteral("quiet");
    QTest::newRow("below zero") << -0.5f << false << QStringLiteral("quiet");
    QTest::newRow("above one") << 2.0f << true << QStringLiteral("voice");
    QTest::newRow("infinity") << inf << true << QStringLiteral("voice");
}

// A confidence outside 0 … 1 draws as the nearest bound, within the track.
void TestAudioWaveformWidget::confidenceOutOfRange()
{
    QFETCH(float, confidence);
    QFETCH(bool, fullBar);
    QFETCH(QString, readout);
    AudioWaveformWidget widget;
    widget.setVADMetrics(0.0f, 0.0f, 0.0f, confidence);
    const QImage image = render(widget);
    const int y = kHeight - 13;
    const QColor bar = fullBar ? QColor(76, 175, 80) : kTrack;
    QVERIFY(near(image.pixelColor(9, y), bar));
    QVERIFY(near(image.pixelColor(kWidth - 9, y), bar));
    // x 412 lies past the track's last column, 407, so a clamped bar must not overrun it.
    QVERIFY(near(image.pixelColor(kWidth - 4, y), kBackground)); // nothing beyond the track
    const QColor ink = readout == QLatin1String("voice") ? QColor(0, 220, 130) : QColor(100, 100, 120);
    QVERIFY(countInk(image, QRect(kWidth - 80, 4, 78, 14), ink) > 10);
}

// QTEST_MAIN creates the QApplication that widgets need. The .moc include is required because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestAudioWaveformWidget)
#include "tst_audiowaveformwidget.moc"
