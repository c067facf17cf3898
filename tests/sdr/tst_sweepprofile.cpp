#include "sdr/SweepProfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;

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
    void demodModeKeepsLowEightBits_data();
    void demodModeKeepsLowEightBits();
    void nonObjectBandBecomesAllZeroBand();
    void demodModeIsAQueuedMetaType();
    void saveAndLoadFile();
    void loadFromMissingOrBrokenFileGivesUntitled();
    void saveToUnwritablePathFails();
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

    QTest::newRow("AM") << SweepProfile::createAMBroadcast() << "AM Broadcast" << 1 << 118u << 5900u << 16000u << false;
    QTest::newRow("FM") << SweepProfile::createFMBroadcast() << "FM Broadcast" << 1 << 101u << 3030u << 48000u << false;
    QTest::newRow("AM+FM") << SweepProfile::createAMFMBroadcast() << "AM + FM Broadcast" << 2 << 219u << 6570u
                           << 48000u << false;
    QTest::newRow("VHF") << SweepProfile::createVHFLow() << "VHF Low Band" << 1 << 2321u << 92840u << 16000u << false;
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

    QTest::newRow("exact multiple counts both ends") << 88e6 << 108e6 << 200e3 << 101u;
    QTest::newRow("partial last step is dropped") << 0.0 << 1050.0 << 100.0 << 11u;
    QTest::newRow("start equals stop") << 100e6 << 100e6 << 25e3 << 0u;
    QTest::newRow("stop below start") << 100e6 << 90e6 << 25e3 << 0u;
    QTest::newRow("zero step") << 88e6 << 108e6 << 0.0 << 0u;
    QTest::newRow("negative step") << 88e6 << 108e6 << -1.0 << 0u;
}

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
    profile.removeBand(profile.bandCount());
    profile.removeBand(-1);
    QCOMPARE(profile.bandCount(), 3);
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

    const SweepProfile copy = SweepProfile::fromJson(original.toJson());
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

    QTest::newRow("empty object") << QByteArray("{}") << "Untitled" << 50u << 16000u;
    QTest::newRow("fractional dwell") << QByteArray(R"({"dwell_time_ms": 40.5})") << "Untitled" << 50u << 16000u;
    QTest::newRow("string dwell") << QByteArray(R"({"dwell_time_ms": "40"})") << "Untitled" << 50u << 16000u;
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
    QCOMPARE(profile.description(), QString());
    QCOMPARE(profile.sdrSampleRate(), 2400000.0);
    QCOMPARE(profile.gain(), 0.0);
    QVERIFY(!profile.isBidirectional());
    QVERIFY(!profile.isRandomized());
    QCOMPARE(profile.bandCount(), 0);
}

void TestSweepProfile::demodModeKeepsLowEightBits_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("WFM") << 2 << 2;
    QTest::newRow("unknown 7 kept") << 7 << 7;
    QTest::newRow("257 masks to NFM") << 257 << 1;
}

void TestSweepProfile::demodModeKeepsLowEightBits()
{
    QFETCH(int, stored);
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
    const QJsonObject json{{QStringLiteral("bands"), QJsonArray{42, QStringLiteral("x")}}};
    const SweepProfile profile = SweepProfile::fromJson(json);
    QCOMPARE(profile.bandCount(), 2);
    QCOMPARE(profile.bands().first().startFreqHz, 0.0);
    QCOMPARE(profile.bands().first().demodMode, DemodulationMode::AM);
    QCOMPARE(profile.totalSteps(), 0u);
}

void TestSweepProfile::demodModeIsAQueuedMetaType()
{
    const QMetaType type = QMetaType::fromType<DemodulationMode>();
    QVERIFY(type.isValid());
    QVERIFY(type.hasRegisteredDataStreamOperators());
    QByteArray bytes;
    {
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
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^SweepProfile: We saved profile")));
    QVERIFY(ghost.saveToFile(path));
    const SweepProfile loaded = SweepProfile::loadFromFile(path);
    QCOMPARE(loaded.toJson(), ghost.toJson());
    QCOMPARE(loaded.totalSteps(), 16996u);
}

void TestSweepProfile::loadFromMissingOrBrokenFileGivesUntitled()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("SweepProfile: We could not open file for reading: \"%1\"")
                                        .arg(missing)));
    QCOMPARE(SweepProfile::loadFromFile(missing).name(), QStringLiteral("Untitled"));

    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is { not json");
    file.close();
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    const SweepProfile profile = SweepProfile::loadFromFile(broken);
    QCOMPARE(profile.name(), QStringLiteral("Untitled"));
    QCOMPARE(profile.bandCount(), 0);
}

void TestSweepProfile::saveToUnwritablePathFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/p.json"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SweepProfile: We could not open file for writing:")));
    QVERIFY(!SweepProfile::createFMBroadcast().saveToFile(path));
}

QTEST_GUILESS_MAIN(TestSweepProfile)
#include "tst_sweepprofile.moc"
