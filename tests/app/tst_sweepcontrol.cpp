// The window's sweep and receiver controls against the simulated receiver, loaded by the
// real SoapySDR.
#include "app/FrequencyText.h"
#include "app/MainWindow.h"
#include "audio/AudioDemodulator.h"
#include "sdr/SweepEngine.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WidgetLookup.h"
#include "tools/simsdr/SimIdentity.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

// Only zero against non-zero matters. Any positive count leaves the simulator's default, and zero
// tells it to offer no devices. It has to be set before the window enumerates receivers, or be
// followed by a click on refresh.
void useReceivers(int count)
{
    if (count > 0)
        qunsetenv("VESK_SIM_RECEIVER_ARGS");
    else
        qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
}

} // namespace

class TestSweepControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startupAutoConnectWithReceiver();
    void startupAutoConnectWithoutReceiver();
    void amFallback_data();
    void amFallback();
    void openCloseButtonKeepsOneConnection();
    void dwellAndGainLabels();
    void frequencyDisplayFormats_data();
    void frequencyDisplayFormats();
    void startWithoutDeviceShowsEngineError();
    void demodulatorHearsTheReceiversRate();

private:
    // Recreated in init for every test, so counts never include log lines from an earlier test.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
    // Records every messageChanged of the status bar, including the empty strings emitted when a
    // message is cleared.
    std::unique_ptr<QSignalSpy> m_messages;

    void createWindow();
    // Collects the first argument of each recorded signal, which is the message text, in the order
    // the messages were shown.
    QStringList messages() const
    {
        QStringList texts;
        for (const QList<QVariant> &args : *m_messages)
            texts << args.first().toString();
        return texts;
    }
};

void TestSweepControl::init()
{
    m_log = std::make_unique<LogCapture>();
}

void TestSweepControl::createWindow()
{
    m_window = std::make_unique<MainWindow>();
    // The spy is created before show() and before any QTRY wait runs the event loop, so queued
    // start-up messages such as the auto-connect status are recorded.
    m_messages = std::make_unique<QSignalSpy>(m_window->statusBar(), &QStatusBar::messageChanged);
    m_window->show();
}

void TestSweepControl::cleanup()
{
    // The spy goes first, then the window it watches, then the log capture, so nothing is
    // destroyed while another object still refers to it.
    m_messages.reset();
    m_window.reset();
    m_log.reset();
}

void TestSweepControl::startupAutoConnectWithReceiver()
{
    useReceivers(1);
    createWindow();
    QPushButton *start = child<QPushButton>(*m_window, "startSweepButton");
    // START is disabled once auto-connect has opened the receiver and started the sweep.
    QTRY_VERIFY_WITH_TIMEOUT(!start->isEnabled(), 10000);
    QComboBox *devices = child<QComboBox>(*m_window, "sdrDeviceList");
    QCOMPARE(devices->itemText(0), QStringLiteral("%1 [%2]").arg(QString::fromLatin1(simsdr::identity::kLabel),
                                                                  QString::fromLatin1(simsdr::identity::kDriverKey)));
    // The item data holds the device's index in the enumerated list, 0 for the only simulated
    // receiver.
    QCOMPARE(devices->itemData(0).toInt(), 0);
    QCOMPARE(child<QPushButton>(*m_window, "openCloseButton")->text(), QStringLiteral("Close"));
    QVERIFY(child<QPushButton>(*m_window, "stopSweepButton")->isEnabled());
    QVERIFY(messages().contains(QString::fromUtf8("SDR device auto-connected \u2014 ready to sweep")));
    QVERIFY(messages().contains(QStringLiteral("Sweeping FM 88-108 MHz...")));
    QVERIFY(m_log->countContaining(QStringLiteral("MainWindow: Forced FM Broadcast profile (88-108 MHz)")) == 1);

    // The sweep reaches the frequency display and the status bar.
    QLabel *display = child<QLabel>(*m_window, "frequencyDisplay");
    QTRY_VERIFY_WITH_TIMEOUT(display->text().endsWith(QStringLiteral(" MHz")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*m_window, "freqStatus")->text(), QStringLiteral("Freq: Sweeping"), 5000);

    // A busy GUI thread: statuses pile up in the queue before STOP is handled.
    QThread::msleep(150);
    child<QPushButton>(*m_window, "stopSweepButton")->click();
    // Delivering those leftover updates after STOP must not bring back a frequency or a sweeping
    // status.
    QCoreApplication::sendPostedEvents(); // statuses the stopped sweep left queued
    QCOMPARE(display->text(), QStringLiteral("-- --- --- Hz"));
    QVERIFY(start->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*m_window, "freqStatus")->text(), QStringLiteral("Freq: Idle"), 5000);
}

void TestSweepControl::startupAutoConnectWithoutReceiver()
{
    useReceivers(0);
    createWindow();
    // The forced-profile log line marks the end of start-up, so the checks below see the settled
    // window.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    QComboBox *devices = child<QComboBox>(*m_window, "sdrDeviceList");
    QCOMPARE(devices->itemText(0), QStringLiteral("No SDR devices found"));
    QCOMPARE(devices->count(), 1);
    // The placeholder entry carries no device index, so its data is an invalid QVariant.
    QVERIFY(!devices->itemData(0).isValid());
    QVERIFY(child<QPushButton>(*m_window, "startSweepButton")->isEnabled());
    QCOMPARE(child<QPushButton>(*m_window, "openCloseButton")->text(), QStringLiteral("Open"));
    for (const QString &m : messages())
        QVERIFY2(!m.contains(QStringLiteral("auto-connected")) && !m.startsWith(QStringLiteral("Sweeping")),
                 qPrintable(m));
}

void TestSweepControl::amFallback_data()
{
    QTest::addColumn<bool>("receiver");
    QTest::addColumn<int>("listIndex");
    QTest::addColumn<QString>("loaded");
    // With a receiver, choosing AM at index 0 leads to the FM profile at index 1; with none, AM
    // loads and the index stays 0.
    QTest::newRow("receiver in use") << true << 1 << "FM Broadcast with";
    QTest::newRow("no receiver") << false << 0 << "AM Broadcast with";
}

void TestSweepControl::amFallback()
{
    QFETCH(bool, receiver);
    QFETCH(QString, loaded);
    useReceivers(receiver ? 1 : 0);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    // The auto-started sweep is stopped before the profile change.
    if (receiver)
        child<QPushButton>(*m_window, "stopSweepButton")->click();
    // Clearing the log and the spy leaves only what the profile change itself produces.
    m_log->clear();
    m_messages->clear();

    QComboBox *profiles = child<QComboBox>(*m_window, "profileList");
    profiles->setCurrentIndex(0);
    QTEST(profiles->currentIndex(), "listIndex");
    QCOMPARE(m_log->countContaining(QStringLiteral("SweepEngine: We loaded profile")), 1);
    QCOMPARE(m_log->countContaining(QStringLiteral("SweepEngine: We loaded profile ") + loaded), 1);
    const QString fallback = QString::fromUtf8("AM band requires a tuner below 52 MHz \u2014 using FM instead");
    QCOMPARE(messages().contains(fallback), receiver);
    QCOMPARE(m_log->countContaining(QStringLiteral("MainWindow: AM profile incompatible with current tuner, switching to FM")),
             receiver ? 1 : 0);
}

void TestSweepControl::openCloseButtonKeepsOneConnection()
{
    useReceivers(0);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    // Receivers become visible only after the window was built, so refresh is pressed to enumerate
    // them.
    useReceivers(1);
    child<QPushButton>(*m_window, "refreshSdrButton")->click();
    QPushButton *button = child<QPushButton>(*m_window, "openCloseButton");
    QCOMPARE(button->text(), QStringLiteral("Open"));
    // Two rounds show that reopening after a close opens the device exactly once again.
    for (int round = 0; round < 2; ++round) {
        m_log->clear();
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Close"));
        QCOMPARE(m_log->countContaining(QStringLiteral("SweepEngine: We successfully opened device:")), 1);
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Open"));
        QCOMPARE(m_log->countContaining(QStringLiteral("SweepEngine: We released the SoapySDR device")), 1);
        // Closing must not reopen: the open count for the round stays at 1 after the release.
        QCOMPARE(m_log->countContaining(QStringLiteral("SweepEngine: We successfully opened device:")), 1);
    }
}

void TestSweepControl::dwellAndGainLabels()
{
    useReceivers(0);
    createWindow();
    QSlider *gain = child<QSlider>(*m_window, "gainSlider");
    QSlider *dwell = child<QSlider>(*m_window, "dwellSlider");
    QLabel *gainLabel = child<QLabel>(*m_window, "gainLabel");
    QLabel *dwellLabel = child<QLabel>(*m_window, "dwellLabel");
    SweepEngine *engine = MainWindowTestAccess(*m_window).sweepEngine();

    // The controls say what the engine uses: FM Broadcast dwells 30 ms from the start.
    QCOMPARE(engine->dwellTimeMs(), 30u);
    QCOMPARE(dwellLabel->text(), QStringLiteral("30 ms"));
    QCOMPARE(dwell->value(), 30);
    QCOMPARE(gainLabel->text(), QStringLiteral("AGC"));

    // A gain of 0 is shown as AGC; any other value is shown and applied in dB.
    gain->setValue(1);
    QCOMPARE(gainLabel->text(), QStringLiteral("1 dB"));
    QCOMPARE(engine->gainDb(), 1.0);
    gain->setValue(0);
    QCOMPARE(gainLabel->text(), QStringLiteral("AGC"));
    dwell->setValue(120);
    QCOMPARE(dwellLabel->text(), QStringLiteral("120 ms"));
    QCOMPARE(engine->dwellTimeMs(), 120u);
    QVERIFY(dwellLabel->toolTip().isEmpty());
    // A step too short for a voice to be judged is said to be so where the dwell is set.
    dwell->setValue(15);
    QCOMPARE(dwellLabel->text(), QStringLiteral("15 ms (voices need 30)"));
    QVERIFY(dwellLabel->toolTip().contains(QStringLiteral("no voice is flagged while sweeping")));
    QCOMPARE(engine->dwellTimeMs(), 15u);
    dwell->setValue(30);
    QCOMPARE(dwellLabel->text(), QStringLiteral("30 ms"));
    QVERIFY(dwellLabel->toolTip().isEmpty());
    // Leaving the dwell at 120 ms makes the profile's 40 ms visible after the switch.
    dwell->setValue(120);

    // A profile change brings the profile's own dwell and gain, and the controls follow.
    gain->setValue(7);
    child<QComboBox>(*m_window, "profileList")->setCurrentIndex(2); // VHF Low Band, 40 ms
    QCOMPARE(engine->dwellTimeMs(), 40u);
    QCOMPARE(dwellLabel->text(), QStringLiteral("40 ms"));
    QCOMPARE(dwell->value(), 40);
    QCOMPARE(engine->gainDb(), 0.0);
    QCOMPARE(gain->value(), 0);
    QCOMPARE(gainLabel->text(), QStringLiteral("AGC"));
}

void TestSweepControl::frequencyDisplayFormats_data()
{
    QTest::addColumn<double>("hz");
    QTest::addColumn<QString>("text");
    // 999999 Hz stays below the 1 MHz cutoff, so it is shown in kHz, where one decimal rounds it
    // to 1000.0.
    QTest::newRow("below 1 MHz") << 999999.0 << "1000.0 kHz";
    QTest::newRow("exactly 1 MHz") << 1000000.0 << "1.000 MHz";
    QTest::newRow("FM station") << 98100000.0 << "98.100 MHz";
    QTest::newRow("AM station") << 530000.0 << "530.0 kHz";
}

void TestSweepControl::frequencyDisplayFormats()
{
    QFETCH(double, hz);
    // QTEST compares the result with the row's text column.
    QTEST(frequencyDisplayText(hz), "text");
}

void TestSweepControl::startWithoutDeviceShowsEngineError()
{
    useReceivers(0);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->countContaining(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    // No sound device here: the window says so from the start, and again when START finds
    // the output still missing.
    const QString noSound = QStringLiteral("No sound: We could not find a default audio output device");
    // The no-sound message must already be shown before START is pressed.
    QCOMPARE(m_window->statusBar()->currentMessage(), noSound);
    // Clearing both the status bar and the spy leaves only what the click produces to be checked.
    m_window->statusBar()->clearMessage();
    m_messages->clear();
    child<QPushButton>(*m_window, "startSweepButton")->click();
    // Nothing began: START stays offered and there is no STOP for a sweep that is not running.
    QVERIFY(child<QPushButton>(*m_window, "startSweepButton")->isEnabled());
    QVERIFY(!child<QPushButton>(*m_window, "stopSweepButton")->isEnabled());
    // Two messages are expected: the engine's own error and the window's explanation of why START
    // did nothing.
    QVERIFY(messages().contains(QStringLiteral("Error: We cannot start sweep without an open device")));
    QVERIFY(messages().contains(QStringLiteral("We cannot start the sweep: no SDR device is open")));
    QCOMPARE(m_log->countContaining(QStringLiteral("SweepEngine error:")), 1);
    // Only what happened is logged: the engine refused, and there is no sound device here.
    QCOMPARE(m_log->countContaining(QStringLiteral("MainWindow: Sweep engine started")), 0);
    QCOMPARE(m_log->countContaining(QStringLiteral("MainWindow: Audio output started")), 0);
    // The output says so from its own thread: the message arrives queued.
    QTRY_VERIFY2(messages().contains(noSound), qPrintable(messages().join(QLatin1Char('|'))));
}

// A profile's SDR rate reaches the receiver while it sweeps, and the demodulator hears the
// blocks at the rate the receiver accepted; a rate it refuses is shown, and the one it kept used.
void TestSweepControl::demodulatorHearsTheReceiversRate()
{
    useReceivers(1);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(*m_window, "stopSweepButton")->isEnabled(), 10000);
    MainWindowTestAccess access(*m_window);
    SignalChain *chain = access.chain();
    AudioDemodulator *demod = access.demodulator();
    // onChainThread runs the read on the signal chain's thread, so the demodulator's rate is read
    // where it is used.
    const auto demodRate = [&] { return access.onChainThread([demod] { return demod->sdrSampleRate(); }); };
    // The FM Broadcast profile that auto-connect forced runs the receiver at 2.4 MS/s.
    QCOMPARE(demodRate(), 2.4e6);

    SweepProfile slow = SweepProfile::createFMBroadcast();
    slow.setSdrSampleRate(1.024e6);
    slow.setSoftMuteDb(0.0);
    chain->applyProfile(slow);
    // The chain and the demodulator both take the new 1.024 MS/s while the sweep keeps running.
    QCOMPARE(chain->sdrSampleRate(), 1.024e6);
    QCOMPARE(demodRate(), 1.024e6);
    // The profile's soft-mute depth reaches the demodulator with the rest of the profile.
    QCOMPARE(access.onChainThread([demod] { return demod->softMuteDepthDb(); }), 0.0);
    QVERIFY(chain->isSweeping());

    m_messages->clear();
    SweepProfile tooFast = SweepProfile::createFMBroadcast();
    // The simulated receiver refuses 4 MS/s, so the chain keeps 1.024 MS/s and the demodulator
    // stays at that rate.
    tooFast.setSdrSampleRate(4e6);
    chain->applyProfile(tooFast);
    QCOMPARE(chain->sdrSampleRate(), 1.024e6);
    QCOMPARE(demodRate(), 1.024e6);
    QVERIFY2(messages().contains(QStringLiteral("Error: The receiver cannot run at this profile's rate of 4.000 MS/s; "
                                                "it runs at 1.024 MS/s, and we demodulate at that rate.")),
             qPrintable(messages().join(QLatin1Char('|'))));
    // A refused rate reports an error but does not stop the sweep.
    QVERIFY(chain->isSweeping());
}

QTEST_MAIN(TestSweepControl)
#include "tst_sweepcontrol.moc"
