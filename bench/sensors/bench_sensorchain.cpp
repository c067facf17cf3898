// The sensor hub's work in the program's signal chain at the simulators' full rate, in real
// time: the chain's own hub, sensors and recorder, recording into a temporary folder, fed
// what the engines deliver at their fastest: the meter's 10 readings a second (every fifth a
// 25 mG spike), 16 radio and 16 microphone voice detections a second (half of them
// confident), a wireless snapshot every 5 s, and the light sensor of iio-sensor-proxy (played
// by python3-dbusmock on a private system bus) changing light_hz times a second, a lamp
// switched on or off every 2 s. Multi-sensor anomalies fire several times a second. A light
// sensor's changes come from the service in a D-Bus signal each, which wakes the program: at
// 2 a second that is about what a polled sensor gives, at 10 a second far more. The engines' records
// go straight to the sensors' slots (what their direct connections do), so only the sensor
// layer's work is on the clock: readings built, relayed, counted and correlated, and the
// recorder's sensor lines and anomalies.
//
// BM_SensorLayer: the same chain, recording, first with nothing fed and then fed, each for
// VESK_BENCH_SECONDS (default 30) seconds. The feed comes in 100 ms batches from one timer that
// runs in both halves, so the wake-ups of the engines that would deliver these records (they
// wake up for their own work anyway) are in both and cancel out. Counters: idle_core_pct and
// fed_core_pct, the CPU time of the chain thread (where the hub, its sensors and the recorder
// run) and of the bench thread (which feeds them) as a share of one core over the real time
// (the idle half has the recorder's timer and the USB discovery's rescans); hub_core_pct, their
// difference: what the sensor layer adds; readings, anomalies and multi per second.
//
// BM_DeviceRescan: one rescan of the USB discovery (serial ports, cameras, audio inputs,
// receivers), which the chain runs every SignalChain::kDeviceRescanMs; core_pct is its cost
// spread over that interval.
//
// BM_SensorSoak: fed (light at 10 changes a second) for VESK_SOAK_MINUTES (default 3) minutes,
// recording or not; the resident set is sampled every 10 s. rss_first_mb / rss_last_mb after
// the warm-up (a fifth of the run, at least a minute), rss_slope_mb_per_h, and
// anomalies_json_kb: the recording's anomalies.json, which the recorder also holds in memory
// (up to its bound of entries) and which therefore grows the resident set of a recording run.
#include "app/SignalChain.h"
#include "common/MultiSensorAnomaly.h"
#include "sensors/AmbientLightSensor.h"
#include "sensors/EmfMeterSensor.h"
#include "sensors/SensorHub.h"
#include "sensors/USBDeviceManager.h"
#include "sensors/VoiceDetectorSensor.h"
#include "sensors/WirelessEnvironmentSensor.h"
#include "session/SessionRecorder.h"
#include "tests/support/PrivateSystemBus.h"

#include <QApplication>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

using namespace vesk::halvane;
using vesk::halvane::test::PrivateSystemBus;

namespace {

double threadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The CPU clock of the chain's own thread.
clockid_t g_chainClock = CLOCK_THREAD_CPUTIME_ID;

// This thread's and the chain thread's CPU time together.
double workCpuSeconds()
{
    return threadCpuSeconds() + (g_chainClock == CLOCK_THREAD_CPUTIME_ID ? 0.0 : threadCpuSeconds(g_chainClock));
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double slope(const std::vector<double> &x, const std::vector<double> &y)
{
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= double(x.size());
    my /= double(y.size());
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    return sxx > 0 ? sxy / sxx : 0.0;
}

template<typename T>
T *sensorOf(const SignalChain &chain)
{
    for (QObject *object : chain.sensorObjects())
        if (auto *sensor = qobject_cast<T *>(object))
            return sensor;
    return nullptr;
}

// The service's side: the light level changes from a thread of its own, as the real service's
// changes come from another process; only their arrival is on the bench thread.
class LampInTheRoom : public QThread
{
public:
    LampInTheRoom(PrivateSystemBus &bus, int changesPerSecond) : m_bus(bus), m_perSecond(changesPerSecond) {}
    void stop() { m_stop = true; }

protected:
    void run() override
    {
        for (int tick = 0; !m_stop; ++tick) {
            // The lamp goes on or off every two seconds; between, the level wavers a little.
            const bool lamp = (tick / (2 * m_perSecond)) % 2 == 1;
            const double level = (lamp ? 800.0 : 100.0) + double(tick % 5);
            m_bus.mockCall(QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("/net/hadess/SensorProxy"),
                           QStringLiteral("SetInternalProperty"),
                           {QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("LightLevel"),
                            QVariant::fromValue(QDBusVariant(level))});
            msleep(1000 / m_perSecond);
        }
    }

private:
    PrivateSystemBus &m_bus;
    int m_perSecond;
    std::atomic_bool m_stop{false};
};

// One private system bus for the whole run: the D-Bus library reads its address once per
// process. Started by main before any benchmark, with the lamp's service on it.
PrivateSystemBus *g_bus = nullptr;
QString g_busError;

// The chain recording, with the lamp's service on the bus, and the feed of the other engines.
struct Rig
{
    bool start(QString &error, int lightChangesPerSecond = 10, bool recording = true)
    {
        if (!g_bus) {
            error = g_busError;
            return false;
        }
        chain = std::make_unique<SignalChain>();
        const pthread_t chainThread = chain->onChainThread([] { return pthread_self(); });
        pthread_getcpuclockid(chainThread, &g_chainClock);
        emf = sensorOf<EmfMeterSensor>(*chain);
        light = sensorOf<AmbientLightSensor>(*chain);
        wireless = chain->wirelessSensor();
        for (QObject *object : chain->sensorObjects()) {
            if (auto *voice = qobject_cast<VoiceDetectorSensor *>(object))
                (voice->source() == VoiceSource::RadioSweep ? radio : microphone) = voice;
        }
        SensorHub *hub = chain->sensorHub();
        QObject::connect(hub, &SensorHub::sensorReadingReceived, hub, [this] { ++readings; });
        QObject::connect(hub, &SensorHub::sensorAnomalyDetected, hub, [this] { ++anomalies; });
        QObject::connect(hub, &SensorHub::multiSensorAnomalyDetected, hub, [this] { ++multi; });
        // The sensors run on the chain thread: they are fed and asked there.
        chain->onChainThread([this] { emf->onMeterConnectionChanged(true); });
        const auto lightFound = [this, hub] {
            return chain->onChainThread([hub] { return !hub->sensorsByCategory(SensorCategory::Environmental).isEmpty(); });
        };
        QElapsedTimer waited;
        waited.start();
        while (!lightFound() && waited.elapsed() < 10000)
            runFor(50);
        if (!lightFound()) {
            error = QStringLiteral("the light sensor was not found on the private bus");
            return false;
        }
        // Without a recording the investigation is started the way a recording would start it.
        if (!recording)
            chain->onChainThread([hub] { hub->onRecordingStarted(InvestigationSession()); });
        else if (!chain->startRecording(folder.filePath(QStringLiteral("session")), InvestigationSession())) {
            error = QStringLiteral("the recording did not start");
            return false;
        }
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(100);
        QObject::connect(&tick, &QTimer::timeout, &tick, [this] {
            if (feeding)
                chain->onChainThread([this] { feed(); });
        });
        tick.start();
        lamp = std::make_unique<LampInTheRoom>(*g_bus, lightChangesPerSecond);
        return true;
    }

    void startFeeding()
    {
        feeding = true;
        lamp->start();
    }

    void stop()
    {
        tick.stop();
        if (lamp) {
            lamp->stop();
            lamp->wait();
        }
        if (chain)
            chain->stopRecording();
    }

    // One 100 ms batch of the engines' records.
    void feed()
    {
        ++ticks;
        EMFReading reading;
        reading.emfMilligauss = ticks % 5 == 0 ? 25.0 : 1.0 + 0.01 * double(ticks % 7);
        reading.isSpike = reading.emfMilligauss > 5.0;
        emf->onEMFReading(reading);
        // 16 detections a second from each detector: 8 in every 5 batches, half confident.
        for (int i = 0; i < (ticks % 5 < 3 ? 2 : 1); ++i) {
            VoiceDetectionEvent event;
            event.freqHz = 101.2e6;
            event.confidence = (ticks + quint64(i)) % 2 ? 0.86f : 0.62f;
            event.energyDb = -20.0f;
            event.timestamp = double(ticks) / 10.0;
            radio->onVoiceDetected(event);
            event.source = VoiceSource::Investigator;
            microphone->onVoiceDetected(event);
        }
        if (ticks % 50 == 0) {
            WirelessSnapshot snap;
            snap.wifiScanOk = true;
            snap.wifiNetworkCount = 6 + int((ticks / 50) % 3);
            snap.wifiStrongestRssi = -55;
            snap.blePoweredOn = true;
            snap.bleDeviceCount = 3;
            snap.bleStrongestRssi = -70;
            wireless->onSnapshot(snap);
        }
    }

    QTemporaryDir folder;
    std::unique_ptr<SignalChain> chain;
    EmfMeterSensor *emf = nullptr;
    VoiceDetectorSensor *radio = nullptr;
    VoiceDetectorSensor *microphone = nullptr;
    WirelessEnvironmentSensor *wireless = nullptr;
    AmbientLightSensor *light = nullptr;
    std::unique_ptr<LampInTheRoom> lamp;
    QTimer tick;
    bool feeding = false;
    quint64 ticks = 0;
    // Counted on the chain thread.
    std::atomic<quint64> readings{0};
    std::atomic<quint64> anomalies{0};
    std::atomic<quint64> multi{0};
};

// The bench thread's and the chain thread's CPU time over `seconds` of real time, as a share
// of one core.
double corePercent(int seconds)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = workCpuSeconds();
    runFor(seconds * 1000);
    return 100.0 * (workCpuSeconds() - cpu0) / (double(timer.nsecsElapsed()) * 1e-9);
}

void BM_SensorLayer(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIsSet("VESK_BENCH_SECONDS") ? qEnvironmentVariableIntValue("VESK_BENCH_SECONDS")
                                                                         : 30;
    Rig rig;
    QString error;
    if (!rig.start(error, int(state.range(0)))) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    runFor(2000); // the first rescan
    double idle = 0.0, fed = 0.0;
    quint64 readings = 0, anomalies = 0, multi = 0;
    for (auto _ : state) {
        idle = corePercent(seconds);
        rig.startFeeding();
        runFor(2000); // the first readings and anomalies
        const quint64 r0 = rig.readings, a0 = rig.anomalies, m0 = rig.multi;
        fed = corePercent(seconds);
        readings = rig.readings - r0;
        anomalies = rig.anomalies - a0;
        multi = rig.multi - m0;
        state.SetIterationTime(2.0 * seconds);
    }
    rig.stop();
    state.counters["idle_core_pct"] = idle;
    state.counters["fed_core_pct"] = fed;
    state.counters["hub_core_pct"] = fed - idle;
    state.counters["readings_per_s"] = double(readings) / seconds;
    state.counters["anomalies_per_s"] = double(anomalies) / seconds;
    state.counters["multi_per_s"] = double(multi) / seconds;
}

void BM_DeviceRescan(benchmark::State &state)
{
    USBDeviceManager manager;
    double cpu = 0.0;
    std::int64_t rescans = 0;
    for (auto _ : state) {
        const double cpu0 = threadCpuSeconds();
        benchmark::DoNotOptimize(manager.scanDevices());
        cpu += threadCpuSeconds() - cpu0;
        ++rescans;
    }
    state.counters["core_pct"] = 100.0 * (cpu / double(rescans)) / (SignalChain::kDeviceRescanMs / 1000.0);
}

void BM_SensorSoak(benchmark::State &state)
{
    const int minutes = qEnvironmentVariableIsSet("VESK_SOAK_MINUTES") ? qEnvironmentVariableIntValue("VESK_SOAK_MINUTES")
                                                                        : 3;
    const double total = minutes * 60.0;
    const double warmUp = std::max(60.0, total / 5.0);
    const bool recording = state.range(0) != 0;
    Rig rig;
    QString error;
    if (!rig.start(error, 10, recording)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    rig.startFeeding();
    std::vector<double> times, rss;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        while (true) {
            const double t = double(wall.elapsed()) / 1000.0;
            times.push_back(t);
            rss.push_back(residentMegabytes());
            if (qEnvironmentVariableIsSet("VESK_SOAK_VERBOSE"))
                fprintf(stderr, "soak %7.0f s  rss %7.2f MB  multi %llu\n", t, rss.back(),
                        static_cast<unsigned long long>(rig.multi.load()));
            if (t >= total)
                break;
            runFor(10000);
        }
    }
    const QString anomaliesJson =
        recording ? rig.chain->recorder()->sessionDirectory() + QStringLiteral("/anomalies.json") : QString();
    rig.stop();
    std::vector<double> hours, settled;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] >= warmUp) {
            hours.push_back(times[i] / 3600.0);
            settled.push_back(rss[i]);
        }
    }
    if (settled.size() < 3) {
        state.SkipWithError("the run was too short to measure a slope");
        return;
    }
    state.counters["rss_first_mb"] = settled.front();
    state.counters["rss_last_mb"] = settled.back();
    state.counters["rss_slope_mb_per_h"] = slope(hours, settled);
    state.counters["multi"] = double(rig.multi.load());
    state.counters["anomalies_json_kb"] = recording ? double(QFileInfo(anomaliesJson).size()) / 1024.0 : 0.0;
}

} // namespace

BENCHMARK(BM_SensorLayer)->ArgName("light_hz")->Arg(2)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DeviceRescan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorSoak)->ArgName("recording")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The engines' log lines are not measured (set here: the environment may have been read).
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    PrivateSystemBus bus;
    if (bus.start() && bus.startTemplate(QStringLiteral("iio-sensors-proxy"),
                                         QStringLiteral(R"({"has_ambient_light": true, "light_level": 100.0})")))
        g_bus = &bus;
    else
        g_busError = bus.errorString();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
