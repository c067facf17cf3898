/*
 * Checks the sweep profile model with Qt Test data-driven slots: each *_data slot fills a table of
 * rows, and the matching slot fetches one row at a time and compares what SweepProfile, SweepBand,
 * SweepPresets and StepExpansion return. Profiles come from the preset factories, from setters, or
 * from parsing JSON text and files. LogCapture counts the log lines a call emits, so each replaced
 * setting or failed load must be reported exactly once. The cases cover step counting at its
 * edges, lenient JSON reading with defaults, saving and loading files, and bounded expansion of
 * hostile profiles.
 */
#include "tests/support/LogCapture.h"

#include "sdr/StepExpansion.h"
#include "sdr/SweepPresets.h"
#include "sdr/SweepProfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace vesk::halvane;

namespace {
// The saturation value: step counts and cycle times that would need more than 32 bits are expected
// to report exactly this.
constexpr uint kU32Max = std::numeric_limits<std::uint32_t>::max();

// Builds one band object as JSON text. Seventeen significant digits let each double parse back to
// the same value, so 4e9 prints as 4000000000. demod_mode 1 is the value the 257 row below masks
// to NFM.
QByteArray bandJson(double start, double stop, double step)
{
    return QStringLiteral(R"({"start_freq_hz": %1, "stop_freq_hz": %2, "step_size_hz": %3, "demod_mode": 1})")
        .arg(start, 0, 'g', 17)
        .arg(stop, 0, 'g', 17)
        .arg(step, 0, 'g', 17)
        .toUtf8();
}
} // namespace

class TestSweepProfile : public QObject
{
    Q_OBJECT

private slots:
    void presets_data();
    void presets();
    void stepCount_data();
    void stepCount();
    void emptyProfileHasNoStepsOrTime();
    void removeBandOutOfRangeLeavesProfileUnchanged();
    void jsonRoundTripKeepsEveryField();
    void fromJsonDefaults_data();
    void fromJsonDefaults();
    void deemphasisFromJson_data();
    void deemphasisFromJson();
    void softMuteFromJson_data();
    void softMuteFromJson();
    void demodModeKeepsLowEightBits_data();
    void demodModeKeepsLowEightBits();
    void nonObjectBandBecomesAllZeroBand();
    void demodModeIsAQueuedMetaType();
    void saveAndLoadFile();
    void loadFromMissingOrBrokenFileGivesUntitled();
    void saveToUnwritablePathFails();
    void hostileProfiles_data();
    void hostileProfiles();
    void loadReportsWhyAFileGaveNoProfile_data();
    void loadReportsWhyAFileGaveNoProfile();
    void presetTable();
};

void TestSweepProfile::presets_data()
{
    QTest::addColumn<SweepProfile>("profile");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bands");
    QTest::addColumn<uint>("steps");
    QTest::addColumn<uint>("cycleMs");
    QTest::addColumn<uint>("audioRate");
    QTest::addColumn<bool>("randomized");

    // Each cycle time equals the step count times the preset's dwell: 118 × 50 ms = 5900, 101 × 30
    // = 3030, 219 × 30 = 6570 and 2321 × 40 = 92840.
    QTest::newRow("AM") << SweepProfile::createAMBroadcast() << "AM Broadcast" << 1 << 118u << 5900u << 16000u << false;
    QTest::newRow("FM") << SweepProfile::createFMBroadcast() << "FM Broadcast" << 1 << 101u << 3030u << 48000u << false;
    QTest::newRow("AM+FM") << SweepProfile::createAMFMBroadcast() << "AM + FM Broadcast" << 2 << 219u << 6570u
                           << 48000u << false;
    QTest::newRow("VHF") << SweepProfile::createVHFLow() << "VHF Low Band" << 1 << 2321u << 92840u << 16000u << false;
    // Ghost is the only randomized preset in the table; 16996 steps × 15 ms = 254940 ms, and Full
    // Spectrum gives 1380 × 25 = 34500.
    QTest::newRow("Ghost") << SweepProfile::createGhostSweep() << "Ghost Sweep (device-wide)" << 1 << 16996u
                           << 254940u << 16000u << true;
    QTest::newRow("Full") << SweepProfile::createFullSpectrum() << "Full Spectrum" << 3 << 1380u << 34500u
                          << 16000u << false;
}

void TestSweepProfile::presets()
{
    QFETCH(SweepProfile, profile);
    QFETCH(QString, name);
    QCOMPARE(profile.name(), name);
    QTEST(profile.bandCount(), "bands");
    QTEST(uint(profile.totalSteps()), "steps");
    QTEST(uint(profile.estimatedCycleTimeMs()), "cycleMs");
    QTEST(uint(profile.audioSampleRate()), "audioRate");
    QTEST(profile.isRandomized(), "randomized");
    // All six presets share this SDR rate, zero gain and one-way sweep, so these values are
    // checked outside the table.
    QCOMPARE(profile.sdrSampleRate(), 2400000.0);
    QCOMPARE(profile.gain(), 0.0);
    QVERIFY(!profile.isBidirectional());
    QVERIFY(!profile.description().isEmpty());
}

void TestSweepProfile::stepCount_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("step");
    QTest::addColumn<uint>("expected");

    // (108e6 − 88e6) / 200e3 = 100 whole steps; adding the start itself gives 101.
    QTest::newRow("exact multiple counts both ends") << 88e6 << 108e6 << 200e3 << 101u;
    // 1050 / 100 = 10.5 floors to 10, plus the start gives 11; 1050 itself is never reached.
    QTest::newRow("partial last step is dropped") << 0.0 << 1050.0 << 100.0 << 11u;
    // stepCount gives no step when start equals stop.
    QTest::newRow("start equals stop") << 100e6 << 100e6 << 25e3 << 0u;
    QTest::newRow("stop below start") << 100e6 << 90e6 << 25e3 << 0u;
    QTest::newRow("zero step") << 88e6 << 108e6 << 0.0 << 0u;
    QTest::newRow("negative step") << 88e6 << 108e6 << -1.0 << 0u;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("NaN step") << 88e6 << 108e6 << nan << 0u;
    QTest::newRow("NaN stop") << 88e6 << nan << 200e3 << 0u;
    // An infinite span counts as too many steps rather than none.
    QTest::newRow("infinite stop saturates") << 88e6 << inf << 200e3 << kU32Max;
    // 4294967294 / 1 + 1 = 4294967295 is the largest count that fits, so this row cannot tell
    // saturation from an exact count; the next row can.
    QTest::newRow("count just fits 32 bits") << 0.0 << 4294967294.0 << 1.0 << kU32Max;
    QTest::newRow("count above 2^32 saturates") << 0.0 << 5e9 << 1.0 << kU32Max;
    // 20e6 / 1e-9 is 2e16, far beyond 32 bits.
    QTest::newRow("tiny step saturates") << 88e6 << 108e6 << 1e-9 << kU32Max;
}

// Only the three frequency fields are set; every other band field keeps its default.
void TestSweepProfile::stepCount()
{
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, step);
    SweepBand band;
    band.startFreqHz = start;
    band.stopFreqHz = stop;
    band.stepSizeHz = step;
    QTEST(uint(band.stepCount()), "expected");
}

// A default-constructed profile has no bands, so both totals are zero.
void TestSweepProfile::emptyProfileHasNoStepsOrTime()
{
    const SweepProfile profile;
    QCOMPARE(profile.name(), QStringLiteral("Untitled"));
    QCOMPARE(profile.totalSteps(), 0u);
    QCOMPARE(profile.estimatedCycleTimeMs(), 0u);
}

void TestSweepProfile::removeBandOutOfRangeLeavesProfileUnchanged()
{
    SweepProfile profile = SweepProfile::createFullSpectrum();
    // An index equal to bandCount and an index below zero are both ignored, so the three bands
    // stay.
    profile.removeBand(profile.bandCount());
    profile.removeBand(-1);
    QCOMPARE(profile.bandCount(), 3);
    // Removing index 0 shifts the next band down, and Full Spectrum sets that band to NFM.
    profile.removeBand(0);
    QCOMPARE(profile.bandCount(), 2);
    QCOMPARE(profile.bands().first().demodMode, DemodulationMode::NFM);
}

void TestSweepProfile::jsonRoundTripKeepsEveryField()
{
    SweepProfile original = SweepProfile::createFullSpectrum();
    original.setName(QStringLiteral("Cellar"));
    original.setDescription(QStringLiteral("Basement sweep"));
    original.setDwellTimeMs(77);
    original.setAudioSampleRate(22050);
    original.setSdrSampleRate(1024000.0);
    original.setGain(12.5);
    original.setBidirectional(true);
    original.setRandomized(true);
    original.setDeemphasisUs(50.0);
    original.setSoftMuteDb(35.0);

    // Comparing the two JSON objects covers every written field. The named checks below pin values
    // that differ from the defaults, so a reader that dropped a field would fail even if the
    // writer dropped it too.
    const SweepProfile copy = SweepProfile::fromJson(original.toJson());
    QCOMPARE(copy.deemphasisUs(), 50.0);
    QCOMPARE(copy.softMuteDb(), 35.0);
    QCOMPARE(copy.toJson(), original.toJson());
    QCOMPARE(copy.name(), QStringLiteral("Cellar"));
    QVERIFY(copy.isBidirectional());
    QVERIFY(copy.isRandomized());
    QCOMPARE(copy.gain(), 12.5);
    QCOMPARE(copy.bandCount(), 3);
    QCOMPARE(copy.bands().at(2).demodMode, DemodulationMode::WFM);
    QCOMPARE(copy.bands().at(1).bandwidthHz, 12500.0);
}

void TestSweepProfile::fromJsonDefaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("dwell");
    QTest::addColumn<uint>("audioRate");

    // Each row gives a field of the wrong JSON type or out of range. The reader falls back to the
    // default instead of converting, so 40.5 and "40" both give a dwell of 50, and 4294967296
    // gives 16000.
    QTest::newRow("empty object") << QByteArray("{}") << "Untitled" << 50u << 16000u;
    QTest::newRow("fractional dwell") << QByteArray(R"({"dwell_time_ms": 40.5})") << "Untitled" << 50u << 16000u;
    QTest::newRow("string dwell") << QByteArray(R"({"dwell_time_ms": "40"})") << "Untitled" << 50u << 16000u;
    // A name of the wrong type does not stop a valid field beside it from loading.
    QTest::newRow("numeric name") << QByteArray(R"({"name": 7, "audio_sample_rate": 8000})") << "Untitled" << 50u
                                  << 8000u;
    QTest::newRow("rate beyond int32") << QByteArray(R"({"audio_sample_rate": 4294967296})") << "Untitled" << 50u
                                       << 16000u;
}

void TestSweepProfile::fromJsonDefaults()
{
    QFETCH(QByteArray, json);
    const SweepProfile profile = SweepProfile::fromJson(QJsonDocument::fromJson(json).object());
    QTEST(profile.name(), "name");
    QTEST(uint(profile.dwellTimeMs()), "dwell");
    QTEST(uint(profile.audioSampleRate()), "audioRate");
    // Fields that no row sets must come out at their defaults.
    QCOMPARE(profile.description(), QString());
    QCOMPARE(profile.sdrSampleRate(), 2400000.0);
    QCOMPARE(profile.gain(), 0.0);
    QVERIFY(!profile.isBidirectional());
    QVERIFY(!profile.isRandomized());
    QCOMPARE(profile.deemphasisUs(), 75.0);
    QCOMPARE(profile.softMuteDb(), 20.0);
    QCOMPARE(profile.bandCount(), 0);
}

void TestSweepProfile::deemphasisFromJson_data()
{
    // A value of the wrong type falls back silently. A number outside the accepted range falls
    // back with one warning. 0 is accepted as it is.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("deemphasisUs");
    QTest::addColumn<int>("warnings");

    QTest::newRow("missing: the Americas' 75 us") << QByteArray("{}") << 75.0 << 0;
    QTest::newRow("Europe's 50 us") << QByteArray(R"({"deemphasis_us": 50})") << 50.0 << 0;
    QTest::newRow("off") << QByteArray(R"({"deemphasis_us": 0})") << 0.0 << 0;
    // The string "50" is not converted; it yields the default with no warning.
    QTest::newRow("not a number") << QByteArray(R"({"deemphasis_us": "50"})") << 75.0 << 0;
    QTest::newRow("negative") << QByteArray(R"({"deemphasis_us": -50})") << 75.0 << 1;
    QTest::newRow("a second") << QByteArray(R"({"deemphasis_us": 1e6})") << 75.0 << 1;
}

void TestSweepProfile::deemphasisFromJson()
{
    QFETCH(QByteArray, json);

    LogCapture log;
    const SweepProfile profile = SweepProfile::fromJson(QJsonDocument::fromJson(json).object());
    QTEST(profile.deemphasisUs(), "deemphasisUs");
    // Warnings are counted by message prefix, so a second warning for the same field would make
    // the count 2.
    QTEST(log.count(QStringLiteral("SweepProfile: We replaced deemphasis_us")), "warnings");
    // Every preset uses the default and writes it.
    QCOMPARE(SweepProfile::createFMBroadcast().deemphasisUs(), 75.0);
    // The written key carries the value too, so a file saved from a preset keeps 75.
    QCOMPARE(SweepProfile::createFMBroadcast().toJson().value(QStringLiteral("deemphasis_us")).toDouble(), 75.0);
}

void TestSweepProfile::softMuteFromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("softMuteDb");
    QTest::addColumn<int>("warnings");

    QTest::newRow("missing: 20 dB") << QByteArray("{}") << 20.0 << 0;
    QTest::newRow("deeper") << QByteArray(R"({"soft_mute_db": 40})") << 40.0 << 0;
    QTest::newRow("off") << QByteArray(R"({"soft_mute_db": 0})") << 0.0 << 0;
    // 60 is accepted and 61 is refused, so the accepted range ends at 60 inclusive.
    QTest::newRow("the deepest") << QByteArray(R"({"soft_mute_db": 60})") << 60.0 << 0;
    QTest::newRow("not a number") << QByteArray(R"({"soft_mute_db": "40"})") << 20.0 << 0;
    QTest::newRow("negative") << QByteArray(R"({"soft_mute_db": -3})") << 20.0 << 1;
    QTest::newRow("too deep") << QByteArray(R"({"soft_mute_db": 61})") << 20.0 << 1;
}

// The lenient reader replaces a soft mute out of range by the default, with a warning.
void TestSweepProfile::softMuteFromJson()
{
    QFETCH(QByteArray, json);

    LogCapture log;
    const SweepProfile profile = SweepProfile::fromJson(QJsonDocument::fromJson(json).object());
    QTEST(profile.softMuteDb(), "softMuteDb");
    QTEST(log.count(QStringLiteral("SweepProfile: We replaced soft_mute_db")), "warnings");
    // Every preset chooses it and writes it.
    for (int i = 0; i < 6; ++i) {
        // The dereference relies on indices 0 to 5 being valid, which presetTable checks.
        const SweepProfile preset = *SweepPresets::profile(i);
        QCOMPARE(preset.softMuteDb(), 20.0);
        QCOMPARE(preset.toJson().value(QStringLiteral("soft_mute_db")).toDouble(), 20.0);
    }
}

void TestSweepProfile::demodModeKeepsLowEightBits_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("WFM") << 2 << 2;
    QTest::newRow("unknown 7 kept") << 7 << 7;
    // Only the low eight bits of demod_mode are kept, with no check against known modes: 257 &
    // 0xFF = 1 (NFM), and 7 stays 7.
    QTest::newRow("257 masks to NFM") << 257 << 1;
}

void TestSweepProfile::demodModeKeepsLowEightBits()
{
    QFETCH(int, stored);
    // One valid band, so demod_mode is the only field that varies.
    const QJsonObject json{{QStringLiteral("bands"), QJsonArray{QJsonObject{
                                                         {QStringLiteral("start_freq_hz"), 1e6},
                                                         {QStringLiteral("stop_freq_hz"), 2e6},
                                                         {QStringLiteral("step_size_hz"), 1e5},
                                                         {QStringLiteral("demod_mode"), stored},
                                                     }}}};
    const SweepProfile profile = SweepProfile::fromJson(json);
    QCOMPARE(profile.bandCount(), 1);
    QTEST(int(profile.bands().first().demodMode), "loaded");
}

void TestSweepProfile::nonObjectBandBecomesAllZeroBand()
{
    // Array entries that are not objects still become bands, each with every field zero. The zero
    // mode is AM, and the zero step gives no steps.
    const QJsonObject json{{QStringLiteral("bands"), QJsonArray{42, QStringLiteral("x")}}};
    const SweepProfile profile = SweepProfile::fromJson(json);
    QCOMPARE(profile.bandCount(), 2);
    QCOMPARE(profile.bands().first().startFreqHz, 0.0);
    QCOMPARE(profile.bands().first().demodMode, DemodulationMode::AM);
    QCOMPARE(profile.totalSteps(), 0u);
}

void TestSweepProfile::demodModeIsAQueuedMetaType()
{
    // A registered meta type with data stream operators lets DemodulationMode travel through
    // QDataStream. LSB is written as the single byte 4, and AM must order before RAW.
    const QMetaType type = QMetaType::fromType<DemodulationMode>();
    QVERIFY(type.isValid());
    QVERIFY(type.hasRegisteredDataStreamOperators());
    QByteArray bytes;
    {
        // The inner scope destroys the writing stream before bytes is compared.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << DemodulationMode::LSB;
    }
    QCOMPARE(bytes, QByteArray(1, char(4)));
    DemodulationMode mode = DemodulationMode::AM;
    QDataStream in(bytes);
    in >> mode;
    QCOMPARE(mode, DemodulationMode::LSB);
    QVERIFY(DemodulationMode::AM < DemodulationMode::RAW);
}

void TestSweepProfile::saveAndLoadFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ghost.json"));
    const SweepProfile ghost = SweepProfile::createGhostSweep();
    // ignoreMessage silences the info line, and the test also requires that the line is logged.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^SweepProfile: We saved profile")));
    QVERIFY(ghost.saveToFile(path));
    const SweepProfile loaded = SweepProfile::loadFromFile(path);
    QCOMPARE(loaded.toJson(), ghost.toJson());
    // 16996 steps after loading shows the saved file keeps every band.
    QCOMPARE(loaded.totalSteps(), 16996u);
}

// Profiles come from files: whatever a file says, counting and expanding its steps finishes
// at once and in bounded memory, and out-of-range settings fall back to their defaults.
void TestSweepProfile::hostileProfiles_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<uint>("totalSteps");
    QTest::addColumn<uint>("cycleMs");
    QTest::addColumn<int>("expanded");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<int>("stalledBands");
    QTest::addColumn<uint>("dwell");
    QTest::addColumn<uint>("audioRate");
    QTest::addColumn<double>("sdrRate");
    QTest::addColumn<int>("warnings");

    // Assembles profile JSON text from band snippets plus optional leading fields; bands({a},
    // "\"x\": 1") gives {"x": 1, "bands": [a]}.
    auto bands = [](std::initializer_list<QByteArray> list, const QByteArray &extra = QByteArray()) {
        QByteArray json = "{" + extra + (extra.isEmpty() ? "" : ", ") + "\"bands\": [";
        bool first = true;
        for (const QByteArray &b : list) {
            json += (first ? "" : ",") + b;
            first = false;
        }
        return json + "]}";
    };
    // The bound on expanded steps; the rows below sit at it, one above it and far beyond it.
    const int max = int(StepExpansion::kMaxSteps);

    // A 1e-9 Hz step counts as 2e16 and saturates. Adding it to 88e6 leaves the double unchanged,
    // so expansion emits the start once and marks the band stalled instead of looping.
    QTest::newRow("tiny step does not advance the frequency")
        << bands({bandJson(88e6, 108e6, 1e-9)}) << kU32Max << kU32Max << 1 << false << 1 << 50u << 16000u
        << 2400000.0 << 0;
    // 4e9 + 1 = 4000000001 steps still fits 32 bits, but multiplied by the 50 ms default dwell it
    // overflows, so the cycle time saturates; expansion stops at the bound.
    QTest::newRow("0-4 GHz in 1 Hz steps is cut at the bound")
        << bands({bandJson(0, 4e9, 1)}) << 4000000001u << kU32Max << max << true << 0 << 50u << 16000u
        << 2400000.0 << 0;
    QTest::newRow("count above 2^32 saturates")
        << bands({bandJson(0, 5e9, 1)}) << kU32Max << kU32Max << max << true << 0 << 50u << 16000u << 2400000.0
        << 0;
    // Each band's 3000000001 steps fits on its own, but the sum 6000000002 does not, so the total
    // saturates.
    QTest::newRow("two large bands saturate the total")
        << bands({bandJson(0, 3e9, 1), bandJson(0, 3e9, 1)}) << kU32Max << kU32Max << max << true << 0 << 50u
        << 16000u << 2400000.0 << 0;
    // 1 to 1e6 in 1 Hz steps gives 999999 + 1 = 1000000 steps, exactly the bound, so nothing is
    // cut. A dwell of 0 makes the cycle time 0.
    QTest::newRow("exactly the bound") << bands({bandJson(1, 1e6, 1)}, "\"dwell_time_ms\": 0") << uint(max) << 0u
                                       << max << false << 0 << 0u << 16000u << 2400000.0 << 0;
    // 0 to 1e6 gives 1000001 steps, one over the bound. totalSteps still counts all of them, and
    // 1000001 × 50 = 50000050 ms, while expansion is cut.
    QTest::newRow("one above the bound") << bands({bandJson(0, 1e6, 1)}) << uint(max + 1) << 50000050u << max
                                         << true << 0 << 50u << 16000u << 2400000.0 << 0;
    // The settings rows have no bands; each replaced value logs exactly one warning.
    QTest::newRow("negative dwell") << QByteArray(R"({"dwell_time_ms": -5})") << 0u << 0u << 0 << false << 0
                                    << 50u << 16000u << 2400000.0 << 1;
    QTest::newRow("dwell of an hour") << QByteArray(R"({"dwell_time_ms": 3600000})") << 0u << 0u << 0 << false
                                      << 0 << 50u << 16000u << 2400000.0 << 1;
    // The valid dwell of 20 is kept while the bad audio rate beside it is replaced.
    QTest::newRow("negative audio rate") << QByteArray(R"({"audio_sample_rate": -1, "dwell_time_ms": 20})") << 0u
                                         << 0u << 0 << false << 0 << 20u << 16000u << 2400000.0 << 1;
    QTest::newRow("zero audio rate") << QByteArray(R"({"audio_sample_rate": 0})") << 0u << 0u << 0 << false << 0
                                     << 50u << 16000u << 2400000.0 << 1;
    QTest::newRow("negative SDR rate") << QByteArray(R"({"sdr_sample_rate": -2.4e6})") << 0u << 0u << 0 << false
                                       << 0 << 50u << 16000u << 2400000.0 << 1;
    // Three bad fields give three warnings, one per replaced value.
    QTest::newRow("every setting bad")
        << QByteArray(R"({"sdr_sample_rate": 1e12, "audio_sample_rate": 10000000, "dwell_time_ms": -1})") << 0u
        << 0u << 0 << false << 0 << 50u << 16000u << 2400000.0 << 3;
    // A dwell of 0 and lower sample rates are accepted as they are.
    QTest::newRow("sane settings kept") << QByteArray(R"({"sdr_sample_rate": 1024000, "audio_sample_rate": 8000,
                                                          "dwell_time_ms": 0})")
                                        << 0u << 0u << 0 << false << 0 << 0u << 8000u << 1024000.0 << 0;
}

void TestSweepProfile::hostileProfiles()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expanded);

    LogCapture log;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Every row must be valid JSON, so any difference comes from the profile reader and not from
    // the parser.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const SweepProfile profile = SweepProfile::fromJson(doc.object());
    QTEST(uint(profile.totalSteps()), "totalSteps");
    QTEST(uint(profile.estimatedCycleTimeMs()), "cycleMs");
    QTEST(uint(profile.dwellTimeMs()), "dwell");
    QTEST(uint(profile.audioSampleRate()), "audioRate");
    QTEST(profile.sdrSampleRate(), "sdrRate");
    QTEST(log.count(QStringLiteral("SweepProfile: We replaced")), "warnings");

    // A default TunerRange is passed, and the expected counts show no clipping by tuner range.
    const StepExpansion expansion =
        StepExpansion::expand(profile.bands().constData(), std::size_t(profile.bandCount()), TunerRange());
    QCOMPARE(int(expansion.steps.size()), expanded);
    QTEST(expansion.truncated, "truncated");
    QTEST(int(expansion.stalledBands), "stalledBands");
    // Capacity is bounded as well as size, so expansion never reserves more than kMaxSteps
    // entries.
    QVERIFY(expansion.steps.capacity() <= StepExpansion::kMaxSteps);
}

void TestSweepProfile::loadReportsWhyAFileGaveNoProfile_data()
{
    QTest::addColumn<QByteArray>("content"); // "<missing>": no file at all
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<QString>("name");

    // Each failure row expects the error text to start with its reason and to contain the path.
    QTest::newRow("missing") << QByteArray("<missing>") << "We could not open the profile file " << "Untitled";
    QTest::newRow("not JSON") << QByteArray("this is { not json") << "We could not read the profile: "
                              << "Untitled";
    QTest::newRow("empty file") << QByteArray() << "We could not read the profile: " << "Untitled";
    QTest::newRow("JSON array") << QByteArray("[1, 2]") << "We could not read the profile: it is not a JSON object"
                                << "Untitled";
    // One byte over 1 MiB is refused with the file message rather than a parse message.
    QTest::newRow("larger than 1 MiB") << QByteArray((1 << 20) + 1, ' ') << "We could not read the profile file "
                                       << "Untitled";
    QTest::newRow("a profile") << QByteArray(R"({"name": "Attic"})") << QString() << "Attic";
}

void TestSweepProfile::loadReportsWhyAFileGaveNoProfile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, errorStart);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("profile.json"));
    if (content != "<missing>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    LogCapture log;
    // Prefilled so the success row proves loadFromFile clears the error instead of leaving it
    // untouched.
    QString error = QStringLiteral("stale");
    const SweepProfile profile = SweepProfile::loadFromFile(path, &error);
    QTEST(profile.name(), "name");
    if (errorStart.isEmpty()) {
        QCOMPARE(error, QString());
        // A successful load logs nothing under the SweepProfile prefix.
        QCOMPARE(log.count(QStringLiteral("SweepProfile:")), 0);
    } else {
        QVERIFY2(error.startsWith(errorStart), qPrintable(error));
        QVERIFY2(error.contains(path), qPrintable(error));
        // Each failure logs exactly one line, and the profile comes back with no bands.
        QCOMPARE(log.count(QStringLiteral("SweepProfile: We could not")), 1);
        QCOMPARE(profile.bandCount(), 0);
    }
}

// The window's profile list and its factories, in list order.
void TestSweepProfile::presetTable()
{
    // List order differs from the factories' order above: Full Spectrum is index 3 and AM + FM
    // index 4.
    const QStringList texts{"AM Broadcast (530-1700 kHz)", "FM Broadcast (88-108 MHz)",
                            "VHF Low Band (30-88 MHz)",    "Full Spectrum (AM+VHF+FM)",
                            "AM + FM Broadcast (no VHF)",  "Ghost Sweep (device-wide)"};
    const SweepProfile factories[] = {SweepProfile::createAMBroadcast(), SweepProfile::createFMBroadcast(),
                                      SweepProfile::createVHFLow(),      SweepProfile::createFullSpectrum(),
                                      SweepProfile::createAMFMBroadcast(), SweepProfile::createGhostSweep()};
    QCOMPARE(SweepPresets::count(), 6);
    QCOMPARE(SweepPresets::listTexts(), texts);
    for (int i = 0; i < SweepPresets::count(); ++i) {
        QCOMPARE(SweepPresets::listText(i), texts[i]);
        const std::optional<SweepProfile> profile = SweepPresets::profile(i);
        QVERIFY(profile.has_value());
        // Comparing JSON checks every saved field of the listed preset against its factory.
        QCOMPARE(profile->toJson(), factories[i].toJson());
    }
    QCOMPARE(SweepPresets::profile(SweepPresets::kFmBroadcastIndex)->name(), QStringLiteral("FM Broadcast"));
    QCOMPARE(SweepPresets::profile(SweepPresets::kAmBroadcastIndex)->name(), QStringLiteral("AM Broadcast"));
    // Indices below 0, at count, or far beyond it give no profile and empty text.
    for (int outside : {-1, 6, 1000}) {
        QVERIFY(!SweepPresets::profile(outside).has_value());
        QCOMPARE(SweepPresets::listText(outside), QString());
    }
}

void TestSweepProfile::loadFromMissingOrBrokenFileGivesUntitled()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    // The expected text is exact, including the quoted path, so the path format is part of the
    // check.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("SweepProfile: We could not open file for reading: \"%1\"")
                                        .arg(missing)));
    QCOMPARE(SweepProfile::loadFromFile(missing).name(), QStringLiteral("Untitled"));

    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is { not json");
    file.close();
    // Content that is not JSON is no longer silent: the log says why the profile is empty.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SweepProfile: We could not read the "
                                                                         "profile: .* at offset")));
    const SweepProfile profile = SweepProfile::loadFromFile(broken);
    QCOMPARE(profile.name(), QStringLiteral("Untitled"));
    QCOMPARE(profile.bandCount(), 0);
}

void TestSweepProfile::saveToUnwritablePathFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/p.json"));
    // The parent folders do not exist, so saving must fail with one warning and return false.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SweepProfile: We could not open file for writing:")));
    QVERIFY(!SweepProfile::createFMBroadcast().saveToFile(path));
}

QTEST_GUILESS_MAIN(TestSweepProfile)
#include "tst_sweepprofile.moc"
