// The power the sweep reports for each step, against the simulated receiver: it is the power
// in the step's channel, so a station lights its own step on the waterfall, and the steps
// beside it only as much as a receiver tuned there would hear it.
#include "SimReceiver.h"

#include "sdr/SweepEngine.h"

#include <QMap>
#include <QtTest>

#include <cmath>

using namespace vesk::halvane;

namespace {

constexpr int kWaitMs = 30000;
constexpr double kRate = 2.4e6; // the profile's default

double noiseInWidthDb(double totalDb, double widthHz)
{
    return totalDb + 10.0 * std::log10(widthHz / kRate);
}

} // namespace

class TestStepPower : public QObject
{
    Q_OBJECT

private slots:
    void stationLightsItsOwnStep_data();
    void stationLightsItsOwnStep();
};

void TestStepPower::stationLightsItsOwnStep_data()
{
    QTest::addColumn<QByteArray>("receiver");
    QTest::addColumn<double>("startHz");
    QTest::addColumn<double>("stepHz");
    QTest::addColumn<double>("bandwidthHz");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("stationHz");
    QTest::addColumn<double>("stationDb");
    QTest::addColumn<double>("noiseDb");      // the noise floor's share in one channel
    QTest::addColumn<bool>("adjacentAtNoise"); // else the adjacent steps hear some of the station

    // FM broadcast: 200 kHz channels on a 200 kHz raster, a -12 dBFS station.
    QTest::newRow("band bandwidth 200 kHz") << QByteArray("stations=WFM@94.6e6:tone1000") << 94.0e6 << 200e3
                                            << 200e3 << int(DemodulationMode::WFM) << 94.6e6
                                            << 20.0 * std::log10(0.25) << noiseInWidthDb(-60.0, 200e3) << true;
    // A band without a bandwidth is measured over its step spacing.
    QTest::newRow("no bandwidth: the 100 kHz step spacing")
        << QByteArray("stations=NFM@50.0e6:tone1000") << 49.7e6 << 100e3 << 0.0 << int(DemodulationMode::NFM)
        << 50.0e6 << 20.0 * std::log10(0.1) << noiseInWidthDb(-60.0, 100e3) << true;
    // 5 kHz deviation on a 12.5 kHz raster spills into the adjacent channels, as it does on
    // the air: they hear the station well down, the next ones only noise.
    QTest::newRow("narrow band, 12.5 kHz channels") << QByteArray("stations=NFM@145.5e6:tone700,noise_dbfs=-50")
                                                   << 145.45e6 << 12.5e3 << 12.5e3 << int(DemodulationMode::NFM)
                                                   << 145.5e6 << 20.0 * std::log10(0.1)
                                                   << noiseInWidthDb(-50.0, 12.5e3) << false;
}

void TestStepPower::stationLightsItsOwnStep()
{
    QFETCH(QByteArray, receiver);
    QFETCH(double, startHz);
    QFETCH(double, stepHz);
    QFETCH(double, bandwidthHz);
    QFETCH(int, mode);
    QFETCH(double, stationHz);
    QFETCH(double, stationDb);
    QFETCH(double, noiseDb);
    QFETCH(bool, adjacentAtNoise);

    SweepEngine engine;
    // Queued to a receiver of this row alone: what the engine sent as it stopped is not
    // delivered into the next row.
    QObject receiverOfThisRow;
    QMap<double, QList<double>> statusPower; // by step frequency
    QMap<double, QList<double>> blockPower;
    connect(&engine, &SweepEngine::sweepStatusUpdated, &receiverOfThisRow,
            [&](const SweepStatus &status) { statusPower[status.currentFreqHz].append(status.powerDb); });
    connect(&engine, &SweepEngine::signalPowerMeasured, &receiverOfThisRow,
            [&](double freqHz, double powerDb) { blockPower[freqHz].append(powerDb); });

    SweepProfile profile(QStringLiteral("Test"));
    SweepBand band;
    band.startFreqHz = startHz;
    band.stopFreqHz = startHz + 6.5 * stepHz; // seven steps
    band.stepSizeHz = stepHz;
    band.demodMode = DemodulationMode(mode);
    band.bandwidthHz = bandwidthHz;
    profile.addBand(band);
    profile.setDwellTimeMs(30);
    engine.setProfile(profile);
    QVERIFY(engine.openDevice(simDevice(receiver + ",unpaced=1")));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(statusPower.size() == 7 && std::all_of(statusPower.begin(), statusPower.end(),
                                                                    [](const QList<double> &p) { return p.size() >= 2; }),
                             kWaitMs);
    engine.stopSweep();

    // The step's expected power, or NaN where only "at least 20 dB down" is known.
    const auto expectedAt = [&](double hz) {
        const double away = std::abs(hz - stationHz);
        if (away < 1.0)
            return stationDb;
        if (away < 1.5 * stepHz && !adjacentAtNoise)
            return std::nan("");
        return noiseDb;
    };
    for (auto it = statusPower.begin(); it != statusPower.end(); ++it) {
        const double hz = it.key();
        const double expected = expectedAt(hz);
        for (double power : it.value()) {
            QVERIFY2(std::isnan(expected) || std::abs(power - expected) < 1.5,
                     qPrintable(QStringLiteral("step %1 MHz: %2 dB, expected %3").arg(hz / 1e6).arg(power).arg(expected)));
            // A station a step or two away is inside this step's IQ block, yet far below it here.
            if (std::abs(hz - stationHz) >= 1.0)
                QVERIFY2(power <= stationDb - 20.0, qPrintable(QStringLiteral("step %1 MHz: %2 dB").arg(hz / 1e6).arg(power)));
        }
    }
    // Each block reports the same measure.
    for (auto it = blockPower.begin(); it != blockPower.end(); ++it) {
        const double expected = expectedAt(it.key());
        if (std::isnan(expected))
            continue;
        int near = 0;
        for (double power : it.value())
            near += std::abs(power - expected) < 3.0 ? 1 : 0;
        QVERIFY2(near >= it.value().size() * 8 / 10,
                 qPrintable(QStringLiteral("step %1 MHz: %2 of %3 blocks near %4 dB")
                                .arg(it.key() / 1e6).arg(near).arg(it.value().size()).arg(expected)));
    }
}

QTEST_GUILESS_MAIN(TestStepPower)
#include "tst_steppower.moc"
