// The microphone going away while the window is in Interactive mode: a private PulseAudio
// server's microphone source is unloaded under the running capture. The mode falls back to
// Standalone as a failed start does, and the sessions say so: the one running records the
// change as a line, the next one starts as Standalone.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/WidgetLookup.h"
#include "audio/MicrophoneInput.h"
#include "session/SessionRecorder.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::PulseAudioSimulation;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QJsonObject> lines(const QString &path)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : readAll(path).split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

} // namespace

class TestMicrophoneLossE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lostMicrophoneFallsBackToStandalone();

private:
    QStringList pactl(const QStringList &arguments);

    PulseAudioSimulation m_pulse;
};

void TestMicrophoneLossE2E::initTestCase()
{
    // Before anything in this process touches Qt Multimedia; it also gives the test a home
    // folder of its own, where the sessions go.
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
}

void TestMicrophoneLossE2E::cleanupTestCase()
{
    m_pulse.stop();
}

QStringList TestMicrophoneLossE2E::pactl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(m_pulse.environment());
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {QStringLiteral("pactl failed: ") + QString::fromUtf8(process.readAllStandardError())};
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

void TestMicrophoneLossE2E::lostMicrophoneFallsBackToStandalone()
{
    LogCapture log;
    MainWindow window;
    window.show();
    MainWindowTestAccess access(window);
    auto *interactive = child<QAbstractButton>(window, "interactiveCaptureButton");
    auto *standalone = child<QAbstractButton>(window, "standaloneCaptureButton");
    QLabel *mode = child<QLabel>(window, "modeStatus");

    interactive->click();
    QCOMPARE(mode->text(), QStringLiteral("MODE: Interactive"));
    QVERIFY(access.microphone()->isRunning());
    QCOMPARE(access.recorder()->captureMode(), QStringLiteral("Interactive"));

    // A recording that starts with the microphone.
    child<QPushButton>(window, "recButton")->click();
    QVERIFY(access.recorder()->isRecording());
    const QString first = access.recorder()->sessionDirectory();

    // The microphone is unplugged.
    QCOMPARE(pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(mode->text(), QStringLiteral("MODE: Standalone"), 10000);
    QVERIFY(!access.microphone()->isRunning());
    QVERIFY(standalone->isChecked());
    QVERIFY(!interactive->isChecked());
    QCOMPARE(access.recorder()->captureMode(), QStringLiteral("Standalone"));
    const QString message = window.statusBar()->currentMessage();
    QVERIFY2(message.startsWith(QStringLiteral("Microphone: The microphone stopped: "))
                 && message.endsWith(QStringLiteral(" We switched to Standalone mode.")),
             qPrintable(message));
    QCOMPARE(log.countContaining(QStringLiteral("MainWindow: We switched to Standalone mode")), 1);

    // The running session began Interactive and says when that ended.
    child<QPushButton>(window, "stopRecButton")->click();
    QCOMPARE(QJsonDocument::fromJson(readAll(first + QStringLiteral("/session.json")))
                 .object()
                 .value(QStringLiteral("capture_mode"))
                 .toString(),
             QStringLiteral("Interactive"));
    int changes = 0;
    for (const QJsonObject &line : lines(first + QStringLiteral("/events.jsonl"))) {
        if (line.value(QStringLiteral("type")).toString() != QStringLiteral("settings_changed"))
            continue;
        ++changes;
        QCOMPARE(line.value(QStringLiteral("capture_mode")).toString(), QStringLiteral("Standalone"));
    }
    QCOMPARE(changes, 1);

    // The next session has no microphone and does not claim one.
    child<QPushButton>(window, "recButton")->click();
    const QString second = access.recorder()->sessionDirectory();
    QVERIFY(second != first);
    child<QPushButton>(window, "stopRecButton")->click();
    QCOMPARE(QJsonDocument::fromJson(readAll(second + QStringLiteral("/session.json")))
                 .object()
                 .value(QStringLiteral("capture_mode"))
                 .toString(),
             QStringLiteral("Standalone"));
}

QTEST_MAIN(TestMicrophoneLossE2E)
#include "tst_microphoneloss_e2e.moc"
