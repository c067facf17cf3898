// The simulated receiver module, driven only through the real SoapySDR API as a program
// would drive it: enumeration, device arguments and faults, paced and unpaced streaming,
// and station programmes recovered by plain demodulators.
#include "tools/simsdr/SimIdentity.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.h>

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sim = vesk::halvane::simsdr::identity;

QString simSerial(long index)
{
    return QString::fromStdString(sim::serial(index));
}

using IQ = std::vector<std::complex<float>>;

constexpr double kRate = 2.4e6;
constexpr int kDecimation = 50; // 2.4 MS/s -> 48 kHz audio
constexpr double kAudioRate = kRate / kDecimation;
constexpr double kPi = 3.14159265358979323846;

// One opened receiver; released however the test ends.
class Receiver {
public:
    explicit Receiver(const std::string& args)
        : m_device(SoapySDR::Device::make(args))
    {
    }
    ~Receiver()
    {
        if (m_device && m_stream) {
            m_device->deactivateStream(m_stream);
            m_device->closeStream(m_stream);
        }
        if (m_device)
            SoapySDR::Device::unmake(m_device);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    SoapySDR::Device* operator->() const { return m_device; }
    SoapySDR::Device* device() const { return m_device; }
    SoapySDR::Stream* stream() const { return m_stream; }

    // Tuned, set up and streaming; false when any step failed.
    bool start(double centreHz, double rate = kRate)
    {
        m_device->setSampleRate(SOAPY_SDR_RX, 0, rate);
        m_device->setFrequency(SOAPY_SDR_RX, 0, centreHz);
        m_stream = m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        return m_stream && m_device->activateStream(m_stream) == 0;
    }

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
    std::vector<float> out(iq.empty() ? 0 : iq.size() - 1);
    for (size_t i = 1; i < iq.size(); ++i)
        out[i - 1] = std::arg(iq[i] * std::conj(iq[i - 1]));
    return out;
}

// Audio at 48 kHz as a receiver would hear it, with the demodulator's own scale:
// FM in Hz of deviation, AM as the envelope.
std::vector<float> demodulate(const IQ& iq, const QString& mode)
{
    if (mode == "WFM") {
        // The wide channel is discriminated at full rate, then averaged down.
        std::vector<float> audio = boxcarDecimate(discriminate(iq), kDecimation);
        for (float& a : audio)
            a *= static_cast<float>(kRate / (2.0 * kPi));
        return audio;
    }
    const IQ channel = narrowChannel(iq);
    if (mode == "NFM") {
        std::vector<float> audio = discriminate(channel);
        for (float& a : audio)
            a *= static_cast<float>(kAudioRate / (2.0 * kPi));
        return audio;
    }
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
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Upward zero crossings of the mean-removed signal, with hysteresis against noise.
double toneFrequency(const std::vector<float>& audio, double rate)
{
    const double m = mean(audio);
    const double threshold = 0.2 * rmsAroundMean(audio);
    int crossings = 0;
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
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / static_cast<double>(last - first);
}

double powerDb(const IQ& iq)
{
    double sum = 0.0;
    for (auto s : iq)
        sum += std::norm(s);
    return 10.0 * std::log10(sum / static_cast<double>(iq.size()));
}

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

bool throws(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<double>)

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
};

void TestSimReceiver::initTestCase()
{
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
    QVERIFY2(!SoapySDR::Device::enumerate("driver=vesksim").empty(),
             "SoapySDR did not load the vesksim module: is SOAPY_SDR_PLUGIN_PATH set to the soapy-modules folder?");
}

void TestSimReceiver::cleanup()
{
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
}

void TestSimReceiver::enumeratesOneReceiver()
{
    const SoapySDR::KwargsList devices = SoapySDR::Device::enumerate(SoapySDR::Kwargs());
    QCOMPARE(devices.size(), size_t(1));
    const SoapySDR::Kwargs expected{{"label", sim::kLabel},
                                    {"product", sim::kLabel},
                                    {"driver", sim::kDriverKey},
                                    {"serial", sim::kFirstSerial}};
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
    QTest::newRow("no label") << QByteArray("no_label=1") << one << "<none>" << true;
    QTest::newRow("neither label nor product") << QByteArray("no_label=1,no_product=1") << one << "<none>" << false;
    QTest::newRow("three receivers") << QByteArray("devices=3")
                                     << QStringList{simSerial(1), simSerial(2), simSerial(3)}
                                     << QString::fromUtf8(sim::kLabel) << true;
    QTest::newRow("none attached") << QByteArray("devices=0") << QStringList() << "" << true;
}

void TestSimReceiver::enumerationFollowsEnvironment()
{
    QFETCH(QByteArray, environment);
    QFETCH(QStringList, serials);
    QFETCH(QString, label);
    QFETCH(bool, hasProduct);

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
    QVERIFY(SoapySDR::Device::enumerate("driver=rtlsdr").empty());
    QVERIFY(SoapySDR::Device::enumerate("driver=vesksim,serial=SIM00000002").empty());
    QVERIFY(throws([] { SoapySDR::Device::make("driver=vesksim,serial=SIM00000002"); }));

    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=3");
    const SoapySDR::KwargsList devices = SoapySDR::Device::enumerate(SoapySDR::Kwargs());
    QCOMPARE(devices.size(), size_t(3));
    Receiver second(SoapySDR::KwargsToString(devices[1]));
    QVERIFY(second.device());
    QCOMPARE(second->getHardwareInfo().at("serial"), sim::serial(2));
}

void TestSimReceiver::environmentGivesDefaultsToMake()
{
    qputenv("VESK_SIM_RECEIVER_ARGS", "freq_ranges=24e6:100e6,no_tuner=1");
    {
        Receiver fromEnumeration(SoapySDR::KwargsToString(SoapySDR::Device::enumerate(SoapySDR::Kwargs()).front()));
        QCOMPARE(flatRanges(fromEnumeration->getFrequencyRange(SOAPY_SDR_RX, 0)), (std::vector<double>{24e6, 100e6}));
        QCOMPARE(fromEnumeration->getHardwareInfo().count("tuner"), size_t(0));
    }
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
    QCOMPARE(flatRanges(rx->getSampleRateRange(SOAPY_SDR_RX, 0)), (std::vector<double>{225e3, 3.2e6}));
    QCOMPARE(rx->getGainRange(SOAPY_SDR_RX, 0).minimum(), 0.0);
    QCOMPARE(rx->getGainRange(SOAPY_SDR_RX, 0).maximum(), 49.6);
    QCOMPARE(rx->listGains(SOAPY_SDR_RX, 0), std::vector<std::string>{"TUNER"});
    QCOMPARE(rx->listAntennas(SOAPY_SDR_RX, 0), std::vector<std::string>{"RX"});
    QVERIFY(rx->hasGainMode(SOAPY_SDR_RX, 0));
    QCOMPARE(rx->getStreamFormats(SOAPY_SDR_RX, 0), std::vector<std::string>{SOAPY_SDR_CF32});

    rx->setGainMode(SOAPY_SDR_RX, 0, false);
    rx->setGain(SOAPY_SDR_RX, 0, 20.0);
    QCOMPARE(rx->getGain(SOAPY_SDR_RX, 0), 20.0);
    QVERIFY(throws([&] { rx->setSampleRate(SOAPY_SDR_RX, 0, 10e6); }));
    QVERIFY(throws([&] { rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16); }));
}

void TestSimReceiver::frequencyRanges_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<std::vector<double>>("ranges");
    QTest::addColumn<std::vector<double>>("tunable");
    QTest::addColumn<std::vector<double>>("rejected");

    QTest::newRow("default dongle") << "" << std::vector<double>{24e6, 1766e6}
                                    << std::vector<double>{24e6, 100e6, 1766e6}
                                    << std::vector<double>{1e6, 23.999e6, 1766.001e6};
    QTest::newRow("gap between two ranges")
        << "freq_ranges=24e6:1100e6|1250e6:1766e6" << std::vector<double>{24e6, 1100e6, 1250e6, 1766e6}
        << std::vector<double>{1100e6, 1250e6} << std::vector<double>{1100.5e6, 1200e6};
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
        makeArgs = SoapySDR::KwargsToString(SoapySDR::Device::enumerate(SoapySDR::Kwargs()).front());
    }
    // Twice: a fault must hold for every attempt, as a program retrying would see it.
    for (int attempt = 0; attempt < 2; ++attempt) {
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
        Receiver rx("driver=vesksim,fail_setup=null");
        QVERIFY(rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32) == nullptr);
    }
    {
        Receiver rx("driver=vesksim,fail_setup=throw");
        QVERIFY(throws([&] { rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32); }));
    }
    Receiver rx("driver=vesksim,fail_activate=-2");
    SoapySDR::Stream* stream = rx->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    QVERIFY(stream);
    QCOMPARE(rx->activateStream(stream), SOAPY_SDR_STREAM_ERROR);
    rx->closeStream(stream);
}

void TestSimReceiver::tuneFaults()
{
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
    QVERIFY(rx.start(100e6, 225e3));
    IQ buffer(1000000); // more than four seconds at this rate
    const int partial = rx.read(buffer.data(), buffer.size(), 50000);
    QVERIFY2(partial > 0 && partial < int(buffer.size()), qPrintable(QString::number(partial)));

    bool timedOut = false;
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
    IQ buffer(static_cast<size_t>(kRate) * 2);
    QCOMPARE(rx.read(buffer.data(), buffer.size(), 0), int(buffer.size()));
}

void TestSimReceiver::deactivationEndsAWaitingRead()
{
    Receiver rx("driver=vesksim");
    QVERIFY(rx.start(100e6, 225e3));
    std::promise<void> reading;
    auto result = std::async(std::launch::async, [&] {
        IQ buffer(2000000); // nearly nine seconds at this rate
        reading.set_value();
        return rx.read(buffer.data(), buffer.size(), 30000000);
    });
    reading.get_future().wait();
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
        rx->setFrequency(SOAPY_SDR_RX, 0, 88e6 + (i % 101) * 200e3);
        rx->setGain(SOAPY_SDR_RX, 0, i % 50);
        if (i % 100 == 0)
            rx->setSampleRate(SOAPY_SDR_RX, 0, i % 200 ? 2.4e6 : 1.024e6);
        QThread::usleep(500); // spreads the retunes across many reads
    }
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
    QTest::newRow("noise only, default floor") << "stations=" << 100e6 << -60.0;
    QTest::newRow("noise only, raised floor") << "stations=,noise_dbfs=-40" << 100e6 << -40.0;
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
    QTest::newRow("AM 1000 kHz") << "freq_ranges=0.5e6:1766e6" << 1000e3 << "AM" << 1000.0 << 0.8;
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
    const std::vector<float> audio = demodulate(rx.collect(static_cast<size_t>(kRate / 2)), mode);
    QVERIFY(audio.size() > 20000);

    const double recovered = toneFrequency(audio, kAudioRate);
    QVERIFY2(std::abs(recovered - toneHz) < 0.01 * toneHz, qPrintable(QString::number(recovered)));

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
    const double dc = mean(audio);
    for (float& a : audio)
        a -= static_cast<float>(dc);

    // Loudness in 20 ms frames: a voice comes and goes; a tone or a dead carrier would not.
    const size_t frame = static_cast<size_t>(kAudioRate * 0.02);
    std::vector<double> loudness;
    for (size_t start = 0; start + frame <= audio.size(); start += frame)
        loudness.push_back(rmsAroundMean(std::vector<float>(audio.begin() + long(start), audio.begin() + long(start + frame))));
    std::sort(loudness.begin(), loudness.end());
    const double quiet = loudness[loudness.size() / 10];
    const double loud = loudness[loudness.size() * 9 / 10];
    QVERIFY2(loud > 10.0 * quiet, qPrintable(QString("loud %1 quiet %2").arg(loud).arg(quiet)));

    // Voice pitch and formants make many zero crossings per frame, unlike a slow hum.
    const double crossingsPerSecond = toneFrequency(audio, kAudioRate);
    QVERIFY2(crossingsPerSecond > 80.0, qPrintable(QString::number(crossingsPerSecond)));
}

QTEST_GUILESS_MAIN(TestSimReceiver)
#include "tst_simreceiver.moc"
