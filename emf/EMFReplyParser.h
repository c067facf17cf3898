#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace vesk::halvane {

// Turns the bytes the meter sends into a firmware version or measurements. It holds what
// the next reply is expected to be and the bytes received but not yet consumed; the
// reader feeds it whatever the port delivers. A plain value, so that tests and benchmarks
// drive it byte by byte without a port.
//
// A measurement reply is either a 4-byte big-endian float or the text the meter family
// documents ("EMF = 3.5 mG"). Text always begins with "EMF", which read as a float is far
// above the accepted range, so the two forms cannot be mistaken for each other.
class EMFReplyParser
{
public:
    enum class ReplyState : int {
        Idle = 0,
        FirmwareVersion = 1,
        Measurement = 2,
    };

    static constexpr int kMaxBufferedBytes = 4096;
    static constexpr double kMaxMilligauss = 2000.0;

    struct Result
    {
        bool overflowed = false; // more than kMaxBufferedBytes waited and were discarded
        QString firmwareVersion; // non-empty when a version reply was taken
        QVector<double> values;  // accepted measurements in mG, in arrival order
    };

    // Appends the bytes and consumes what the reply state allows; `result` is reset first.
    void feed(const QByteArray &bytes, Result &result);
    Result feed(const QByteArray &bytes);

    ReplyState replyState() const { return m_state; }
    void setReplyState(ReplyState state) { m_state = state; }
    const QByteArray &buffer() const { return m_buffer; }
    void clear();

    // Finite, not negative and below kMaxMilligauss.
    static bool isAcceptedMilligauss(double value);
    // The IEEE-754 single-precision value of four bytes, most significant first.
    static float decodeBigEndianFloat(const char *bytes);

private:
    void parseMeasurements(Result &result);

    QByteArray m_buffer;
    ReplyState m_state = ReplyState::Idle;
    // Line ends that trail a text reply may arrive in a later chunk; they are skipped only
    // right after text, so binary groups keep their strict 4-byte alignment.
    bool m_afterTextReply = false;
};

} // namespace vesk::halvane
