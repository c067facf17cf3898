/*
 * Checks how SweepEngine turns a profile into its list of frequency steps: setProfile expands the
 * bands, drops steps outside the opened tuner's range, optionally shuffles them, and reports
 * through the errorOccurred signal and the log. openDevice on a simulated receiver supplies the
 * tuner range, and opening another device rebuilds the current list against it. QSignalSpy counts
 * error reports and LogCapture records log lines, so each test can demand that a clip, a cut or a
 * stall is reported exactly once. Lists are read back with steps() and compared as frequencies or
 * as sorted tuples.
 */
#include "tests/support/LogCapture.h"
#include "SimReceiver.h"

#include "sdr/StepExpansion.h"
#include "sdr/SweepEngine.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace vesk::halvane;

using Steps = QVector<SweepEngine::FrequencyStep>;
using Bands = QVector<SweepBand>;

// Needed so QTest data columns can hold vectors of bands.
Q_DECLARE_METATYPE(Bands)

namespace {

// Keeps only the frequencies, so lists can be compared without their modes or bandwidths.
QVector<double> frequencies(const Steps &steps)
{
    QVector<double> out;
    for (const auto &step : steps)
        out.append(step.freqHz);
    return out;
}

// The defaults of NFM and 12500 Hz are what bandExpansion expects every step to carry.
SweepBand band(double start, double stop, double step, DemodulationMode mode = DemodulationMode::NFM,
               double bandwidth = 12500.0)
{
    SweepBand b;
    b.startFreqHz = start;
    b.stopFreqHz = stop;
    b.stepSizeHz = step;
    b.demodMode = mode;
    b.bandwidthHz = bandwidth;
    return b;
}

// %1 takes the skipped count; the range text matches the default simulated tuner.
const QString kOutOfRange24to1766 =
    QString::fromUtf8("%1 frequencies are outside this tuner's range (24.000\u20131766.0 MHz) and were skipped.");

} // namespace

class TestSweepSteps : public QObject
{
    Q_OBJECT

private slots:
    void presetsAgainstTuner_data();
    void presetsAgainstTuner();
    void openingRebuildsAgainstTheNewTuner();
    void clippingNeedsATrustedRange_data();
    void clippingNeedsATrustedRange();
    void bandExpansion_data();
    void bandExpansion();
    void randomizedListIsAPermutation();
    void loadingAProfileSeedsLiveSettings();
    void hostileProfileIsCutWithOneReport_data();
    void hostileProfileIsCutWithOneReport();
};

void TestSweepSteps::presetsAgainstTuner_data()
{
    QTest::addColumn<SweepProfile>("profile");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<double>("lowestHz");
    QTest::addColumn<double>("highestHz");

    // Every AM step lies below the 24 MHz tuner floor, so all 118 are skipped, the list is empty,
    // and the frequency bounds go unused.
    QTest::newRow("AM Broadcast") << SweepProfile::createAMBroadcast() << 0 << 118 << 0.0 << 0.0;
    QTest::newRow("FM Broadcast") << SweepProfile::createFMBroadcast() << 101 << 0 << 88e6 << 108e6;
    QTest::newRow("AM + FM Broadcast") << SweepProfile::createAMFMBroadcast() << 101 << 118 << 88e6
                                       << 108e6;
    QTest::newRow("VHF Low Band") << SweepProfile::createVHFLow() << 2321 << 0 << 30e6 << 88e6;
    // Ghost keeps 16761 of 16996 steps (235 skipped). Full Spectrum keeps 1262 of 1380, losing
    // exactly its 118 AM steps.
    QTest::newRow("Ghost Sweep") << SweepProfile::createGhostSweep() << 16761 << 235 << 24e6
                                 << 1700e6;
    QTest::newRow("Full Spectrum") << SweepProfile::createFullSpectrum() << 1262 << 118 << 30e6
                                   << 108e6;
}

void TestSweepSteps::presetsAgainstTuner()
{
    QFETCH(SweepProfile, profile);
    QFETCH(int, steps);
    QFETCH(int, skipped);
    QFETCH(double, lowestHz);
    QFETCH(double, highestHz);

    SweepEngine engine;
    QVERIFY(engine.openDevice(simDevice())); // 24–1766 MHz
    LogCapture log;
    // The spy is attached after openDevice, so only reports caused by setProfile are counted.
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    engine.setProfile(profile);

    const Steps list = engine.steps();
    QCOMPARE(list.size(), steps);
    if (steps > 0) {
        const QVector<double> f = frequencies(list);
        QCOMPARE(*std::min_element(f.begin(), f.end()), lowestHz);
        QCOMPARE(*std::max_element(f.begin(), f.end()), highestHz);
    }
    if (skipped > 0) {
        // Clipping raises one error carrying the skipped count, not one error per step.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), kOutOfRange24to1766.arg(skipped));
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: We skipped %1 out-of-range steps "
                                                       "(tuner reaches 24 - 1766 MHz)")
                                            .arg(skipped)));
    } else {
        QCOMPARE(errors.size(), 0);
    }
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: We built step list with %1 entries").arg(steps)));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: We loaded profile %1 with %2 frequency steps")
                                        .arg(profile.name())
                                        .arg(steps)));
    // The randomize line is logged exactly when the profile is randomized.
    QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: We randomized %1 frequency steps").arg(steps)),
             profile.isRandomized());
}

void TestSweepSteps::openingRebuildsAgainstTheNewTuner()
{
    SweepEngine engine;
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    engine.setProfile(SweepProfile::createGhostSweep());
    QCOMPARE(engine.steps().size(), 16996); // nothing known about a tuner yet
    QCOMPARE(errors.size(), 0);

    // Opening a device rebuilds the current list without another call to setProfile.
    QVERIFY(engine.openDevice(simDevice()));
    QCOMPARE(engine.steps().size(), 16761);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(),
             QString::fromUtf8("235 frequencies are outside this tuner's range (24.000\u20131766.0 MHz) "
                               "and were skipped."));

    // A narrower tuner clips more; the message follows its range and formats.
    errors.clear();
    // 52.5 MHz prints with three decimals, and 1100.26 MHz rounds to 1100.3 with one; 16996 − 6518
    // = 10478 steps remain.
    QVERIFY(engine.openDevice(simDevice("freq_ranges=52.5e6:1100.26e6")));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(),
             QString::fromUtf8("6518 frequencies are outside this tuner's range (52.500\u20131100.3 MHz) "
                               "and were skipped."));
    QCOMPARE(engine.steps().size(), 16996 - 6518);
}

void TestSweepSteps::clippingNeedsATrustedRange_data()
{
    QTest::addColumn<QByteArray>("simArgs"); // empty: no device at all

    // With no device, an empty range list, or a failed range probe, no steps are clipped and
    // nothing is reported.
    QTest::newRow("no device") << QByteArray();
    QTest::newRow("tuner reports no ranges") << QByteArray("freq_ranges=");
    QTest::newRow("probe failed") << QByteArray("fail_probe=getFrequencyRange");
}

void TestSweepSteps::clippingNeedsATrustedRange()
{
    QFETCH(QByteArray, simArgs);

    SweepEngine engine;
    if (!simArgs.isEmpty())
        QVERIFY(engine.openDevice(simDevice(simArgs)));
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    SweepProfile ghost = SweepProfile::createGhostSweep();
    // Turning the shuffle off keeps the first and last steps at the band ends, 500 kHz and 1700
    // MHz.
    ghost.setRandomized(false);
    engine.setProfile(ghost);

    const Steps list = engine.steps();
    QCOMPARE(list.size(), 16996);
    QCOMPARE(list.first().freqHz, 500000.0);
    QCOMPARE(list.last().freqHz, 1700000000.0);
    QCOMPARE(errors.size(), 0);
}

void TestSweepSteps::bandExpansion_data()
{
    QTest::addColumn<Bands>("bands");
    QTest::addColumn<QVector<double>>("expected");

    // Equal ends still give the start frequency once.
    QTest::newRow("start equals stop visits the start once")
        << Bands{band(88.4e6, 88.4e6, 200e3)} << QVector<double>{88.4e6};
    // A zero or negative step gives nothing, even with equal ends, as the middle band of the last
    // row shows.
    QTest::newRow("step of zero contributes nothing") << Bands{band(88e6, 108e6, 0.0)} << QVector<double>{};
    QTest::newRow("negative step contributes nothing") << Bands{band(88e6, 108e6, -1.0)} << QVector<double>{};
    QTest::newRow("stop below start contributes nothing") << Bands{band(108e6, 88e6, 200e3)} << QVector<double>{};
    QTest::newRow("stop is inclusive")
        << Bands{band(88e6, 88.4e6, 200e3)} << QVector<double>{88e6, 88.2e6, 88.4e6};
    // 88e6 + 3 × 200e3 = 88.6e6 is above 88.5e6, so the list ends at 88.4e6.
    QTest::newRow("last step not above stop")
        << Bands{band(88e6, 88.5e6, 200e3)} << QVector<double>{88e6, 88.2e6, 88.4e6};
    // Steps are not deduplicated across bands: 88 MHz ends the first band and starts the third.
    QTest::newRow("bands in profile order, shared edge kept twice")
        << Bands{band(87.8e6, 88e6, 200e3), band(88e6, 88e6, 0.0), band(88e6, 88.2e6, 200e3)}
        << QVector<double>{87.8e6, 88e6, 88e6, 88.2e6};
}

void TestSweepSteps::bandExpansion()
{
    QFETCH(Bands, bands);
    QFETCH(QVector<double>, expected);

    SweepEngine engine;
    // A default profile plus the added bands, with no device opened, so nothing is clipped.
    SweepProfile profile;
    for (const SweepBand &b : bands)
        profile.addBand(b);
    engine.setProfile(profile);
    const Steps list = engine.steps();
    QCOMPARE(frequencies(list), expected);
    for (const auto &step : list) {
        QCOMPARE(step.demodMode, DemodulationMode::NFM);
        QCOMPARE(step.bandwidthHz, 12500.0);
    }
}

void TestSweepSteps::randomizedListIsAPermutation()
{
    SweepEngine engine;
    QVERIFY(engine.openDevice(simDevice()));

    SweepProfile ordered = SweepProfile::createFullSpectrum(); // modes differ per band
    engine.setProfile(ordered);
    const Steps plain = engine.steps();

    SweepProfile shuffled = ordered;
    shuffled.setRandomized(true);
    engine.setProfile(shuffled);
    const Steps first = engine.steps();
    QCOMPARE(engine.steps().size(), plain.size());
    // The shuffled order must differ from the plain one.
    QVERIFY(frequencies(first) != frequencies(plain));

    // Sorted (frequency, mode, bandwidth) tuples check that the shuffle moves whole steps. Pairing
    // one step's frequency with another step's mode would change the set.
    auto key = [](const SweepEngine::FrequencyStep &s) {
        return std::make_tuple(s.freqHz, static_cast<int>(s.demodMode), s.bandwidthHz);
    };
    std::vector<std::tuple<double, int, double>> a, b;
    for (const auto &s : plain)
        a.push_back(key(s));
    for (const auto &s : first)
        b.push_back(key(s));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    QVERIFY(a == b);

    // The order is fixed until the next rebuild.
    QCOMPARE(frequencies(engine.steps()), frequencies(first));

    // A single step is left as it is.
    SweepProfile one = singleBandProfile(94.6e6, 94.6e6, 100e3, 10);
    one.setRandomized(true);
    engine.setProfile(one);
    QCOMPARE(frequencies(engine.steps()), QVector<double>{94.6e6});
}

void TestSweepSteps::loadingAProfileSeedsLiveSettings()
{
    SweepEngine engine;
    QCOMPARE(engine.currentProfile().name(), QStringLiteral("Untitled"));
    // Before any profile is loaded, the engine uses the default 50 ms dwell.
    QCOMPARE(engine.dwellTimeMs(), 50u);

    SweepProfile profile = SweepProfile::createVHFLow();
    profile.setGain(17.5);
    engine.setProfile(profile);
    // Loading copies the profile's 40 ms dwell and its gain into the engine's live settings.
    QCOMPARE(engine.dwellTimeMs(), 40u);
    QCOMPARE(engine.gainDb(), 17.5);
    QCOMPARE(engine.currentProfile().name(), QStringLiteral("VHF Low Band"));

    // The live dwell changes without touching the loaded profile.
    engine.setDwellTimeMs(120);
    QCOMPARE(engine.dwellTimeMs(), 120u);
    QCOMPARE(engine.currentProfile().dwellTimeMs(), 40u);
}

// A profile from a file may describe billions of steps or steps that do not advance: the
// list is built at once, cut at the bound with one warning and one error report.
void TestSweepSteps::hostileProfileIsCutWithOneReport_data()
{
    QTest::addColumn<Bands>("bands");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("stalled");
    const int max = int(StepExpansion::kMaxSteps);

    // 4e9 + 1 steps are cut to the bound of 1000000.
    QTest::newRow("0-4 GHz in 1 Hz steps") << Bands{band(0, 4e9, 1)} << max << true << false;
    // Three oversized bands still give one error and one warning, not one per band.
    QTest::newRow("several large bands") << Bands{band(0, 3e9, 1), band(88e6, 108e6, 1), band(0, 3e9, 2)} << max
                                         << true << false;
    // The stalled band gives its start once and the second band gives 88, 88.2 and 88.4 MHz, 4
    // steps in all. Stalling warns but raises no error.
    QTest::newRow("step too small to advance") << Bands{band(88e6, 108e6, 1e-9), band(88e6, 88.4e6, 200e3)} << 4
                                               << false << true;
    // 999999 + 1 steps meet the bound exactly, so nothing is cut or reported.
    QTest::newRow("band of the bound exactly") << Bands{band(1, 1e6, 1)} << max << false << false;
}

void TestSweepSteps::hostileProfileIsCutWithOneReport()
{
    QFETCH(Bands, bands);
    QFETCH(bool, cut);
    QFETCH(bool, stalled);

    SweepEngine engine;
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    SweepProfile profile;
    for (const SweepBand &b : bands)
        profile.addBand(b);
    LogCapture log;
    engine.setProfile(profile);

    QTEST(int(engine.steps().size()), "steps");
    const QString cutMessage =
        QStringLiteral("We sweep only the first 1000000 frequency steps of this profile; it has more.");
    // Only a cut emits errorOccurred.
    QCOMPARE(errors.size(), cut ? 1 : 0);
    if (cut)
        QCOMPARE(errors.first().first().toString(), cutMessage);
    QCOMPARE(log.count(QStringLiteral("SweepEngine: ") + cutMessage), cut ? 1 : 0);
    QCOMPARE(log.count(QStringLiteral("SweepEngine: We ended 1 band(s) early: their step is too small to "
                                      "advance the frequency")),
             stalled ? 1 : 0);
    // Counting every warning ensures no warning is logged beyond the cut and stall lines.
    int warnings = 0;
    for (const LogCapture::Line &line : log.lines())
        warnings += line.type == QtWarningMsg ? 1 : 0;
    QCOMPARE(warnings, (cut ? 1 : 0) + (stalled ? 1 : 0));
}

QTEST_GUILESS_MAIN(TestSweepSteps)
#include "tst_sweepsteps.moc"
