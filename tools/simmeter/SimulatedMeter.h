#pragma once

#include "tools/simmeter/SimulatedMeterConstants.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>
#include <cstdint>
#include <random>

namespace vesk::halvane::sim {

// The meter's side of the serial protocol, without the terminal: commands in, replies out.
class SimulatedMeter
{
public:
    enum class Format { Binary, Text };
    enum class VersionReply { Normal, None, Blank, Split };
    enum class Fault { None, Misaligned, Garbage, NaN, Negative, OutOfRange, StrayByte };

    struct Settings
    {
        Format format = Format::Binary;
        VersionReply versionReply = VersionReply::Normal;
        QString versionText = QString::fromLatin1(kDefaultVersionText);
        double backgroundMilligauss = 1.0;
        double noiseMilligauss = 0.1;      // readings jitter uniformly by up to this much
        QVector<double> scriptedValues;    // answered to the first polls, in order
        int spikeEvery = 0;                // every Nth poll answers a spike (0: never)
        double spikeChance = 0.0;          // chance of a spike on any poll
        double spikeMilligauss = 25.0;
        Fault fault = Fault::None;
        int vanishAfterPolls = 0;          // the device goes away after this many polls (0: never)
        std::uint32_t seed = 1;
    };

    explicit SimulatedMeter(const Settings &settings);

    // Takes received bytes and returns what the meter answers to the complete commands, in
    // pieces: each is written on its own, kReplyPieceGapMs after the one before.
    QList<QByteArray> handleInput(const QByteArray &bytes);

    int pollCount() const { return m_polls; }
    bool hasVanished() const { return m_settings.vanishAfterPolls > 0 && m_polls >= m_settings.vanishAfterPolls; }

    static QByteArray encodeBigEndianFloat(float value);

private:
    QList<QByteArray> answer(const QByteArray &command);
    QByteArray measurementReply();
    double nextValue();

    Settings m_settings;
    QByteArray m_pending;
    int m_polls = 0;
    bool m_strayByteSent = false;
    std::mt19937 m_random;
};

} // namespace vesk::halvane::sim
