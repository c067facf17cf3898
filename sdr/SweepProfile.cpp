/*
 * Builds sweep profiles from presets, converts them to and from JSON, and stores them in files.
 * The local preset helper gives every built-in profile the same soft mute and adds its bands in
 * the order given. fromJson is lenient: a missing, mistyped or out-of-range setting keeps its
 * default, mostly with a warning, and bands are taken as SweepBand::fromJson returns them.
 * loadFromFile reads at most one byte past the size limit and hands the bytes to fromJsonData.
 * Both return a default "Untitled" profile on failure, so a caller learns of the failure only
 * through the message or the log.
 */
#include "sdr/SweepProfile.h"

#include "sdr/StepLockouts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::halvane {

namespace {

// These defaults match the member initializers in SweepProfile, so a rejected value reads the same
// as an absent one.
constexpr std::uint32_t kDefaultDwellMs = 50;
constexpr std::uint32_t kDefaultAudioRate = 16000;
constexpr double kDefaultSdrRate = 2400000.0;
// The ceiling at which totalSteps and estimatedCycleTimeMs saturate.
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
// A profile is a few hundred bytes; a file far larger is not a profile (or is /dev/zero).
constexpr qint64 kMaxFileBytes = 1 << 20;

// Sane settings for values read from files; anything else falls back to the default.
constexpr qint64 kMaxDwellMs = 60000;
constexpr qint64 kMinAudioRate = 8000;
constexpr qint64 kMaxAudioRate = 192000;
constexpr double kMinSdrRate = 1000.0;
constexpr double kMaxSdrRate = 250e6;
constexpr double kDefaultDeemphasisUs = 75.0;
constexpr double kMaxDeemphasisUs = 1000.0;
// The presets sweep fast across mostly empty steps: 20 dB keeps the hiss between stations low
// while a weak voice still comes through.
constexpr double kPresetSoftMuteDb = 20.0;

// A value that is not a whole number fitting a signed 32-bit integer keeps the default
// silently; a whole number outside [lowest, highest] keeps it with a warning.
std::uint32_t readCount(const QJsonObject &json, const QString &key, qint64 lowest, qint64 highest,
                        std::uint32_t fallback)
{
    // QJsonValue::toInt returns this default when the value is not a whole number inside the int
    // range, so it marks a failed conversion.
    constexpr int kNotAnInt = std::numeric_limits<int>::min();
    const QJsonValue value = json.value(key);
    const int read = value.toInt(kNotAnInt);
    if (read == kNotAnInt && value.toDouble() != double(kNotAnInt))
        return fallback;
    // Both bounds are inclusive: with 0 and 60000, a dwell of 60000 is kept and 60001 is replaced.
    if (read < lowest || read > highest) {
        qWarning().noquote() << "SweepProfile: We replaced" << key << read << "outside" << lowest << "to"
                             << highest << "with the default" << fallback;
        return fallback;
    }
    // Both callers pass a lowest of 0 or 8000, so read is non-negative when it reaches this cast.
    return static_cast<std::uint32_t>(read);
}

// Builds a band from its five sweep values; any other SweepBand fields keep their own defaults.
SweepBand band(double start, double stop, double step, DemodulationMode mode, double bandwidth)
{
    SweepBand b;
    b.startFreqHz = start;
    b.stopFreqHz = stop;
    b.stepSizeHz = step;
    b.demodMode = mode;
    b.bandwidthHz = bandwidth;
    return b;
}

// Several presets share these two bands, so their AM and FM settings stay identical: AM is
// 530-1700 kHz in 10 kHz steps, FM is 88-108 MHz in 200 kHz steps.
const SweepBand kAmBand = band(530000.0, 1700000.0, 10000.0, DemodulationMode::AM, 10000.0);
const SweepBand kFmBand = band(88000000.0, 108000000.0, 200000.0, DemodulationMode::WFM, 200000.0);

// Every preset gets kPresetSoftMuteDb. SDR rate, gain, order, lock-outs and de-emphasis keep the
// member defaults, so every preset sweeps Forward with gain 0.
SweepProfile preset(const QString &name, const QString &description, std::uint32_t dwellMs,
                    std::uint32_t audioRate, std::initializer_list<SweepBand> bands,
                    bool randomized = false)
{
    SweepProfile profile(name);
    profile.setDescription(description);
    profile.setSoftMuteDb(kPresetSoftMuteDb);
    profile.setDwellTimeMs(dwellMs);
    profile.setAudioSampleRate(audioRate);
    profile.setRandomized(randomized);
    for (const SweepBand &b : bands)
        profile.addBand(b);
    return profile;
}

} // namespace

SweepProfile::SweepProfile(const QString &name) : m_name(name) {}

// An index outside the list is ignored without any report.
void SweepProfile::removeBand(int index)
{
    if (index >= 0 && index < bandCount())
        m_bands.removeAt(index);
}

// Turning the flag off only leaves BackAndForth. A Reverse or Random order stays as it is, so
// setBidirectional(false) never replaces it with Forward.
void SweepProfile::setBidirectional(bool on)
{
    if (on)
        m_order = SweepOrder::BackAndForth;
    else if (m_order == SweepOrder::BackAndForth)
        m_order = SweepOrder::Forward;
}

// The duplicate test uses the same StepLockouts matching as isLockedOut, so a frequency that is
// already locked out is refused rather than listed twice. The size test caps the list at
// kMaxLockouts.
bool SweepProfile::addLockout(double freqHz)
{
    if (!std::isfinite(freqHz) || !(freqHz > 0.0) || m_lockouts.size() >= kMaxLockouts || isLockedOut(freqHz))
        return false;
    m_lockouts.append(freqHz);
    return true;
}

bool SweepProfile::removeLockout(double freqHz)
{
    // removeIf returns how many entries it removed, so removing any number of matching entries
    // counts as success.
    return m_lockouts.removeIf([freqHz](double l) { return StepLockouts::matches(freqHz, l); }) > 0;
}

bool SweepProfile::isLockedOut(double freqHz) const
{
    return StepLockouts::isLockedOut(freqHz, m_lockouts.constData(), std::size_t(m_lockouts.size()));
}

void SweepProfile::setLockouts(const QVector<double> &freqsHz)
{
    // Clearing first makes this a replacement. Each value goes through addLockout, which drops
    // non-finite, non-positive, matching and over-limit entries without any report.
    m_lockouts.clear();
    for (double f : freqsHz)
        addLockout(f);
}

// Both saturate at the largest 32-bit value instead of wrapping round to small numbers.
std::uint32_t SweepProfile::totalSteps() const
{
    std::uint64_t total = 0;
    // Clamping after each addition keeps the running sum at most 2^32-1 before the next band is
    // added. For example, 4,000,000,000 plus a band of 500,000,000 steps gives 4,294,967,295.
    for (const SweepBand &b : m_bands)
        total = std::min<std::uint64_t>(total + b.stepCount(), kMaxU32);
    return static_cast<std::uint32_t>(total);
}

std::uint32_t SweepProfile::estimatedCycleTimeMs() const
{
    const std::uint64_t ms = std::uint64_t(totalSteps()) * m_dwellTimeMs; // < 2^64
    // For example, 100,000 steps at a 60,000 ms dwell is 6,000,000,000 ms, which comes back as
    // 4,294,967,295.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, kMaxU32));
}

QJsonObject SweepProfile::toJson() const
{
    QJsonArray bands;
    for (const SweepBand &b : m_bands)
        bands.append(b.toJson());
    QJsonArray lockouts;
    for (double f : m_lockouts)
        lockouts.append(f);
    // "bidirectional" is written next to "order". fromJson applies "bidirectional" first and then
    // lets a known "order" override it, so a profile that is read back has the same order.
    return {
        {QStringLiteral("name"), m_name},
        {QStringLiteral("description"), m_description},
        {QStringLiteral("dwell_time_ms"), static_cast<qint32>(m_dwellTimeMs)},
        {QStringLiteral("audio_sample_rate"), static_cast<qint32>(m_audioSampleRate)},
        {QStringLiteral("sdr_sample_rate"), m_sdrSampleRate},
        {QStringLiteral("gain"), m_gain},
        {QStringLiteral("bidirectional"), isBidirectional()},
        {QStringLiteral("randomized"), m_randomized},
        {QStringLiteral("order"), sweepOrderKey(m_order)},
        {QStringLiteral("lockouts"), lockouts},
        {QStringLiteral("deemphasis_us"), m_deemphasisUs},
        {QStringLiteral("soft_mute_db"), m_softMuteDb},
        {QStringLiteral("bands"), bands},
    };
}

SweepProfile SweepProfile::fromJson(const QJsonObject &json)
{
    // A missing or non-string name gives "Untitled", the constructor's default.
    SweepProfile profile(json.value(QStringLiteral("name")).toString(QStringLiteral("Untitled")));
    profile.m_description = json.value(QStringLiteral("description")).toString();
    profile.m_dwellTimeMs =
        readCount(json, QStringLiteral("dwell_time_ms"), 0, kMaxDwellMs, kDefaultDwellMs);
    profile.m_audioSampleRate = readCount(json, QStringLiteral("audio_sample_rate"), kMinAudioRate,
                                          kMaxAudioRate, kDefaultAudioRate);
    const double sdrRate = json.value(QStringLiteral("sdr_sample_rate")).toDouble(kDefaultSdrRate);
    // An out-of-range rate leaves the member initializer's 2,400,000 in place: 500 is replaced
    // with a warning, while 3,200,000 is kept.
    if (sdrRate >= kMinSdrRate && sdrRate <= kMaxSdrRate) {
        profile.m_sdrSampleRate = sdrRate;
    } else {
        qWarning().noquote() << "SweepProfile: We replaced sdr_sample_rate" << sdrRate << "outside"
                             << kMinSdrRate << "to" << kMaxSdrRate << "with the default" << kDefaultSdrRate;
    }
    const double gain = json.value(QStringLiteral("gain")).toDouble(0.0);
    // Gain has no range check here; only a non-finite number becomes 0.
    profile.m_gain = std::isfinite(gain) ? gain : 0.0;
    // This must run before "order" is read, so that a known order key overrides what the flag set.
    profile.setBidirectional(json.value(QStringLiteral("bidirectional")).toBool(false));
    profile.m_randomized = json.value(QStringLiteral("randomized")).toBool(false);
    // Files written before the order existed say only "bidirectional"; "order" wins when known.
    const QJsonValue orderValue = json.value(QStringLiteral("order"));
    // A missing key reads as an empty string, matches no key and stays silent. A present value
    // that is unknown or not a string draws a warning, and the earlier setting stays.
    if (const auto order = sweepOrderFromKey(orderValue.toString()))
        profile.m_order = *order;
    else if (!orderValue.isUndefined())
        qWarning().noquote() << "SweepProfile: We ignored an unknown sweep order";
    const QJsonArray lockouts = json.value(QStringLiteral("lockouts")).toArray();
    // Counts every rejected entry. Non-numbers read as -1 and fail addLockout, and so do
    // non-positive values, near-duplicates and entries after the list is full.
    int refused = 0;
    for (const QJsonValue &value : lockouts) {
        if (profile.m_lockouts.size() >= kMaxLockouts || !profile.addLockout(value.toDouble(-1.0)))
            ++refused;
    }
    if (refused > 0)
        qWarning().noquote() << "SweepProfile: We ignored" << refused << "lock-out entries";
    const double deemphasis = json.value(QStringLiteral("deemphasis_us")).toDouble(kDefaultDeemphasisUs);
    // 0 is accepted and turns de-emphasis off; a negative value or one above 1000 falls back to
    // 75.
    if (deemphasis >= 0.0 && deemphasis <= kMaxDeemphasisUs) {
        profile.m_deemphasisUs = deemphasis;
    } else {
        qWarning().noquote() << "SweepProfile: We replaced deemphasis_us" << deemphasis << "outside 0 to"
                             << kMaxDeemphasisUs << "with the default" << kDefaultDeemphasisUs;
    }
    const double softMute = json.value(QStringLiteral("soft_mute_db")).toDouble(kDefaultSoftMuteDb);
    if (softMute >= 0.0 && softMute <= kMaxSoftMuteDb) {
        profile.m_softMuteDb = softMute;
    } else {
        qWarning().noquote() << "SweepProfile: We replaced soft_mute_db" << softMute << "outside 0 to"
                             << kMaxSoftMuteDb << "with the default" << kDefaultSoftMuteDb;
    }
    // Bands are neither counted nor checked here. A non-object entry becomes an empty object for
    // SweepBand::fromJson, and SweepProfileReader applies the band rules.
    const QJsonArray bands = json.value(QStringLiteral("bands")).toArray();
    for (const QJsonValue &value : bands)
        profile.m_bands.append(SweepBand::fromJson(value.toObject()));
    return profile;
}

bool SweepProfile::saveToFile(const QString &path) const
{
    // Truncate replaces any existing file at the path.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "SweepProfile: We could not open file for writing:" << path;
        return false;
    }
    file.write(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
    file.close();
    qInfo() << "SweepProfile: We saved profile" << m_name << "to" << path;
    return true;
}

SweepProfile SweepProfile::fromJsonData(const QByteArray &data, QString *errorMessage)
{
    QJsonParseError parseError;
    // A syntax error is reported before the object test, so only well-formed JSON can fail as "not
    // a JSON object".
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    QString problem;
    if (parseError.error != QJsonParseError::NoError)
        problem = QStringLiteral("We could not read the profile: %1 at offset %2")
                      .arg(parseError.errorString())
                      .arg(parseError.offset);
    else if (!doc.isObject())
        problem = QStringLiteral("We could not read the profile: it is not a JSON object");
    // The message is written on success too, as an empty string, so a reused variable never keeps
    // an older error.
    if (errorMessage)
        *errorMessage = problem;
    if (!problem.isEmpty()) {
        qWarning().noquote() << "SweepProfile:" << problem;
        // Without the message, this default "Untitled" profile cannot be told apart from a real
        // file with that name.
        return SweepProfile();
    }
    return fromJson(doc.object());
}

SweepProfile SweepProfile::loadFromFile(const QString &path)
{
    // Passes no message pointer, so failures show only in the log.
    return loadFromFile(path, nullptr);
}

SweepProfile SweepProfile::loadFromFile(const QString &path, QString *errorMessage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "SweepProfile: We could not open file for reading:" << path;
        if (errorMessage)
            *errorMessage = QStringLiteral("We could not open the profile file %1: %2").arg(path, file.errorString());
        return SweepProfile();
    }
    // Read one byte more than allowed, so an oversized file (or an endless device) is
    // recognised without reading it whole.
    const QByteArray data = file.read(kMaxFileBytes + 1);
    file.close();
    // Exactly 1,048,576 bytes passes. A read that returns 1,048,577 bytes means the source holds
    // more, and the file is refused.
    if (data.size() > kMaxFileBytes) {
        const QString problem = QStringLiteral("We could not read the profile file %1: it is larger than %2 bytes")
                                    .arg(path)
                                    .arg(kMaxFileBytes);
        qWarning().noquote() << "SweepProfile:" << problem;
        if (errorMessage)
            *errorMessage = problem;
        return SweepProfile();
    }
    QString problem;
    SweepProfile profile = fromJsonData(data, &problem);
    // Adds the path in parentheses, as in "... it is not a JSON object (profile.json)". An empty
    // problem stays empty, so success still reports nothing.
    if (!problem.isEmpty())
        problem = QStringLiteral("%1 (%2)").arg(problem, path);
    if (errorMessage)
        *errorMessage = problem;
    return profile;
}

SweepProfile SweepProfile::createAMBroadcast()
{
    return preset(QStringLiteral("AM Broadcast"),
                  QStringLiteral("We scan the AM broadcast band (530 kHz - 1700 kHz) with 10 kHz steps"),
                  50, 16000, {kAmBand});
}

SweepProfile SweepProfile::createFMBroadcast()
{
    return preset(QStringLiteral("FM Broadcast"),
                  QStringLiteral("We scan the FM broadcast band (88 MHz - 108 MHz) with 200 kHz steps"),
                  30, 48000, {kFmBand});
}

SweepProfile SweepProfile::createAMFMBroadcast()
{
    // AM is listed before FM, so the bands run in rising frequency.
    return preset(QStringLiteral("AM + FM Broadcast"),
                  QString::fromUtf8("We sweep both broadcast bands only \u2014 AM (530-1700 kHz) and FM "
                                    "(88-108 MHz). On tuners that cannot reach HF (e.g. E4000, min ~52 "
                                    "MHz) the AM steps are skipped automatically and only FM is scanned."),
                  30, 48000, {kAmBand, kFmBand});
}

SweepProfile SweepProfile::createVHFLow()
{
    return preset(QStringLiteral("VHF Low Band"),
                  QStringLiteral("We scan VHF low band (30 MHz - 88 MHz) for non-broadcast signals"), 40,
                  16000, {band(30000000.0, 88000000.0, 25000.0, DemodulationMode::NFM, 12500.0)});
}

SweepProfile SweepProfile::createGhostSweep()
{
    // The only preset that passes randomized = true. It has one NFM band from 500 kHz to 1.7 GHz
    // in 100 kHz steps.
    return preset(QStringLiteral("Ghost Sweep (device-wide)"),
                  QStringLiteral("We rapidly sweep the widest range your tuner supports (auto-clipped to "
                                 "the device's real limits) for spontaneous spirit-box responses."),
                  15, 16000, {band(500000.0, 1700000000.0, 100000.0, DemodulationMode::NFM, 12500.0)},
                  true);
}

SweepProfile SweepProfile::createFullSpectrum()
{
    // The bands run AM, VHF low, then FM in rising frequency. Its VHF band steps 50 kHz, twice the
    // 25 kHz used by createVHFLow.
    return preset(QStringLiteral("Full Spectrum"),
                  QStringLiteral("We scan AM, FM, and VHF bands sequentially for maximum coverage"), 25,
                  16000,
                  {kAmBand, band(30000000.0, 88000000.0, 50000.0, DemodulationMode::NFM, 12500.0),
                   kFmBand});
}

} // namespace vesk::halvane
