// Programmes of every kind through the whole receiver chain, as a sweep hears them: the
// simulated receiver (loaded by the real SoapySDR) tuned to the station's step and away to an
// empty neighbour between visits, the demodulator set up from the FM preset, and the radio
// voice detector. Tones, chords, melodies, warbles, a bare carrier, noise and an empty step
// are never voices; spoken programmes are flagged on most visits with speech on the air, once
// per visit.
#include "sdr/SweepProfile.h"
#include "tests/speech/OnAirLabels.h"
#include "tests/speech/SweptStationListener.h"
#include "tools/simsdr/ProgrammeFile.h"
#include "tools/simsdr/SpeechLibrary.h"

#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace vesk::halvane;
using namespace vesk::halvane::voicecorpus;

namespace {

constexpr double kStationHz = 98.0e6;
constexpr double kNeighbourHz = 98.2e6; // the next step up: empty
const QString kRecording = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

QString describe(const ListeningResult &r)
{
    QStringList parts;
    for (std::size_t k = 0; k < r.visits.size(); ++k)
        if (r.visits[k].events)
            parts << QStringLiteral("%1:%2").arg(k).arg(r.visits[k].events);
    return QStringLiteral("events per visit {%1}, on the neighbour %2").arg(parts.join(QLatin1Char(' '))).arg(r.neighbourEvents);
}

} // namespace

class VoiceDetectionChainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void notVoicesAreNotFlagged_data();
    void notVoicesAreNotFlagged();
    void adjacentNarrowbandStationIsNotAVoice_data();
    void adjacentNarrowbandStationIsNotAVoice();
    void voicesAreFlaggedOncePerVisit_data();
    void voicesAreFlaggedOncePerVisit();
};

void VoiceDetectionChainTest::initTestCase()
{
    qputenv("VESK_SIM_RECEIVER_ARGS", "");
}

void VoiceDetectionChainTest::notVoicesAreNotFlagged_data()
{
    QTest::addColumn<QString>("programme"); // the station's content; empty: no station at all

    QTest::newRow("tone 1 kHz") << QStringLiteral("tone1000");
    QTest::newRow("tone 440 Hz") << QStringLiteral("tone440");
    QTest::newRow("two-tone 700+1900 Hz") << QStringLiteral("twotone700x1900");
    QTest::newRow("chord") << QStringLiteral("chord");
    QTest::newRow("melody") << QStringLiteral("melody");
    QTest::newRow("warble") << QStringLiteral("warble");
    QTest::newRow("bare carrier") << QStringLiteral("carrier");
    QTest::newRow("noise bursts") << QStringLiteral("noise");
    QTest::newRow("empty step") << QString();
}

void VoiceDetectionChainTest::notVoicesAreNotFlagged()
{
    QFETCH(QString, programme);

    // 40 visits of 100 ms: 4 s of each programme, its whole loop for the noise bursts. On the
    // labelled corpus the detector flags none of these classes' visits at 100 ms (fewer than one
    // false visit in ten minutes of the FM preset's sweep, over all of its steps together), so
    // no visit here may be flagged.
    const std::string stations = programme.isEmpty() ? std::string()
                                                     : "WFM@98e6:" + programme.toStdString();
    const ListeningResult r =
        SweptStationListener(SweepProfile::createFMBroadcast(), kStationHz, kNeighbourHz, stations).listen(40, 100);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(int(r.visits.size()), 40);
    int flagged = 0;
    for (const StationVisit &v : r.visits)
        flagged += v.events > 0 ? 1 : 0;
    QVERIFY2(flagged == 0, qPrintable(describe(r)));
    QVERIFY2(r.neighbourEvents == 0, qPrintable(describe(r)));
}

void VoiceDetectionChainTest::adjacentNarrowbandStationIsNotAVoice_data()
{
    QTest::addColumn<QString>("programme");
    QTest::newRow("tone 1 kHz") << QStringLiteral("tone1000");
    QTest::newRow("warble") << QStringLiteral("warble");
    // Heard through a channel twice as wide as its Carson width, its 90 Hz beat passed for a
    // pitch on most visits.
    QTest::newRow("two-tone 350+440 Hz") << QStringLiteral("twotone350x440");
    QTest::newRow("melody") << QStringLiteral("melody");
}

void VoiceDetectionChainTest::adjacentNarrowbandStationIsNotAVoice()
{
    QFETCH(QString, programme);
    // An NFM band's next step is 25 kHz away, beyond the station's channel: the filter keeps
    // it out, and what little of it is left is not a voice either.
    const ListeningResult r = SweptStationListener(SweepProfile::createVHFLow(), 46.5e6, 46.525e6,
                                                   "NFM@46.5e6:" + programme.toStdString())
                                  .listen(40, 100);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    for (const StationVisit &v : r.visits)
        QVERIFY2(v.events == 0, qPrintable(describe(r)));
    QVERIFY2(r.neighbourEvents == 0, qPrintable(describe(r)));
}

void VoiceDetectionChainTest::voicesAreFlaggedOncePerVisit_data()
{
    QTest::addColumn<QString>("programme");
    QTest::addColumn<int>("minPercent"); // of the visits with speech on the air, flagged

    // A recording of a person has more short, soft and unvoiced stretches than espeak-ng's
    // phrase; some of its visits with 20 ms of speech carry no two voiced frames in a row.
    QTest::newRow("phrase (espeak-ng)") << QStringLiteral("speech0") << 75;
    QTest::newRow("recording (goforward)") << QStringLiteral("file:") + kRecording << 50;
}

void VoiceDetectionChainTest::voicesAreFlaggedOncePerVisit()
{
    QFETCH(QString, programme);
    QFETCH(int, minPercent);

    std::unique_ptr<OnAirLabels> labels;
    if (programme.startsWith(QStringLiteral("file:"))) {
        if (!QFileInfo::exists(kRecording))
            QSKIP("pocketsphinx-testdata is not installed");
        labels = std::make_unique<OnAirLabels>(simsdr::ProgrammeFile::load(kRecording.toStdString()));
    } else {
        labels = std::make_unique<OnAirLabels>(simsdr::SpeechLibrary::clip(0, false));
    }
    const ListeningResult r = SweptStationListener(SweepProfile::createFMBroadcast(), kStationHz, kNeighbourHz,
                                                   "WFM@98e6:" + programme.toStdString())
                                  .listen(40, 300);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(int(r.visits.size()), 40);
    int speaking = 0, flagged = 0;
    for (const StationVisit &v : r.visits) {
        QVERIFY2(v.events <= 1, qPrintable(describe(r)));
        if (labels->hasActiveSpeech(v.streamStart, v.streamEnd)) {
            ++speaking;
            flagged += v.events > 0 ? 1 : 0;
        }
    }
    qInfo("%d of %d visits with speech on the air flagged; %s", flagged, speaking, qPrintable(describe(r)));
    QVERIFY2(speaking >= 15, qPrintable(QString::number(speaking)));
    QVERIFY2(flagged * 100 >= speaking * minPercent, qPrintable(QStringLiteral("%1 of %2").arg(flagged).arg(speaking)));
    QVERIFY2(r.neighbourEvents == 0, qPrintable(describe(r)));
}

QTEST_GUILESS_MAIN(VoiceDetectionChainTest)
#include "tst_voicedetectionchain.moc"
