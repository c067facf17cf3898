// Receivers added by address: what the investigator types is checked whole before SoapySDR sees
// it, the settings that remember receivers are read back with the same checks, and the waits
// between reconnection attempts grow to their cap.
#include "sdr/AddedReceiver.h"
#include "sdr/AddedReceiverStore.h"
#include "sdr/ReceiverAddress.h"
#include "sdr/ReconnectBackoff.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;

// No shared fixture. Tests that store receivers write only to settings files inside their own
// temporary directory.
class TestReceiverAddress : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void streamArgsFollowTheSettings_data();
    void streamArgsFollowTheSettings();
    void storeRemembersAndForgets();
    void storeSkipsDamagedEntries();
    void backoffDoublesToItsCap();
};

void TestReceiverAddress::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("args");
    QTest::newRow("host alone") << "mast.local" << "driver=remote,remote=tcp://mast.local:55132";
    QTest::newRow("host and port") << "attic-pi:1234" << "driver=remote,remote=tcp://attic-pi:1234";
    // Whitespace around the text is trimmed before checking.
    QTest::newRow("IPv4 with spaces around") << "  192.168.1.20:55132 " << "driver=remote,remote=tcp://192.168.1.20:55132";
    QTest::newRow("IPv6 in brackets") << "[::1]:7000" << "driver=remote,remote=tcp://[::1]:7000";
    // An IPv6 address must be in brackets. The default port goes after the closing bracket.
    QTest::newRow("IPv6 without port") << "[fe80::1]" << "driver=remote,remote=tcp://[fe80::1]:55132";
    // Key=value text is accepted too. Spaces after commas are dropped in the canonical form.
    QTest::newRow("remote arguments") << "driver=remote, remote=tcp://10.0.0.5:55133, remote:driver=rtlsdr"
                                      << "driver=remote,remote=tcp://10.0.0.5:55133,remote:driver=rtlsdr";
    QTest::newRow("remote arguments without scheme") << "driver=remote,remote=10.0.0.5"
                                                     << "driver=remote,remote=tcp://10.0.0.5:55132";
    // Other drivers pass through unchanged.
    QTest::newRow("other driver") << "driver=rtltcp,rtltcp=10.0.0.5:1234" << "driver=rtltcp,rtltcp=10.0.0.5:1234";
}

void TestReceiverAddress::accepted()
{
    QFETCH(QString, text);
    QFETCH(QString, args);
    QString problem;
    const std::optional<SdrDeviceInfo::Args> parsed = ReceiverAddress::parse(text, &problem);
    QVERIFY2(parsed, qPrintable(problem));
    // toText gives the canonical form that is stored. Parsing that form again must give the same
    // arguments.
    QCOMPARE(ReceiverAddress::toText(*parsed), args);
    // What is remembered reads back the same.
    QCOMPARE(ReceiverAddress::parse(ReceiverAddress::toText(*parsed), &problem), parsed);
}

void TestReceiverAddress::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problemMentions");
    // Text that is only whitespace counts as empty.
    QTest::newRow("empty") << "   " << "Type a host";
    // Shell characters and inner spaces fail the host name check, not a separate rule.
    QTest::newRow("shell command") << "host;rm -rf ~" << "not a host name";
    QTest::newRow("command substitution") << "$(reboot)" << "not a host name";
    QTest::newRow("space inside") << "my host" << "not a host name";
    // The port must be a number from 1 to 65535.
    QTest::newRow("port zero") << "host:0" << "1 to 65535";
    QTest::newRow("port too big") << "host:65536" << "1 to 65535";
    QTest::newRow("port not a number") << "host:http" << "1 to 65535";
    QTest::newRow("port missing") << "host:" << "port after the colon";
    QTest::newRow("bad IPv4") << "300.1.1.1" << "not an IPv4 address";
    // A bare IPv6 address is refused instead of being read as host:port.
    QTest::newRow("bare IPv6") << "fe80::1" << "in brackets";
    QTest::newRow("unclosed bracket") << "[::1" << "closing bracket";
    // 64 characters is one more than a DNS label may hold.
    QTest::newRow("label too long") << QString(64, QLatin1Char('a')) + ".local" << "not a host name";
    QTest::newRow("hyphen at the start") << "-rf" << "not a host name";
    QTest::newRow("line break inside a host") << "1\n.example.org:82" << "not a host name";
    // Key=value text must include a driver key.
    QTest::newRow("no driver") << "remote=tcp://h:1" << "Name the driver";
    QTest::newRow("not key=value") << "driver=remote,oops" << "not a key=value";
    QTest::newRow("shell in a value") << "driver=rtltcp,rtltcp=`id`" << "characters a device argument cannot";
    QTest::newRow("newline in a value") << "driver=rtltcp,rtltcp=a\nb" << "characters a device argument cannot";
    // A key given twice is refused, not overwritten.
    QTest::newRow("key twice") << "driver=remote,driver=rtlsdr" << "given twice";
    QTest::newRow("remote without server") << "driver=remote" << "remote=tcp://host:port";
    // The server inside remote= gets the same host checks as a typed host.
    QTest::newRow("remote with a bad server") << "driver=remote,remote=tcp://-bad-:1" << "not a host name";
    QTest::newRow("too long") << QString(600, QLatin1Char('a')) << "longer than";
}

void TestReceiverAddress::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, problemMentions);
    QString problem;
    // A refusal gives no value and fills problem with the reason shown to the user.
    QVERIFY(!ReceiverAddress::parse(text, &problem));
    QVERIFY2(problem.contains(problemMentions), qPrintable(problem));
}

void TestReceiverAddress::streamArgsFollowTheSettings_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("windowKiB");
    QTest::addColumn<QString>("streamArgs");
    QTest::addColumn<bool>("network");
    // With a window of 0 no window argument is added, only the wire format.
    QTest::newRow("CS16, default buffer") << "h" << int(WireFormat::CS16) << 0 << "remote:format=CS16" << true;
    // The window is given in KiB and passed in bytes: 2048 × 1024 = 2097152.
    QTest::newRow("CS8 with a buffer") << "h" << int(WireFormat::CS8) << 2048
                                       << "remote:format=CS8,remote:window=2097152" << true;
    // Native format adds no stream argument, so the server picks the format.
    QTest::newRow("server's own format") << "h" << int(WireFormat::Native) << 0 << "" << true;
    // A driver other than remote gets no stream arguments and is not marked network, even with a
    // format and window set.
    QTest::newRow("not through the network layer") << "driver=rtltcp,rtltcp=h:1" << int(WireFormat::CS8) << 64 << ""
                                                   << false;
}

void TestReceiverAddress::streamArgsFollowTheSettings()
{
    QFETCH(QString, address);
    QFETCH(int, format);
    QFETCH(int, windowKiB);
    QFETCH(QString, streamArgs);
    QFETCH(bool, network);
    QString problem;
    AddedReceiver receiver;
    // Every row's address is one that parse accepts.
    receiver.args = *ReceiverAddress::parse(address, &problem);
    receiver.format = WireFormat(format);
    receiver.windowKiB = windowKiB;
    const SdrDeviceInfo info = receiver.deviceInfo();
    QCOMPARE(ReceiverAddress::toText(info.streamArgs), streamArgs);
    QCOMPARE(info.network, network);
    QCOMPARE(info.args, receiver.args);
}

void TestReceiverAddress::storeRemembersAndForgets()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    AddedReceiverStore store(&settings);
    QString problem;
    // Fields in order: label, args, format, windowKiB.
    AddedReceiver attic{QStringLiteral("Attic"), *ReceiverAddress::parse(QStringLiteral("attic:1234"), &problem),
                        WireFormat::CS8, 1024};
    AddedReceiver mast{QStringLiteral("Mast"), *ReceiverAddress::parse(QStringLiteral("mast"), &problem),
                       WireFormat::CF32, 0};
    QVERIFY(store.add(attic, &problem));
    QVERIFY(store.add(mast, &problem));
    attic.format = WireFormat::CS16; // the same arguments again replace the entry
    QVERIFY(store.add(attic, &problem));

    // A second store over the same QSettings reads the entries back, so they were written to the
    // settings and not just kept in the first store.
    const QList<AddedReceiver> listed = AddedReceiverStore(&settings).list();
    QCOMPARE(listed.size(), 2);
    // The replaced entry keeps its first position, and its new format and window are read back.
    QCOMPARE(listed.at(0).label, QStringLiteral("Attic"));
    QCOMPARE(listed.at(0).format, WireFormat::CS16);
    QCOMPARE(listed.at(0).windowKiB, 1024);
    QCOMPARE(listed.at(1).args, mast.args);

    // remove reports whether an entry with those arguments existed, so a second remove fails.
    QVERIFY(store.remove(attic.args));
    QVERIFY(!store.remove(attic.args));
    QCOMPARE(store.list().size(), 1);

    // Distinct hosts h0, h1, … fill the store up to kMaxReceivers.
    for (int i = 0; store.list().size() < AddedReceiverStore::kMaxReceivers; ++i)
        QVERIFY(store.add({QString(), *ReceiverAddress::parse(QStringLiteral("h%1").arg(i), &problem)}, &problem));
    // attic was removed earlier, so this add fails only because the store is full, and the reason
    // asks the user to remove one.
    QVERIFY(!store.add(attic, &problem));
    QVERIFY(problem.contains(QStringLiteral("remove one")));
}

void TestReceiverAddress::storeSkipsDamagedEntries()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("addedReceivers"), 3);
        settings.setArrayIndex(0);
        // Arguments that fail the address checks drop the whole entry.
        settings.setValue(QStringLiteral("args"), QStringLiteral("driver=remote,remote=tcp://$(id):1"));
        settings.setArrayIndex(1);
        // Good arguments are kept, while the unknown format and negative window fall back to
        // defaults.
        settings.setValue(QStringLiteral("args"), QStringLiteral("driver=remote,remote=tcp://good:2"));
        settings.setValue(QStringLiteral("format"), QStringLiteral("CS99"));
        settings.setValue(QStringLiteral("windowKiB"), -5);
        settings.setArrayIndex(2);
        // A plain host entry is kept, and its oversized label is cut down.
        settings.setValue(QStringLiteral("label"), QString(1000, QLatin1Char('x')));
        settings.setValue(QStringLiteral("args"), QStringLiteral("good2"));
        settings.endArray();
    }
    QSettings settings(path, QSettings::IniFormat);
    const QList<AddedReceiver> listed = AddedReceiverStore(&settings).list();
    // Two of the three entries survive.
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).format, WireFormat::CS16); // an unknown format falls back
    QCOMPARE(listed.at(0).windowKiB, 0);
    QVERIFY(listed.at(1).label.size() <= 120);
}

void TestReceiverAddress::backoffDoublesToItsCap()
{
    ReconnectBackoff backoff;
    QList<int> waits;
    for (int i = 0; i < 6; ++i)
        waits.append(backoff.next());
    // Waits start at 500 ms and double until they reach the 4000 ms cap.
    QCOMPARE(waits, (QList<int>{500, 1000, 2000, 4000, 4000, 4000}));
    backoff.reset();
    // reset starts the sequence again from 500 ms.
    QCOMPARE(backoff.next(), 500);
}

// Runs without a GUI application.
QTEST_GUILESS_MAIN(TestReceiverAddress)
#include "tst_receiveraddress.moc"
