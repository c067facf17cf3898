// "Add Receiver…" without any server: the dialog takes only a well-formed address, its
// connection test says in plain words why an address does not answer, and the window lists the
// added receiver as a network receiver, remembers it, and forgets it on Remove.
#include "tests/support/ModalDialogs.h"
#include "tests/support/WidgetLookup.h"

#include "app/AddReceiverDialog.h"
#include "app/MainWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::whenModal;

class TestAddReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addOnlyForWellFormedAddresses_data();
    void addOnlyForWellFormedAddresses();
    void testConnectionSaysWhyNot();
    void windowListsRemembersAndRemoves();

private:
    // Serves as HOME and as the configuration root, so any settings the windows write land in a
    // throwaway folder.
    QTemporaryDir m_home;
};

void TestAddReceiver::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The window's settings and sessions stay in the test's own folder.
    qputenv("HOME", m_home.path().toUtf8());
    // XDG_CONFIG_HOME is set as well as HOME because QSettings on Linux takes its folder from it
    // when it is set.
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    // These names pick the settings file that windowListsRemembersAndRemoves reads back with a
    // default-constructed QSettings.
    QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_addreceiver"));
}

void TestAddReceiver::addOnlyForWellFormedAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("addable");
    QTest::addColumn<QString>("says");
    // Each row gives the text typed, whether both OK and Test Connection end up enabled, and a
    // fragment the result label must contain. An empty fragment is contained in any text, so those
    // rows check no message.
    QTest::newRow("empty") << QString() << false << QString();
    QTest::newRow("host") << QStringLiteral("attic-pi.local") << true << QString();
    QTest::newRow("host and port") << QStringLiteral("10.0.0.5:1234") << true << QString();
    QTest::newRow("shell text") << QStringLiteral("x; rm -rf /") << false << QStringLiteral("not a host name");
    QTest::newRow("bad port") << QStringLiteral("host:99999") << false << QStringLiteral("1 to 65535");
}

void TestAddReceiver::addOnlyForWellFormedAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, addable);
    QFETCH(QString, says);
    AddReceiverDialog dialog;
    child<QLineEdit>(dialog, "receiverAddress")->setText(address);
    // Validation must follow setText alone; no focus change or Enter key is sent.
    QCOMPARE(child<QPushButton>(dialog, "addReceiverOkButton")->isEnabled(), addable);
    QCOMPARE(child<QPushButton>(dialog, "testConnectionButton")->isEnabled(), addable);
    QVERIFY(child<QLabel>(dialog, "testConnectionResult")->text().contains(says));
    if (addable) {
        // An addable address always yields the remote driver, whether or not a port was given.
        QCOMPARE(dialog.receiver().args.at("driver"), std::string("remote"));
        QCOMPARE(dialog.receiver().format, WireFormat::CS16); // the default for a network
    }
}

void TestAddReceiver::testConnectionSaysWhyNot()
{
    // A port nothing listens on: taken, then freed.
    QTcpServer probe;
    // Listening without a port lets the system pick a free one; closing it again leaves a local
    // port that should refuse a connection rather than time out.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    AddReceiverDialog dialog;
    dialog.show();
    child<QLineEdit>(dialog, "receiverAddress")->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    auto *test = child<QPushButton>(dialog, "testConnectionButton");
    test->click();
    // The window is not kept waiting: the answer comes later, from the probe's thread.
    QVERIFY(!test->isEnabled());
    // Allows up to 10 s for the refusal to arrive; the button must be enabled again once the
    // result is in.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.testResult().contains(QStringLiteral("refused the connection")), 10000);
    QVERIFY(test->isEnabled());
}

void TestAddReceiver::windowListsRemembersAndRemoves()
{
    MainWindow window;
    auto *list = child<QComboBox>(window, "sdrDeviceList");
    auto *remove = child<QPushButton>(window, "removeReceiverButton");
    // The entry count before any network receiver is added, used to check that Remove restores the
    // list.
    const int localCount = list->count();

    // The handler that fills the dialog is registered here, before the click below opens the
    // dialog modally.
    whenModal<AddReceiverDialog>(
        [](AddReceiverDialog *dialog) {
            child<QLineEdit>(*dialog, "receiverAddress")->setText(QStringLiteral("attic-pi:1234"));
            child<QLineEdit>(*dialog, "receiverLabel")->setText(QStringLiteral("Attic"));
            auto *format = child<QComboBox>(*dialog, "receiverWireFormat");
            format->setCurrentIndex(format->findData(int(WireFormat::CS8)));
            child<QSpinBox>(*dialog, "receiverBuffer")->setValue(2048);
            child<QPushButton>(*dialog, "addReceiverOkButton")->click();
        },
        &window);
    child<QPushButton>(window, "addReceiverButton")->click();

    QCOMPARE(list->currentText(), QStringLiteral("Attic [network]"));
    QVERIFY(remove->isEnabled());
    {
        // Remembered with its stream settings, for the next start.
        QSettings settings;
        QCOMPARE(settings.beginReadArray(QStringLiteral("addedReceivers")), 1);
        settings.setArrayIndex(0);
        QCOMPARE(settings.value(QStringLiteral("args")).toString(),
                 QStringLiteral("driver=remote,remote=tcp://attic-pi:1234"));
        QCOMPARE(settings.value(QStringLiteral("format")).toString(), QStringLiteral("CS8"));
        QCOMPARE(settings.value(QStringLiteral("windowKiB")).toInt(), 2048);
        settings.endArray();
    }
    {
        // A second window, refreshed after start-up, must find the receiver from the stored
        // settings alone.
        MainWindow next;
        auto *nextList = child<QComboBox>(next, "sdrDeviceList");
        QMetaObject::invokeMethod(&next, "onRefreshSDRDevices");
        QVERIFY(nextList->findText(QStringLiteral("Attic [network]")) >= 0);
    }

    remove->click();
    QCOMPARE(list->findText(QStringLiteral("Attic [network]")), -1);
    // The list never drops below one entry, so on a machine with no local receiver one entry is
    // still shown after the removal.
    QCOMPARE(list->count(), qMax(localCount, 1));
    QVERIFY(!remove->isEnabled());
}

QTEST_MAIN(TestAddReceiver)
#include "tst_addreceiver.moc"
