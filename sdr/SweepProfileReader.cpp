/*
 * Checks sweep profiles strictly, where SweepProfile::fromJson is lenient. read and readFile
 * reject oversized or non-object data. readObject then checks the JSON type of each key, the band
 * fields, the order and the lock-outs. It builds the profile with fromJson and rejects any setting
 * that fromJson replaced with a default. problems lists every rule a built profile breaks as
 * sentences for the user, and readObject reports only the first one, reworded as a clause. On
 * failure no profile is returned and *problem, if given, is set; on success it is cleared.
 */
#include "sdr/SweepProfileReader.h"

#include "sdr/StepExpansion.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace vesk::halvane {

namespace {

// These ranges repeat the ones in SweepProfile.cpp and must stay equal to them. readObject spots
// an out-of-range value by seeing fromJson swap it for a default, and problems reports against
// these bounds.
constexpr double kMaxDwellMs = 60000;
constexpr double kMinAudioRate = 8000;
constexpr double kMaxAudioRate = 192000;
constexpr double kMinSdrRate = 1000.0;
constexpr double kMaxSdrRate = 250e6;
// Gain is range-checked only here; fromJson accepts any finite gain.
constexpr double kMaxGainDb = 100.0;
constexpr double kMaxDeemphasisUs = 1000.0;
// Far above any receiver's tuner; a finite number like 1e308 is not a frequency either, and
// sums of such steps overflow to infinity.
constexpr double kMaxFrequencyHz = 100e9;
// Demodulator numbers are accepted from 0 up to RAW's value.
constexpr int kLastMode = static_cast<int>(DemodulationMode::RAW);

bool hasControlCharacters(const QString &text, bool allowNewlines)
{
    // With allowNewlines, only newline and tab are let through. Carriage return and other Unicode
    // control characters still count, so a description with CR LF line ends is refused.
    for (const QChar c : text) {
        if (allowNewlines && (c == QLatin1Char('\n') || c == QLatin1Char('\t')))
            continue;
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Formats hertz as megahertz with three decimals; for example, 88000000 becomes "88.000".
QString mhz(double hz)
{
    return QString::number(hz / 1e6, 'f', 3);
}

// Checks one key's JSON type; a missing key is fine (its default applies).
bool typed(const QJsonObject &json, const QString &key, QJsonValue::Type type, const QString &where,
           QString *problem)
{
    // A key present as JSON null has type Null, not Undefined, so null fails like any other wrong
    // type. where prefixes the key in the message and is empty for top-level keys.
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.type() == type)
        return true;
    *problem = QStringLiteral("%1\"%2\" has the wrong type").arg(where, key);
    return false;
}

bool wholeNumber(const QJsonObject &json, const QString &key, QString *problem)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined())
        return true;
    const double d = value.toDouble();
    // The bound applies to the absolute value, so -2147483648 fails here even though it fits an
    // int. 50.5 and 3e9 fail; -5 passes here and is refused later by the range comparison.
    if (value.isDouble() && std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 2147483647.0)
        return true;
    *problem = QStringLiteral("\"%1\" is not a whole number").arg(key);
    return false;
}

} // namespace

QStringList SweepProfileReader::problems(const SweepProfile &profile)
{
    // Collects every broken rule in this fixed order rather than stopping at the first.
    QStringList out;
    const QString name = profile.name().trimmed();
    // Emptiness is judged after trimming and length before it. A name of only spaces therefore
    // "needs a name", and surrounding spaces count toward the limit.
    if (name.isEmpty())
        out << QStringLiteral("The profile needs a name.");
    else if (profile.name().size() > kMaxNameLength)
        out << QStringLiteral("The name is longer than %1 characters.").arg(kMaxNameLength);
    if (hasControlCharacters(profile.name(), false))
        out << QStringLiteral("The name contains control characters.");
    if (profile.description().size() > kMaxDescriptionLength)
        out << QStringLiteral("The description is longer than %1 characters.").arg(kMaxDescriptionLength);
    if (hasControlCharacters(profile.description(), true))
        out << QStringLiteral("The description contains control characters.");
    // dwellTimeMs is unsigned, so only the upper bound can fail.
    if (profile.dwellTimeMs() > kMaxDwellMs)
        out << QStringLiteral("The dwell time must be at most %1 ms.").arg(kMaxDwellMs);
    if (profile.audioSampleRate() < kMinAudioRate || profile.audioSampleRate() > kMaxAudioRate)
        out << QStringLiteral("The audio rate must be between %1 and %2 Hz.").arg(kMinAudioRate).arg(kMaxAudioRate);
    // Written as a negated range so that a NaN rate fails too.
    if (!(profile.sdrSampleRate() >= kMinSdrRate && profile.sdrSampleRate() <= kMaxSdrRate))
        out << QStringLiteral("The SDR rate must be between %1 and %2 samples per second.")
                   .arg(kMinSdrRate, 0, 'f', 0)
                   .arg(kMaxSdrRate, 0, 'f', 0);
    else if (profile.sdrSampleRate() < profile.audioSampleRate())
        // Each audio sample is made from at least one received sample.
        out << QStringLiteral("The audio rate (%1 Hz) must not be above the SDR rate (%2 samples per second).")
                   .arg(profile.audioSampleRate())
                   .arg(profile.sdrSampleRate(), 0, 'f', 0);
    if (!(profile.deemphasisUs() >= 0.0 && profile.deemphasisUs() <= kMaxDeemphasisUs))
        out << QStringLiteral("The de-emphasis must be between 0 (off) and %1 microseconds.").arg(kMaxDeemphasisUs);
    if (!(profile.softMuteDb() >= 0.0 && profile.softMuteDb() <= SweepProfile::kMaxSoftMuteDb))
        out << QStringLiteral("The soft mute must be between 0 (off) and %1 dB.").arg(SweepProfile::kMaxSoftMuteDb);
    if (!(profile.gain() >= 0.0 && profile.gain() <= kMaxGainDb))
        out << QStringLiteral("The gain must be between 0 (automatic) and %1 dB.").arg(kMaxGainDb);
    if (profile.bandCount() == 0)
        out << QStringLiteral("The profile needs at least one band.");
    if (profile.bandCount() > kMaxBands)
        out << QStringLiteral("The profile has more than %1 bands.").arg(kMaxBands);
    // Cleared only by faults in frequency or step. Mode and bandwidth faults leave it set, because
    // they do not change how many steps there are.
    bool bandsSound = true;
    // Bands past kMaxBands are not examined; the excess was reported once above.
    for (int i = 0; i < profile.bandCount() && i < kMaxBands; ++i) {
        const SweepBand &b = profile.bands().at(i);
        const QString band = QStringLiteral("Band %1: ").arg(i + 1);
        // A non-finite band skips the rest of its checks.
        if (!std::isfinite(b.startFreqHz) || !std::isfinite(b.stopFreqHz) || !std::isfinite(b.stepSizeHz)
            || !std::isfinite(b.bandwidthHz)) {
            out << band + QStringLiteral("every value must be a finite number.");
            bandsSound = false;
            continue;
        }
        if (!(b.startFreqHz > 0.0)) {
            out << band + QStringLiteral("the start must be above 0 Hz.");
            bandsSound = false;
        }
        // An oversized value also skips the rest of this band's checks.
        if (b.startFreqHz > kMaxFrequencyHz || b.stopFreqHz > kMaxFrequencyHz || b.stepSizeHz > kMaxFrequencyHz) {
            out << band + QStringLiteral("the start, stop and step must be at most %1 GHz.").arg(kMaxFrequencyHz / 1e9);
            bandsSound = false;
            continue;
        }
        if (b.stopFreqHz < b.startFreqHz) {
            out << band + QStringLiteral("the stop (%1 MHz) is below the start (%2 MHz).")
                              .arg(mhz(b.stopFreqHz), mhz(b.startFreqHz));
            bandsSound = false;
        }
        if (!(b.stepSizeHz > 0.0)) {
            out << band + QStringLiteral("the step must be above 0 Hz.");
            bandsSound = false;
        } else if (!(b.startFreqHz + b.stepSizeHz > b.startFreqHz)) {
            out << band + QStringLiteral("the step is too small to advance the frequency.");
            bandsSound = false;
        }
        if (static_cast<int>(b.demodMode) > kLastMode)
            out << band + QStringLiteral("the demodulator %1 is unknown.").arg(static_cast<int>(b.demodMode));
        // A negative bandwidth and one above kMaxSdrRate rule each other out, hence the else.
        if (b.bandwidthHz < 0.0)
            out << band + QStringLiteral("the bandwidth must not be negative.");
        else if (b.bandwidthHz > kMaxSdrRate)
            // A channel wider than any receiver's sample rate cannot be heard through.
            out << band + QStringLiteral("the bandwidth must be at most %1 MHz.").arg(kMaxSdrRate / 1e6);
    }
    // The steps are summed only when every examined band passed its frequency and step checks and
    // the band count is within limits.
    if (bandsSound && profile.bandCount() > 0 && profile.bandCount() <= kMaxBands) {
        std::uint64_t steps = 0;
        // Sums in 64 bits. A band whose start equals its stop adds one step on top of stepCount().
        for (const SweepBand &b : profile.bands())
            steps += std::uint64_t(b.stepCount()) + (b.stopFreqHz == b.startFreqHz ? 1 : 0);
        if (steps > StepExpansion::kMaxSteps)
            out << QStringLiteral("The profile has more than %1 steps.").arg(StepExpansion::kMaxSteps);
    }
    return out;
}

std::optional<SweepProfile> SweepProfileReader::readObject(const QJsonObject &json, QString *problem)
{
    QString reason;
    const auto fail = [&](const QString &why) -> std::optional<SweepProfile> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QString top;
    // The type checks run first and stop at the first mismatch. The two whole-number tests follow,
    // on values already known to be numbers or absent.
    if (!typed(json, QStringLiteral("name"), QJsonValue::String, top, &reason)
        || !typed(json, QStringLiteral("description"), QJsonValue::String, top, &reason)
        || !typed(json, QStringLiteral("dwell_time_ms"), QJsonValue::Double, top, &reason)
        || !typed(json, QStringLiteral("audio_sample_rate"), QJsonValue::Double, top, &reason)
        || !typed(json, QStringLiteral("sdr_sample_rate"), QJsonValue::Double, top, &reason)
        || !typed(json, QStringLiteral("gain"), QJsonValue::Double, top, &reason)
        || !typed(json, QStringLiteral("bidirectional"), QJsonValue::Bool, top, &reason)
        || !typed(json, QStringLiteral("randomized"), QJsonValue::Bool, top, &reason)
        || !typed(json, QStringLiteral("order"), QJsonValue::String, top, &reason)
        || !typed(json, QStringLiteral("lockouts"), QJsonValue::Array, top, &reason)
        || !typed(json, QStringLiteral("bands"), QJsonValue::Array, top, &reason)
        || !typed(json, QStringLiteral("deemphasis_us"), QJsonValue::Double, top, &reason)
        || !typed(json, QStringLiteral("soft_mute_db"), QJsonValue::Double, top, &reason)
        || !wholeNumber(json, QStringLiteral("dwell_time_ms"), &reason)
        || !wholeNumber(json, QStringLiteral("audio_sample_rate"), &reason))
        return fail(reason);
    // fromJson would call such a profile "Untitled", but here the name key is required.
    if (!json.contains(QStringLiteral("name")))
        return fail(QStringLiteral("it has no \"name\""));
    const QJsonValue order = json.value(QStringLiteral("order"));
    // fromJson only warns about an unknown order, so it is refused here; the message quotes at
    // most 40 characters of it.
    if (!order.isUndefined() && !sweepOrderFromKey(order.toString()))
        return fail(QStringLiteral("the sweep order \"%1\" is unknown").arg(order.toString().left(40)));

    const QJsonArray bands = json.value(QStringLiteral("bands")).toArray();
    if (bands.size() > kMaxBands)
        return fail(QStringLiteral("it has more than %1 bands").arg(kMaxBands));
    for (int i = 0; i < bands.size(); ++i) {
        if (!bands.at(i).isObject())
            return fail(QStringLiteral("band %1 is not an object").arg(i + 1));
        const QJsonObject band = bands.at(i).toObject();
        const QString where = QStringLiteral("band %1: ").arg(i + 1);
        // All five band fields must be present as numbers before SweepBand::fromJson sees the
        // band.
        for (const char *key : {"start_freq_hz", "stop_freq_hz", "step_size_hz", "demod_mode", "bandwidth_hz"}) {
            const QString k = QString::fromLatin1(key);
            if (!band.value(k).isDouble())
                return fail(QStringLiteral("%1\"%2\" is missing or not a number").arg(where, k));
        }
        const double mode = band.value(QStringLiteral("demod_mode")).toDouble();
        // The mode must be a whole number from 0 to kLastMode; 1.5 or -1 is refused.
        if (!(mode >= 0 && mode <= kLastMode && mode == std::floor(mode)))
            return fail(QStringLiteral("%1the demodulator %2 is unknown").arg(where).arg(mode));
    }

    const QJsonArray lockouts = json.value(QStringLiteral("lockouts")).toArray();
    // The length is checked before the entries, so an oversized array fails without being scanned.
    if (lockouts.size() > SweepProfile::kMaxLockouts)
        return fail(QStringLiteral("it has more than %1 lock-outs").arg(SweepProfile::kMaxLockouts));
    for (const QJsonValue &value : lockouts) {
        const double f = value.toDouble(-1.0);
        // Only type and sign are checked. Entries that match one another pass here and are dropped
        // silently by addLockout when fromJson builds the list.
        if (!value.isDouble() || !std::isfinite(f) || !(f > 0.0))
            return fail(QStringLiteral("a lock-out is not a frequency above 0 Hz"));
    }

    const SweepProfile profile = SweepProfile::fromJson(json);
    // fromJson replaces out-of-range settings by defaults; here they make the file unusable.
    const auto number = [&json](const char *key) { return json.value(QString::fromLatin1(key)).toDouble(); };
    if (json.contains(QStringLiteral("dwell_time_ms")) && number("dwell_time_ms") != profile.dwellTimeMs())
        return fail(QStringLiteral("the dwell time must be between 0 and %1 ms").arg(kMaxDwellMs));
    if (json.contains(QStringLiteral("audio_sample_rate")) && number("audio_sample_rate") != profile.audioSampleRate())
        return fail(QStringLiteral("the audio rate must be between %1 and %2 Hz").arg(kMinAudioRate).arg(kMaxAudioRate));
    if (json.contains(QStringLiteral("sdr_sample_rate")) && number("sdr_sample_rate") != profile.sdrSampleRate())
        return fail(QStringLiteral("the SDR rate is out of range"));
    if (json.contains(QStringLiteral("deemphasis_us")) && number("deemphasis_us") != profile.deemphasisUs())
        return fail(QStringLiteral("the de-emphasis must be between 0 (off) and %1 microseconds").arg(kMaxDeemphasisUs));
    if (json.contains(QStringLiteral("soft_mute_db")) && number("soft_mute_db") != profile.softMuteDb())
        return fail(QStringLiteral("the soft mute must be between 0 (off) and %1 dB").arg(SweepProfile::kMaxSoftMuteDb));
    // The built profile must also pass problems. Only the first message is returned, turned into a
    // clause: "The profile needs a name." becomes "the profile needs a name".
    const QStringList found = problems(profile);
    if (!found.isEmpty()) {
        QString first = found.first();
        if (first.endsWith(QLatin1Char('.')))
            first.chop(1);
        // Every message from problems is non-empty, so first[0] exists.
        first[0] = first.at(0).toLower();
        return fail(first);
    }
    // Cleared on success so the caller's variable keeps no older problem.
    if (problem)
        problem->clear();
    return profile;
}

std::optional<SweepProfile> SweepProfileReader::read(const QByteArray &data, QString *problem)
{
    // The size is checked here as well, because callers can pass bytes that did not come through
    // readFile's capped read.
    if (data.size() > kMaxFileBytes) {
        if (problem)
            *problem = QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (problem)
            *problem = QStringLiteral("it is not JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (problem)
            *problem = QStringLiteral("it is not a JSON object");
        return std::nullopt;
    }
    return readObject(doc.object(), problem);
}

std::optional<SweepProfile> SweepProfileReader::readFile(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = QStringLiteral("it cannot be opened (%1)").arg(file.errorString());
        return std::nullopt;
    }
    // Reads at most one byte past kMaxFileBytes, so read's size check catches a larger file
    // without loading all of it.
    return read(file.read(kMaxFileBytes + 1), problem);
}

} // namespace vesk::halvane
