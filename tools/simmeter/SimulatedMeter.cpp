/*
 * Plays the meter's end of a serial line. handleInput buffers raw bytes, cuts out each command
 * framed by '<' and ">>", and hands it to answer. answer replies to GETVER from the settings, and
 * to GETEMF by counting a poll and calling measurementReply. measurementReply encodes the value
 * from nextValue as text or as a 4-byte big-endian float, and adds the configured fault. The poll
 * counter, the one-time stray-byte flag and the seeded generator carry over between calls.
 */
#include "tools/simmeter/SimulatedMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vesk::halvane::sim {

namespace {
constexpr int kMaxPendingBytes = 256; // stray bytes without a command end are dropped
}

SimulatedMeter::SimulatedMeter(const Settings &settings)
    : m_settings(settings)
    , m_random(settings.seed)
{
}

QList<QByteArray> SimulatedMeter::handleInput(const QByteArray &bytes)
{
    m_pending.append(bytes);
    QList<QByteArray> replies;
    for (;;) {
        // With no '<' left, nothing in the buffer can start a command, so all of it is discarded.
        const qsizetype start = m_pending.indexOf('<');
        if (start < 0) {
            m_pending.clear();
            break;
        }
        const qsizetype end = m_pending.indexOf(">>", start);
        if (end < 0) {
            // An unfinished command is kept from its '<' onward for the next call. It is dropped
            // once it passes kMaxPendingBytes, so input that never sends ">>" cannot grow the
            // buffer.
            m_pending.remove(0, start);
            if (m_pending.size() > kMaxPendingBytes)
                m_pending.clear();
            break;
        }
        // For "<GETEMF>>", start is 0 and end is 7, giving "GETEMF", and all nine framed bytes are
        // removed.
        const QByteArray command = m_pending.mid(start + 1, end - start - 1);
        m_pending.remove(0, end + 2);
        if (hasVanished())
            break;
        const QList<QByteArray> pieces = answer(command);
        if (pieces.isEmpty())
            continue;
        // Replies to commands that came together go out together, up to a pause.
        if (replies.isEmpty())
            replies.append(QByteArray());
        // The first piece joins the write being gathered, so back-to-back answers go out together,
        // and later pieces open new writes. A Split version followed by GETEMF gives two writes:
        // the first half, then the second half with the reading.
        replies.last().append(pieces.first());
        replies.append(pieces.mid(1));
    }
    return replies;
}

QList<QByteArray> SimulatedMeter::answer(const QByteArray &command)
{
    if (command == "GETVER") {
        const QByteArray text = m_settings.versionText.toLatin1();
        switch (m_settings.versionReply) {
        case VersionReply::Normal:
            return {text + "\r\n"};
        case VersionReply::Blank:
            return {QByteArrayLiteral("  \r\n")};
        case VersionReply::Split: // a slow adapter: the client reads the reply in two parts
            return {text.left(text.size() / 2), text.mid(text.size() / 2) + "\r\n"};
        case VersionReply::None:
            return {};
        }
    }
    if (command == "GETEMF") {
        // The count rises before the reading is built, so nextValue sees poll 1 on the first
        // GETEMF.
        ++m_polls;
        return {measurementReply()};
    }
    return {}; // commands the simulation does not know go unanswered
}

QByteArray SimulatedMeter::measurementReply()
{
    if (m_settings.fault == Fault::Garbage) {
        std::uniform_int_distribution<int> length(1, 24);
        std::uniform_int_distribution<int> byte(0, 255);
        // Garbage never calls nextValue, yet the poll has already been counted in answer.
        QByteArray garbage(length(m_random), '\0');
        for (char &c : garbage)
            c = static_cast<char>(byte(m_random));
        return garbage;
    }

    const double value = nextValue();
    QByteArray reply;
    if (m_settings.fault == Fault::Misaligned && !m_strayByteSent) {
        reply.append('\x00'); // one stray byte shifts every later 4-byte group
        m_strayByteSent = true;
    }
    if (m_settings.format == Format::Text)
        reply.append(QStringLiteral("EMF = %1 mG\r\n").arg(value, 0, 'f', 1).toLatin1());
    else
        reply.append(encodeBigEndianFloat(static_cast<float>(value)));
    if (m_settings.fault == Fault::StrayByte && !m_strayByteSent) {
        // 0x43 in front of the next value's first three bytes reads as about 190 mG.
        reply.append('\x43');
        m_strayByteSent = true;
    }
    return reply;
}

double SimulatedMeter::nextValue()
{
    switch (m_settings.fault) {
    case Fault::NaN:
        return std::numeric_limits<double>::quiet_NaN();
    case Fault::Negative:
        return -1.0;
    case Fault::OutOfRange:
        return 2048.0;
    default:
        break;
    }
    // The poll was counted before this call, so poll 1 takes scriptedValues[0].
    const int index = m_polls - 1;
    if (index < m_settings.scriptedValues.size())
        return m_settings.scriptedValues.at(index);

    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // With spikeEvery 5, polls 5, 10, 15 and so on spike. The chance is drawn only when
    // spikeChance is positive, so a zero chance consumes no random numbers.
    const bool scheduledSpike = m_settings.spikeEvery > 0 && m_polls % m_settings.spikeEvery == 0;
    const bool randomSpike = m_settings.spikeChance > 0.0 && unit(m_random) < m_settings.spikeChance;
    if (scheduledSpike || randomSpike)
        return m_settings.spikeMilligauss;
    // Jitter is uniform in [-noise, +noise). Background 1.0 with noise 0.1 gives readings from 0.9
    // to just under 1.1, and any negative result is clamped to zero.
    const double jitter = (unit(m_random) * 2.0 - 1.0) * m_settings.noiseMilligauss;
    return std::max(0.0, m_settings.backgroundMilligauss + jitter);
}

QByteArray SimulatedMeter::encodeBigEndianFloat(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Most significant byte first: 1.0f, whose bits are 0x3F800000, becomes 3F 80 00 00.
    const char bytes[4] = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                           static_cast<char>(bits >> 8), static_cast<char>(bits)};
    return QByteArray(bytes, 4);
}

} // namespace vesk::halvane::sim
