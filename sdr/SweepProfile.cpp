#include "sdr/SweepProfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

namespace vesk::halvane {

namespace {

// A value that is not a whole number fitting a signed 32-bit integer keeps the default.
int readInt(const QJsonObject &json, const QString &key, int fallback)
{
    return json.value(key).toInt(fallback);
}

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

const SweepBand kAmBand = band(530000.0, 1700000.0, 10000.0, DemodulationMode::AM, 10000.0);
const SweepBand kFmBand = band(88000000.0, 108000000.0, 200000.0, DemodulationMode::WFM, 200000.0);

SweepProfile preset(const QString &name, const QString &description, std::uint32_t dwellMs,
                    std::uint32_t audioRate, std::initializer_list<SweepBand> bands,
                    bool randomized = false)
{
    SweepProfile profile(name);
    profile.setDescription(description);
    profile.setDwellTimeMs(dwellMs);
    profile.setAudioSampleRate(audioRate);
    profile.setRandomized(randomized);
    for (const SweepBand &b : bands)
        profile.addBand(b);
    return profile;
}

} // namespace

SweepProfile::SweepProfile(const QString &name) : m_name(name) {}

void SweepProfile::removeBand(int index)
{
    if (index >= 0 && index < bandCount())
        m_bands.removeAt(index);
}

std::uint32_t SweepProfile::totalSteps() const
{
    std::uint32_t total = 0;
    for (const SweepBand &b : m_bands)
        total += b.stepCount();
    return total;
}

std::uint32_t SweepProfile::estimatedCycleTimeMs() const
{
    return totalSteps() * m_dwellTimeMs;
}

QJsonObject SweepProfile::toJson() const
{
    QJsonArray bands;
    for (const SweepBand &b : m_bands)
        bands.append(b.toJson());
    return {
        {QStringLiteral("name"), m_name},
        {QStringLiteral("description"), m_description},
        {QStringLiteral("dwell_time_ms"), static_cast<qint32>(m_dwellTimeMs)},
        {QStringLiteral("audio_sample_rate"), static_cast<qint32>(m_audioSampleRate)},
        {QStringLiteral("sdr_sample_rate"), m_sdrSampleRate},
        {QStringLiteral("gain"), m_gain},
        {QStringLiteral("bidirectional"), m_bidirectional},
        {QStringLiteral("randomized"), m_randomized},
        {QStringLiteral("bands"), bands},
    };
}

SweepProfile SweepProfile::fromJson(const QJsonObject &json)
{
    SweepProfile profile(json.value(QStringLiteral("name")).toString(QStringLiteral("Untitled")));
    profile.m_description = json.value(QStringLiteral("description")).toString();
    profile.m_dwellTimeMs = static_cast<std::uint32_t>(readInt(json, QStringLiteral("dwell_time_ms"), 50));
    profile.m_audioSampleRate =
        static_cast<std::uint32_t>(readInt(json, QStringLiteral("audio_sample_rate"), 16000));
    profile.m_sdrSampleRate = json.value(QStringLiteral("sdr_sample_rate")).toDouble(2400000.0);
    profile.m_gain = json.value(QStringLiteral("gain")).toDouble(0.0);
    profile.m_bidirectional = json.value(QStringLiteral("bidirectional")).toBool(false);
    profile.m_randomized = json.value(QStringLiteral("randomized")).toBool(false);
    const QJsonArray bands = json.value(QStringLiteral("bands")).toArray();
    for (const QJsonValue &value : bands)
        profile.m_bands.append(SweepBand::fromJson(value.toObject()));
    return profile;
}

bool SweepProfile::saveToFile(const QString &path) const
{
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

SweepProfile SweepProfile::loadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "SweepProfile: We could not open file for reading:" << path;
        return SweepProfile();
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    return fromJson(doc.object());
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
    return preset(QStringLiteral("Ghost Sweep (device-wide)"),
                  QStringLiteral("We rapidly sweep the widest range your tuner supports (auto-clipped to "
                                 "the device's real limits) for spontaneous spirit-box responses."),
                  15, 16000, {band(500000.0, 1700000000.0, 100000.0, DemodulationMode::NFM, 12500.0)},
                  true);
}

SweepProfile SweepProfile::createFullSpectrum()
{
    return preset(QStringLiteral("Full Spectrum"),
                  QStringLiteral("We scan AM, FM, and VHF bands sequentially for maximum coverage"), 25,
                  16000,
                  {kAmBand, band(30000000.0, 88000000.0, 50000.0, DemodulationMode::NFM, 12500.0),
                   kFmBand});
}

} // namespace vesk::halvane
