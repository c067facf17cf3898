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
//
// Each reply answers one poll, and that is the only framing a binary reply has: the
// parser starts afresh at every poll (beginMeasurementReply), and once a binary group is
// out of range the rest of that reply is thrown away, so a stray byte costs at most that
// reply instead of shifting every later group. A version reply ends at a line end.
//
// A poll is answered by one reply, and one reply is one measurement: finishing a reply
// (finishMeasurementReply) judges everything that came for the poll, and only a reply that
// is exactly one binary group or one text reply yields a reading. Random bytes from a
// faulty meter or cable then cost their replies instead of becoming readings.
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

    // What a whole measurement reply was.
    enum class ReplyOutcome : int {
        Silent = 0,     // nothing came
        Reading = 1,    // exactly one accepted measurement
        Unusable = 2,   // one well-formed measurement outside the accepted range (NaN, negative, too large)
        Unreadable = 3, // anything else: extra or missing bytes, several values, bytes that are no reply
    };
    struct FinishedReply
    {
        ReplyOutcome outcome = ReplyOutcome::Silent;
        double value = 0.0; // the measurement when outcome is Reading
    };

    struct Result
    {
        bool overflowed = false; // more than kMaxBufferedBytes waited and were discarded
        QString firmwareVersion; // non-empty when a version reply was taken
        QVector<double> values;  // accepted measurements in mG, in arrival order
    };

    // Appends the bytes and consumes what the reply state allows; `result` is reset first.
    void feed(const QByteArray &bytes, Result &result);
    Result feed(const QByteArray &bytes);

    // A poll was just sent: bytes left from earlier replies are dropped and what comes
    // next is read as the answer to this poll.
    void beginMeasurementReply();
    // The version reply's time is up: a non-empty text that never got its line end is
    // taken as the version (trimmed); the parser returns to idle with an empty buffer.
    // Returns an empty string when nothing usable came, or when no version was awaited.
    QString finishVersionReply();
    // The reply to the current poll is over (its quiet time passed, or the next poll is
    // due): judges it, and drops whatever else arrives before the next poll.
    FinishedReply finishMeasurementReply();
    // Bytes have come for the current poll and not been judged yet.
    bool hasPendingReply() const { return m_replyBytes > 0 && !m_replyFinished; }

    ReplyState replyState() const { return m_state; }
    // Also ends the discarding of a spoiled reply: what follows is a new reply.
    void setReplyState(ReplyState state);
    const QByteArray &buffer() const { return m_buffer; }
    void clear();

    // Finite, not negative, below kMaxMilligauss, and either zero or a normal float: a
    // subnormal value is what a group shifted by a stray zero byte looks like, never a
    // field a meter reports.
    static bool isAcceptedMilligauss(double value);
    // The IEEE-754 single-precision value of four bytes, most significant first.
    static float decodeBigEndianFloat(const char *bytes);

private:
    void parseVersion(Result &result);
    void parseMeasurements(Result &result);

    QByteArray m_buffer;
    ReplyState m_state = ReplyState::Idle;
    // Line ends that trail a text reply may arrive in a later chunk; they are skipped only
    // right after text, so binary groups keep their strict 4-byte alignment.
    bool m_afterTextReply = false;
    // The current reply is spoiled or already answered: its remaining bytes are dropped
    // as they come, until the next poll.
    bool m_discarding = false;

    // What the current poll's reply held so far, for finishMeasurementReply.
    qint64 m_replyBytes = 0;
    int m_replyUnits = 0;    // measurements read, accepted or not
    int m_replyAccepted = 0; // of which accepted
    double m_replyValue = 0.0;
    bool m_replySpoiled = false; // bytes were thrown away
    bool m_replyFinished = false;
};

} // namespace vesk::halvane
