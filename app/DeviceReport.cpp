/*
 * Assembles the device report as one HTML string. deviceReportHtml joins three section builders,
 * one per device, and each builder writes a heading followed by either a red line for a missing
 * device or a two-column table built by row. row escapes only the value cell, so device-supplied
 * text is shown as text, while labels are fixed strings written here. Numbers are formatted with
 * fixed decimals: frequencies through megahertz, which prints a dash for an unknown value, and
 * min–max ranges joined by an en dash.
 */
#include "app/DeviceReport.h"

#include "audio/MicCapabilities.h"
#include "emf/EmfCapabilities.h"
#include "sdr/SdrCapabilities.h"

#include <QStringList>

namespace vesk::halvane {

namespace {

// Both dashes are built once from UTF-8 escapes and shared by every section.
const QString kEmDash = QString::fromUtf8("\u2014");
const QString kEnDash = QString::fromUtf8("\u2013");

// Only the value is HTML-escaped; the label goes in as is, so callers pass fixed text. The
// two-argument arg fills %1 and %2 in one pass, so a value that itself contains "%2" is not
// substituted again.
QString row(const QString &label, const QString &value)
{
    return QStringLiteral("<tr><td style='color:#9aa6c8;padding:2px 14px 2px 0'>%1</td>"
                          "<td style='color:#e7ecf7'>%2</td></tr>")
        .arg(label, value.toHtmlEscaped());
}

// An empty list shows an em dash instead of an empty cell. Otherwise the items are joined by a
// comma and a space: {"LNA","VGA"} gives "LNA, VGA".
QString listOrDash(const QStringList &items)
{
    return items.isEmpty() ? kEmDash : items.join(QStringLiteral(", "));
}

QString megahertz(double hz)
{
    // Zero or a negative value stands for unknown and shows an em dash. Any other value gets three
    // decimals, so 24000000 gives "24.000 MHz".
    return hz <= 0.0 ? kEmDash : QString::number(hz / 1000000.0, 'f', 3) + QStringLiteral(" MHz");
}

QString sdrSection(const SdrCapabilities &sdr)
{
    QString html = QString::fromUtf8("<h2 style='color:#ffd700'>SDR \u2014 Software-Defined Radio</h2>");
    // An invalid capability set yields the heading plus one red hint line, with no table.
    if (!sdr.valid) {
        return html + QString::fromUtf8("<p style='color:#ff6b6b'>No SDR connected. Plug in your dongle and use "
                                        "Devices \u2192 Refresh SDR Devices.</p>");
    }
    html += QStringLiteral("<table>");
    html += row(QStringLiteral("Driver"), sdr.driverKey);
    html += row(QStringLiteral("Hardware"), sdr.hardwareKey);
    // An empty tuner name reads "(unreported)" rather than leaving the cell blank.
    html += row(QStringLiteral("Tuner"), sdr.tunerName.isEmpty() ? QStringLiteral("(unreported)") : sdr.tunerName);
    // Each end is formatted on its own, so an unknown end shows a dash: 0 and 1766000000 give "—
    // –  1766.000 MHz".
    html += row(QStringLiteral("Tunable range"),
                megahertz(sdr.minFrequencyHz) + QStringLiteral("  ") + kEnDash + QStringLiteral("  ") +
                    megahertz(sdr.maxFrequencyHz));
    // The chained arg calls fill %1, %2 and %3 in turn. Rates are divided by a million and printed
    // as they are, so 225001 and 3200000 give "0.225 – 3.200 MS/s", and a zero bound prints 0.000.
    html += row(QStringLiteral("Sample rate"), QStringLiteral("%1 %2 %3 MS/s")
                                                   .arg(sdr.minSampleRate / 1000000.0, 0, 'f', 3)
                                                   .arg(kEnDash)
                                                   .arg(sdr.maxSampleRate / 1000000.0, 0, 'f', 3));
    // Gains are shown with one decimal: 0 and 49.6 give "0.0 – 49.6 dB".
    html += row(QStringLiteral("Gain range"), QStringLiteral("%1 %2 %3 dB")
                                                  .arg(sdr.minGainDb, 0, 'f', 1)
                                                  .arg(kEnDash)
                                                  .arg(sdr.maxGainDb, 0, 'f', 1));
    html += row(QStringLiteral("Gain stages"), listOrDash(sdr.gainElements));
    html += row(QStringLiteral("Antennas"), listOrDash(sdr.antennas));
    html += row(QStringLiteral("Auto gain (AGC)"), sdr.hasAutoGain ? QStringLiteral("Yes") : QStringLiteral("No"));
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p style='color:#9aa6c8'>The Ghost Sweep profile auto-clips to this range; frequencies "
                           "outside it are skipped.</p>");
    return html;
}

QString micSection(const MicCapabilities &mic)
{
    QString html = QStringLiteral("<h2 style='color:#ffd700'>Microphone</h2>");
    // A missing microphone gives the heading and a single red line.
    if (!mic.available)
        return html + QStringLiteral("<p style='color:#ff6b6b'>No microphone detected.</p>");
    html += QStringLiteral("<table>");
    html += row(QStringLiteral("Device"), mic.description);
    // Rates and channel counts are integers and are printed without decimals.
    html += row(QStringLiteral("Preferred rate"), QString::number(mic.preferredSampleRate) + QStringLiteral(" Hz"));
    html += row(QStringLiteral("Sample-rate range"),
                QStringLiteral("%1 %2 %3 Hz").arg(mic.minSampleRate).arg(kEnDash).arg(mic.maxSampleRate));
    html += row(QStringLiteral("Channels"), QStringLiteral("%1 %2 %3").arg(mic.minChannels).arg(kEnDash).arg(mic.maxChannels));
    html += row(QStringLiteral("Formats"), listOrDash(mic.sampleFormats));
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p style='color:#9aa6c8'>Captured audio is converted to 16 kHz mono for the speech "
                           "model.</p>");
    return html;
}

QString emfSection(const EmfCapabilities &emf)
{
    QString html = QStringLiteral("<h2 style='color:#ffd700'>EMF Meter (GQ EMF-390)</h2>");
    // A meter that was never probed gives the heading and a hint line, with no table.
    if (!emf.probed) {
        return html + QString::fromUtf8("<p style='color:#ff6b6b'>No EMF meter connected. Connect a GQ EMF-390 and "
                                        "use Devices \u2192 Refresh EMF Ports.</p>");
    }
    // The reading the program asks the meter for holds the magnetic field only.
    const QString notReported = QStringLiteral("Not read (the program asks for the magnetic field only)");
    html += QStringLiteral("<table>");
    html += row(QStringLiteral("Port"), emf.portName);
    html += row(QStringLiteral("Firmware"), emf.firmwareVersion);
    html += row(QStringLiteral("Polling"), QString::number(emf.pollingIntervalMs) + QStringLiteral(" ms"));
    html += row(QStringLiteral("Magnetic field (mG)"),
                emf.hasMagneticField ? QString::fromUtf8("Yes \u2014 recorded") : QStringLiteral("No"));
    // A missing electric-field or RF reading shows the shared explanation, while a missing
    // magnetic field shows a plain "No".
    html += row(QStringLiteral("Electric field (V/m)"), emf.hasElectricField ? QStringLiteral("Yes") : notReported);
    html += row(QString::fromUtf8("RF power (mW/cm\u00b2)"), emf.hasRfPower ? QStringLiteral("Yes") : notReported);
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p style='color:#9aa6c8'>Unreported sensors are recorded as empty \u2014 never as a "
                           "fabricated zero.</p>");
    return html;
}

} // namespace

QString deviceReportHtml(const SdrCapabilities &sdr, const MicCapabilities &mic, const EmfCapabilities &emf)
{
    // The sections always appear in this order, inside one outer div that sets the font and the
    // base text colour.
    return QStringLiteral("<div style='font-family:-apple-system,Helvetica,Arial;color:#e7ecf7'>") + sdrSection(sdr) +
           micSection(mic) + emfSection(emf) + QStringLiteral("</div>");
}

} // namespace vesk::halvane
