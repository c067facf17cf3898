// The one sample-rate converter of the program: streaming across blocks, copies that carry
// on the same stream, the held-back look-ahead, and the inputs it refuses.
#include "common/SampleRateConverter.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace vesk::halvane;
using Quality = SampleRateConverter::Quality;

// Declared so that Quality can be a QTest data column.
Q_DECLARE_METATYPE(SampleRateConverter::Quality)

namespace {

// process may give its output in several pieces or in none, so the pieces are gathered in order
// into one vector.
std::vector<float> convert(SampleRateConverter &converter, const float *samples, std::size_t count)
{
    std::vector<float> out;
    converter.process(samples, count, [&out](const float *s, std::size_t n) { out.insert(out.end(), s, s + n); });
    return out;
}

// The same gathering for drain, which gives out what process held back.
std::vector<float> drained(SampleRateConverter &converter)
{
    std::vector<float> out;
    converter.drain([&out](const float *s, std::size_t n) { out.insert(out.end(), s, s + n); });
    return out;
}

// Seeded, so a row gets the same samples on every run. The values lie in [-0.5, 0.5).
std::vector<float> noise(std::size_t count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<float> samples(count);
    for (float &s : samples)
        s = float(random.generateDouble() - 0.5);
    return samples;
}

std::vector<float> tone(double hz, double rate, std::size_t count, float amplitude)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
    return samples;
}

// The rows cover down and up conversion, uneven ratios such as 44.1 to 48 kHz, and the extremes of
// 16:1 up and 125:1 down. All of these stay inside the 256:1 limit that
// unconvertibleRatesGiveNothing refuses.
void addRateRows()
{
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<Quality>("quality");
    QTest::newRow("48 kHz to 16 kHz, fastest") << 48000u << 16000u << Quality::Fastest;
    QTest::newRow("48 kHz to 16 kHz, medium") << 48000u << 16000u << Quality::Medium;
    QTest::newRow("44.1 kHz to 16 kHz, medium") << 44100u << 16000u << Quality::Medium;
    QTest::newRow("16 kHz to 48 kHz, fastest") << 16000u << 48000u << Quality::Fastest;
    QTest::newRow("44.1 kHz to 48 kHz, fastest") << 44100u << 48000u << Quality::Fastest;
    QTest::newRow("1 kHz to 16 kHz, medium") << 1000u << 16000u << Quality::Medium;
    QTest::newRow("2 MHz to 16 kHz, medium") << 2000000u << 16000u << Quality::Medium;
}

} // namespace

class TestSampleRateConverter : public QObject
{
    Q_OBJECT

private slots:
    void blockSplitsDoNotChangeTheOutput_data() { addRateRows(); }
    void blockSplitsDoNotChangeTheOutput();
    void aCopyCarriesOnTheSameStream_data() { addRateRows(); }
    void aCopyCarriesOnTheSameStream();
    void drainKeepsTheDurationAndLevel_data() { addRateRows(); }
    void drainKeepsTheDurationAndLevel();
    void nonFiniteSamplesCountAsSilence();
    void equalRatesPassThroughUntouched();
    void unconvertibleRatesGiveNothing_data();
    void unconvertibleRatesGiveNothing();
    void configuringAgainForgetsTheStream();
};

void TestSampleRateConverter::blockSplitsDoNotChangeTheOutput()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(Quality, quality);
    // This is one second of input, capped at 96000 samples, so the 2 MHz row uses only 48 ms.
    const std::vector<float> signal = noise(std::min<std::size_t>(from, 96000), from);

    SampleRateConverter once(from, to, quality);
    QVERIFY(once.isValid());
    const std::vector<float> whole = convert(once, signal.data(), signal.size());
    // Nothing is lost beyond the look-ahead held back for the next block.
    const double nominal = double(signal.size()) * to / from;
    // Worked example for 48 to 16 kHz: nominal is 16000 and lookAhead is 64, so the output must
    // lie between 15937 and 16001 samples. For 16 to 48 kHz, lookAhead is 192 output samples.
    const double lookAhead = 64.0 * std::max(1.0, double(to) / from);
    QVERIFY2(double(whole.size()) <= nominal + 1.0 && double(whole.size()) > nominal - lookAhead,
             qPrintable(QString::number(whole.size())));

    QRandomGenerator random(from + to);
    SampleRateConverter split(from, to, quality);
    std::vector<float> joined;
    for (std::size_t at = 0; at < signal.size();) {
        // bounded(1500) gives 0 to 1499, so empty blocks are passed too; at then stays put for
        // that step. Seeding with from + to makes the split the same on every run.
        const std::size_t size = std::min<std::size_t>(random.bounded(1500), signal.size() - at);
        const std::vector<float> part = convert(split, signal.data() + at, size);
        joined.insert(joined.end(), part.begin(), part.end());
        at += size;
    }
    // Exact float equality: cutting the stream into blocks may not change a single output sample.
    QCOMPARE(joined, whole);
}

void TestSampleRateConverter::aCopyCarriesOnTheSameStream()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(Quality, quality);
    const std::vector<float> signal = noise(std::min<std::size_t>(from, 96000), from + 1);
    const std::size_t half = signal.size() / 2;

    SampleRateConverter original(from, to, quality);
    convert(original, signal.data(), half);
    // The copies are taken halfway through, before the original goes on. The moved one comes from
    // a second copy, so the original stays usable.
    SampleRateConverter copy = original;
    SampleRateConverter handedOver = original;
    SampleRateConverter moved = std::move(handedOver);
    const std::vector<float> rest = convert(original, signal.data() + half, signal.size() - half);
    // Without this check, three empty outputs would compare equal.
    QVERIFY(!rest.empty());
    QCOMPARE(convert(copy, signal.data() + half, signal.size() - half), rest);
    QCOMPARE(convert(moved, signal.data() + half, signal.size() - half), rest);
}

void TestSampleRateConverter::drainKeepsTheDurationAndLevel()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(Quality, quality);
    // Two seconds of a tone well inside both bands.
    const double hz = std::min(from, to) / 20.0;
    const std::size_t count = std::size_t(from) * 2;
    const std::vector<float> input = tone(hz, from, count, 0.5f);
    SampleRateConverter converter(from, to, quality);
    std::vector<float> out = convert(converter, input.data(), input.size());
    const std::size_t before = out.size();
    const std::vector<float> tail = drained(converter);
    out.insert(out.end(), tail.begin(), tail.end());

    const double expected = double(count) * to / from;
    // After the drain, the total is within one sample of the nominal length. Before the drain it
    // falls short by the held look-ahead.
    QVERIFY2(std::abs(double(out.size()) - expected) <= 1.0, qPrintable(QString::number(out.size())));
    QVERIFY(out.size() > before);
    QVERIFY2(drained(converter).empty(), "the look-ahead is handed over once");
    double sum = 0.0;
    // Only the middle half is used, which keeps the filter's start-up and the drained tail out.
    // Dividing by size / 2 matches the number of samples summed, to within one.
    for (std::size_t i = out.size() / 4; i < 3 * out.size() / 4; ++i)
        sum += double(out[i]) * out[i];
    const double rms = std::sqrt(sum / double(out.size() / 2));
    // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.3536.
    QVERIFY2(std::abs(rms - 0.5 / std::sqrt(2.0)) < 0.005, qPrintable(QString::number(rms)));
}

void TestSampleRateConverter::nonFiniteSamplesCountAsSilence()
{
    std::vector<float> faulty = noise(4800, 5);
    std::vector<float> silenced = faulty;
    // From index 100, every 37th sample is faulty: odd indices become NaN and even ones −infinity.
    // The twin vector has 0 at the same places.
    for (std::size_t i = 100; i < faulty.size(); i += 37) {
        faulty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        silenced[i] = 0.0f;
    }
    SampleRateConverter a(48000, 16000);
    SampleRateConverter b(48000, 16000);
    QCOMPARE(convert(a, faulty.data(), faulty.size()), convert(b, silenced.data(), silenced.size()));
    // Nothing of the fault stays in the filter's history.
    const std::vector<float> next = noise(4800, 6);
    const std::vector<float> after = convert(a, next.data(), next.size());
    QCOMPARE(after, convert(b, next.data(), next.size()));
    for (float v : after)
        QVERIFY(std::isfinite(v));
}

void TestSampleRateConverter::equalRatesPassThroughUntouched()
{
    std::vector<float> samples = noise(1000, 9);
    samples[10] = std::numeric_limits<float>::quiet_NaN();
    // The default converter and the one with equal rates must behave alike. The loop copies each
    // into converter.
    for (SampleRateConverter converter : {SampleRateConverter(), SampleRateConverter(48000, 48000)}) {
        QVERIFY(converter.isValid() && converter.passesThrough());
        const float *handed = nullptr;
        converter.process(samples.data(), samples.size(), [&](const float *s, std::size_t n) {
            QCOMPARE(n, samples.size());
            handed = s;
        });
        // Because the caller's own buffer is handed on, the NaN at index 10 reaches the callback
        // unchanged. If no callback runs, handed stays null and this fails.
        QCOMPARE(handed, samples.data()); // the caller's own samples, not a copy
        QVERIFY(drained(converter).empty());
    }
}

void TestSampleRateConverter::unconvertibleRatesGiveNothing_data()
{
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::newRow("no input rate") << 0u << 16000u;
    QTest::newRow("no output rate") << 48000u << 0u;
    // 100 to 48000 Hz is 480:1 up. 5 MHz to 16 kHz, in the next row, is 312.5:1 down.
    QTest::newRow("beyond 256:1 up") << 100u << 48000u;
    QTest::newRow("beyond 1:256 down") << 5000000u << 16000u;
}

void TestSampleRateConverter::unconvertibleRatesGiveNothing()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QVERIFY(!SampleRateConverter::canConvert(from, to));
    // A default converter is a valid pass-through, as shown above, so a failed configure must turn
    // it invalid, not leave it passing samples through.
    SampleRateConverter converter;
    QVERIFY(!converter.configure(from, to));
    QVERIFY(!converter.isValid());
    const std::vector<float> samples = noise(4800, 1);
    QVERIFY(convert(converter, samples.data(), samples.size()).empty());
    QVERIFY(drained(converter).empty());
}

void TestSampleRateConverter::configuringAgainForgetsTheStream()
{
    const std::vector<float> first = noise(4800, 2);
    const std::vector<float> second = noise(4800, 3);
    SampleRateConverter reused(44100, 16000);
    convert(reused, first.data(), first.size());
    // Configuring again with the same rates still succeeds and drops the earlier history, so the
    // output matches a new converter's exactly.
    QVERIFY(reused.configure(44100, 16000));
    SampleRateConverter fresh(44100, 16000);
    QCOMPARE(convert(reused, second.data(), second.size()), convert(fresh, second.data(), second.size()));
}

QTEST_GUILESS_MAIN(TestSampleRateConverter)
#include "tst_samplerateconverter.moc"
