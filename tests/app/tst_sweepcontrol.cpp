// The window's sweep and receiver controls against the simulated receiver, loaded by the
// real SoapySDR.
#include "LogCollector.h"
#include "app/FrequencyText.h"
#include "app/MainWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>
#include <memory>

using namespace vesk::halvane;

namespace {

template <typename T>
T *childWithText(QWidget &root, const QString &text)
{
    for (T *w : root.findChildren<T *>())
        if (w->text() == text)
            return w;
    return nullptr;
}

QComboBox *comboWithItem(QWidget &root, const QString &item)
{
    for (QComboBox *c : root.findChildren<QComboBox *>())
        if (c->findText(item) >= 0)
            return c;
    return nullptr;
}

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

private:
    std::unique_ptr<LogCollector> m_log;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QSignalSpy> m_messages;

    void createWindow();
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
    m_log = std::make_unique<LogCollector>();
}

void TestSweepControl::createWindow()
{
    m_window = std::make_unique<MainWindow>();
    m_messages = std::make_unique<QSignalSpy>(m_window->statusBar(), &QStatusBar::messageChanged);
    m_window->show();
}

void TestSweepControl::cleanup()
{
    m_messages.reset();
    m_window.reset();
    m_log.reset();
}

void TestSweepControl::startupAutoConnectWithReceiver()
{
    useReceivers(1);
    createWindow();
    QPushButton *start = childWithText<QPushButton>(*m_window, "START SWEEP");
    QTRY_VERIFY_WITH_TIMEOUT(!start->isEnabled(), 10000);
    QComboBox *devices = comboWithItem(*m_window, "Simulated Receiver [vesksim]");
    QVERIFY(devices);
    QCOMPARE(devices->itemData(0).toInt(), 0);
    QVERIFY(childWithText<QPushButton>(*m_window, "Close"));
    QVERIFY(childWithText<QPushButton>(*m_window, "STOP SWEEP")->isEnabled());
    QVERIFY(messages().contains(QString::fromUtf8("SDR device auto-connected \u2014 ready to sweep")));
    QVERIFY(messages().contains(QStringLiteral("Sweeping FM 88-108 MHz...")));
    QVERIFY(m_log->count(QStringLiteral("MainWindow: Forced FM Broadcast profile (88-108 MHz)")) == 1);

    // The sweep reaches the frequency display and the status bar.
    QLabel *display = childWithText<QLabel>(*m_window, "-- --- --- Hz");
    QVERIFY(display);
    QTRY_VERIFY_WITH_TIMEOUT(display->text().endsWith(QStringLiteral(" MHz")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(childWithText<QLabel>(*m_window, "Freq: Sweeping"), 5000);

    // A busy GUI thread: statuses pile up in the queue before STOP is handled.
    QThread::msleep(150);
    childWithText<QPushButton>(*m_window, "STOP SWEEP")->click();
    QCoreApplication::sendPostedEvents(); // statuses the stopped sweep left queued
    QCOMPARE(display->text(), QStringLiteral("-- --- --- Hz"));
    QVERIFY(start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(childWithText<QLabel>(*m_window, "Freq: Idle"), 5000);
}

void TestSweepControl::startupAutoConnectWithoutReceiver()
{
    useReceivers(0);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    QComboBox *devices = comboWithItem(*m_window, "No SDR devices found");
    QVERIFY(devices);
    QCOMPARE(devices->count(), 1);
    QVERIFY(!devices->itemData(0).isValid());
    QVERIFY(childWithText<QPushButton>(*m_window, "START SWEEP")->isEnabled());
    QVERIFY(childWithText<QPushButton>(*m_window, "Open"));
    for (const QString &m : messages())
        QVERIFY2(!m.contains(QStringLiteral("auto-connected")) && !m.startsWith(QStringLiteral("Sweeping")),
                 qPrintable(m));
}

void TestSweepControl::amFallback_data()
{
    QTest::addColumn<bool>("receiver");
    QTest::addColumn<int>("listIndex");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("receiver in use") << true << 1 << "FM Broadcast with";
    QTest::newRow("no receiver") << false << 0 << "AM Broadcast with";
}

void TestSweepControl::amFallback()
{
    QFETCH(bool, receiver);
    QFETCH(QString, loaded);
    useReceivers(receiver ? 1 : 0);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    if (receiver)
        childWithText<QPushButton>(*m_window, "STOP SWEEP")->click();
    m_log->clear();
    m_messages->clear();

    QComboBox *profiles = comboWithItem(*m_window, "AM Broadcast (530-1700 kHz)");
    profiles->setCurrentIndex(0);
    QTEST(profiles->currentIndex(), "listIndex");
    QCOMPARE(m_log->count(QStringLiteral("SweepEngine: We loaded profile")), 1);
    QCOMPARE(m_log->count(QStringLiteral("SweepEngine: We loaded profile ") + loaded), 1);
    const QString fallback = QString::fromUtf8("AM band requires a tuner below 52 MHz \u2014 using FM instead");
    QCOMPARE(messages().contains(fallback), receiver);
    QCOMPARE(m_log->count(QStringLiteral("MainWindow: AM profile incompatible with current tuner, switching to FM")),
             receiver ? 1 : 0);
}

void TestSweepControl::openCloseButtonKeepsOneConnection()
{
    useReceivers(0);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    useReceivers(1);
    childWithText<QPushButton>(*m_window, "Refresh")->click();
    QPushButton *button = childWithText<QPushButton>(*m_window, "Open");
    for (int round = 0; round < 2; ++round) {
        m_log->clear();
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Close"));
        QCOMPARE(m_log->count(QStringLiteral("SweepEngine: We successfully opened device:")), 1);
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Open"));
        QCOMPARE(m_log->count(QStringLiteral("SweepEngine: We released the SoapySDR device")), 1);
        QCOMPARE(m_log->count(QStringLiteral("SweepEngine: We successfully opened device:")), 1);
    }
}

void TestSweepControl::dwellAndGainLabels()
{
    useReceivers(0);
    createWindow();
    QSlider *gain = nullptr;
    QSlider *dwell = nullptr;
    for (QSlider *s : m_window->findChildren<QSlider *>()) {
        if (s->maximum() == 50)
            gain = s;
        if (s->maximum() == 200)
            dwell = s;
    }
    QVERIFY(gain && dwell);
    gain->setValue(1);
    QVERIFY(childWithText<QLabel>(*m_window, "1 dB"));
    gain->setValue(0);
    QVERIFY(childWithText<QLabel>(*m_window, "AGC"));
    dwell->setValue(120);
    QVERIFY(childWithText<QLabel>(*m_window, "120 ms"));
}

void TestSweepControl::frequencyDisplayFormats_data()
{
    QTest::addColumn<double>("hz");
    QTest::addColumn<QString>("text");
    QTest::newRow("below 1 MHz") << 999999.0 << "1000.0 kHz";
    QTest::newRow("exactly 1 MHz") << 1000000.0 << "1.000 MHz";
    QTest::newRow("FM station") << 98100000.0 << "98.100 MHz";
    QTest::newRow("AM station") << 530000.0 << "530.0 kHz";
}

void TestSweepControl::frequencyDisplayFormats()
{
    QFETCH(double, hz);
    QTEST(frequencyDisplayText(hz), "text");
}

void TestSweepControl::startWithoutDeviceShowsEngineError()
{
    useReceivers(0);
    createWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("Forced FM Broadcast profile")) == 1, 10000);
    childWithText<QPushButton>(*m_window, "START SWEEP")->click();
    QVERIFY(!childWithText<QPushButton>(*m_window, "START SWEEP")->isEnabled());
    QVERIFY(childWithText<QPushButton>(*m_window, "STOP SWEEP")->isEnabled());
    QVERIFY(messages().contains(QStringLiteral("Error: We cannot start sweep without an open device")));
    QCOMPARE(m_log->count(QStringLiteral("SweepEngine error:")), 1);
    QCOMPARE(m_log->count(QStringLiteral("MainWindow: Sweep engine started")), 1);
}

QTEST_MAIN(TestSweepControl)
#include "tst_sweepcontrol.moc"
