/*
 * Writes a complete synthetic recorder session folder whose size comes from the arguments, and
 * counts what it wrote. The metadata JSON and the EMF CSV are written first. One loop over the
 * events then builds the event log, the transcription list and the correlated entries in memory,
 * writing only the snippet WAVs as it goes; the other files follow the loop. Any failed write
 * returns false at once and can leave a partial folder; the counts are copied out only on full
 * success.
 */
#include "tests/support/SyntheticSession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace vesk::halvane::test {

namespace {

constexpr double kRowSeconds = 0.1;
// The meter's timestamp is the session time plus 5 s: session time 4.9 s is written as 9.9000.
constexpr double kMeterAhead = 5.0;
// Event timestamps are session_time × 0.9: session time 10 s reads 9 s.
constexpr double kDetectorRate = 0.9; // the detector's clock stops between sweeps

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when every byte was written; an existing file is truncated.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A 16 kHz mono 16-bit WAV of `samples` quiet samples.
QByteArray wav(int samples)
{
    // A 44-byte canonical RIFF/WAVE header, then 2 bytes per sample: 160 samples make 364 bytes.
    QByteArray bytes(44 + 2 * samples, '\0');
    char *d = bytes.data();
    const auto u32 = [&](int at, quint32 v) { qToLittleEndian(v, d + at); };
    const auto u16 = [&](int at, quint16 v) { qToLittleEndian(v, d + at); };
    std::memcpy(d, "RIFF", 4);
    // The RIFF size counts everything after its first 8 bytes: the 36 remaining header bytes plus
    // the data.
    u32(4, quint32(36 + 2 * samples));
    std::memcpy(d + 8, "WAVEfmt ", 8);
    // The fmt chunk is 16 bytes: PCM format 1, one channel, 16000 Hz, a byte rate of 16000 × 2 =
    // 32000, a block align of 2 and 16 bits.
    u32(16, 16);
    u16(20, 1);
    u16(22, 1);
    u32(24, 16000);
    u32(28, 32000);
    u16(32, 2);
    u16(34, 16);
    std::memcpy(d + 36, "data", 4);
    u32(40, quint32(2 * samples));
    // The values rise 0, 100, …, 3100 and repeat every 32 samples, far below the 16-bit limit of
    // 32767.
    for (int i = 0; i < samples; ++i)
        qToLittleEndian(qint16((i % 32) * 100), d + 44 + 2 * i);
    return bytes;
}

} // namespace

bool writeSyntheticSession(const QString &dir, int emfRows, int events, int snippets,
                           SyntheticSessionCounts *counts)
{
    SyntheticSessionCounts c;
    // mkpath creates `dir` and its audio_snippets subfolder together.
    if (!QDir().mkpath(dir + QStringLiteral("/audio_snippets")))
        return false;
    QJsonObject meta;
    meta.insert(QStringLiteral("app_version"), QStringLiteral("1.0.0"));
    meta.insert(QStringLiteral("capture_mode"), QStringLiteral("Standalone"));
    meta.insert(QStringLiteral("connected_devices"), QJsonArray());
    meta.insert(QStringLiteral("location"), QStringLiteral("Generated"));
    meta.insert(QStringLiteral("name"), QStringLiteral("Synthetic Investigation"));
    meta.insert(QStringLiteral("platform"), QStringLiteral("Test"));
    meta.insert(QStringLiteral("session_id"), QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
    meta.insert(QStringLiteral("start_time"), QStringLiteral("2026-10-31T22:00:00Z"));
    if (!writeFile(dir + QStringLiteral("/session.json"), QJsonDocument(meta).toJson()))
        return false;

    QByteArray csv = "timestamp,emf_milligauss,ef_vm,rf_mw_cm2,is_spike,session_time\n";
    csv.reserve(csv.size() + qsizetype(emfRows) * 32);
    for (int i = 0; i < emfRows; ++i) {
        const double t = i * kRowSeconds;
        // Rows 49, 149, 249, … are spikes, so 250 rows give 3; spike rows read 12.5 and the others
        // cycle 1.0 to 1.6 over 7 rows. The ",,," leaves the EF and RF columns empty.
        const bool spike = i % 100 == 49;
        c.spikes += spike ? 1 : 0;
        csv += QByteArray::number(t + kMeterAhead, 'f', 4) + ',' + QByteArray::number(spike ? 12.5 : 1.0 + (i % 7) * 0.1, 'f', 3)
               + ",,," + (spike ? '1' : '0') + ',' + QByteArray::number(t, 'f', 3) + '\n';
    }
    c.emfRows = emfRows;
    if (!writeFile(dir + QStringLiteral("/emf_timeline.csv"), csv))
        return false;

    // With zero rows the span is still one row period (0.1 s), so events still get distinct times.
    const double span = std::max(1, emfRows) * kRowSeconds;
    const QByteArray snippetBytes = wav(160);
    QByteArray log;
    QJsonArray transcriptions;
    QJsonArray correlated;
    for (int i = 0; i < events; ++i) {
        // Events sit at the midpoints of equal slices: 100 rows (10 s) and 4 events give 1.25,
        // 3.75, 6.25 and 8.75 s.
        const double t = span * (i + 0.5) / events;
        QJsonObject line;
        // The frequency steps 200 kHz from 88.1 MHz and wraps every 100 events.
        line.insert(QStringLiteral("frequency_hz"), 88.1e6 + 0.2e6 * (i % 100));
        line.insert(QStringLiteral("session_time"), t);
        line.insert(QStringLiteral("timestamp"), t * kDetectorRate);
        if (i % 2 == 0) {
            // Numbered by the 1-based voice count in 4 digits, then the detector clock to 2
            // decimals: 10 rows and 1 event give t = 0.5 and snippet_0001_0.45.wav.
            const QString name = QStringLiteral("audio_snippets/snippet_%1_%2.wav")
                                     .arg(c.voice + 1, 4, 10, QLatin1Char('0'))
                                     .arg(t * kDetectorRate, 0, 'f', 2);
            // Only the first `snippets` voice lines get a file and a snippet_file key; later ones
            // still count as voice.
            if (c.snippets < snippets) {
                if (!writeFile(dir + QLatin1Char('/') + name, snippetBytes))
                    return false;
                line.insert(QStringLiteral("snippet_file"), name);
                ++c.snippets;
            }
            line.insert(QStringLiteral("confidence"), 0.5 + (i % 5) * 0.1);
            line.insert(QStringLiteral("energy_db"), -30.0);
            line.insert(QStringLiteral("spectral_flatness"), 0.3);
            line.insert(QStringLiteral("type"), QStringLiteral("voice_detected"));
            line.insert(QStringLiteral("zcr"), 0.1);
            ++c.voice;
        } else {
            const QString text = QStringLiteral("generated words number %1").arg(i);
            line.insert(QStringLiteral("source"), QStringLiteral("radio_sweep"));
            line.insert(QStringLiteral("text"), text);
            line.insert(QStringLiteral("type"), QStringLiteral("transcription"));
            // The transcription entry copies the line without session_time and type, so it keeps
            // the detector timestamp, the frequency, the source and the text.
            QJsonObject entry = line;
            entry.remove(QStringLiteral("session_time"));
            entry.remove(QStringLiteral("type"));
            entry.insert(QStringLiteral("language"), QStringLiteral("en"));
            entry.insert(QStringLiteral("processing_time_ms"), 700);
            entry.insert(QStringLiteral("vad_confidence"), 0.7);
            entry.insert(QStringLiteral("whisper_probability"), 0.8);
            transcriptions.append(entry);
            ++c.transcriptions;
        }
        log += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        // Events 10, 30, 50, … each add two entries that differ only in the transcription fields,
        // so the array holds twice c.correlated. Their timestamp is on the meter's clock.
        if (i % 20 == 10) {
            QJsonObject entry;
            entry.insert(QStringLiteral("correlation_score"), 0.9);
            entry.insert(QStringLiteral("emf_milligauss"), 12.5);
            entry.insert(QStringLiteral("has_transcription"), false);
            entry.insert(QStringLiteral("time_delta_ms"), 120.0);
            entry.insert(QStringLiteral("timestamp"), t + kMeterAhead);
            entry.insert(QStringLiteral("voice_confidence"), 0.8);
            entry.insert(QStringLiteral("voice_frequency_hz"), 101.1e6);
            correlated.append(entry);
            entry.insert(QStringLiteral("has_transcription"), true);
            entry.insert(QStringLiteral("transcription_text"), QStringLiteral("late words %1").arg(i));
            correlated.append(entry);
            ++c.correlated;
        }
    }
    if (!writeFile(dir + QStringLiteral("/events.jsonl"), log)
        || !writeFile(dir + QStringLiteral("/transcriptions.json"), QJsonDocument(transcriptions).toJson())
        || !writeFile(dir + QStringLiteral("/correlated_events.json"), QJsonDocument(correlated).toJson())
        || !writeFile(dir + QStringLiteral("/anomalies.json"), "[]\n")
        || !writeFile(dir + QStringLiteral("/audio_sweep.wav"), wav(0)))
        return false;
    // The last row's session time: 100 rows give 9.9 s; zero rows give 0, even though the span
    // above uses 0.1.
    c.durationSeconds = emfRows > 0 ? (emfRows - 1) * kRowSeconds : 0.0;
    if (counts)
        *counts = c;
    return true;
}

} // namespace vesk::halvane::test
