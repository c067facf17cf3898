// The chain beside the window, with the simulated receiver, meter and microphone: evidence
// keeps being written while the GUI thread is blocked, the investigator is heard while the
// sweep keeps the transcriber busy, and a recording killed beside busy processes keeps a WAV
// header within a second of its data.
#include "app/MainWindow.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/app/SimulatedMeter.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/WidgetLookup.h"
#include "audio/AudioOutputManager.h"
#include "audio/AudioRingBuffer.h"
#include "emf/EMFSerialReader.h"
#include "sdr/SweepEngine.h"
#include "session/SessionRecorder.h"
#include "speech/WhisperTranscriber.h"
#include "tools/whispermodel/WhisperModelWriter.h"
#include "widgets/EMFTimelineWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <set>
#include <vector>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::PulseAudioSimulation;
using vesk::halvane::test::SimulatedMeter;
using vesk::halvane::test::speakInto;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The data size the sweep WAV's header claims (0 before the header is written).
quint32 headerDataSize(const QString &wav)
{
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(40))
        return 0;
    const QByteArray field = file.read(4);
    return field.size() == 4 ? qFromLittleEndian<quint32>(field.constData()) : 0;
}

// The last row's first field, the reading's time on the meter's clock; NaN without rows.
double lastCsvTimestamp(const QByteArray &csv)
{
    const QList<QByteArray> rows = csv.trimmed().split('\n');
    if (rows.size() < 2)
        return qQNaN();
    return rows.last().split(',').first().toDouble();
}

// The child process of the kill test: the whole window, recording with the simulators until
// it is killed. Says "recording <folder>" once REC runs. Its arguments: the flag, the model.
int recordUntilKilled(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    MainWindowTestAccess access(window);
    if (argc > 2 && !access.transcriber()->loadModel(QString::fromLocal8Bit(argv[2])))
        return 2;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!access.sweepEngine()->isSweeping() || !access.emfReader()->isConnected())
            return;
        poll.stop();
        child<QPushButton>(window, "recButton")->click();
        QTextStream(stdout) << "recording " << access.recorder()->sessionDirectory() << Qt::endl;
    });
    poll.start(100);
    return app.exec();
}

} // namespace

class TestChainThreadE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void evidenceKeepsFlowingWhileTheWindowIsBlocked();
    void everyQuestionIsTranscribed();
    void killedBesideBusyProcessesKeepsItsEvidence();

private:
    void waitUntilRunning(MainWindowTestAccess &access);

    QTemporaryDir m_dir;
    PulseAudioSimulation m_pulse;
    SimulatedMeter m_meter;
    QString m_model;
    QStringList m_questions;
};

void TestChainThreadE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));

    QVERIFY(m_meter.start(m_dir.path()));

    m_model = m_dir.filePath(QStringLiteral("ggml-fixed.bin"));
    WhisperModelWriter::Options options;
    options.fixedText = std::string(" hello");
    QCOMPARE(WhisperModelWriter::write(m_model, options), QString());

    const char *questions[] = {"Is anybody here with us tonight?", "Can you tell us your name?",
                               "Give us a sign if you can hear us."};
    for (const char *question : questions) {
        const QString file = m_dir.filePath(QStringLiteral("question%1.wav").arg(m_questions.size()));
        QVERIFY(speakInto(file, QString::fromLatin1(question)));
        m_questions << file;
    }
}

void TestChainThreadE2E::cleanupTestCase()
{
    m_meter.stop();
    m_pulse.stop();
}

void TestChainThreadE2E::waitUntilRunning(MainWindowTestAccess &access)
{
    // Start-up opens the receiver, sweeps FM and connects the meter.
    QTRY_VERIFY_WITH_TIMEOUT(access.sweepEngine()->isSweeping(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(access.emfReader()->isConnected(), 20000);
}

void TestChainThreadE2E::evidenceKeepsFlowingWhileTheWindowIsBlocked()
{
    MainWindow window;
    window.show();
    MainWindowTestAccess access(window);
    QVERIFY(access.transcriber()->loadModel(m_model));
    waitUntilRunning(access);

    child<QPushButton>(window, "recButton")->click();
    QVERIFY(access.recorder()->isRecording());
    const QString folder = access.recorder()->sessionDirectory();
    const QString csvPath = folder + QStringLiteral("/emf_timeline.csv");
    const QString wavPath = folder + QStringLiteral("/audio_sweep.wav");
    // Recording in earnest: the header written and the meter's rows coming.
    QTRY_VERIFY_WITH_TIMEOUT(headerDataSize(wavPath) > 0 && readAll(csvPath).count('\n') > 5, 10000);

    // The GUI thread does nothing else for three seconds (a slow paint, a stuck dialog); it
    // only looks at the files now and then.
    const AudioRingBuffer *ring = access.audioOutput()->ringBuffer();
    const qint64 rowsBefore = readAll(csvPath).count('\n');
    const std::size_t playedBefore = ring->readPosition();
    std::set<quint32> headerSizes{headerDataSize(wavPath)};
    QElapsedTimer blocked;
    blocked.start();
    while (blocked.elapsed() < 3000) {
        QThread::msleep(50);
        headerSizes.insert(headerDataSize(wavPath));
    }
    const QByteArray csv = readAll(csvPath);
    const qint64 rowsDuring = csv.count('\n') - rowsBefore;
    const std::size_t playedDuring = ring->readPosition() - playedBefore;

    // The meter polls ten times a second: about 30 rows in 3 s.
    QVERIFY2(rowsDuring >= 28, qPrintable(QString::number(rowsDuring)));
    // Half a second of sweep audio at least reached the output and was played.
    QVERIFY2(playedDuring >= std::size_t(access.audioOutput()->streamSampleRate() / 2),
             qPrintable(QString::number(playedDuring)));
    // The header was patched at least twice: three sizes at least.
    QVERIFY2(headerSizes.size() >= 3, qPrintable(QString::number(headerSizes.size())));

    // Afterwards the window shows the present within a second, not a replay of the block.
    const double newest = lastCsvTimestamp(csv);
    auto *timeline = child<EMFTimelineWidget>(window, "emfTimeline");
    QTRY_VERIFY_WITH_TIMEOUT(!timeline->points().empty() && timeline->points().back().timestamp >= newest, 1000);

    child<QPushButton>(window, "stopRecButton")->click();
    QVERIFY(!access.recorder()->isRecording());
}

void TestChainThreadE2E::everyQuestionIsTranscribed()
{
    MainWindow window;
    window.show();
    MainWindowTestAccess access(window);
    QVERIFY(access.transcriber()->loadModel(m_model));
    waitUntilRunning(access);
    child<QAbstractButton>(window, "interactiveCaptureButton")->click();
    QCOMPARE(child<QLabel>(window, "modeStatus")->text(), QStringLiteral("MODE: Interactive"));

    // The FM sweep keeps the radio's transcriptions coming before any question is asked.
    auto *transcript = child<QPlainTextEdit>(window, "transcriptView");
    QTRY_VERIFY_WITH_TIMEOUT(transcript->toPlainText().contains(QStringLiteral("RESPONSE @ ")), 30000);

    int heard = 0;
    for (const QString &question : m_questions) {
        QVERIFY(m_pulse.startMicrophoneFeed(question));
        QVERIFY(m_pulse.waitForMicrophoneFeed());
        QTRY_VERIFY_WITH_TIMEOUT(transcript->toPlainText().count(QStringLiteral("INVESTIGATOR: \"hello\"")) > heard,
                                 30000);
        heard = int(transcript->toPlainText().count(QStringLiteral("INVESTIGATOR: \"hello\"")));
    }
    QVERIFY(heard >= m_questions.size());
}

void TestChainThreadE2E::killedBesideBusyProcessesKeepsItsEvidence()
{
#if defined(__SANITIZE_THREAD__)
    // The recording must keep pace with the receiver and the meter beside two busy processes;
    // ThreadSanitizer's tenfold slowdown alone already drops the receiver's blocks and the
    // meter's rows fall behind, so there this case measures the sanitizer. It runs in the
    // normal and the address-sanitized builds.
    QSKIP("a throughput case: run it in a build without ThreadSanitizer");
#endif
    // Two busy processes take both cores from the program.
    std::vector<std::unique_ptr<QProcess>> hogs;
    for (int i = 0; i < 2; ++i) {
        hogs.push_back(std::make_unique<QProcess>());
        hogs.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        QVERIFY(hogs.back()->waitForStarted());
    }
    auto stopHogs = qScopeGuard([&hogs] {
        for (auto &hog : hogs) {
            hog->kill();
            hog->waitForFinished();
        }
    });

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--record-until-killed"), m_model});
    QVERIFY(program.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).contains('\n'), 60000);
    QVERIFY2(out.startsWith("recording "), out.constData());
    const QString folder = QString::fromLocal8Bit(out.mid(10).trimmed());
    const QString csvPath = folder + QStringLiteral("/emf_timeline.csv");
    // Some seconds of recording, counted in the meter's rows.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(csvPath).count('\n') > 40, 30000);
    program.kill(); // SIGKILL: no stop, no destructor
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);

    const QByteArray wav = readAll(folder + QStringLiteral("/audio_sweep.wav"));
    QVERIFY(wav.size() > 44);
    const quint32 byteRate = qFromLittleEndian<quint32>(wav.constData() + 28);
    const quint32 claimed = qFromLittleEndian<quint32>(wav.constData() + 40);
    QVERIFY(byteRate > 0 && claimed > 0);
    const double behindSec = double(wav.size() - 44 - qint64(claimed)) / byteRate;
    QVERIFY2(behindSec >= 0.0 && behindSec <= 1.0, qPrintable(QString::number(behindSec)));

    const QList<QByteArray> lines = readAll(folder + QStringLiteral("/events.jsonl")).split('\n');
    QVERIFY(lines.size() > 1);
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
    }
    QVERIFY(lines.last().isEmpty()); // every line written whole
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--record-until-killed") == 0)
        return recordUntilKilled(argc, argv);
    QApplication app(argc, argv);
    TestChainThreadE2E test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chainthread_e2e.moc"
