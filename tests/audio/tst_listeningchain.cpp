// The listening bench's path: reverse, loop and the A/B switch give exact samples, slowing
// keeps or lowers the pitch as asked, the voice band passes 300–3400 Hz, and the noise
// reduction takes a hiss down while recorded speech keeps its voice band.
#include "audio/ListeningChain.h"
#include "audio/SpectralSubtractor.h"
#include "audio/VoiceBandPass.h"
#include "tests/support/ToneAnalysis.h"

#include <QFile>
#include <QTest>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace vesk::halvane;
using namespace vesk::halvane::dsp;

namespace {

// Checks the listening chain by building known signals, handing them to ListeningChain::start as a
// shared stretch with chosen ListeningSettings, and pulling the output through render in fixed
// blocks until it returns zero. Ramps make every sample distinct, so order, reversal and looping
// can be compared exactly. Tones are measured for pitch, length and peak, and seeded Gaussian
// noise gives repeatable hiss. Energies in time, and per frequency bin through
// SpectralSubtractor::measure, turn outputs into decibel or ratio checks. The voice band filter,
// the normalising gain and the position mapping are also called directly, without rendering.
constexpr double kRate = 16000.0;
// Headerless PCM read by recordedSpeech; the noise test fails unless it yields more than one
// second of samples.
const char *const kSpeech = "/usr/share/pocketsphinx/test/data/goforward.raw"; // 16 kHz, 16-bit

// Values run (i+1)/n, so for n = 5000 they go from 0.0002 to 1.0. Each is distinct and none is
// zero, so a misplaced or silent sample shows as a mismatch. The stretch is returned shared
// because start takes it that way.
std::shared_ptr<std::vector<float>> ramp(std::size_t n)
{
    auto s = std::make_shared<std::vector<float>>(n);
    for (std::size_t i = 0; i < n; ++i)
        (*s)[i] = float(i + 1) / float(n);
    return s;
}

// Length is seconds times kRate, truncated, so 2.0 s gives 32000 samples. The phase starts at
// zero, so sample 0 is 0.
std::vector<float> tone(double hz, double seconds, double amplitude = 0.5)
{
    std::vector<float> s(std::size_t(seconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / kRate));
    return s;
}

// Seeding the Mersenne Twister gives the same hiss on every run. Different seeds give independent
// noise for a profile and for the stretch it is used on.
std::vector<float> noise(std::size_t n, double sigma, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, float(sigma));
    std::vector<float> s(n);
    for (float &x : s)
        x = gauss(random);
    return s;
}

// A zero from render ends the loop, and limit stops looped playback that would never end. The
// limit is checked before each call, so the output can exceed it by up to block−1 samples. Only
// the n samples that render reports are appended, so a short last block adds nothing stale.
std::vector<float> renderAll(ListeningChain &chain, std::size_t block, std::size_t limit = 1 << 22)
{
    std::vector<float> out;
    std::vector<float> buffer(block);
    while (out.size() < limit) {
        const std::size_t n = chain.render(buffer.data(), block);
        if (n == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
    }
    return out;
}

// Sum of squares in double. The ratio of two such sums, through 10·log10, gives a power change in
// dB.
double energy(const float *s, std::size_t n)
{
    double e = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        e += double(s[i]) * s[i];
    return e;
}

// The stretch's mean power between two frequencies, from its power spectrum.
double bandEnergy(const std::vector<float> &s, double lowHz, double highHz)
{
    // Bin k lies at k·kRate/frameSize Hz, and both bounds are inclusive.
    const NoiseProfile spectrum = SpectralSubtractor::measure(s.data(), s.size(), kRate);
    double e = 0.0;
    for (std::size_t k = 0; k < spectrum.binPower.size(); ++k) {
        const double hz = double(k) * kRate / double(spectrum.frameSize);
        if (hz >= lowHz && hz <= highHz)
            e += spectrum.binPower[k];
    }
    return e;
}

std::vector<float> recordedSpeech()
{
    // An unopenable file yields an empty vector, which the caller's size check then reports.
    QFile file(QString::fromLatin1(kSpeech));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Bytes are read as native-endian signed 16-bit pairs, and the division drops an odd trailing
    // byte. Dividing by 32768 scales the samples into [−1, 1).
    std::vector<float> s(std::size_t(bytes.size()) / 2);
    const auto *pcm = reinterpret_cast<const qint16 *>(bytes.constData());
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float(pcm[i]) / 32768.0f;
    return s;
}

} // namespace

// Each slot is one QTest case. A slot with a _data twin runs once per row added there and reads
// that row's columns with QFETCH.
class ListeningChainTest : public QObject
{
    Q_OBJECT

private slots:
    void playsTheStretchExactly_data();
    void playsTheStretchExactly();
    void abSwitchKeepsTimeAndOriginalIsUntouched();
    void slowingKeepsOrLowersThePitch_data();
    void slowingKeepsOrLowersThePitch();
    void voiceBandPassesOnlyTheVoice_data();
    void voiceBandPassesOnlyTheVoice();
    void noiseReductionLowersHissAndKeepsSpeech();
    void normalisingBringsAQuietStretchUp();
    void positionFollowsDirectionSpeedAndLoop_data();
    void positionFollowsDirectionSpeedAndLoop();
};

void ListeningChainTest::playsTheStretchExactly_data()
{
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("block");
    // Block sizes of 1, sizes that do not divide 5000 and one larger than the stretch move block
    // edges across every offset and across the wrap of a loop.
    QTest::newRow("forwards, one sample at a time") << false << false << 1;
    QTest::newRow("forwards, odd blocks") << false << false << 777;
    QTest::newRow("reversed, odd blocks") << true << false << 333;
    QTest::newRow("reversed, large blocks") << true << false << 8192;
    QTest::newRow("looping forwards") << false << true << 500;
    QTest::newRow("looping reversed") << true << true << 4096;
}

void ListeningChainTest::playsTheStretchExactly()
{
    QFETCH(bool, reverse);
    QFETCH(bool, loop);
    QFETCH(int, block);
    const std::size_t n = 5000;
    const auto stretch = ramp(n);
    ListeningSettings settings;
    settings.reverse = reverse;
    settings.loop = loop;
    ListeningChain chain;
    chain.start(stretch, kRate, settings);
    // Looped playback is cut after three passes. Unlooped playback gets the large default and must
    // stop by itself at exactly n samples.
    std::vector<float> out = renderAll(chain, std::size_t(block), loop ? 3 * n : std::size_t(1) << 22);
    if (loop)
        out.resize(std::min(out.size(), 3 * n));
    QCOMPARE(out.size(), loop ? 3 * n : n);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Sample i comes from offset i % n of its pass. Reversed, offsets count back from the end,
        // so in a reversed loop i = 5001 expects (*stretch)[4998].
        const std::size_t at = i % n;
        const float expected = (*stretch)[reverse ? n - 1 - at : at];
        if (out[i] != expected)
            QFAIL(qPrintable(QStringLiteral("sample %1 is %2, not %3").arg(i).arg(out[i]).arg(expected)));
    }
    // Unlooped playback reports finished after its last sample, and looped playback never does.
    QCOMPARE(chain.isFinished(), !loop);
}

void ListeningChainTest::abSwitchKeepsTimeAndOriginalIsUntouched()
{
    // With a noise profile the cleaned path lags; the original is delayed alike, so "A"
    // is the recording sample for sample, and switching mid-way does not move in time.
    const std::vector<float> hiss = noise(16000, 0.05, 1);
    // A one-second 440 Hz tone at 0.3 has seed-1 hiss of sigma 0.05 added. The profile is measured
    // from that same hiss.
    std::vector<float> signal = tone(440.0, 1.0, 0.3);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] += hiss[i];
    const auto stretch = std::make_shared<std::vector<float>>(signal);
    const NoiseProfile profile = SpectralSubtractor::measure(hiss.data(), hiss.size(), kRate);
    ListeningSettings original;
    original.reduceNoise = true;
    original.processed = false;
    ListeningChain chain;
    chain.start(stretch, kRate, original, profile);
    QVERIFY(chain.hasNoiseReduction());
    // Playing A in full must equal the input exactly, with no samples added by the processing
    // delay.
    QCOMPARE(renderAll(chain, 256), signal);

    // B for the first half, then A: the second half is the recording again, at its own place.
    ListeningSettings cleaned = original;
    cleaned.processed = true;
    // Calling start again begins playback from the first sample. Together with the first half, the
    // rest must then add up to the whole signal.
    chain.start(stretch, kRate, cleaned, profile);
    std::vector<float> out(signal.size() / 2);
    QCOMPARE(chain.render(out.data(), out.size()), out.size());
    chain.change(original);
    const std::vector<float> rest = renderAll(chain, 100);
    QCOMPARE(rest.size(), signal.size() - out.size());
    // What the chain had made before the switch, and the fade, may still be B.
    const std::size_t fade = ListeningChain::kBlock + std::size_t(ListeningChain::kSwitchFadeSeconds * kRate) + 1;
    for (std::size_t i = fade; i < rest.size(); ++i)
        QCOMPARE(rest[i], signal[out.size() + i]);
    // And B really was different.
    double difference = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
        difference += std::abs(out[i] - signal[i]);
    // A mean absolute difference above 0.01 per sample shows that B changed the first half.
    QVERIFY(difference / double(out.size()) > 0.01);
}

void ListeningChainTest::slowingKeepsOrLowersThePitch_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<bool>("keepPitch");
    QTest::addColumn<double>("expectedHz");
    QTest::newRow("half speed, pitch kept") << 0.5 << true << 1000.0;
    QTest::newRow("half speed, pitch lowered") << 0.5 << false << 500.0;
    QTest::newRow("three quarters, pitch kept") << 0.75 << true << 1000.0;
    QTest::newRow("three quarters, pitch lowered") << 0.75 << false << 750.0;
    // 0.1 is clamped to ListeningSettings::kSlowest. The row expects 500 Hz from a 1000 Hz tone,
    // so it takes the slowest speed to halve the pitch.
    QTest::newRow("below the slowest is the slowest") << 0.1 << false << 500.0;
}

void ListeningChainTest::slowingKeepsOrLowersThePitch()
{
    QFETCH(double, speed);
    QFETCH(bool, keepPitch);
    QFETCH(double, expectedHz);
    const std::vector<float> source = tone(1000.0, 2.0);
    ListeningSettings settings;
    settings.speed = speed;
    settings.keepPitch = keepPitch;
    ListeningChain chain;
    chain.start(std::make_shared<std::vector<float>>(source), kRate, settings);
    const std::vector<float> out = renderAll(chain, 1000);
    // Duration should stretch by 1/speed after clamping, so 2 s at 0.75 lasts about 2.67 s, within
    // 5%.
    const double clamped = std::max(speed, ListeningSettings::kSlowest);
    const auto heard = test::measureTone(out, kRate);
    // Pitch must land within 2% of the expected value, so 750 Hz allows ±15 Hz.
    QVERIFY2(std::abs(heard.frequencyHz - expectedHz) < 0.02 * expectedHz, qPrintable(QString::number(heard.frequencyHz)));
    QVERIFY2(std::abs(heard.seconds - 2.0 / clamped) < 0.05 * 2.0 / clamped, qPrintable(QString::number(heard.seconds)));
}

void ListeningChainTest::voiceBandPassesOnlyTheVoice_data()
{
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("minDb");
    QTest::addColumn<double>("maxDb");
    // Hum must fall by at least 40 dB and tones outside the band by 20 dB. Tones in the band must
    // stay within about a dB.
    QTest::newRow("mains hum") << 50.0 << -200.0 << -40.0;
    QTest::newRow("below the band") << 150.0 << -200.0 << -20.0;
    QTest::newRow("a low voice") << 500.0 << -1.0 << 0.5;
    QTest::newRow("the middle") << 1000.0 << -0.5 << 0.5;
    QTest::newRow("a high voice") << 2500.0 << -1.0 << 0.5;
    QTest::newRow("hiss") << 7000.0 << -200.0 << -20.0;
}

void ListeningChainTest::voiceBandPassesOnlyTheVoice()
{
    QFETCH(double, hz);
    QFETCH(double, minDb);
    QFETCH(double, maxDb);
    std::vector<float> s = tone(hz, 2.0);
    // Only the second half is measured, which keeps the filter's start-up transient out. The same
    // half is measured before and after the in-place processing.
    const double before = energy(s.data() + s.size() / 2, s.size() / 2);
    VoiceBandPass band;
    band.configure(kRate);
    band.process(s.data(), s.size());
    const double db = 10.0 * std::log10(energy(s.data() + s.size() / 2, s.size() / 2) / before);
    QVERIFY2(db >= minDb && db <= maxDb, qPrintable(QString::number(db)));
}

void ListeningChainTest::noiseReductionLowersHissAndKeepsSpeech()
{
    const std::vector<float> speech = recordedSpeech();
    // A missing or short file fails here with its path as the message, before any ratio is taken.
    QVERIFY2(speech.size() > std::size_t(kRate), kSpeech);
    // A quiet stretch of hiss to pick the profile from, then hiss alone, then speech in hiss.
    const double sigma = 0.01;
    // The profile comes from seed-7 hiss and the stretch from seed-8 hiss, so reduction must work
    // from the noise's statistics rather than its exact samples.
    const std::vector<float> quiet = noise(std::size_t(kRate), sigma, 7);
    const std::size_t hissOnly = std::size_t(2 * kRate);
    // Two seconds of hiss come first, and the speech is then added on top of the hiss after them.
    std::vector<float> stretch = noise(hissOnly + speech.size(), sigma, 8);
    for (std::size_t i = 0; i < speech.size(); ++i)
        stretch[hissOnly + i] += speech[i];
    ListeningSettings settings;
    settings.reduceNoise = true;
    ListeningChain chain;
    chain.start(std::make_shared<std::vector<float>>(stretch), kRate, settings,
                SpectralSubtractor::measure(quiet.data(), quiet.size(), kRate));
    const std::vector<float> out = renderAll(chain, 512);
    // Noise reduction must give back exactly as many samples as it was given.
    QCOMPARE(out.size(), stretch.size());

    // The first 2048 samples are left out as settling time. The hiss must fall by at least 10 dB,
    // keeping at most a tenth of its energy.
    const std::size_t settle = 2048;
    const double hissDrop = 10.0 * std::log10(energy(out.data() + settle, hissOnly - settle)
                                              / energy(stretch.data() + settle, hissOnly - settle));
    qInfo() << "hiss changed by" << hissDrop << "dB";
    QVERIFY2(hissDrop <= -10.0, qPrintable(QString::number(hissDrop)));

    // The cleaned speech part, residual hiss included, must keep at least 90% of the clean
    // speech's 300–3400 Hz energy.
    const std::vector<float> cleaned(out.begin() + std::ptrdiff_t(hissOnly), out.end());
    const double kept = bandEnergy(cleaned, 300.0, 3400.0) / bandEnergy(speech, 300.0, 3400.0);
    qInfo() << "speech kept" << kept << "of its voice-band energy";
    QVERIFY2(kept >= 0.9, qPrintable(QString::number(kept)));
}

void ListeningChainTest::normalisingBringsAQuietStretchUp()
{
    // A 0.05-amplitude tone must come out with its peak within 0.01 of kNormalisedPeak.
    const std::vector<float> quiet = tone(1000.0, 0.5, 0.05);
    ListeningSettings settings;
    settings.normalise = true;
    ListeningChain chain;
    chain.start(std::make_shared<std::vector<float>>(quiet), kRate, settings);
    const auto heard = test::measureTone(renderAll(chain, 1024), kRate);
    QVERIFY2(std::abs(heard.peak - ListeningChain::kNormalisedPeak) < 0.01, qPrintable(QString::number(heard.peak)));
    // Silence is not blown up into anything.
    QCOMPARE(ListeningChain::normalisingGain(std::vector<float>(100, 0.0f).data(), 100), 1.0f);
}

void ListeningChainTest::positionFollowsDirectionSpeedAndLoop_data()
{
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("rendered");
    QTest::addColumn<double>("expected");
    // The stretch is 1000 samples long. Reversed, 300 rendered is 1000−300 = 700, and at half
    // speed 300 rendered covers 150. Unlooped, 5000 stops at 1000, while looped 2300 wraps to 300.
    // In the reversed loop at 0.5, 2600 rendered covers 1300, which is 300 past a wrap, giving
    // 700.
    QTest::newRow("forwards") << false << false << 1.0 << 300.0 << 300.0;
    QTest::newRow("reversed") << true << false << 1.0 << 300.0 << 700.0;
    QTest::newRow("slowed") << false << false << 0.5 << 300.0 << 150.0;
    QTest::newRow("past the end") << false << false << 1.0 << 5000.0 << 1000.0;
    QTest::newRow("looped round") << false << true << 1.0 << 2300.0 << 300.0;
    QTest::newRow("looped reversed") << true << true << 0.5 << 2600.0 << 700.0;
}

void ListeningChainTest::positionFollowsDirectionSpeedAndLoop()
{
    QFETCH(bool, reverse);
    QFETCH(bool, loop);
    QFETCH(double, speed);
    QFETCH(double, rendered);
    QFETCH(double, expected);
    ListeningSettings settings;
    settings.reverse = reverse;
    settings.loop = loop;
    settings.speed = speed;
    // stretchPosition is static, and its result is compared exactly.
    QCOMPARE(ListeningChain::stretchPosition(rendered, 1000, settings), expected);
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(ListeningChainTest)
#include "tst_listeningchain.moc"
