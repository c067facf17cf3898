#pragma once

#include "sdr/SweepBand.h"
#include "sdr/SweepOrder.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <cstdint>

namespace vesk::halvane {

// Which frequencies the sweep visits, how long it dwells, how each step is demodulated
// and at which SDR and audio rates the chain runs. A plain value, copied freely.
class SweepProfile
{
public:
    explicit SweepProfile(const QString &name = QStringLiteral("Untitled"));

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }

    const QVector<SweepBand> &bands() const { return m_bands; }
    void addBand(const SweepBand &band) { m_bands.append(band); }
    void removeBand(int index);
    void clearBands() { m_bands.clear(); }
    int bandCount() const { return static_cast<int>(m_bands.size()); }

    std::uint32_t dwellTimeMs() const { return m_dwellTimeMs; }
    void setDwellTimeMs(std::uint32_t ms) { m_dwellTimeMs = ms; }
    std::uint32_t audioSampleRate() const { return m_audioSampleRate; }
    void setAudioSampleRate(std::uint32_t hz) { m_audioSampleRate = hz; }
    double sdrSampleRate() const { return m_sdrSampleRate; }
    void setSdrSampleRate(double sps) { m_sdrSampleRate = sps; }
    double gain() const { return m_gain; } // 0 = automatic gain control
    void setGain(double db) { m_gain = db; }
    // Back and forth is the bidirectional order: the flag and the order are one setting.
    bool isBidirectional() const { return m_order == SweepOrder::BackAndForth; }
    void setBidirectional(bool on);
    // Shuffles the step list once when it is built; every cycle then visits that fixed order.
    bool isRandomized() const { return m_randomized; }
    void setRandomized(bool on) { m_randomized = on; }
    SweepOrder order() const { return m_order; }
    void setOrder(SweepOrder order) { m_order = order; }

    // Locked-out frequencies (Hz): steps within a hertz of one are never tuned. At most
    // kMaxLockouts, each finite and positive, no two within a hertz of each other.
    static constexpr int kMaxLockouts = 4096;
    const QVector<double> &lockouts() const { return m_lockouts; }
    // False when the frequency is not finite and positive, already listed, or the list is full.
    bool addLockout(double freqHz);
    // Removes every entry within a hertz of freqHz; false when there was none.
    bool removeLockout(double freqHz);
    bool isLockedOut(double freqHz) const;
    void setLockouts(const QVector<double> &freqsHz); // through addLockout, so the rules hold
    // WFM de-emphasis time constant in microseconds: 75 (the Americas, the default) or 50
    // (Europe); 0 turns it off.
    double deemphasisUs() const { return m_deemphasisUs; }
    void setDeemphasisUs(double us) { m_deemphasisUs = us; }
    // How far, in dB, the demodulator lowers a step whose signal is too weak to be more than
    // noise (soft mute); 0 turns it off. Read from files within 0-60 dB.
    static constexpr double kDefaultSoftMuteDb = 20.0;
    static constexpr double kMaxSoftMuteDb = 60.0;
    double softMuteDb() const { return m_softMuteDb; }
    void setSoftMuteDb(double db) { m_softMuteDb = db; }

    // Saturate at the largest 32-bit value rather than wrap.
    std::uint32_t totalSteps() const;
    std::uint32_t estimatedCycleTimeMs() const;

    QJsonObject toJson() const;
    // Values out of their sane range (dwell 0-60000 ms, audio rate 8000-192000 Hz, SDR rate
    // 1 kS/s-250 MS/s, de-emphasis 0-1000 us, soft mute 0-60 dB) read as the default, each with
    // a warning.
    static SweepProfile fromJson(const QJsonObject &json);
    // Parses a JSON document; when it is not a JSON object the default "Untitled" profile is
    // returned, a warning logged and *errorMessage (if given) set to a sentence for the user.
    // On success *errorMessage is set empty.
    static SweepProfile fromJsonData(const QByteArray &data, QString *errorMessage = nullptr);
    bool saveToFile(const QString &path) const;
    static SweepProfile loadFromFile(const QString &path);
    // As above, and tells the caller why the file gave no profile: *errorMessage is empty on
    // success, else a sentence naming the file (missing, unreadable, larger than 1 MiB, not JSON).
    static SweepProfile loadFromFile(const QString &path, QString *errorMessage);

    static SweepProfile createAMBroadcast();
    static SweepProfile createFMBroadcast();
    static SweepProfile createAMFMBroadcast();
    static SweepProfile createVHFLow();
    static SweepProfile createGhostSweep();
    static SweepProfile createFullSpectrum();

private:
    QString m_name;
    QString m_description;
    QVector<SweepBand> m_bands;
    std::uint32_t m_dwellTimeMs = 50;
    std::uint32_t m_audioSampleRate = 16000;
    double m_sdrSampleRate = 2400000.0;
    double m_gain = 0.0;
    bool m_randomized = false;
    SweepOrder m_order = SweepOrder::Forward;
    QVector<double> m_lockouts;
    double m_deemphasisUs = 75.0;
    double m_softMuteDb = kDefaultSoftMuteDb;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SweepProfile)
