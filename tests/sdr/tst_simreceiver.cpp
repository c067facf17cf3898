// The simulated receiver module, driven only through the real SoapySDR API as a program
// would drive it: enumeration, device arguments and faults, paced and unpaced streaming,
// and station programmes recovered by plain demodulators.
#include "tools/simsdr/ProgrammeClips.h"
#include "tools/simsdr/ProgrammeFile.h"
#include "tools/simsdr/SimIdentity.h"
#include "tools/simsdr/SpeechLibrary.h"
#include "tools/simsdr/SpeechSchedule.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sim = vesk::halvane::simsdr::identity;

// Serial of the index-th simulated receiver, counted from 1 as the rows use it, turned into a
// QString for comparing with enumeration results.
QString simSerial(long index)
{
    return QString::fromStdString(sim::serial(index));
}

using IQ = std::vector<std::complex<float>>;

constexpr double kRate = 2.4e6;
// 2.4e6 / 50 = 48000, the audio rate that every demodulator below produces.
constexpr int kDecimation = 50; // 2.4 MS/s -> 48 kHz audio
constexpr double kAudioRate = kRate / kDecimation;
constexpr double kPi = 3.14159265358979323846;

// One opened receiver; released however the test ends.
class Receiver {
public:
    // If make throws, the exception leaves the constructor and nothing is held. Tests that expect
    // make to fail call it directly instead.
    explicit Receiver(const std::string& args)
        : m_device(SoapySDR::Device::make(args))
    {
    }
    // The stream is deactivated and closed while its device still exists, and only then is the
    // device unmade.
    ~Receiver()
    {
        if (m_device && m_stream) {
            m_device->deactivateStream(m_stream);
            m_device->closeStream(m_stream);
        }
        if (m_device)
            SoapySDR::Device::unmake(m_device);
    }
    // Copying is disabled so that two objects never release the same device or stream.
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    SoapySDR::Device* operator->() const { return m_device; }
    SoapySDR::Device* device() const { return m_device; }
    SoapySDR::Stream* stream() const { return m_stream; }

    // Tuned, set up and streaming; false when any step failed.
    bool start(double centreHz, double rate = kRate)
    {
        // The rate and centre are set before the stream is set up. A setter that throws propagates
        // out of start rather than returning false.
        m_device->setSampleRate(SOAPY_SDR_RX, 0, rate);
        m_device->setFrequency(SOAPY_SDR_RX, 0, centreHz);
        m_stream = m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        // False when setupStream returns null or activateStream returns nonzero. A null stream is
        // never activated.
        return m_stream && m_device->activateStream(m_stream) == 0;
    }

    // One channel, one buffer. The flags and timestamp are discarded, and the result is a sample
    // count or a negative SoapySDR error code. The default timeout is 100 ms.
    int read(std::complex<float>* out, size_t count, long timeoutUs = 100000)
    {
        void* buffs[] = {out};
        int flags = 0;
        long long timeNs = 0;
        return m_device->readStream(m_stream, buffs, count, flags, timeNs, timeoutUs);
    }

    // Collects exactly count samples (or fewer if a read fails).
    IQ collect(size_t count)
    {
        // Reads in chunks of at most 65536 and retries after timeouts, so a paced device is read
        // until the count is reached. Any other error stops the loop, and the vector is shrunk to
        // what arrived.
        IQ samples(count);
        size_t total = 0;
        while (total < count) {
            const int n = read(samples.data() + total, std::min<size_t>(count - total, 65536));
            if (n < 0 && n != SOAPY_SDR_TIMEOUT)
                break;
            total += static_cast<size_t>(std::max(n, 0));
        }
        samples.resize(total);
        return samples;
    }

private:
    SoapySDR::Device* m_device;
    SoapySDR::Stream* m_stream = nullptr;
};

template <typename T>
std::vector<T> boxcarDecimate(const std::vector<T>& in, int factor)
{
    // Averages non-overlapping groups of factor samples and drops any tail. For example, 240000
    // samples with a factor of 50 give 4800 outputs. It serves both real audio and complex IQ.
    std::vector<T> out(in.size() / static_cast<size_t>(factor));
    for (size_t k = 0; k < out.size(); ++k) {
        T sum{};
        for (int i = 0; i < factor; ++i)
            sum += in[k * static_cast<size_t>(factor) + static_cast<size_t>(i)];
        out[k] = sum / static_cast<float>(factor);
    }
    return out;
}

// A channel filter for the narrow modes: two cascaded boxcars (a second-order CIC) keep
// neighbouring stations from folding into the 48 kHz channel.
IQ narrowChannel(const IQ& iq)
{
    // A running sum over the last kDecimation samples is a moving average. The first 49 outputs
    // sum fewer samples but are still divided by 50, so they ramp up from zero.
    IQ smoothed(iq.size());
    std::complex<float> sum{};
    for (size_t i = 0; i < iq.size(); ++i) {
        sum += iq[i];
        if (i >= size_t(kDecimation))
            sum -= iq[i - kDecimation];
        smoothed[i] = sum / static_cast<float>(kDecimation);
    }
    return boxcarDecimate(smoothed, kDecimation);
}

// Phase-difference discriminator: radians per sample.
std::vector<float> discriminate(const IQ& iq)
{
    // n samples give n-1 phase steps, and an empty input gives an empty output.
    std::vector<float> out(iq.empty() ? 0 : iq.size() - 1);
    for (size_t i = 1; i < iq.size(); ++i)
        out[i - 1] = std::arg(iq[i] * std::conj(iq[i - 1]));
    return out;
}

// Audio at 48 kHz as a receiver would hear it, with the demodulator's own scale:
// FM in Hz of deviation, AM as the envelope.
std::vector<float> demodulate(const IQ& iq, const QString& mode)
{
    // WFM deviation of 75 kHz does not fit a 48 kHz channel. So the phase steps are taken at 2.4
    // MS/s and only the audio is averaged down.
    if (mode == "WFM") {
        // The wide channel is discriminated at full rate, then averaged down.
        std::vector<float> audio = boxcarDecimate(discriminate(iq), kDecimation);
        for (float& a : audio)
            a *= static_cast<float>(kRate / (2.0 * kPi));
        return audio;
    }
    // Both narrow modes are filtered and decimated to 48 kHz first.
    const IQ channel = narrowChannel(iq);
    if (mode == "NFM") {
        std::vector<float> audio = discriminate(channel);
        for (float& a : audio)
            a *= static_cast<float>(kAudioRate / (2.0 * kPi));
        return audio;
    }
    // Any mode other than WFM or NFM is demodulated as AM. The envelope's mean is the carrier
    // amplitude, which the depth checks divide by.
    std::vector<float> envelope(channel.size());
    std::transform(channel.begin(), channel.end(), envelope.begin(), [](auto s) { return std::abs(s); });
    return envelope;
}

double mean(const std::vector<float>& x)
{
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

double rmsAroundMean(const std::vector<float>& x)
{
    const double m = mean(x);
    double sum = 0.0;
    for (float v : x)
        sum += (v - m) * (v - m);
    // Population RMS about the mean, dividing by n.
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Upward zero crossings of the mean-removed signal, with hysteresis against noise.
double toneFrequency(const std::vector<float>& audio, double rate)
{
    // Counts upward crossings with hysteresis: a crossing counts only after the signal has gone
    // below -threshold and then rises above +threshold. So noise around zero does not add
    // crossings.
    const double m = mean(audio);
    const double threshold = 0.2 * rmsAroundMean(audio);
    int crossings = 0;
    // The starting state comes from the first sample, so a signal that begins high is not counted
    // as crossing at index 0.
    bool low = audio.front() - m < 0.0;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        const double v = audio[i] - m;
        if (low && v > threshold) {
            low = false;
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        } else if (!low && v < -threshold) {
            low = true;
        }
    }
    // Gives the whole cycles between the first and last crossing over the samples they span. For
    // example, 1001 crossings spanning 48000 samples at 48 kHz give 1000 Hz. Fewer than two
    // crossings give 0.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / static_cast<double>(last - first);
}

double powerDb(const IQ& iq)
{
    double sum = 0.0;
    for (auto s : iq)
        sum += std::norm(s);
    // Mean |s|² in dB relative to a full-scale amplitude of 1.
    return 10.0 * std::log10(sum / static_cast<double>(iq.size()));
}

// Flattens each range into its minimum and maximum, so a range list can be compared with a plain
// vector such as {24e6, 1766e6}.
std::vector<double> flatRanges(const SoapySDR::RangeList& ranges)
{
    std::vector<double> flat;
    for (const auto& r : ranges) {
        flat.push_back(r.minimum());
        flat.push_back(r.maximum());
    }
    return flat;
}

// The capability calls a program probes, by name.
const std::map<std::string, std::function<void(SoapySDR::Device*)>>& probeCalls()
{
    // Built once on the first call. The map is ordered by name, so probeFaults_data creates its
    // rows in that order and probeFaults calls every probe on each row.
    static const std::map<std::string, std::function<void(SoapySDR::Device*)>> calls = {
        {"getHardwareInfo", [](SoapySDR::Device* d) { d->getHardwareInfo(); }},
        {"getFrequencyRange", [](SoapySDR::Device* d) { d->getFrequencyRange(SOAPY_SDR_RX, 0); }},
        {"getSampleRateRange", [](SoapySDR::Device* d) { d->getSampleRateRange(SOAPY_SDR_RX, 0); }},
        {"getGainRange", [](SoapySDR::Device* d) { d->getGainRange(SOAPY_SDR_RX, 0); }},
        {"listGains", [](SoapySDR::Device* d) { d->listGains(SOAPY_SDR_RX, 0); }},
        {"listAntennas", [](SoapySDR::Device* d) { d->listAntennas(SOAPY_SDR_RX, 0); }},
        {"hasGainMode", [](SoapySDR::Device* d) { d->hasGainMode(SOAPY_SDR_RX, 0); }},
    };
    return calls;
}

// True only for exceptions derived from std::exception. Whatever the call returns is discarded.
bool throws(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}


// Power of one frequency in the audio (a Hann-windowed DFT at exactly that frequency).
double powerAt(const std::vector<float>& audio, double rate, double hz)
{
    // Correlates the mean-removed audio with a complex exponential at exactly hz. The result is a
    // squared magnitude, useful only for comparing frequencies within one recording.
    std::complex<double> sum{};
    const double m = mean(audio);
    const size_t n = audio.size();
    for (size_t i = 0; i < n; ++i) {
        // The Hann window tapers the ends, so leakage from strong tones nearby does not fill the
        // absent frequencies.
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n - 1));
        sum += w * (audio[i] - m) * std::polar(1.0, -2.0 * kPi * hz * double(i) / rate);
    }
    return std::norm(sum);
}

// Loudness (RMS around the frame's mean) in frames of the given length.
std::vector<double> frameLoudness(const std::vector<float>& audio, size_t frame)
{
    std::vector<double> loudness;
    // Each frame has its own mean removed. A tail shorter than one frame is dropped.
    for (size_t start = 0; start + frame <= audio.size(); start += frame)
        loudness.push_back(rmsAroundMean(std::vector<float>(audio.begin() + long(start), audio.begin() + long(start + frame))));
    return loudness;
}

double percentile(std::vector<double> values, double p)
{
    // Takes the vector by value and sorts the copy. The index p·n is clamped to the last element,
    // so p = 1.0 gives the maximum. With 100 values, p = 0.9 picks index 90.
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The fundamental of a harmonic frame between 150 and 700 Hz: the shortest lag whose
// autocorrelation comes near the best.
double framePitch(const float* x, size_t n, double rate)
{
    // At 48 kHz the lags run from 68 to 320 samples, that is, 700 Hz down to 150 Hz.
    const size_t shortest = size_t(rate / 700.0), longest = size_t(rate / 150.0);
    std::vector<double> r(longest + 1, 0.0);
    double best = 0.0;
    for (size_t lag = shortest; lag <= longest; ++lag) {
        for (size_t i = 0; i + lag < n; ++i)
            r[lag] += double(x[i]) * x[i + lag];
        // Each lag is divided by its number of overlapping products, so longer lags are not
        // penalised for summing fewer terms.
        r[lag] /= double(n - lag);
        best = std::max(best, r[lag]);
    }
    // Takes the shortest local peak within 85 % of the best, so a peak at twice the period cannot
    // win over the fundamental. Silence, where best stays 0, and frames with no such peak give 0.
    for (size_t lag = shortest + 1; lag < longest; ++lag)
        if (r[lag] > 0.85 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            // Between lags: the peak of the parabola through the three.
            const double curve = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
            // For a concave triple the vertex is at lag + (r[-1] - r[+1]) / (2·curve·-1)...
            // written here as 0.5·(r[-1] - r[+1]) / curve. A flat or convex triple keeps the whole
            // lag.
            const double shift = curve < 0.0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / curve : 0.0;
            return rate / (double(lag) + shift);
        }
    return 0.0;
}

// A WAV file as recorders write them: 16-bit PCM or 32-bit float, interleaved channels.
enum class WavKind { Pcm16, Float32, Pcm16Extensible, Pcm8 };

QByteArray wavBytes(const std::vector<std::vector<float>>& channels, int rate, WavKind kind)
{
    const bool isFloat = kind == WavKind::Float32;
    // Bits per sample are 8, 32 for float, and 16 otherwise. Pcm8 exists only to make a file the
    // reader rejects.
    const int bits = kind == WavKind::Pcm8 ? 8 : isFloat ? 32 : 16;
    const bool extensible = kind == WavKind::Pcm16Extensible;
    QByteArray data;
    // Frames are interleaved in channel order. Every channel is read at each index, so all must be
    // at least as long as the first.
    for (size_t i = 0; i < channels.front().size(); ++i)
        for (const auto& channel : channels) {
            const float v = channel[i];
            if (isFloat) {
                // Float samples are copied as their raw four bytes in host byte order.
                data.append(reinterpret_cast<const char*>(&v), 4);
            } else if (bits == 8) {
                // Eight-bit WAV is unsigned, offset by 128.
                data.append(char(std::lround(128.0f + 127.0f * v)));
            } else {
                // Clamped to ±1 first so a loud sample saturates instead of wrapping. It is then
                // written low byte first.
                const auto s = std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
                data.append(char(s & 0xff)).append(char((s >> 8) & 0xff));
            }
        }
    auto le = [](QByteArray& out, std::uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.append(char((v >> (8 * b)) & 0xff));
    };
    QByteArray fmt;
    // Format tag: 0xFFFE for extensible, 3 for IEEE float, and 1 for PCM.
    le(fmt, extensible ? 0xFFFE : isFloat ? 3 : 1, 2);
    le(fmt, std::uint32_t(channels.size()), 2);
    le(fmt, std::uint32_t(rate), 4);
    // Byte rate and block align. For example, mono 16-bit at 16000 Hz gives 32000 bytes per second
    // and 2 bytes per frame.
    le(fmt, std::uint32_t(rate * int(channels.size()) * bits / 8), 4);
    le(fmt, std::uint32_t(int(channels.size()) * bits / 8), 2);
    le(fmt, std::uint32_t(bits), 2);
    if (extensible) {
        // cbSize 22 counts the valid-bits field (2 bytes), the channel mask (4 bytes) and the
        // 16-byte sub-format GUID that follow.
        le(fmt, 22, 2);
        le(fmt, std::uint32_t(bits), 2);
        le(fmt, 0x4, 4); // front centre
        le(fmt, 1, 2);    // KSDATAFORMAT_SUBTYPE_PCM: the format code, then a fixed GUID tail
        fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    QByteArray file("RIFF");
    // The RIFF size counts everything after itself. With a plain 16-byte fmt chunk the whole
    // header is 44 bytes, which fileProgrammeRoundTrips cuts off for its raw file.
    le(file, std::uint32_t(4 + 8 + fmt.size() + 8 + data.size()), 4);
    file.append("WAVEfmt ");
    le(file, std::uint32_t(fmt.size()), 4);
    file.append(fmt).append("data");
    le(file, std::uint32_t(data.size()), 4);
    file.append(data);
    return file;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Something unmistakable to find again: a rising chirp from 300 to 2500 Hz with a slow swell.
std::vector<float> chirp(double seconds, double rate)
{
    // The instantaneous frequency rises linearly from 300 Hz to 2500 Hz over the clip. A 1.5 Hz
    // swell keeps the amplitude between 0.1 and 0.9, below full scale.
    std::vector<float> x(size_t(seconds * rate));
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        phase += 2.0 * kPi * (300.0 + 2200.0 * t / seconds) / rate;
        x[i] = float((0.5 + 0.4 * std::sin(2.0 * kPi * 1.5 * t)) * std::sin(phase));
    }
    return x;
}

} // namespace

// Registers these types so they can be used as QTest data columns.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(WavKind)

class TestSimReceiver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void enumeratesOneReceiver();
    void enumerationFollowsEnvironment_data();
    void enumerationFollowsEnvironment();
    void makeChecksDriverAndSerial();
    void environmentGivesDefaultsToMake();
    void reportsDongleCapabilities();
    void frequencyRanges_data();
    void frequencyRanges();
    void makeFaults_data();
    void makeFaults();
    void streamFaults();
    void tuneFaults();
    void readErrorsEveryNthRead();
    void probeFaults_data();
    void probeFaults();

    void pacedReadsFollowTheClock();
    void readsHonourTheirTimeout();
    void fallingBehindOverflowsAndDropsBacklog();
    void unpacedReadsFillAtOnce();
    void deactivationEndsAWaitingRead();
    void retunesFromAnotherThreadWhileReading();

    void noiseFloorAndStationReach_data();
    void noiseFloorAndStationReach();
    void toneStationsDemodulate_data();
    void toneStationsDemodulate();
    void speechStationsTalkAndPause_data();
    void speechStationsTalkAndPause();
    void speechOnAirFollowsTheProgramme();

    void tonalProgrammes_data();
    void tonalProgrammes();
    void carrierIsSilent_data();
    void carrierIsSilent();
    void warbleSweepsAroundOneKilohertz();
    void melodyPlaysNotes();
    void noiseComesInBursts();
    void fileProgrammeRoundTrips_data();
    void fileProgrammeRoundTrips();
    void packagedRecordingsPlay_data();
    void packagedRecordingsPlay();
    void malformedProgrammesAreRefused_data();
    void malformedProgrammesAreRefused();
};

void TestSimReceiver::initTestCase()
{
    // Clears the environment variable so that the first tests see the default receiver. The check
    // that follows stops the run early, with a hint, when the module cannot be found.
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
    QVERIFY2(!SoapySDR::Device::enumerate("driver=vesksim").empty(),
             "SoapySDR did not load the vesksim module: is SOAPY_SDR_PLUGIN_PATH set to the soapy-modules folder?");
}

void TestSimReceiver::cleanup()
{
    // Runs after every test, so an environment set by one test never reaches the next.
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
}

void TestSimReceiver::enumeratesOneReceiver()
{
    // With empty filter arguments and no environment, exactly one simulated receiver is listed.
    const SoapySDR::KwargsList devices = SoapySDR::Device::enumerate(SoapySDR::Kwargs());
    QCOMPARE(devices.size(), size_t(1));
    const SoapySDR::Kwargs expected{{"label", sim::kLabel},
                                    {"product", sim::kLabel},
                                    {"driver", sim::kDriverKey},
                                    {"serial", sim::kFirstSerial}};
    // The whole keyword set must match, so any extra key would fail this.
    QVERIFY(devices.front() == expected);
}

void TestSimReceiver::enumerationFollowsEnvironment_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QString>("label"); // "<none>" when the key is absent
    QTest::addColumn<bool>("hasProduct");

    const QStringList one{simSerial(1)};
    QTest::newRow("renamed") << QByteArray("label=Attic Receiver") << one << "Attic Receiver" << true;
    QTest::newRow("empty label kept") << QByteArray("label=") << one << "" << true;
    // no_label removes the label key altogether, unlike label=, which keeps an empty value.
    QTest::newRow("no label") << QByteArray("no_label=1") << one << "<none>" << true;
    QTest::newRow("neither label nor product") << QByteArray("no_label=1,no_product=1") << one << "<none>" << false;
    QTest::newRow("three receivers") << QByteArray("devices=3")
                                     << QStringList{simSerial(1), simSerial(2), simSerial(3)}
                                     << QString::fromUtf8(sim::kLabel) << true;
    // devices=0 lists nothing.
    QTest::newRow("none attached") << QByteArray("devices=0") << QStringList() << "" << true;
}

void TestSimReceiver::enumerationFollowsEnvironment()
{
    QFETCH(QByteArray, environment);
    QFETCH(QStringList, serials);
    QFETCH(QString, label);
    QFETCH(bool, hasProduct);

    // noise_dbfs is appended to every row to check that each pair of the environment is passed on
    // to every device.
    qputenv("VESK_SIM_RECEIVER_ARGS", environment + ",noise_dbfs=-70");
    const SoapySDR::KwargsList devices = SoapySDR::Device::enumerate(SoapySDR::Kwargs());
    QCOMPARE(devices.size(), size_t(serials.size()));
    for (size_t i = 0; i < devices.size(); ++i) {
        const SoapySDR::Kwargs& d = devices[i];
        QCOMPARE(QString::fromStdString(d.at("serial")), serials[int(i)]);
        QCOMPARE(d.at("driver"), std::string(sim::kDriverKey));
        QCOMPARE(d.count("label") ? QString::fromStdString(d.at("label")) : QString("<none>"), label);
        QCOMPARE(d.count("product") == 1, hasProduct);
        // Every pair of the environment travels with the device.
        QCOMPARE(d.count("noise_dbfs") ? d.at("noise_dbfs") : std::string(), std::string("-70"));
    }
}

void TestSimReceiver::makeChecksDriverAndSerial()
{
    // A filter for another driver, or for a serial beyond the single default receiver, matches
    // nothing, and make with that serial throws.
    QVERIFY(SoapySDR::Device::enumerate("driver=rtlsdr").empty());
    QVERIFY(SoapySDR::Device::enumerate("driver=vesksim,serial=SIM00000002").empty());
    QVERIFY(throws([] { SoapySDR::Device::make("driver=vesksim,serial=SIM00000002"); }));

    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=3");
    const SoapySDR::KwargsList devices = SoapySDR::Device::enumerate(SoapySDR::Kwargs());
    QCOMPARE(devices.size(), size_t(3));
    // Making a device from the second enumeration result opens that receiver, and its hardware
    // info reports the matching serial.
    Receiver second(SoapySDR::KwargsToString(devices[1]));
    QVERIFY(second.device());
    QCOMPARE(second->getHardwareInfo().at("serial"), sim::serial(2));
}

void TestSimReceiver::environmentGivesDefaultsToMake()
{
    qputenv("VESK_SIM_RECEIVER_ARGS", "freq_ranges=24e6:100e6,no_tuner=1");
    {
        // With the environment set, enumeration results carry its pairs, so making from them
        // applies the ranges and the no_tuner setting.
        Receiver fromEnumeration(SoapySDR::KwargsToString(SoapySDR::Device::enumerate(SoapySDR::Kwargs()).front()));
        QCOMPARE(flatRanges(fromEnumeration->getFrequencyRange(SOAPY_SDR_RX, 0)), (std::vector<double>{24e6, 100e6}));
        QCOMPARE(fromEnumeration->getHardwareInfo().count("tuner"), size_t(0));
    }
    // Arguments given to make directly take precedence over the environment, which is still set
    // here.
    Receiver overridden("driver=vesksim,freq_ranges=50e6:60e6");
    QCOMPARE(flatRanges(overridden->getFrequencyRange(SOAPY_SDR_RX, 0)), (std::vector<double>{50e6, 60e6}));
}

void TestSimReceiver::reportsDongleCapabilities()
{
    Receiver rx("driver=vesksim");
    QVERIFY(rx.device());
    QCOMPARE(rx->getDriverKey(), std::string(sim::kDriverKey));
    QCOMPARE(rx->getHardwareKey(), std::string(sim::kHardwareKey));
    QCOMPARE(rx->getHardwareInfo().at("tuner"), std::string(sim::kTunerName));
    QCOMPARE(rx->getNumChannels(SOAPY_SDR_RX), size_t(1));
    QCOMPARE(flatRanges(rx->getFrequencyRange(SOAPY_SDR_RX, 0)), (std::vector<double>{sim::kMinFrequencyHz, sim::kMaxFrequencyHz}));
    // The sample rate runs from 225 kHz to 3.2 MS/s. That is why the 10 MS/s request below throws
    // and the lowest-rate tests use 225e3.
    QCOMPARE(flatRanges(rx->getSampleRateRange(SOAPY_SDR_RX, 0)), (std::vector<double>{225e3, 3.2e6}));
    QCOMPARE(rx->getGainRange(SOAPY_SDR_RX, 0).minimum(), 0.0);
    QCOMPARE(rx->getGainRange(SOAPY_SDR_RX, 0).maximum(), 49.6);
    QCOMPARE(rx->listGains(SOAPY_SDR_RX, 0), std::vector<std::string>{"TUNER"});
    QCOMPARE(rx->listAntennas(SOAPY_SDR_RX, 0), std::vector<std::string>{"RX"});
    QVERIFY(rx->hasGainMode(SOAPY_SDR_RX, 0));
    QCOMPARE(rx->getStreamFormats(SOAPY_SDR_RX, 0), (std::vector<std::string>{SOAPY_SDR_CF32, SOAPY_SDR_CS16}));

    rx->setGainMode(SOAPY_SDR_RX, 0, false);
    rx->setGain(SOAPY_SDR_RX, 0, 20.0);
    QCOMPARE(rx->getGain(SOAPY_SDR_RX, 0), 20.0);
    QVERIFY(throws([&] { rx->setSampleRate(SOAPY_SDR_RX, 0, 10e6); }));
    // CS8 is not among the offered stream formats, so setting it up throws.
    QVERIFY(throws([&] { rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS8); }));

    // CS16, as SoapySDR's network server asks for it: the same signal at full scale 32767.
    SoapySDR::Stream *stream = rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16);
    QVERIFY(stream);
    rx->setSampleRate(SOAPY_SDR_RX, 0, 2.4e6);
    rx->setFrequency(SOAPY_SDR_RX, 0, 100e6);
    QCOMPARE(rx->activateStream(stream), 0);
    // 24000 complex samples, 10 ms at 2.4 MS/s, as interleaved I/Q int16 pairs. Up to 50 reads of
    // 200 ms are tried until one returns samples.
    std::vector<std::int16_t> pairs(2 * 24000, 0);
    void *buffs[] = {pairs.data()};
    int flags = 0;
    long long timeNs = 0;
    int got = 0;
    for (int i = 0; i < 50 && got <= 0; ++i)
        got = rx->readStream(stream, buffs, 24000, flags, timeNs, 200000);
    QVERIFY(got > 0);
    double sumSquares = 0.0;
    for (int i = 0; i < 2 * got; ++i)
        sumSquares += double(pairs[std::size_t(i)]) * pairs[std::size_t(i)];
    // The RMS of the complex samples, from I² + Q² summed over got samples and scaled by 32767.
    // The lower bound rules out a stream of near-zero integers.
    const double rms = std::sqrt(sumSquares / got) / 32767.0;
    QVERIFY2(rms > 1e-4 && rms < 1.5, qPrintable(QString::number(rms)));
    rx->deactivateStream(stream);
    rx->closeStream(stream);
}

void TestSimReceiver::frequencyRanges_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<std::vector<double>>("ranges");
    QTest::addColumn<std::vector<double>>("tunable");
    QTest::addColumn<std::vector<double>>("rejected");

    // Each row lists, in order, the reported ranges flattened into pairs, frequencies that must
    // tune exactly, and frequencies that must throw. The default range edges, 24 MHz and 1766 MHz,
    // are themselves tunable.
    QTest::newRow("default dongle") << "" << std::vector<double>{24e6, 1766e6}
                                    << std::vector<double>{24e6, 100e6, 1766e6}
                                    << std::vector<double>{1e6, 23.999e6, 1766.001e6};
    // A pipe separates ranges. 1100.5 MHz and 1200 MHz lie in the gap and are rejected.
    QTest::newRow("gap between two ranges")
        << "freq_ranges=24e6:1100e6|1250e6:1766e6" << std::vector<double>{24e6, 1100e6, 1250e6, 1766e6}
        << std::vector<double>{1100e6, 1250e6} << std::vector<double>{1100.5e6, 1200e6};
    // An empty freq_ranges leaves no ranges, so every tune is rejected.
    QTest::newRow("no ranges at all") << "freq_ranges=" << std::vector<double>{} << std::vector<double>{}
                                      << std::vector<double>{24e6, 100e6};
}

void TestSimReceiver::frequencyRanges()
{
    QFETCH(QString, args);
    QFETCH(std::vector<double>, ranges);
    QFETCH(std::vector<double>, tunable);
    QFETCH(std::vector<double>, rejected);

    Receiver rx("driver=vesksim," + args.toStdString());
    QCOMPARE(flatRanges(rx->getFrequencyRange(SOAPY_SDR_RX, 0)), ranges);
    for (double hz : tunable) {
        rx->setFrequency(SOAPY_SDR_RX, 0, hz);
        QCOMPARE(rx->getFrequency(SOAPY_SDR_RX, 0), hz);
    }
    for (double hz : rejected)
        QVERIFY2(throws([&] { rx->setFrequency(SOAPY_SDR_RX, 0, hz); }), qPrintable(QString::number(hz)));
}

void TestSimReceiver::makeFaults_data()
{
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<bool>("viaEnvironment");
    QTest::newRow("throw") << QByteArray("fail_make=throw") << false;
    QTest::newRow("throw, from the environment") << QByteArray("fail_make=throw") << true;
    QTest::newRow("null") << QByteArray("fail_make=null") << false;
    QTest::newRow("null, from the environment") << QByteArray("fail_make=null") << true;
}

void TestSimReceiver::makeFaults()
{
    QFETCH(QByteArray, args);
    QFETCH(bool, viaEnvironment);

    std::string makeArgs = "driver=vesksim," + args.toStdString();
    if (viaEnvironment) {
        qputenv("VESK_SIM_RECEIVER_ARGS", args);
        // From the environment, make gets its fault through the arguments that enumeration
        // returns.
        makeArgs = SoapySDR::KwargsToString(SoapySDR::Device::enumerate(SoapySDR::Kwargs()).front());
    }
    // Twice: a fault must hold for every attempt, as a program retrying would see it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Rows ending in throw expect make to raise an exception. The others expect a null device
        // with no exception.
        if (args.endsWith("throw")) {
            QVERIFY(throws([&] { SoapySDR::Device::make(makeArgs); }));
        } else {
            SoapySDR::Device* device = nullptr;
            QVERIFY(!throws([&] { device = SoapySDR::Device::make(makeArgs); }));
            QVERIFY(device == nullptr);
        }
    }
}

void TestSimReceiver::streamFaults()
{
    {
        // fail_setup makes setupStream return null or throw. Each receiver here is released at the
        // end of its braces.
        Receiver rx("driver=vesksim,fail_setup=null");
        QVERIFY(rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32) == nullptr);
    }
    {
        Receiver rx("driver=vesksim,fail_setup=throw");
        QVERIFY(throws([&] { rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32); }));
    }
    // fail_activate=-2 makes activateStream return SOAPY_SDR_STREAM_ERROR, whose value in SoapySDR
    // is -2.
    Receiver rx("driver=vesksim,fail_activate=-2");
    SoapySDR::Stream* stream = rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    QVERIFY(stream);
    QCOMPARE(rx->activateStream(stream), SOAPY_SDR_STREAM_ERROR);
    rx->closeStream(stream);
}

void TestSimReceiver::tuneFaults()
{
    // Each frequency listed in fail_tune throws when a tune lands within 0.9 Hz of it. A failed
    // tune keeps the previous 90 MHz, while 2 Hz away tunes normally.
    Receiver rx("driver=vesksim,fail_tune=100e6|433.92e6");
    rx->setFrequency(SOAPY_SDR_RX, 0, 90e6);
    for (double hz : {100e6, 100e6 + 0.9, 433.92e6 - 0.9})
        QVERIFY2(throws([&] { rx->setFrequency(SOAPY_SDR_RX, 0, hz); }), qPrintable(QString::number(hz, 'f')));
    QCOMPARE(rx->getFrequency(SOAPY_SDR_RX, 0), 90e6);
    rx->setFrequency(SOAPY_SDR_RX, 0, 100e6 + 2.0);
    QCOMPARE(rx->getFrequency(SOAPY_SDR_RX, 0), 100e6 + 2.0);
}

void TestSimReceiver::readErrorsEveryNthRead()
{
    // Unpaced reads return at once with a full buffer, and every third read fails. Seven reads
    // show the pattern repeating: ok, ok, error.
    Receiver rx("driver=vesksim,unpaced=1,read_error_every=3");
    QVERIFY(rx.start(100e6));
    IQ buffer(4096);
    std::vector<int> results;
    for (int i = 0; i < 7; ++i)
        results.push_back(rx.read(buffer.data(), buffer.size()));
    const int ok = int(buffer.size());
    const int err = SOAPY_SDR_STREAM_ERROR;
    QCOMPARE(results, (std::vector<int>{ok, ok, err, ok, ok, err, ok}));
}

void TestSimReceiver::probeFaults_data()
{
    QTest::addColumn<QString>("failing");
    // One row per probe name, taken from the same map that probeFaults calls.
    for (const auto& [name, call] : probeCalls())
        QTest::newRow(name.c_str()) << QString::fromStdString(name);
}

void TestSimReceiver::probeFaults()
{
    QFETCH(QString, failing);
    Receiver rx("driver=vesksim,fail_probe=" + failing.toStdString());
    for (const auto& [name, call] : probeCalls())
        QVERIFY2(throws([&] { call(rx.device()); }) == (name == failing.toStdString()), name.c_str());
}

void TestSimReceiver::pacedReadsFollowTheClock()
{
    Receiver rx("driver=vesksim");
    QVERIFY(rx.start(100e6));
    QElapsedTimer clock;
    clock.start();
    IQ buffer(4096);
    size_t total = 0;
    // 240000 samples at 2.4 MS/s are 0.1 s of signal. Timeouts are allowed while waiting, but no
    // other error is.
    while (total < 240000) {
        const int n = rx.read(buffer.data(), buffer.size());
        QVERIFY2(n > 0 || n == SOAPY_SDR_TIMEOUT, SoapySDR::errToStr(n));
        total += static_cast<size_t>(std::max(n, 0));
    }
    // A tenth of a second of samples cannot arrive sooner than a tenth of a second.
    QVERIFY2(clock.elapsed() >= 95, qPrintable(QString::number(clock.elapsed())));
}

void TestSimReceiver::readsHonourTheirTimeout()
{
    Receiver rx("driver=vesksim");
    // 225 kS/s is the lowest rate, so 1,000,000 samples would take about 4.4 s. A 50 ms timeout
    // must return a partial count rather than block or fail.
    QVERIFY(rx.start(100e6, 225e3));
    IQ buffer(1000000); // more than four seconds at this rate
    const int partial = rx.read(buffer.data(), buffer.size(), 50000);
    QVERIFY2(partial > 0 && partial < int(buffer.size()), qPrintable(QString::number(partial)));

    bool timedOut = false;
    // Reads with a zero timeout drain whatever is ready. Once nothing is left, one of them must
    // report SOAPY_SDR_TIMEOUT.
    for (int i = 0; i < 1000 && !timedOut; ++i) {
        const int n = rx.read(buffer.data(), buffer.size(), 0);
        QVERIFY(n >= 0 || n == SOAPY_SDR_TIMEOUT);
        timedOut = n == SOAPY_SDR_TIMEOUT;
    }
    QVERIFY(timedOut);
}

void TestSimReceiver::fallingBehindOverflowsAndDropsBacklog()
{
    Receiver rx("driver=vesksim");
    QVERIFY(rx.start(100e6));
    IQ buffer(4096);
    QVERIFY(rx.read(buffer.data(), buffer.size()) > 0);
    QThread::msleep(800); // the reader stalls: the stimulus, not a synchronisation
    // About 1.9 million samples fall due during the 800 ms stall. The next read reports the
    // overflow instead of returning them.
    QCOMPARE(rx.read(buffer.data(), buffer.size()), SOAPY_SDR_OVERFLOW);
    // The backlog is gone: reads carry on with fresh samples, not a flood of old ones.
    int n = 0;
    for (int i = 0; i < 10 && n <= 0; ++i)
        n = rx.read(buffer.data(), buffer.size());
    QVERIFY(n > 0);
}

void TestSimReceiver::unpacedReadsFillAtOnce()
{
    Receiver rx("driver=vesksim,unpaced=1");
    QVERIFY(rx.start(100e6));
    // Two seconds of samples, 4.8 million, come back in a single read even with a zero timeout.
    IQ buffer(static_cast<size_t>(kRate) * 2);
    QCOMPARE(rx.read(buffer.data(), buffer.size(), 0), int(buffer.size()));
}

void TestSimReceiver::deactivationEndsAWaitingRead()
{
    Receiver rx("driver=vesksim");
    QVERIFY(rx.start(100e6, 225e3));
    std::promise<void> reading;
    // The promise tells the main thread that the large buffer exists and the read is about to
    // start. The read's 30 s timeout far outlasts the 20 s that the test waits for it.
    auto result = std::async(std::launch::async, [&] {
        IQ buffer(2000000); // nearly nine seconds at this rate
        reading.set_value();
        return rx.read(buffer.data(), buffer.size(), 30000000);
    });
    reading.get_future().wait();
    // Deactivating from the main thread must make the blocked read return SOAPY_SDR_STREAM_ERROR,
    // rather than wait out its timeout.
    QCOMPARE(rx->deactivateStream(rx.stream()), 0);
    QVERIFY(result.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    QCOMPARE(result.get(), SOAPY_SDR_STREAM_ERROR);
}

void TestSimReceiver::retunesFromAnotherThreadWhileReading()
{
    Receiver rx("driver=vesksim");
    QVERIFY(rx.start(88.4e6));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<size_t> received{0};
    // The reader counts the samples it receives. Any result other than samples or a timeout counts
    // as a failure, and the test requires none.
    std::thread reader([&] {
        IQ buffer(4096);
        while (!stop) {
            const int n = rx.read(buffer.data(), buffer.size());
            if (n > 0)
                received += static_cast<size_t>(n);
            else if (n != SOAPY_SDR_TIMEOUT)
                ++failures;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Steps through 101 frequencies from 88.0 to 108.0 MHz, 200 kHz apart, and gains from 0 to
        // 49 dB. The rate changes at i = 0 and 200 to 1.024 MS/s and at i = 100 to 2.4 MS/s.
        rx->setFrequency(SOAPY_SDR_RX, 0, 88e6 + (i % 101) * 200e3);
        rx->setGain(SOAPY_SDR_RX, 0, i % 50);
        if (i % 100 == 0)
            rx->setSampleRate(SOAPY_SDR_RX, 0, i % 200 ? 2.4e6 : 1.024e6);
        QThread::usleep(500); // spreads the retunes across many reads
    }
    // Waits up to 10 s for the reader to have received more than 100000 samples in all.
    QTRY_VERIFY_WITH_TIMEOUT(received > 100000, 10000);
    stop = true;
    reader.join();
    QCOMPARE(failures.load(), 0);
}

void TestSimReceiver::noiseFloorAndStationReach_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<double>("centreHz");
    QTest::addColumn<double>("expectedDb");

    const double wfmDb = 20.0 * std::log10(0.25);
    // stations= with no value removes every station, leaving only the noise floor set by
    // noise_dbfs.
    QTest::newRow("noise only, default floor") << "stations=" << 100e6 << -60.0;
    QTest::newRow("noise only, raised floor") << "stations=,noise_dbfs=-40" << 100e6 << -40.0;
    // Centred at 89.4 MHz, the 88.4 MHz station is 1 MHz off, inside 0.45 × 2.4 MS/s = 1.08 MHz.
    // At 89.6 MHz it would be 1.2 MHz off and is not heard.
    QTest::newRow("station 1 MHz off centre") << "" << 89.4e6 << wfmDb;
    QTest::newRow("station beyond 0.45 fs") << "" << 89.6e6 << -60.0;
}

void TestSimReceiver::noiseFloorAndStationReach()
{
    QFETCH(QString, args);
    QFETCH(double, centreHz);
    QFETCH(double, expectedDb);

    Receiver rx("driver=vesksim,unpaced=1," + args.toStdString());
    QVERIFY(rx.start(centreHz));
    // 0.1 s of samples, measured in total power against a 1 dB tolerance.
    const double measured = powerDb(rx.collect(240000));
    QVERIFY2(std::abs(measured - expectedDb) < 1.0, qPrintable(QString::number(measured)));
}

void TestSimReceiver::toneStationsDemodulate_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<double>("centreHz");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("toneHz");
    QTest::addColumn<double>("modulation"); // FM peak deviation in Hz, or AM depth

    QTest::newRow("WFM 88.4 MHz") << "" << 88.4e6 << "WFM" << 1000.0 << 75e3;
    QTest::newRow("WFM 104.2 MHz") << "" << 104.2e6 << "WFM" << 440.0 << 75e3;
    QTest::newRow("NFM 50.0 MHz") << "" << 50.0e6 << "NFM" << 1000.0 << 5e3;
    // 1 MHz is below the default 24 MHz lower edge, so the tuning range is widened for the AM
    // rows.
    QTest::newRow("AM 1000 kHz") << "freq_ranges=0.5e6:1766e6" << 1000e3 << "AM" << 1000.0 << 0.8;
    // A station is given as mode@frequency:content, here a 700 Hz tone.
    QTest::newRow("station from the arguments")
        << "stations=NFM@145.5e6:tone700" << 145.5e6 << "NFM" << 700.0 << 5e3;
}

void TestSimReceiver::toneStationsDemodulate()
{
    QFETCH(QString, args);
    QFETCH(double, centreHz);
    QFETCH(QString, mode);
    QFETCH(double, toneHz);
    QFETCH(double, modulation);

    Receiver rx("driver=vesksim,unpaced=1," + args.toStdString());
    QVERIFY(rx.start(centreHz));
    // Half a second is 1.2 million samples, which gives 24000 audio samples after decimation by
    // 50.
    const std::vector<float> audio = demodulate(rx.collect(static_cast<size_t>(kRate / 2)), mode);
    QVERIFY(audio.size() > 20000);

    const double recovered = toneFrequency(audio, kAudioRate);
    QVERIFY2(std::abs(recovered - toneHz) < 0.01 * toneHz, qPrintable(QString::number(recovered)));

    // A sine's peak is √2 times its RMS. For AM, dividing by the envelope mean, which is the
    // carrier, gives the depth, for example 0.8.
    const double peak = rmsAroundMean(audio) * std::sqrt(2.0);
    const double measured = mode == "AM" ? peak / mean(audio) : peak;
    QVERIFY2(std::abs(measured - modulation) < 0.1 * modulation, qPrintable(QString::number(measured)));
}

void TestSimReceiver::speechStationsTalkAndPause_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<double>("centreHz");
    QTest::addColumn<QString>("mode");

    QTest::newRow("WFM 94.6 MHz") << "" << 94.6e6 << "WFM";
    QTest::newRow("WFM 101.2 MHz, synthetic voice") << "synthetic_voice=1" << 101.2e6 << "WFM";
    QTest::newRow("NFM 46.5 MHz") << "" << 46.5e6 << "NFM";
    QTest::newRow("AM 600 kHz") << "freq_ranges=0.5e6:1766e6" << 600e3 << "AM";
}

void TestSimReceiver::speechStationsTalkAndPause()
{
    QFETCH(QString, args);
    QFETCH(double, centreHz);
    QFETCH(QString, mode);

    Receiver rx("driver=vesksim,unpaced=1," + args.toStdString());
    QVERIFY(rx.start(centreHz));
    // Longer than one phrase and its pause, so both are heard.
    std::vector<float> audio = demodulate(rx.collect(static_cast<size_t>(kRate * 2.5)), mode);
    // Removes the carrier's DC (AM) or any frequency offset (FM), so only the programme is
    // measured.
    const double dc = mean(audio);
    for (float& a : audio)
        a -= static_cast<float>(dc);

    // Loudness in 20 ms frames: a voice comes and goes; a tone or a dead carrier would not.
    const size_t frame = static_cast<size_t>(kAudioRate * 0.02);
    std::vector<double> loudness;
    for (size_t start = 0; start + frame <= audio.size(); start += frame)
        loudness.push_back(rmsAroundMean(std::vector<float>(audio.begin() + long(start), audio.begin() + long(start + frame))));
    std::sort(loudness.begin(), loudness.end());
    // The 10th and 90th percentiles of the sorted frame loudness. Speech must make them differ by
    // more than ten times.
    const double quiet = loudness[loudness.size() / 10];
    const double loud = loudness[loudness.size() * 9 / 10];
    QVERIFY2(loud > 10.0 * quiet, qPrintable(QString("loud %1 quiet %2").arg(loud).arg(quiet)));

    // Voice pitch and formants make many zero crossings per frame, unlike a slow hum.
    const double crossingsPerSecond = toneFrequency(audio, kAudioRate);
    QVERIFY2(crossingsPerSecond > 80.0, qPrintable(QString::number(crossingsPerSecond)));
}

// The schedule tests and benches rely on agrees with what the station sends: in its gaps the
// demodulated audio is quiet, and while it speaks it is loud at times.
void TestSimReceiver::speechOnAirFollowsTheProgramme()
{
    namespace simsdr = vesk::halvane::simsdr;
    // Phrase 3 of the library, whose spoken part and 0.7 s gap repeat as one loop.
    const simsdr::SpeechClip& phrase = simsdr::SpeechLibrary::clip(3, false);
    Receiver rx("driver=vesksim,unpaced=1");
    QVERIFY(rx.start(46.5e6));
    const double loop = double(phrase.samples.size()) / phrase.sampleRate;
    // One full loop plus a second, so both speech and the whole gap are captured.
    std::vector<float> audio = demodulate(rx.collect(size_t(kRate * (loop + 1.0))), "NFM");
    const size_t frame = size_t(kAudioRate * 0.02);
    const std::vector<double> loudness = frameLoudness(audio, frame);

    std::vector<double> gap, spoken;
    for (size_t f = 0; f < loudness.size(); ++f) {
        // Frame start in seconds: f × 960 audio samples × 50 / 2.4e6 = f × 0.02 s.
        const double start = double(f * frame) * kDecimation / kRate;
        const double end = start + 0.02;
        const bool onAtStart = simsdr::isSpeechOnAir(phrase, start);
        // Frames whose ends disagree about being on air straddle a boundary and are left out.
        if (onAtStart != simsdr::isSpeechOnAir(phrase, end))
            continue; // a frame across a boundary
        (onAtStart ? spoken : gap).push_back(loudness[f]);
    }
    QVERIFY(gap.size() > 25); // most of the 0.7 s gap
    const double loud = percentile(spoken, 0.9);
    // Even the loudest frame in the gap must be below a tenth of the 90th-percentile frame of
    // speech.
    QVERIFY2(percentile(gap, 1.0) < 0.1 * loud,
             qPrintable(QString("gap %1 spoken %2").arg(percentile(gap, 1.0)).arg(loud)));

    // The gap is 0.7 s after each repetition.
    const double spokenSeconds = double(phrase.spokenSamples) / phrase.sampleRate;
    QVERIFY(simsdr::isSpeechOnAir(phrase, 0.0));
    QVERIFY(simsdr::isSpeechOnAir(phrase, spokenSeconds - 0.01));
    QVERIFY(!simsdr::isSpeechOnAir(phrase, spokenSeconds + 0.01));
    QVERIFY(!simsdr::isSpeechOnAir(phrase, spokenSeconds + 0.69));
    QVERIFY(simsdr::isSpeechOnAir(phrase, spokenSeconds + 0.71));
    // Three loops later the schedule is on air again, so it repeats.
    QVERIFY(simsdr::isSpeechOnAir(phrase, 3 * loop + 0.01));
}

// Programmes made of steady tones: what is demodulated holds their frequencies and nothing
// between them.
void TestSimReceiver::tonalProgrammes_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<double>("centreHz");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<std::vector<double>>("present");
    QTest::addColumn<std::vector<double>>("absent");
    QTest::addColumn<double>("peak"); // FM deviation in Hz at the programme's peak; 0: not checked

    // Each row gives the frequencies that must be heard, the frequencies between them that must
    // not be, and the expected peak deviation.
    QTest::newRow("two tones, WFM") << "stations=WFM@100e6:twotone700x1900" << 100e6 << "WFM"
                                    << std::vector<double>{700, 1900} << std::vector<double>{1000, 1300, 2500}
                                    << 75e3;
    // Half level each: together they just reach the full deviation where their peaks meet.
    QTest::newRow("two tones, NFM") << "stations=NFM@50e6:twotone500x1700" << 50e6 << "NFM"
                                    << std::vector<double>{500, 1700} << std::vector<double>{1000, 1200, 2000} << 5e3;
    QTest::newRow("two tones, AM") << "stations=AM@1e6:twotone400x2000,freq_ranges=0.5e6:1766e6" << 1e6 << "AM"
                                   << std::vector<double>{400, 2000} << std::vector<double>{800, 1200} << 0.0;
    // 220, 275 and 330 Hz with harmonics: every line is a multiple of 55 Hz.
    QTest::newRow("chord, NFM") << "stations=NFM@50e6:chord" << 50e6 << "NFM"
                                << std::vector<double>{220, 275, 330, 440, 550} << std::vector<double>{247.5, 302.5, 357.5}
                                << 0.0;
    QTest::newRow("chord, AM") << "stations=AM@1e6:chord,freq_ranges=0.5e6:1766e6" << 1e6 << "AM"
                               << std::vector<double>{220, 275, 330} << std::vector<double>{247.5, 302.5} << 0.0;
}

void TestSimReceiver::tonalProgrammes()
{
    QFETCH(QString, args);
    QFETCH(double, centreHz);
    QFETCH(QString, mode);
    QFETCH(std::vector<double>, present);
    QFETCH(std::vector<double>, absent);
    QFETCH(double, peak);

    Receiver rx("driver=vesksim,unpaced=1," + args.toStdString());
    QVERIFY(rx.start(centreHz));
    const std::vector<float> audio = demodulate(rx.collect(size_t(kRate)), mode);
    // Every absent frequency must be at least 20 dB below the weakest of the tones that are
    // present.
    double weakest = std::numeric_limits<double>::max();
    for (double hz : present)
        weakest = std::min(weakest, powerAt(audio, kAudioRate, hz));
    for (double hz : absent)
        QVERIFY2(powerAt(audio, kAudioRate, hz) < 0.01 * weakest, qPrintable(QString::number(hz)));
    // The largest excursion from the mean is compared with the row's peak deviation, within 10 %.
    if (peak > 0.0) {
        const double m = mean(audio);
        double largest = 0.0;
        for (float a : audio)
            largest = std::max(largest, std::abs(a - m));
        QVERIFY2(std::abs(largest - peak) < 0.1 * peak, qPrintable(QString::number(largest)));
    }
}

void TestSimReceiver::carrierIsSilent_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<double>("centreHz");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("fullScale"); // the deviation in Hz (FM) or the depth (AM) of a full programme

    QTest::newRow("WFM") << "stations=WFM@100e6:carrier" << 100e6 << "WFM" << 75e3;
    QTest::newRow("NFM") << "stations=NFM@50e6:carrier" << 50e6 << "NFM" << 5e3;
    QTest::newRow("AM") << "stations=AM@1e6:carrier,freq_ranges=0.5e6:1766e6" << 1e6 << "AM" << 0.8;
}

void TestSimReceiver::carrierIsSilent()
{
    QFETCH(QString, args);
    QFETCH(double, centreHz);
    QFETCH(QString, mode);
    QFETCH(double, fullScale);

    Receiver rx("driver=vesksim,unpaced=1," + args.toStdString());
    QVERIFY(rx.start(centreHz));
    // Half a second of IQ, measured once for its carrier power and once for the audio it carries.
    IQ iq = rx.collect(size_t(kRate / 2));
    // The carrier is there at the station's level...
    QVERIFY2(powerDb(iq) > -21.0, qPrintable(QString::number(powerDb(iq))));
    // ...and carries nothing: what comes out is the noise, far below a programme.
    const std::vector<float> audio = demodulate(iq, mode);
    // The same scale as a full programme: Hz of deviation for FM, depth for AM. A silent carrier
    // must stay below 2 % of it.
    const double level = mode == "AM" ? rmsAroundMean(audio) / mean(audio) : rmsAroundMean(audio);
    QVERIFY2(level < 0.02 * fullScale, qPrintable(QString::number(level)));
}

// The warble's instantaneous frequency, cycle by cycle, swings between 700 and 1300 Hz eight
// times a second.
void TestSimReceiver::warbleSweepsAroundOneKilohertz()
{
    Receiver rx("driver=vesksim,unpaced=1,stations=NFM@50e6:warble");
    QVERIFY(rx.start(50e6));
    std::vector<float> audio = demodulate(rx.collect(size_t(kRate)), "NFM");
    const double m = mean(audio);
    std::vector<double> crossings; // upward zero crossings, interpolated, in samples
    for (size_t i = 1; i < audio.size(); ++i) {
        const double a = audio[i - 1] - m, b = audio[i] - m;
        // Linear interpolation: with a below zero and b at or above it, the crossing lies a
        // fraction a/(a-b) past sample i-1.
        if (a < 0.0 && b >= 0.0)
            crossings.push_back(double(i - 1) + a / (a - b));
    }
    std::vector<double> cycleHz;
    for (size_t i = 1; i < crossings.size(); ++i)
        cycleHz.push_back(kAudioRate / (crossings[i] - crossings[i - 1]));
    QVERIFY(cycleHz.size() > 900);
    // The 1st and 99th percentiles ignore a few cycles that noise breaks.
    const double lowest = percentile(cycleHz, 0.01), highest = percentile(cycleHz, 0.99);
    QVERIFY2(std::abs(lowest - 700.0) < 40.0 && std::abs(highest - 1300.0) < 40.0,
             qPrintable(QString("%1 .. %2 Hz").arg(lowest).arg(highest)));
    int sweeps = 0;
    for (size_t i = 1; i < cycleHz.size(); ++i)
        sweeps += cycleHz[i - 1] < 1000.0 && cycleHz[i] >= 1000.0 ? 1 : 0;
    QVERIFY2(sweeps >= 7 && sweeps <= 9, qPrintable(QString::number(sweeps)));
}

// The melody's notes, 100 ms at a time: several different pitches of the scale.
void TestSimReceiver::melodyPlaysNotes()
{
    Receiver rx("driver=vesksim,unpaced=1,stations=NFM@50e6:melody");
    QVERIFY(rx.start(50e6));
    const std::vector<float> audio = demodulate(rx.collect(size_t(kRate * 2.4)), "NFM");
    // 100 ms frames of 4800 samples. 2.4 s gives 24 frames, of which at least 18 must carry a
    // pitch.
    const size_t frame = size_t(kAudioRate * 0.1);
    std::set<long> semitones;
    int pitched = 0;
    for (size_t start = 0; start + frame <= audio.size(); start += frame) {
        const double hz = framePitch(audio.data() + start, frame, kAudioRate);
        if (hz <= 0.0)
            continue;
        ++pitched;
        // Semitones above 261.63 Hz, which is middle C. For example, 392 Hz gives 12·log2(1.498) ≈
        // 7, which is G.
        semitones.insert(std::lround(12.0 * std::log2(hz / 261.63)));
    }
    QVERIFY2(pitched >= 18, qPrintable(QString::number(pitched)));
    // C D E G A C' (0 2 4 7 9 12 semitones above middle C).
    const std::set<long> scale{0, 2, 4, 7, 9, 12};
    for (long s : semitones)
        QVERIFY2(scale.count(s) == 1, qPrintable(QString::number(s)));
    QVERIFY2(semitones.size() >= 5, qPrintable(QString::number(semitones.size())));

    // Within a note the pitch wavers with the vibrato (±1.5 %): measured in 30 ms frames, the
    // highest and lowest of a note lie a few percent apart.
    const size_t short_ = size_t(kAudioRate * 0.03);
    std::vector<double> pitches;
    for (size_t start = 0; start + short_ <= audio.size(); start += short_)
        pitches.push_back(framePitch(audio.data() + start, short_, kAudioRate));
    std::vector<double> spreads;
    // Groups consecutive pitched frames that stay within 0.6 semitone of the group's first frame,
    // that is, one note. Groups of at least 6 frames (180 ms) contribute their spread, and i
    // always moves forward by at least one.
    for (size_t i = 0; i < pitches.size();) {
        size_t j = i;
        double low = pitches[i], high = pitches[i];
        while (j < pitches.size() && pitches[j] > 0.0
               && std::abs(12.0 * std::log2(pitches[j] / pitches[i])) < 0.6) {
            low = std::min(low, pitches[j]);
            high = std::max(high, pitches[j]);
            ++j;
        }
        if (j - i >= 6)
            spreads.push_back(high / low - 1.0);
        i = std::max(j, i + 1);
    }
    QVERIFY(spreads.size() >= 4);
    const double spread = percentile(spreads, 0.5);
    // A ±1.5 % vibrato gives a high/low ratio of about 3 %, so the median spread must fall between
    // 1.2 % and 5 %.
    QVERIFY2(spread > 0.012 && spread < 0.05, qPrintable(QString::number(spread)));
}

// Noise bursts: loud and quiet stretches of 200 to 500 ms.
void TestSimReceiver::noiseComesInBursts()
{
    Receiver rx("driver=vesksim,unpaced=1,stations=NFM@50e6:noise");
    QVERIFY(rx.start(50e6));
    const std::vector<float> audio = demodulate(rx.collect(size_t(kRate * 3.0)), "NFM");
    // 10 ms frames of 480 samples, the unit that the run lengths below are counted in.
    const std::vector<double> loudness = frameLoudness(audio, size_t(kAudioRate * 0.01));
    const double loud = percentile(loudness, 0.9);
    QVERIFY2(percentile(loudness, 0.1) < 0.1 * loud, qPrintable(QString::number(percentile(loudness, 0.1) / loud)));

    std::vector<int> runs; // lengths of stretches on one side of the threshold, in 10 ms frames
    // A frame counts as loud above 30 % of the 90th-percentile loudness. Each change of side
    // closes a run.
    bool on = loudness.front() > 0.3 * loud;
    int length = 0;
    for (double l : loudness) {
        if ((l > 0.3 * loud) == on) {
            ++length;
            continue;
        }
        runs.push_back(length);
        on = !on;
        length = 1;
    }
    QVERIFY(runs.size() >= 5);
    for (size_t i = 1; i < runs.size(); ++i) // the first run started before the recording
        QVERIFY2(runs[i] >= 15 && runs[i] <= 55, qPrintable(QString::number(runs[i] * 10) + " ms"));
}

// A file made here is broadcast, demodulated, and found again in the audio; then 0.7 s of
// silence, as after a phrase.
void TestSimReceiver::fileProgrammeRoundTrips_data()
{
    QTest::addColumn<WavKind>("kind");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("mode");

    QTest::newRow("16-bit PCM, mono, 16 kHz, NFM") << WavKind::Pcm16 << 16000 << 1 << false << "NFM";
    QTest::newRow("float, stereo (first channel), 22.05 kHz, NFM") << WavKind::Float32 << 22050 << 2 << false << "NFM";
    QTest::newRow("16-bit PCM extensible, 44.1 kHz, AM") << WavKind::Pcm16Extensible << 44100 << 1 << false << "AM";
    QTest::newRow("headerless 16 kHz .raw, NFM") << WavKind::Pcm16 << 16000 << 1 << true << "NFM";
}

void TestSimReceiver::fileProgrammeRoundTrips()
{
    QFETCH(WavKind, kind);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, raw);
    QFETCH(QString, mode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const double seconds = 1.2;
    const std::vector<float> source = chirp(seconds, rate);
    std::vector<std::vector<float>> tracks{source};
    if (channels == 2) { // the second channel is other audio, which must not be heard
        std::vector<float> other(source.size());
        std::minstd_rand random(3);
        // Uniform values in [-1, 1) from a fixed seed: audio unlike the chirp, so hearing it would
        // spoil the correlation.
        for (float& v : other)
            v = float(random() % 2000) / 1000.0f - 1.0f;
        tracks.push_back(other);
    }
    QByteArray bytes = wavBytes(tracks, rate, kind);
    // The plain PCM header is exactly 44 bytes, so what remains are the bare 16-bit samples.
    if (raw)
        bytes = bytes.mid(44); // the samples alone
    const QString path = dir.filePath(raw ? "programme.raw" : "programme.wav");
    QVERIFY(writeFile(path, bytes));

    const std::string station = mode == "AM" ? "AM@1e6" : "NFM@150e6";
    const double centre = mode == "AM" ? 1e6 : 150e6;
    // A file programme is given as file:<path>. The ranges are widened so the AM row can tune to 1
    // MHz.
    Receiver rx("driver=vesksim,unpaced=1,freq_ranges=0.5e6:1766e6,stations=" + station + ":file:" + path.toStdString());
    QVERIFY(rx.start(centre));
    // The 1.2 s clip, its 0.7 s gap and 0.5 s to spare make 2.4 s in all.
    std::vector<float> audio = demodulate(rx.collect(size_t(kRate * (seconds + 0.7 + 0.5))), mode);
    const double dc = mean(audio);
    for (float& a : audio)
        a -= float(dc);

    // What should come out, at stream time: the source where it is on the air, else silence.
    namespace simsdr = vesk::halvane::simsdr;
    const simsdr::SpeechClip clip = simsdr::ProgrammeFile::load(path.toStdString());
    // The loader must return as many samples as were written, so a stereo file yields one channel
    // at the file's own rate.
    QCOMPARE(clip.spokenSamples, source.size());
    std::vector<float> expected(audio.size());
    for (size_t j = 0; j < audio.size(); ++j) {
        const double t = double(j) * kDecimation / kRate;
        // Position within the looping clip at the file's rate. The source index is clamped so it
        // never passes the last sample.
        const double position = std::fmod(t * rate, double(clip.samples.size()));
        expected[j] = simsdr::isSpeechOnAir(clip, t) ? source[std::min(source.size() - 1, size_t(position))] : 0.0f;
    }
    // Normalised correlation, over a few samples of filter delay.
    double best = 0.0;
    for (int lag = -4; lag <= 4; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        // Starting at 8 and stopping 8 from the end keeps j + lag in range for lags of ±4.
        for (size_t j = 8; j + 8 < audio.size(); ++j) {
            const double x = audio[j], y = expected[size_t(long(j) + lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // xy / √(xx·yy) is 1 for identical shapes whatever their scale, so Hz of deviation and
        // envelope units compare alike.
        best = std::max(best, xy / std::sqrt(xx * yy));
    }
    QVERIFY2(best > 0.9, qPrintable(QString::number(best)));

    // The gap after the file is silent.
    const size_t gapStart = size_t((seconds + 0.05) * kAudioRate), gapEnd = size_t((seconds + 0.65) * kAudioRate);
    const std::vector<float> gap(audio.begin() + long(gapStart), audio.begin() + long(gapEnd));
    const std::vector<float> played(audio.begin(), audio.begin() + long(gapStart - size_t(0.1 * kAudioRate)));
    QVERIFY2(rmsAroundMean(gap) < 0.05 * rmsAroundMean(played),
             qPrintable(QString::number(rmsAroundMean(gap) / rmsAroundMean(played))));
}

// Recorded human speech from Debian's pocketsphinx test data, where it is installed.
void TestSimReceiver::packagedRecordingsPlay_data()
{
    QTest::addColumn<QString>("path");
    const QString data = "/usr/share/pocketsphinx/test/data/";
    QTest::newRow("cards/001.wav") << data + "cards/001.wav";
    QTest::newRow("goforward.raw") << data + "goforward.raw";
}

void TestSimReceiver::packagedRecordingsPlay()
{
    QFETCH(QString, path);
    // Skipped rather than failed when the recording is not installed.
    if (!QFile::exists(path))
        QSKIP("pocketsphinx-testdata is not installed");
    Receiver rx("driver=vesksim,unpaced=1,stations=WFM@100e6:file:" + path.toStdString());
    QVERIFY(rx.start(100e6));
    const std::vector<float> audio = demodulate(rx.collect(size_t(kRate * 1.5)), "WFM");
    const std::vector<double> loudness = frameLoudness(audio, size_t(kAudioRate * 0.02));
    // A voice: loud syllables and quiet moments, levelled to reach the full deviation.
    QVERIFY(percentile(loudness, 0.95) > 10.0 * percentile(loudness, 0.1));
    // Loudness is in Hz of deviation, so the 95th percentile must pass 10 kHz of the 75 kHz WFM
    // deviation.
    QVERIFY2(percentile(loudness, 0.95) > 10e3, qPrintable(QString::number(percentile(loudness, 0.95))));
}

void TestSimReceiver::malformedProgrammesAreRefused_data()
{
    QTest::addColumn<QString>("content"); // %1: a folder of the test's own
    QTest::addColumn<QByteArray>("file");  // written first to the named file, unless null
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing file") << "file:%1/absent.wav" << QByteArray() << "cannot open";
    QTest::newRow("no path") << "file:" << QByteArray() << "no file named";
    QTest::newRow("a folder") << "file:%1" << QByteArray() << "is not a file";
    QTest::newRow("not a WAV file") << "file:%1/bad.wav" << QByteArray("hello, this is text") << "not a WAV file";
    QTest::newRow("8-bit samples") << "file:%1/bad.wav"
                                   << wavBytes({std::vector<float>(100, 0.5f)}, 8000, WavKind::Pcm8)
                                   << "not 16-bit PCM or 32-bit float";
    QTest::newRow("no samples") << "file:%1/bad.wav" << wavBytes({std::vector<float>()}, 8000, WavKind::Pcm16)
                                << "holds no samples";
    QTest::newRow("header cut short") << "file:%1/bad.wav"
                                      << wavBytes({std::vector<float>(100, 0.5f)}, 8000, WavKind::Pcm16).left(30)
                                      << "format chunk is too short";
    // A rate of 0 is written into the header and must be refused.
    QTest::newRow("rate of zero") << "file:%1/bad.wav" << wavBytes({std::vector<float>(100, 0.5f)}, 0, WavKind::Pcm16)
                                  << "outside 1000-384000 Hz";
    QTest::newRow("empty raw file") << "file:%1/empty.raw" << QByteArray("") << "holds no samples";
    // A single byte cannot hold one 16-bit sample, so it counts as empty.
    QTest::newRow("raw file of one byte") << "file:%1/odd.raw" << QByteArray("x") << "holds no samples";
    QTest::newRow("two tones without their separator") << "twotone700" << QByteArray() << "twotone<hz>x<hz>";
    QTest::newRow("two tones, one of 0 Hz") << "twotone0x1000" << QByteArray() << "between 0 and 20000 Hz";
    QTest::newRow("two tones, one not a number") << "twotone700xabc" << QByteArray() << "is not a number";
    QTest::newRow("unknown programme") << "chrod" << QByteArray() << "content is tone<hz>";
}

void TestSimReceiver::malformedProgrammesAreRefused()
{
    QFETCH(QString, content);
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // %1 is replaced by the temporary folder, so each row's paths stay inside it.
    const QString programme = QString(content).replace("%1", dir.path());
    // mid(5) drops the "file:" prefix, leaving the path that the bytes are written to.
    if (!file.isNull())
        QVERIFY(writeFile(programme.mid(5), file));
    const std::string args = "driver=vesksim,stations=NFM@100e6:" + programme.toStdString();
    QString message;
    try {
        // make is expected to throw. The message must quote the stations argument and give the
        // row's reason.
        SoapySDR::Device::unmake(SoapySDR::Device::make(args));
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
    }
    QVERIFY2(message.contains("stations=\"NFM@100e6:") && message.contains(reason), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestSimReceiver)
#include "tst_simreceiver.moc"
