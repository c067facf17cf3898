// The microphone's conversion kernel: device bytes to mono float, frames cut by block
// boundaries, and the linear 16 kHz rate converter with its state carried between blocks.
#include "audio/MicrophoneConversion.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTest>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace vesk::halvane::dsp;

Q_DECLARE_METATYPE(vesk::halvane::dsp::MicSampleFormat)
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

template <typename T>
QByteArray bytesOf(std::initializer_list<T> values)
{
    QByteArray bytes;
    for (T v : values)
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    return bytes;
}

std::vector<float> toMono(const MicFormat &format, const QByteArray &bytes)
{
    std::vector<float> out(micFrameCount(format, std::size_t(bytes.size())));
    const std::size_t n = convertToMono(
        format, reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()), out.data());
    out.resize(n);
    return out;
}

std::vector<float> resample(MicResamplerState &state, int rate, const float *in, std::size_t count)
{
    std::vector<float> out(resampledLength(state, rate, count));
    const std::size_t n = resampleTo16k(state, rate, in, count, out.data());
    out.resize(n);
    return out;
}

std::vector<float> noise(std::size_t count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<float> samples(count);
    for (float &s : samples)
        s = float(random.generateDouble() * 2.0 - 1.0);
    return samples;
}

// Outputs a stream of `length` samples gives at `rate`: positions n · rate/16000 < length − 1.
std::size_t expectedLength(std::size_t length, int rate)
{
    if (length < 2)
        return 0;
    const long long limit = (long long)(length - 1) * kMicOutputRate;
    return std::size_t((limit + rate - 1) / rate);
}

} // namespace

class TestMicrophoneConversion : public QObject
{
    Q_OBJECT

private slots:
    void convertsSamplesToMono_data();
    void convertsSamplesToMono();
    void float16kPassesThroughUnchanged();
    void int16Stereo48kTakesEveryThirdMean();
    void cutFramesAreCarriedToTheNextBlock_data();
    void cutFramesAreCarriedToTheNextBlock();
    void blockSizesDoNotChangeTheOutput_data();
    void blockSizesDoNotChangeTheOutput();
    void absurdRatesNeitherFloodNorAccumulate_data();
    void absurdRatesNeitherFloodNorAccumulate();
};

void TestMicrophoneConversion::convertsSamplesToMono_data()
{
    QTest::addColumn<MicSampleFormat>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::vector<float>>("expected");

    QTest::newRow("UInt8 128, 0, 255") << MicSampleFormat::UInt8 << 1
                                       << bytesOf<quint8>({128, 0, 255})
                                       << std::vector<float>{0.0f, -1.0f, 0.9921875f};
    QTest::newRow("Int16 -32768") << MicSampleFormat::Int16 << 1 << bytesOf<qint16>({-32768})
                                  << std::vector<float>{-1.0f};
    QTest::newRow("Int16 mono, 3 bytes: the odd byte is dropped")
        << MicSampleFormat::Int16 << 1 << bytesOf<qint16>({16384}) + QByteArray(1, '\x7f')
        << std::vector<float>{0.5f};
    QTest::newRow("Int16 stereo, mean of the channels")
        << MicSampleFormat::Int16 << 2 << bytesOf<qint16>({1000, 3000, -8192, 8192})
        << std::vector<float>{2000.0f / 32768.0f, 0.0f};
    QTest::newRow("Int32 extremes") << MicSampleFormat::Int32 << 1
                                    << bytesOf<qint32>({INT_MIN, 1 << 30})
                                    << std::vector<float>{-1.0f, 0.5f};
    QTest::newRow("Float three channels, trailing partial frame ignored")
        << MicSampleFormat::Float << 3 << bytesOf<float>({0.3f, 0.6f, 0.9f, 0.1f})
        << std::vector<float>{(0.3f + 0.6f + 0.9f) / 3.0f};
    QTest::newRow("no channel count is one channel")
        << MicSampleFormat::Float << 0 << bytesOf<float>({0.25f}) << std::vector<float>{0.25f};
    QTest::newRow("unknown sample format converts to nothing")
        << MicSampleFormat::Unknown << 1 << bytesOf<float>({0.25f}) << std::vector<float>{};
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
    QCOMPARE(toMono({sampleFormat, channels, 16000}, bytes), expected);
}

void TestMicrophoneConversion::float16kPassesThroughUnchanged()
{
    const std::vector<float> signal = noise(320, 7);
    QByteArray bytes(reinterpret_cast<const char *>(signal.data()), int(signal.size() * sizeof(float)));
    MicResamplerState state;
    const std::vector<float> mono = toMono({MicSampleFormat::Float, 1, 16000}, bytes);
    QCOMPARE(resample(state, 16000, mono.data(), mono.size()), signal);
    QCOMPARE(state.pendingCount, std::size_t(0));
}

void TestMicrophoneConversion::int16Stereo48kTakesEveryThirdMean()
{
    // 4800 bytes: 1200 stereo frames whose channels differ, so the mean is visible.
    QByteArray bytes;
    for (int f = 0; f < 1200; ++f)
        bytes += bytesOf<qint16>({qint16(f * 20), qint16(-f * 4)});
    const std::vector<float> mono = toMono({MicSampleFormat::Int16, 2, 48000}, bytes);
    QCOMPARE(mono.size(), std::size_t(1200));
    QCOMPARE(mono[1199], (1199 * 20 - 1199 * 4) / 2 / 32768.0f);

    MicResamplerState state;
    const std::vector<float> out = resample(state, 48000, mono.data(), mono.size());
    QCOMPARE(out.size(), std::size_t(400));
    for (std::size_t n = 0; n < out.size(); ++n)
        QCOMPARE(out[n], mono[3 * n]); // positions 0, 3, …, 1197
    QCOMPARE(state.pendingCount, std::size_t(0));
    QCOMPARE(state.position(), 0.0);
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
    QByteArray stream(4000 * int(micBytesPerFrame(format)), Qt::Uninitialized);
    for (char &b : stream)
        b = char(random.bounded(256));
    if (sampleFormat == MicSampleFormat::Float) // keep every float a plain number
        for (qsizetype i = 3; i < stream.size(); i += 4)
            stream[i] = char(0x3e);
    const std::vector<float> whole = toMono(format, stream);

    // Blocks of any byte count, as a device of odd frame size may deliver them.
    MicFrameCarry carry;
    std::vector<float> joined;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype size = std::min<qsizetype>(1 + random.bounded(97), stream.size() - at);
        std::vector<float> part(micBlockFrameCount(format, carry, std::size_t(size)));
        const std::size_t n = convertBlockToMono(
            format, carry, reinterpret_cast<const unsigned char *>(stream.constData() + at), std::size_t(size),
            part.data());
        QCOMPARE(n, part.size());
        QVERIFY(carry.count < micBytesPerFrame(format));
        joined.insert(joined.end(), part.begin(), part.end());
        at += size;
    }
    QCOMPARE(carry.count, std::size_t(0));
    QCOMPARE(joined, whole);
}

void TestMicrophoneConversion::blockSizesDoNotChangeTheOutput_data()
{
    QTest::addColumn<int>("rate");

    for (int rate : {48000, 44100, 22050, 11025, 8000, 96000, 2000000})
        QTest::addRow("%d Hz", rate) << rate;
}

void TestMicrophoneConversion::blockSizesDoNotChangeTheOutput()
{
    QFETCH(int, rate);
    const std::vector<float> signal = noise(30000, quint32(rate));
    MicResamplerState once;
    const std::vector<float> whole = resample(once, rate, signal.data(), signal.size());
    QCOMPARE(whole.size(), expectedLength(signal.size(), rate));

    QRandomGenerator random(quint32(rate) + 1);
    MicResamplerState state;
    std::vector<float> joined;
    for (std::size_t at = 0; at < signal.size();) {
        const std::size_t size = std::min<std::size_t>(random.bounded(300), signal.size() - at);
        const std::vector<float> part = resample(state, rate, signal.data() + at, size);
        QVERIFY2(state.pendingCount <= 1, "the unconsumed tail is at most one sample");
        joined.insert(joined.end(), part.begin(), part.end());
        at += size;
    }
    QCOMPARE(joined, whole);
}

void TestMicrophoneConversion::absurdRatesNeitherFloodNorAccumulate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<std::size_t>("expectedTotal");

    // 100 blocks of 4800 samples: 480000 samples in all.
    QTest::newRow("1 Hz gives nothing") << 1 << std::size_t(0);
    QTest::newRow("999 Hz gives nothing") << 999 << std::size_t(0);
    QTest::newRow("lowest converted rate") << kMicMinInputRate << expectedLength(480000, kMicMinInputRate);
    QTest::newRow("2 MHz: every 125th sample") << 2000000 << expectedLength(480000, 2000000);
    QTest::newRow("INT_MAX: a step longer than a block") << INT_MAX << expectedLength(480000, INT_MAX);
}

void TestMicrophoneConversion::absurdRatesNeitherFloodNorAccumulate()
{
    QFETCH(int, rate);
    QFETCH(std::size_t, expectedTotal);
    const std::vector<float> block = noise(4800, 3);
    MicResamplerState state;
    std::size_t total = 0;
    for (int i = 0; i < 100; ++i) {
        const std::size_t length = resampledLength(state, rate, block.size());
        QVERIFY2(length <= 16 * block.size() + 1, QByteArray::number(qulonglong(length)));
        total += resample(state, rate, block.data(), block.size()).size();
        QVERIFY(state.pendingCount <= 1);
        QVERIFY(state.position() < 1.0 + double(rate) / kMicOutputRate);
    }
    QCOMPARE(total, expectedTotal);
}

QTEST_GUILESS_MAIN(TestMicrophoneConversion)
#include "tst_microphoneconversion.moc"
