// The microphone's conversion kernel: device bytes to mono float, frames cut by block
// boundaries, and the band-limited 16 kHz rate converter with its state carried between
// blocks, all through MicBlockConverter as MicrophoneInput uses it.
#include "audio/MicBlockConverter.h"
#include "audio/MicrophoneConversion.h"
#include "tests/audio/SineFit.h"
#include "tests/support/ToneAnalysis.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTest>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace vesk::halvane::dsp;
namespace test = vesk::halvane::test;

Q_DECLARE_METATYPE(vesk::halvane::dsp::MicSampleFormat)
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// Lays each value's in-memory bytes end to end in host byte order, so a test can describe a device
// buffer by its sample values instead of by its bytes.
template <typename T>
QByteArray bytesOf(std::initializer_list<T> values)
{
    QByteArray bytes;
    for (T v : values)
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    return bytes;
}

// Sizes the output with micFrameCount for the byte count, then shrinks it to the count
// convertToMono returns, so samples it did not write never appear in the result.
std::vector<float> toMono(const MicFormat &format, const QByteArray &bytes)
{
    std::vector<float> out(micFrameCount(format, std::size_t(bytes.size())));
    const std::size_t n = convertToMono(
        format, reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()), out.data());
    out.resize(n);
    return out;
}

// What MicrophoneInput emits for one block of mono float samples at the converter's rate.
std::vector<float> resample(MicBlockConverter &converter, const float *in, std::size_t count)
{
    std::vector<float> out;
    // The float samples are handed over as raw bytes, so the converter must be built for mono
    // Float input; `out` starts empty, so the result holds only this block's output.
    converter.convert(reinterpret_cast<const unsigned char *>(in), count * sizeof(float), out);
    return out;
}

// A mono float converter at `rate`, the only format resample feeds.
MicBlockConverter floatConverter(int rate)
{
    return MicBlockConverter({MicSampleFormat::Float, 1, rate});
}

// Uniform values in [-1, 1) from a seeded generator, so every run with the same seed gets the same
// signal.
std::vector<float> noise(std::size_t count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<float> samples(count);
    for (float &s : samples)
        s = float(random.generateDouble() * 2.0 - 1.0);
    return samples;
}

// Samples a stream of `length` samples at `rate` is worth at 16 kHz.
double nominalLength(std::size_t length, int rate)
{
    // Example: 30000 samples at 48000 Hz are worth 30000 × 16000 / 48000 = 10000 samples; at 8000
    // Hz they are worth 60000.
    return double(length) * kMicOutputRate / rate;
}

// The most 16 kHz samples the converter holds back for its look-ahead: its filter spans
// about 46 outputs, or 46 inputs when the input is the slower side.
double lookAhead(int rate)
{
    // Example: at 48000 Hz the bound is 64 outputs; at 8000 Hz the ratio 16000 / 8000 = 2 raises
    // it to 128.
    return 64.0 * std::max(1.0, double(kMicOutputRate) / rate);
}

// One second of a tone as the device delivers it: every channel alike, in the device's format.
QByteArray toneBytes(const MicFormat &format, double hz, double amplitude)
{
    QByteArray bytes;
    for (int i = 0; i < format.sampleRate; ++i) {
        // Each frame's value is computed once and written to every channel, so the mono mean of a
        // frame equals the tone itself.
        const double v = amplitude * std::sin(2.0 * M_PI * hz * i / format.sampleRate);
        for (int c = 0; c < format.channelCount; ++c) {
            switch (format.sampleFormat) {
            case MicSampleFormat::Int16:
                // Integer formats scale to their positive full scale and round; at amplitude 0.5
                // an Int16 peak becomes lround(16383.5) = 16384.
                bytes += bytesOf<qint16>({qint16(std::lround(v * 32767.0))});
                break;
            case MicSampleFormat::Int32:
                bytes += bytesOf<qint32>({qint32(std::lround(v * 2147483647.0))});
                break;
            // UInt8 and any other format fall back to 32-bit float bytes.
            default:
                bytes += bytesOf<float>({float(v)});
                break;
            }
        }
    }
    return bytes;
}

} // namespace

// Each _data slot fills the rows that its namesake slot fetches with QFETCH.
class TestMicrophoneConversion : public QObject
{
    Q_OBJECT

private slots:
    void convertsSamplesToMono_data();
    void convertsSamplesToMono();
    void float16kPassesThroughUnchanged();
    void int16Stereo48kIsTheMeanAtAThirdOfTheRate();
    void cutFramesAreCarriedToTheNextBlock_data();
    void cutFramesAreCarriedToTheNextBlock();
    void blockSizesDoNotChangeTheOutput_data();
    void blockSizesDoNotChangeTheOutput();
    void absurdRatesNeitherFloodNorAccumulate_data();
    void absurdRatesNeitherFloodNorAccumulate();
    void toneAboveTheBandLeavesNoAlias_data();
    void toneAboveTheBandLeavesNoAlias();
};

void TestMicrophoneConversion::convertsSamplesToMono_data()
{
    QTest::addColumn<MicSampleFormat>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::vector<float>>("expected");

    // UInt8 is offset by 128 and scaled by 1/128: 128 gives 0, 0 gives −1, and 255 gives 127/128 =
    // 0.9921875.
    QTest::newRow("UInt8 128, 0, 255") << MicSampleFormat::UInt8 << 1
                                       << bytesOf<quint8>({128, 0, 255})
                                       << std::vector<float>{0.0f, -1.0f, 0.9921875f};
    // Int16 divides by 32768, so the most negative value maps to exactly −1.
    QTest::newRow("Int16 -32768") << MicSampleFormat::Int16 << 1 << bytesOf<qint16>({-32768})
                                  << std::vector<float>{-1.0f};
    // 16384 / 32768 = 0.5; the lone trailing byte is less than a frame and yields no sample.
    QTest::newRow("Int16 mono, 3 bytes: the odd byte is dropped")
        << MicSampleFormat::Int16 << 1 << bytesOf<qint16>({16384}) + QByteArray(1, '\x7f')
        << std::vector<float>{0.5f};
    // The frames (1000, 3000) and (−8192, 8192) average to 2000 and 0 before scaling.
    QTest::newRow("Int16 stereo, mean of the channels")
        << MicSampleFormat::Int16 << 2 << bytesOf<qint16>({1000, 3000, -8192, 8192})
        << std::vector<float>{2000.0f / 32768.0f, 0.0f};
    // INT_MIN / 2^31 = −1 and 2^30 / 2^31 = 0.5.
    QTest::newRow("Int32 extremes") << MicSampleFormat::Int32 << 1
                                    << bytesOf<qint32>({INT_MIN, 1 << 30})
                                    << std::vector<float>{-1.0f, 0.5f};
    // Sixteen bytes hold one 12-byte three-channel frame; the fourth float is a third of a frame
    // and produces no output.
    QTest::newRow("Float three channels, trailing partial frame ignored")
        << MicSampleFormat::Float << 3 << bytesOf<float>({0.3f, 0.6f, 0.9f, 0.1f})
        << std::vector<float>{(0.3f + 0.6f + 0.9f) / 3.0f};
    // A channel count of 0 is treated as one channel.
    QTest::newRow("no channel count is one channel")
        << MicSampleFormat::Float << 0 << bytesOf<float>({0.25f}) << std::vector<float>{0.25f};
    QTest::newRow("unknown sample format converts to nothing")
        << MicSampleFormat::Unknown << 1 << bytesOf<float>({0.25f}) << std::vector<float>{};
    // kMicMaxChannels + 1 one-byte samples would make exactly one frame, yet the channel count
    // alone makes the conversion refuse it.
    QTest::newRow("more channels than any device converts to nothing")
        << MicSampleFormat::UInt8 << kMicMaxChannels + 1 << QByteArray(kMicMaxChannels + 1, '\x80')
        << std::vector<float>{};
}

void TestMicrophoneConversion::convertsSamplesToMono()
{
    QFETCH(MicSampleFormat, sampleFormat);
    QFETCH(int, channels);
    QFETCH(QByteArray, bytes);
    QFETCH(std::vector<float>, expected);
    // QCOMPARE on vectors is exact, so each expected value must be the bit-exact float the
    // conversion produces.
    QCOMPARE(toMono({sampleFormat, channels, 16000}, bytes), expected);
}

void TestMicrophoneConversion::float16kPassesThroughUnchanged()
{
    // 320 samples are 20 ms at 16 kHz.
    const std::vector<float> signal = noise(320, 7);
    QByteArray bytes(reinterpret_cast<const char *>(signal.data()), int(signal.size() * sizeof(float)));
    MicBlockConverter converter = floatConverter(16000);
    // At 16 kHz the float path must be exact: mono conversion followed by the converter returns
    // the original floats bit for bit.
    const std::vector<float> mono = toMono({MicSampleFormat::Float, 1, 16000}, bytes);
    // All of it at once: nothing is held back.
    QCOMPARE(resample(converter, mono.data(), mono.size()), signal);
}

void TestMicrophoneConversion::int16Stereo48kIsTheMeanAtAThirdOfTheRate()
{
    // 4800 bytes: 1200 stereo frames whose channels differ, so the mean is visible.
    QByteArray bytes;
    // Left rises by 20 per frame and right falls by 4, so frame 1199 averages (23980 − 4796) / 2 =
    // 9592, which is 9592 / 32768 after scaling.
    for (int f = 0; f < 1200; ++f)
        bytes += bytesOf<qint16>({qint16(f * 20), qint16(-f * 4)});
    const std::vector<float> mono = toMono({MicSampleFormat::Int16, 2, 48000}, bytes);
    QCOMPARE(mono.size(), std::size_t(1200));
    QCOMPARE(mono[1199], (1199 * 20 - 1199 * 4) / 2 / 32768.0f);

    // The means form a ramp, which the converter's symmetric filter passes unchanged: sample
    // n sits at input position 3n (0, 3, …), apart from the filter's run-in from silence.
    // The last few outputs wait for the next block's look-ahead.
    MicBlockConverter converter({MicSampleFormat::Int16, 2, 48000});
    std::vector<float> out;
    converter.convert(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()), out);
    // 1200 frames at a third of the rate give at most 400 outputs; a shortfall smaller than
    // lookAhead(48000) = 64 is the held-back tail.
    QVERIFY2(out.size() <= 400 && double(out.size()) > 400.0 - lookAhead(48000),
             qPrintable(QString::number(out.size())));
    // The first 64 outputs are skipped as run-in; mono[3n] is the ramp value at output n's input
    // position.
    for (std::size_t n = 64; n < out.size(); ++n)
        QVERIFY2(std::fabs(out[n] - mono[3 * n]) < 1e-4f, qPrintable(QString::number(n)));
}

void TestMicrophoneConversion::cutFramesAreCarriedToTheNextBlock_data()
{
    QTest::addColumn<MicSampleFormat>("sampleFormat");
    QTest::addColumn<int>("channels");

    QTest::newRow("Int16 stereo") << MicSampleFormat::Int16 << 2;
    QTest::newRow("Int32 mono") << MicSampleFormat::Int32 << 1;
    QTest::newRow("Float 5 channels") << MicSampleFormat::Float << 5;
    QTest::newRow("UInt8 3 channels") << MicSampleFormat::UInt8 << 3;
}

void TestMicrophoneConversion::cutFramesAreCarriedToTheNextBlock()
{
    QFETCH(MicSampleFormat, sampleFormat);
    QFETCH(int, channels);
    const MicFormat format{sampleFormat, channels, 48000};

    QRandomGenerator random(11);
    // Seed 11 makes both the bytes and the block sizes below reproducible; the stream is a whole
    // number of frames, so nothing is left over at the end.
    QByteArray stream(4000 * int(micBytesPerFrame(format)), Qt::Uninitialized);
    for (char &b : stream)
        b = char(random.bounded(256));
    if (sampleFormat == MicSampleFormat::Float) // keep every float a plain number
        for (qsizetype i = 3; i < stream.size(); i += 4)
            stream[i] = char(0x3e);
    // The whole stream converted in one call is the reference that the block-by-block result must
    // match exactly.
    const std::vector<float> whole = toMono(format, stream);

    // Blocks of any byte count, as a device of odd frame size may deliver them.
    MicFrameCarry carry;
    std::vector<float> joined;
    for (qsizetype at = 0; at < stream.size();) {
        // Blocks of 1 to 97 bytes cut frames anywhere, including blocks smaller than a frame (a
        // five-channel Float frame is 20 bytes).
        const qsizetype size = std::min<qsizetype>(1 + random.bounded(97), stream.size() - at);
        // micBlockFrameCount counts the frames that the carry and this block complete together;
        // convertBlockToMono must write exactly that many, as checked next.
        std::vector<float> part(micBlockFrameCount(format, carry, std::size_t(size)));
        const std::size_t n = convertBlockToMono(
            format, carry, reinterpret_cast<const unsigned char *>(stream.constData() + at), std::size_t(size),
            part.data());
        QCOMPARE(n, part.size());
        // The carry holds only an unfinished frame's bytes, so it always stays below one frame.
        QVERIFY(carry.count < micBytesPerFrame(format));
        joined.insert(joined.end(), part.begin(), part.end());
        at += size;
    }
    // Because the stream is whole frames, the carry is empty after the last block.
    QCOMPARE(carry.count, std::size_t(0));
    QCOMPARE(joined, whole);
}

void TestMicrophoneConversion::blockSizesDoNotChangeTheOutput_data()
{
    QTest::addColumn<int>("rate");

    // Common device rates plus 2 MHz, covering both up- and down-conversion and a very large
    // ratio.
    for (int rate : {48000, 44100, 22050, 11025, 8000, 96000, 2000000})
        QTest::addRow("%d Hz", rate) << rate;
}

void TestMicrophoneConversion::blockSizesDoNotChangeTheOutput()
{
    QFETCH(int, rate);
    // Seeding the noise with the rate gives each row its own signal.
    const std::vector<float> signal = noise(30000, quint32(rate));
    MicBlockConverter once = floatConverter(rate);
    const std::vector<float> whole = resample(once, signal.data(), signal.size());
    const double nominal = nominalLength(signal.size(), rate);
    // The one-shot output may exceed the nominal length by at most one sample and may fall short
    // of it by less than the look-ahead.
    QVERIFY2(double(whole.size()) <= nominal + 1.0 && double(whole.size()) > nominal - lookAhead(rate),
             qPrintable(QString::number(whole.size())));

    QRandomGenerator random(quint32(rate) + 1);
    MicBlockConverter converter = floatConverter(rate);
    std::vector<float> joined;
    for (std::size_t at = 0; at < signal.size();) {
        // bounded(300) gives block sizes of 0 to 299, so empty blocks occur and must change
        // nothing.
        const std::size_t size = std::min<std::size_t>(random.bounded(300), signal.size() - at);
        const std::vector<float> part = resample(converter, signal.data() + at, size);
        joined.insert(joined.end(), part.begin(), part.end());
        at += size;
        // After every block, the output may trail the input's nominal length by at most the
        // look-ahead plus one.
        QVERIFY2(double(joined.size()) > nominalLength(at, rate) - lookAhead(rate) - 1.0,
                 "the unconverted tail stays within the look-ahead");
    }
    // Splitting must not change a single sample: the state carried between blocks makes the
    // blocked output identical to the one-shot output.
    QCOMPARE(joined, whole);
}

void TestMicrophoneConversion::absurdRatesNeitherFloodNorAccumulate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("converted");

    // 100 blocks of 4800 samples: 480000 samples in all.
    QTest::newRow("1 Hz gives nothing") << 1 << false;
    QTest::newRow("999 Hz gives nothing") << 999 << false;
    QTest::newRow("lowest converted rate") << kMicMinInputRate << true;
    // 2000000 / 16000 = 125, so each 4800-sample block is worth about 38 outputs.
    QTest::newRow("2 MHz: a 125th of the samples") << 2000000 << true;
    QTest::newRow("highest converted rate") << kMicMaxInputRate << true;
    QTest::newRow("above it gives nothing") << kMicMaxInputRate + 1 << false;
    // INT_MAX must be refused like any rate above kMicMaxInputRate.
    QTest::newRow("INT_MAX gives nothing") << INT_MAX << false;
}

void TestMicrophoneConversion::absurdRatesNeitherFloodNorAccumulate()
{
    QFETCH(int, rate);
    QFETCH(bool, converted);
    const std::vector<float> block = noise(4800, 3);
    MicBlockConverter converter = floatConverter(rate);
    // converts() states up front whether the rate is accepted; the loop then checks what that
    // means for the output.
    QCOMPARE(converter.converts(), converted);
    std::size_t total = 0;
    for (int i = 0; i < 100; ++i) {
        const std::size_t length = resample(converter, block.data(), block.size()).size();
        // No block may yield more than 16 outputs per input sample plus one, whatever the rate.
        QVERIFY2(length <= 16 * block.size() + 1, QByteArray::number(qulonglong(length)));
        total += length;
        // For accepted rates, the running total keeps pace with the input, so held-back samples
        // never pile up over the 100 blocks.
        if (converted)
            QVERIFY2(double(total) > nominalLength(block.size() * std::size_t(i + 1), rate) - lookAhead(rate) - 1.0,
                     "the unconverted tail stays within the look-ahead");
    }
    // After 480000 samples the total lies within the look-ahead of the nominal length; refused
    // rates emit nothing at all.
    if (converted)
        QVERIFY(std::fabs(double(total) - nominalLength(480000, rate)) < lookAhead(rate));
    else
        QCOMPARE(total, std::size_t(0));
}

void TestMicrophoneConversion::toneAboveTheBandLeavesNoAlias_data()
{
    QTest::addColumn<MicSampleFormat>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("toneHz");
    QTest::addColumn<double>("aliasHz"); // where a converter without a filter would put it; 0: in band

    // An unfiltered 3:1 conversion takes every third sample: 11 kHz folds to 16 − 11 = 5 kHz.
    QTest::newRow("11 kHz at 48 kHz, Int16 stereo") << MicSampleFormat::Int16 << 2 << 48000 << 11000.0 << 5000.0;
    // 7 kHz is below the 8 kHz Nyquist limit of 16 kHz output, so it must come through at its own
    // pitch and level.
    QTest::newRow("7 kHz at 48 kHz, Int16 stereo") << MicSampleFormat::Int16 << 2 << 48000 << 7000.0 << 0.0;
    // At 44.1 kHz linear interpolation also folds the images of in-band tones (41.1 kHz of a
    // 3 kHz tone lands at 6.9 kHz, 46 dB down; 37.1 kHz of a 7 kHz tone at 5.1 kHz, 30 dB down).
    QTest::newRow("3 kHz at 44.1 kHz, Float mono") << MicSampleFormat::Float << 1 << 44100 << 3000.0 << 0.0;
    QTest::newRow("7 kHz at 44.1 kHz, Float mono") << MicSampleFormat::Float << 1 << 44100 << 7000.0 << 0.0;
    QTest::newRow("11 kHz at 44.1 kHz, Float mono") << MicSampleFormat::Float << 1 << 44100 << 11000.0 << 5000.0;
    // An unfiltered 6:1 conversion would fold 12 kHz to 16 − 12 = 4 kHz.
    QTest::newRow("12 kHz at 96 kHz, Int32 stereo") << MicSampleFormat::Int32 << 2 << 96000 << 12000.0 << 4000.0;
}

void TestMicrophoneConversion::toneAboveTheBandLeavesNoAlias()
{
    QFETCH(MicSampleFormat, sampleFormat);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(double, toneHz);
    QFETCH(double, aliasHz);
    const MicFormat format{sampleFormat, channels, rate};
    const double amplitude = 0.5;
    // One second of tone at half scale, every channel alike.
    const QByteArray bytes = toneBytes(format, toneHz, amplitude);

    // 10 ms blocks, as the audio server delivers them.
    MicBlockConverter converter(format);
    std::vector<float> out;
    // rate / 100 frames are 10 ms, for example 480 frames at 48 kHz; the last block is trimmed to
    // whatever remains.
    const qsizetype block = qsizetype(micBytesPerFrame(format)) * (rate / 100);
    for (qsizetype at = 0; at < bytes.size(); at += block)
        converter.convert(reinterpret_cast<const unsigned char *>(bytes.constData() + at),
                          std::size_t(std::min(block, bytes.size() - at)), out);
    // One second is worth 16000 outputs; requiring more than 15000 leaves room for the held-back
    // look-ahead.
    QVERIFY(out.size() > 15000);
    // The first 100 ms hold the filter's run-in from silence.
    const std::vector<float> settled(out.begin() + 1600, out.end());

    if (aliasHz > 0.0) {
        // Nothing audible: 60 dB below the tone's own level, at its alias and anywhere else.
        const test::ToneMeasurement heard = test::measureTone(settled, kMicOutputRate);
        // With amplitude 0.5, the limit is 0.0005.
        QVERIFY2(heard.peak < amplitude * 1e-3, qPrintable(QString::number(heard.peak)));
        const test::SineFit alias = test::fitSineAt(settled, kMicOutputRate, aliasHz);
        // The 1e-12 keeps log10 finite when a measured level is zero.
        qInfo("peak %.1f dB, at %.0f Hz %.1f dB, below the tone", 20.0 * std::log10(heard.peak / amplitude + 1e-12),
              aliasHz, 20.0 * std::log10(alias.amplitude / amplitude + 1e-12));
        QVERIFY2(alias.amplitude < amplitude * 1e-3, qPrintable(QString::number(alias.amplitude)));
        return;
    }
    // In band: the same tone at the same level, and nothing else.
    const test::ToneMeasurement heard = test::measureTone(settled, kMicOutputRate);
    QVERIFY2(std::fabs(heard.meanFrequencyHz - toneHz) < 1.0, qPrintable(QString::number(heard.meanFrequencyHz)));
    // A sine's RMS is its amplitude over √2, about 0.354 here, so 0 dB means the level passed
    // through unchanged.
    const double levelDb = 20.0 * std::log10(heard.rms / (amplitude / std::sqrt(2.0)));
    QVERIFY2(std::fabs(levelDb) < 0.5, qPrintable(QString::number(levelDb)));
    const test::SineFit fit = test::fitSine(settled, kMicOutputRate, toneHz);
    qInfo("pitch %.2f Hz, level %+.2f dB, SINAD %.1f dB", heard.meanFrequencyHz, levelDb, fit.sinadDb());
    // The fitted pitch must be within 0.5 Hz, and everything besides the tone must be at least 60
    // dB below it.
    QVERIFY2(std::fabs(fit.frequencyHz - toneHz) < 0.5, qPrintable(QString::number(fit.frequencyHz)));
    QVERIFY2(fit.sinadDb() >= 60.0, qPrintable(QString::number(fit.sinadDb())));
}

QTEST_GUILESS_MAIN(TestMicrophoneConversion)
#include "tst_microphoneconversion.moc"
