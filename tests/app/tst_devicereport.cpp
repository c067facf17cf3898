// The device capabilities report's text: what each device can do, what is missing, and that
// texts coming from devices are shown, never interpreted.
#include "app/DeviceReport.h"
#include "app/TranscriptFile.h"
#include "audio/MicCapabilities.h"
#include "emf/EmfCapabilities.h"
#include "sdr/SdrCapabilities.h"

#include <QTextDocument>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// What a reader sees: the report rendered as a text document would show it.
QString shownText(const QString &html)
{
    // Letting QTextDocument parse the HTML decodes entities such as &amp; and drops tags and
    // styles, so the checks match what a reader sees, not the markup.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// One table row as the report writes it; the value as it must appear in the HTML.
QString row(const QString &label, const QString &htmlValue)
{
    // The value goes in unescaped, so callers pass it already HTML-escaped. A match needs both
    // cells adjacent, which ties a value to its label. The two-argument arg fills %1 and %2 in one
    // pass, so a percent sign inside a label is not substituted again.
    return QStringLiteral("<tr><td style='color:#9aa6c8;padding:2px 14px 2px 0'>%1</td>"
                          "<td style='color:#e7ecf7'>%2</td></tr>")
        .arg(label, htmlValue);
}

// A valid receiver with every field set, shared by the row checks and the data-driven SDR cases,
// which override only the tuner and the range. Its numbers give the expected texts: 24e6 Hz is
// shown as "24.000 MHz" and 0.225e6 as "0.225 MS/s".
SdrCapabilities receiver()
{
    SdrCapabilities sdr;
    sdr.valid = true;
    sdr.driverKey = QStringLiteral("vesksim");
    sdr.hardwareKey = QStringLiteral("Simulated");
    sdr.tunerName = QStringLiteral("R820T");
    sdr.minFrequencyHz = 24e6;
    sdr.maxFrequencyHz = 1766e6;
    sdr.minSampleRate = 0.225e6;
    sdr.maxSampleRate = 3.2e6;
    sdr.minGainDb = 0.0;
    sdr.maxGainDb = 49.6;
    sdr.gainElements = {QStringLiteral("LNA"), QStringLiteral("MIX")};
    sdr.hasAutoGain = true;
    return sdr;
}

} // namespace

// Checks the report's HTML against a full set of devices and against missing ones, checks escaping
// of device texts, and checks the transcript file's path and header.
class TestDeviceReport : public QObject
{
    Q_OBJECT

private slots:
    void rowsOfEveryDevice();
    void sdrValues_data();
    void sdrValues();
    void missingDevicesSaySo();
    void transcriptHeader();
};

void TestDeviceReport::rowsOfEveryDevice()
{
    MicCapabilities mic;
    mic.available = true;
    mic.description = QStringLiteral("SimMicrophone");
    mic.preferredSampleRate = 48000;
    mic.minSampleRate = 8000;
    mic.maxSampleRate = 96000;
    mic.minChannels = 1;
    mic.maxChannels = 2;
    mic.sampleFormats = {QStringLiteral("Int16"), QStringLiteral("Float")};
    EmfCapabilities emf;
    emf.probed = true;
    emf.portName = QStringLiteral("/dev/ttyUSB0");
    emf.firmwareVersion = QStringLiteral("GQ-EMF390v2 Re 3.70");
    emf.pollingIntervalMs = 100;

    const QString html = deviceReportHtml(receiver(), mic, emf);
    QVERIFY(html.startsWith(QStringLiteral("<div style='font-family:-apple-system,Helvetica,Arial;color:#e7ecf7'>")));
    QVERIFY(html.endsWith(QStringLiteral("</div>")));
    QVERIFY(html.contains(QStringLiteral("<tr><td style='color:#9aa6c8;padding:2px 14px 2px 0'>Driver</td>"
                                         "<td style='color:#e7ecf7'>vesksim</td></tr>")));
    // Whole expected rows. Antennas are left empty in receiver(), so that row expects an em dash.
    // The electric-field and RF rows expect "Not read" even though a meter was probed.
    const std::pair<const char *, const char *> rows[] = {
        {"Tunable range", "24.000 MHz  \u2013  1766.000 MHz"},
        {"Sample rate", "0.225 \u2013 3.200 MS/s"},
        {"Gain range", "0.0 \u2013 49.6 dB"},
        {"Gain stages", "LNA, MIX"},
        {"Antennas", "\u2014"},
        {"Auto gain (AGC)", "Yes"},
        {"Device", "SimMicrophone"},
        {"Preferred rate", "48000 Hz"},
        {"Sample-rate range", "8000 \u2013 96000 Hz"},
        {"Channels", "1 \u2013 2"},
        {"Formats", "Int16, Float"},
        {"Polling", "100 ms"},
        {"Magnetic field (mG)", "Yes \u2014 recorded"},
        {"Electric field (V/m)", "Not read (the program asks for the magnetic field only)"},
        {"RF power (mW/cm\u00b2)", "Not read (the program asks for the magnetic field only)"},
    };
    // The label is the failure message, so a failing row is named.
    for (const auto &[label, value] : rows)
        QVERIFY2(html.contains(row(QString::fromUtf8(label), QString::fromUtf8(value))), label);
    // The note about 16 kHz mono is checked on the rendered text because it is prose, not a table
    // row.
    const QString text = shownText(html);
    QVERIFY(text.contains(QStringLiteral("Captured audio is converted to 16 kHz mono for the speech model.")));
    QVERIFY(!text.contains(QStringLiteral("No SDR connected")));
}

void TestDeviceReport::sdrValues_data()
{
    QTest::addColumn<QString>("tuner");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<QString>("shown");

    // "R&D" must come out as R&amp;D. An unescaped ampersand or tag from a device would be parsed
    // as markup.
    QTest::newRow("markup in the tuner name is text")
        << QStringLiteral("<b>R&D</b>") << 24e6 << 1766e6 << row(QStringLiteral("Tuner"), QStringLiteral("&lt;b&gt;R&amp;D&lt;/b&gt;"));
    // A null tuner name must be reported as "(unreported)" rather than as an empty cell.
    QTest::newRow("no tuner reported") << QString() << 24e6 << 1766e6
                                       << row(QStringLiteral("Tuner"), QStringLiteral("(unreported)"));
    // A zero-to-zero range counts as unknown: each end shows an em dash instead of "0.000 MHz".
    QTest::newRow("a range of 0 to 0") << QStringLiteral("R820T") << 0.0 << 0.0
                                       << row(QStringLiteral("Tunable range"), QString::fromUtf8("\u2014  \u2013  \u2014"));
}

void TestDeviceReport::sdrValues()
{
    QFETCH(QString, tuner);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(QString, shown);
    SdrCapabilities sdr = receiver();
    sdr.tunerName = tuner;
    sdr.minFrequencyHz = low;
    sdr.maxFrequencyHz = high;
    // Default-constructed mic and meter, so only the SDR section carries data. The whole HTML is
    // printed on a failure.
    const QString html = deviceReportHtml(sdr, {}, {});
    QVERIFY2(html.contains(shown), qPrintable(html));
}

void TestDeviceReport::missingDevicesSaySo()
{
    // With all three devices default-constructed, the exact "<table>" string must not appear, and
    // each section must show its advice in its place.
    const QString html = deviceReportHtml({}, {}, {});
    QVERIFY(!html.contains(QStringLiteral("<table>")));
    const QString text = shownText(html);
    QVERIFY(text.contains(QString::fromUtf8("No SDR connected. Plug in your dongle and use Devices \u2192 Refresh SDR "
                                            "Devices.")));
    QVERIFY(text.contains(QStringLiteral("No microphone detected.")));
    QVERIFY(text.contains(QString::fromUtf8("No EMF meter connected. Connect a GQ EMF-390 and use Devices \u2192 "
                                            "Refresh EMF Ports.")));
}

void TestDeviceReport::transcriptHeader()
{
    const QDateTime at(QDate(2025, 10, 31), QTime(23, 59, 7));
    // The path is the given home, then VESK-Halvane/sessions, then transcript-yyyyMMdd-HHmmss.txt,
    // with the time taken from the given value.
    QCOMPARE(defaultTranscriptPath(QStringLiteral("/home/ann"), at),
             QStringLiteral("/home/ann/VESK-Halvane/sessions/transcript-20251031-235907.txt"));
    // Header lines, a rule of 60 '=' and a blank line come before the text. The text's trailing
    // space is kept and one newline is appended, so the body is not trimmed.
    QCOMPARE(transcriptFileText(QStringLiteral("a\nb "), QStringLiteral("/m/ggml-base.bin"), at),
             QStringLiteral("VESK-Halvane Investigation Transcript\nOrrelin\nSaved: 2025-10-31T23:59:07\n"
                            "Whisper model: /m/ggml-base.bin\n") +
                 QString(60, QLatin1Char('=')) + QStringLiteral("\n\na\nb \n"));
}

QTEST_MAIN(TestDeviceReport)
#include "tst_devicereport.moc"
