// Feeds the meter reply parser the same bytes twice: each reply whole, and cut into reads
// at places the input itself chooses. A serial port may split a reply anywhere, so both
// must give the same readings and the same version.
//
// Input: byte 0 picks the state the first reply is read in (idle, version, measurement);
// the rest is what the meter sends, with "<GETEMF>>" marking where a poll is sent (the
// meter never sends those bytes). Each read of the cut feed is 1 to 16 bytes long, the
// length taken from the first byte of that read.
#include "emf/EMFReplyParser.h"

#include <QByteArray>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using vesk::halvane::EMFReplyParser;

namespace {

const QByteArray kPoll = QByteArrayLiteral("<GETEMF>>");

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Outcome
{
    QVector<double> values;
    QVector<QString> versions;

    void take(const EMFReplyParser::Result &result)
    {
        check(!result.overflowed); // no reply here is longer than the buffer
        for (const double value : result.values) {
            check(EMFReplyParser::isAcceptedMilligauss(value));
            values.append(value);
        }
        if (!result.firmwareVersion.isEmpty())
            versions.append(result.firmwareVersion);
    }
};

void feedWhole(EMFReplyParser &parser, const QByteArray &reply, Outcome &outcome)
{
    if (!reply.isEmpty())
        outcome.take(parser.feed(reply));
}

void feedInReads(EMFReplyParser &parser, const QByteArray &reply, Outcome &outcome)
{
    EMFReplyParser::Result result;
    qsizetype at = 0;
    while (at < reply.size()) {
        const qsizetype length = 1 + static_cast<unsigned char>(reply[at]) % 16;
        parser.feed(reply.mid(at, length), result);
        outcome.take(result);
        check(parser.buffer().size() <= EMFReplyParser::kMaxBufferedBytes);
        at += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > static_cast<std::size_t>(EMFReplyParser::kMaxBufferedBytes))
        return 0;
    const auto first = static_cast<EMFReplyParser::ReplyState>(data[0] % 3);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    EMFReplyParser whole;
    EMFReplyParser inReads;
    whole.setReplyState(first);
    inReads.setReplyState(first);
    Outcome wholeOutcome;
    Outcome readsOutcome;

    qsizetype start = 0;
    for (;;) {
        const qsizetype poll = bytes.indexOf(kPoll, start);
        const QByteArray reply = bytes.mid(start, (poll < 0 ? bytes.size() : poll) - start);
        feedWhole(whole, reply, wholeOutcome);
        feedInReads(inReads, reply, readsOutcome);
        check(whole.buffer() == inReads.buffer());
        check(whole.replyState() == inReads.replyState());
        if (poll < 0)
            break;
        // A poll's reply is judged the same however it was split, and only a whole reply of
        // one accepted value becomes a reading.
        if (whole.replyState() == EMFReplyParser::ReplyState::Measurement) {
            const EMFReplyParser::FinishedReply a = whole.finishMeasurementReply();
            const EMFReplyParser::FinishedReply b = inReads.finishMeasurementReply();
            check(a.outcome == b.outcome);
            if (a.outcome == EMFReplyParser::ReplyOutcome::Reading)
                check(a.value == b.value && EMFReplyParser::isAcceptedMilligauss(a.value));
        }
        whole.beginMeasurementReply();
        inReads.beginMeasurementReply();
        start = poll + kPoll.size();
    }
    check(whole.finishVersionReply() == inReads.finishVersionReply());

    check(wholeOutcome.values == readsOutcome.values);
    check(wholeOutcome.versions == readsOutcome.versions);
    return 0;
}
