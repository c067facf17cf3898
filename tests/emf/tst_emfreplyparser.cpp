/*
 * Tests the reply parser, the meter health counter, the baseline history and the spike rule
 * without any serial port. Most tests are data-driven: a `_data` method lists chunks, each
 * standing for one read from the port. The test then feeds them to one parser in order and
 * compares the readings collected with the expected values and the bytes still buffered.
 * Measurement replies arrive as four-byte binary groups or as `EMF = … mG` text lines, and a
 * version reply as a text line. The tests fix the call order a poll needs:
 * `beginMeasurementReply`, then `feed` for each read, then `finishMeasurementReply` to judge the
 * reply; `finishVersionReply` closes a version reply at its timeout.
 */
#include "common/EMFBaseline.h"
#include "common/EMFSpikeRule.h"
#include "emf/EMFMeterHealth.h"
#include "emf/EMFReplyParser.h"

#include <QtTest>
#include <cmath>

using namespace vesk::halvane;
using Chunks = QList<QByteArray>;
using Values = QVector<double>;

// QTest runs each private slot in turn, and a slot with a `_data` companion once per row of that
// table.
class TestEMFReplyParser : public QObject
{
    Q_OBJECT

private slots:
    void measurementReplies_data();
    void measurementReplies();
    void negativeZeroReadsAsZero();
    void oversizedBufferIsDiscarded_data();
    void oversizedBufferIsDiscarded();
    void eachPollStartsAfresh_data();
    void eachPollStartsAfresh();
    void aPollYieldsAtMostOneReading_data();
    void aPollYieldsAtMostOneReading();
    void meterTrust_data();
    void meterTrust();
    void versionReply_data();
    void versionReply();
    void versionWithoutLineEndIsTakenAtTheTimeout();
    void spikeRuleAndBaselineHistory();
    void thresholdModes_data();
    void thresholdModes();
};

// Rows fix the parser's acceptance rules for measurement replies: only finite, non-negative,
// non-subnormal values below 2000 mG are kept.
void TestEMFReplyParser::measurementReplies_data()
{
    // Each element is delivered by its own `feed` call, so splitting a reply across elements
    // checks that partial groups and lines survive between reads.
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Values>("values");
    // The number of bytes the parser still holds after the last chunk, compared with
    // `buffer().size()`.
    QTest::addColumn<int>("leftOver");

    // The two binary groups the row names call 5.0 and 5.5 mG; the rows below are built from them
    // and their slices.
    const QByteArray five = QByteArray::fromHex("40a00000");
    const QByteArray fiveHalf = QByteArray::fromHex("40b00000");

    QTest::newRow("5.0 mG") << Chunks{five} << Values{5.0} << 0;
    QTest::newRow("5.5 mG") << Chunks{fiveHalf} << Values{5.5} << 0;
    // Together with the next two rows this places the upper limit: 2000 mG is dropped while
    // 1999.875 mG is kept, so the bound is exclusive.
    QTest::newRow("2048 mG dropped") << Chunks{QByteArray::fromHex("45000000")} << Values{} << 0;
    QTest::newRow("2000 mG dropped") << Chunks{QByteArray::fromHex("44fa0000")} << Values{} << 0;
    QTest::newRow("1999.875 mG kept") << Chunks{QByteArray::fromHex("44f9fc00")} << Values{1999.875} << 0;
    QTest::newRow("-1 mG dropped") << Chunks{QByteArray::fromHex("bf800000")} << Values{} << 0;
    QTest::newRow("NaN dropped") << Chunks{QByteArray::fromHex("7fc00000")} << Values{} << 0;
    QTest::newRow("infinity dropped") << Chunks{QByteArray::fromHex("7f800000")} << Values{} << 0;
    QTest::newRow("good groups before a dropped one are kept")
        << Chunks{five + fiveHalf + QByteArray::fromHex("7fc00000")} << Values{5.0, 5.5} << 0;
    // A binary reply has no framing but its poll: after a bad group nothing more of the
    // reply is trusted, not even bytes that arrive later.
    QTest::newRow("a dropped group ends its reply")
        << Chunks{QByteArray::fromHex("7fc00000") + five, fiveHalf} << Values{} << 0;
    // Zero is a valid reading while the smallest subnormal is not, which lets a misaligned stream
    // be told apart from a quiet room.
    QTest::newRow("zero kept") << Chunks{QByteArray::fromHex("00000000")} << Values{0.0} << 0;
    QTest::newRow("subnormal dropped") << Chunks{QByteArray::fromHex("00000001")} << Values{} << 0;
    // The two trailing bytes of the second group stay buffered until more bytes come, hence a
    // left-over of 2.
    QTest::newRow("six bytes: one group, two wait") << Chunks{five + fiveHalf.left(2)} << Values{5.0} << 2;
    QTest::newRow("the next two bytes complete the group")
        << Chunks{five + fiveHalf.left(2), fiveHalf.mid(2)} << Values{5.0, 5.5} << 0;
    // Four one-byte reads must still assemble into exactly one group.
    QTest::newRow("byte by byte") << Chunks{five.mid(0, 1), five.mid(1, 1), five.mid(2, 1), five.mid(3, 1)}
                                  << Values{5.0} << 0;
    // 00 40 a0 00 is subnormal: the telltale of a stray zero byte. The reply is dropped.
    QTest::newRow("one stray byte spoils its reply")
        << Chunks{QByteArray(1, '\x00') + five + five} << Values{} << 0;

    QTest::newRow("text reply") << Chunks{"EMF = 3.5 mG\r\n"} << Values{3.5} << 0;
    QTest::newRow("text replies back to back")
        << Chunks{"EMF = 3.5 mG\r\nEMF = 12.25 mG\r\n"} << Values{3.5, 12.25} << 0;
    QTest::newRow("text split mid-number") << Chunks{"EMF = 3", ".5 mG\r\n"} << Values{3.5} << 0;
    QTest::newRow("text split inside the unit") << Chunks{"EMF = 3.5 m", "G\r\n"} << Values{3.5} << 0;
    QTest::newRow("line end after text comes late")
        << Chunks{"EMF = 3.5 mG", "\r", "\nEMF = 4.0 mG\r\n"} << Values{3.5, 4.0} << 0;
    QTest::newRow("text without unit, with line end") << Chunks{"EMF = 0.7\r\n"} << Values{0.7} << 0;
    // Without a line end, the first text reply is taken once the next `EMF` begins; the second,
    // `EMF = 4.5`, is nine bytes and stays buffered.
    QTest::newRow("bare text ends where the next begins")
        << Chunks{"EMF = 3.5", "EMF = 4.5"} << Values{3.5} << 9;
    QTest::newRow("text out of range dropped") << Chunks{"EMF = 2500.0 mG\r\nEMF = 1.0 mG\r\n"} << Values{1.0} << 0;
    QTest::newRow("negative text dropped") << Chunks{"EMF = -1.0 mG\r\n"} << Values{} << 0;
    QTest::newRow("text without a number dropped") << Chunks{"EMF = ?? mG\r\nEMF = 2.0 mG\r\n"} << Values{2.0} << 0;
    // `EMF = 3.5 ` is ten bytes: with no line end and nothing after it, the parser cannot yet tell
    // where the number ends, so it keeps all of them.
    QTest::newRow("incomplete text waits") << Chunks{"EMF = 3.5 "} << Values{} << 10;
    // A binary group that only begins with the bytes "EMF" (about 3284 mG) is dropped like
    // any out-of-range group, with the rest of its reply; it does not stall the parser.
    QTest::newRow("binary group starting with EMF dropped")
        << Chunks{QByteArray::fromHex("454d4600") + five + fiveHalf} << Values{} << 0;
    // Five bytes could still be the start of a text reply or of binary groups, so nothing is
    // consumed or dropped yet.
    QTest::newRow("EMF then blanks waits to decide") << Chunks{"EMF  "} << Values{} << 5;
}

// Sets the measurement state directly instead of calling `beginMeasurementReply`, so these rows
// see only the byte parsing and no per-poll reset.
void TestEMFReplyParser::measurementReplies()
{
    QFETCH(Chunks, chunks);
    QFETCH(Values, values);
    QFETCH(int, leftOver);

    EMFReplyParser parser;
    parser.setReplyState(EMFReplyParser::ReplyState::Measurement);
    Values parsed;
    for (const QByteArray &chunk : chunks) {
        const EMFReplyParser::Result result = parser.feed(chunk);
        // No row here comes near the buffer limit or is a version reply, so either flag being set
        // would mean the parser misread its state.
        QVERIFY(!result.overflowed);
        QVERIFY(result.firmwareVersion.isEmpty());
        parsed += result.values;
    }
    QCOMPARE(parsed.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
        QVERIFY2(std::abs(parsed[i] - values[i]) <= 1e-6 * std::abs(values[i]) + 1e-42,
                 qPrintable(QStringLiteral("reading %1: %2").arg(i).arg(parsed[i])));
    // Checks what stays buffered, not only what was emitted, so leftovers that would shift the
    // next reply are caught.
    QCOMPARE(parser.buffer().size(), leftOver);
}

// A chunk equal to the poll command stands for the reader sending a poll there.
const QByteArray kPoll = QByteArrayLiteral("<GETEMF>>");

// `kPoll` markers split the steps into polls; each marker calls `beginMeasurementReply` instead of
// being fed.
void TestEMFReplyParser::eachPollStartsAfresh_data()
{
    QTest::addColumn<Chunks>("steps");
    QTest::addColumn<Values>("values");

    const QByteArray five = QByteArray::fromHex("40a00000");
    const QByteArray fiveHalf = QByteArray::fromHex("40b00000");
    const QByteArray oneTenth = QByteArray::fromHex("3f8ccccd"); // 1.1 mG

    // The zero byte misaligns the first reply so that it is dropped; the two later polls each give
    // 1.1, hence two values.
    QTest::newRow("a stray byte costs only its own reply")
        << Chunks{kPoll, QByteArray(1, '\x00') + oneTenth, kPoll, oneTenth, kPoll, oneTenth} << Values{1.1, 1.1};
    // The trailing byte would otherwise pair with the next reply's first three bytes; the poll
    // between them throws it away.
    QTest::newRow("a stray byte at the end of a reply does not reach the next")
        << Chunks{kPoll, five + QByteArray(1, '\x43'), kPoll, oneTenth, kPoll, oneTenth} << Values{5.0, 1.1, 1.1};
    QTest::newRow("bytes left from a reply are dropped at the next poll")
        << Chunks{kPoll, five + fiveHalf.left(2), kPoll, five} << Values{5.0, 5.0};
    // The later chunk `fiveHalf` still belongs to the spoiled first reply and is dropped; only the
    // second poll's 5.5 comes through.
    QTest::newRow("an out-of-range group spoils the rest of its reply only")
        << Chunks{kPoll, QByteArray::fromHex("45000000") + five, fiveHalf, kPoll, fiveHalf} << Values{5.5};
    QTest::newRow("a reply split across reads")
        << Chunks{kPoll, five.left(3), five.mid(3), kPoll, fiveHalf.left(1), fiveHalf.mid(1)} << Values{5.0, 5.5};
    // The text `EMF = 3` has no end when the next poll comes, so it must not join `EMF = 4.0 mG`
    // into a wrong number.
    QTest::newRow("an unfinished text reply is dropped at the next poll")
        << Chunks{kPoll, "EMF = 3", kPoll, "EMF = 4.0 mG\r\n"} << Values{4.0};
}

// Never calls `setReplyState`: the state comes from `beginMeasurementReply` alone, as the check
// after each poll confirms.
void TestEMFReplyParser::eachPollStartsAfresh()
{
    QFETCH(Chunks, steps);
    QFETCH(Values, values);

    EMFReplyParser parser;
    Values parsed;
    for (const QByteArray &step : steps) {
        if (step == kPoll) {
            parser.beginMeasurementReply();
            QCOMPARE(parser.replyState(), EMFReplyParser::ReplyState::Measurement);
            continue;
        }
        parsed += parser.feed(step).values;
    }
    QCOMPARE(parsed.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
        QVERIFY2(std::abs(parsed[i] - values[i]) <= 1e-6 * values[i],
                 qPrintable(QStringLiteral("reading %1: %2").arg(i).arg(parsed[i])));
}

using Outcome = EMFReplyParser::ReplyOutcome;

// Outcomes are stored as `int` so the column needs no meta-type for the enum; they are cast back
// when compared.
void TestEMFReplyParser::aPollYieldsAtMostOneReading_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<double>("value");

    const QByteArray five = QByteArray::fromHex("40a00000");
    const QByteArray fiveHalf = QByteArray::fromHex("40b00000");
    // `value` defaults to 0.0 and is only checked for rows whose outcome is `Reading`.
    const auto row = [](const char *name, const Chunks &chunks, Outcome outcome, double value = 0.0) {
        QTest::newRow(name) << chunks << int(outcome) << value;
    };
    row("one group", {five}, Outcome::Reading, 5.0);
    row("one group in single bytes", {five.left(1), five.mid(1, 1), five.mid(2, 1), five.mid(3)}, Outcome::Reading, 5.0);
    row("one text reply, line end late", {"EMF = 3.5 mG", "\r\n"}, Outcome::Reading, 3.5);
    // No chunks at all: `finishMeasurementReply` must report silence, not an unreadable reply.
    row("nothing came", {}, Outcome::Silent);
    // `Unusable` marks a reply that parsed into a complete form but carries no acceptable value,
    // unlike `Unreadable`, which marks bytes that do not form one proper reply.
    row("NaN: well formed, not usable", {QByteArray::fromHex("7fc00000")}, Outcome::Unusable);
    row("text without a number", {"EMF = ?? mG\r\n"}, Outcome::Unusable);
    // What a meter sending random bytes produces: each reply costs itself, never a reading.
    row("two groups: one poll, one reading at most", {five + fiveHalf}, Outcome::Unreadable);
    row("two text replies", {"EMF = 3.5 mG\r\nEMF = 4.0 mG\r\n"}, Outcome::Unreadable);
    row("a group and a stray byte", {five + QByteArray(1, '\x43')}, Outcome::Unreadable);
    row("a stray byte and a group", {QByteArray(1, '\x00') + five}, Outcome::Unreadable);
    // An incomplete group left when the poll is finished counts as unreadable, not as silence.
    row("three bytes", {five.left(3)}, Outcome::Unreadable);
    row("seven random bytes", {QByteArray::fromHex("3f8ccccd91e0")}, Outcome::Unreadable);
    row("a bad group and more bytes later", {QByteArray::fromHex("7fc00000"), five}, Outcome::Unreadable);
}

// Follows one poll: begin, feed every chunk, then finish; the outcome and, for a reading, its
// value are compared.
void TestEMFReplyParser::aPollYieldsAtMostOneReading()
{
    QFETCH(Chunks, chunks);
    QFETCH(int, outcome);
    QFETCH(double, value);

    EMFReplyParser parser;
    parser.beginMeasurementReply();
    for (const QByteArray &chunk : chunks)
        parser.feed(chunk);
    const EMFReplyParser::FinishedReply reply = parser.finishMeasurementReply();
    QCOMPARE(int(reply.outcome), outcome);
    if (reply.outcome == Outcome::Reading)
        QCOMPARE(reply.value, value);
    // Judged once: what comes after belongs to no poll, and the next poll starts clean.
    parser.feed(QByteArray::fromHex("40a00000"));
    QCOMPARE(int(parser.finishMeasurementReply().outcome), int(Outcome::Silent));
    // A fresh begin clears whatever the stray feed left, so the same group is read normally again.
    parser.beginMeasurementReply();
    parser.feed(QByteArray::fromHex("40a00000"));
    QCOMPARE(int(parser.finishMeasurementReply().outcome), int(Outcome::Reading));
}

// Each row is a sequence of replies and the trust state expected after each one; for example
// `uuurrrrrrrrrrr` is distrusted from the third `u` until the tenth `r`.
void TestEMFReplyParser::meterTrust_data()
{
    QTest::addColumn<QString>("replies"); // r: proper reading, u: unreadable
    QTest::addColumn<QString>("trusted"); // after each reply: t or -

    QTest::newRow("proper replies") << "rrrr" << "tttt";
    QTest::newRow("two unreadable replies are forgiven") << "uurr" << "tttt";
    QTest::newRow("three in a row distrust") << "uuu" << "tt-";
    // The proper reply resets the count, so the two later unreadable replies reach only two in a
    // row.
    QTest::newRow("a proper reply breaks the run") << "uuruu" << "ttttt";
    QTest::newRow("trusted again after ten proper replies") << "uuurrrrrrrrrrr" << "tt----------tt";
    // Once distrusted, a single proper reply among unreadable ones does not count toward the ten
    // needed to restore trust.
    QTest::newRow("a chance reading amid garbage does not restore trust") << "uuuruuu" << "tt-----";
}

void TestEMFReplyParser::meterTrust()
{
    QFETCH(QString, replies);
    QFETCH(QString, trusted);
    // A new health object is expected to start trusted, as the first `t` of every row shows.
    EMFMeterHealth health;
    QString got;
    for (const QChar c : replies) {
        if (c == QLatin1Char('r'))
            health.noteProperReply();
        else
            health.noteUnreadableReply();
        got += health.isTrusted() ? QLatin1Char('t') : QLatin1Char('-');
    }
    QCOMPARE(got, trusted);
}

// A fresh parser gets no `setReplyState` call here, so its starting state is expected to take
// binary groups.
void TestEMFReplyParser::negativeZeroReadsAsZero()
{
    EMFReplyParser parser;
    const auto result = parser.feed(QByteArray::fromHex("80000000"));
    QCOMPARE(result.values.size(), 1);
    QCOMPARE(result.values.first(), 0.0);
    // `QCOMPARE` with 0.0 would also pass for -0.0, since the two compare equal; `signbit` tells
    // them apart.
    QVERIFY(!std::signbit(result.values.first()));
}

// The buffer limit is 4096 bytes: each overflowing row totals 4097, e.g. 6 bytes of `EMF = ` plus
// 3000 plus 1091 digits.
void TestEMFReplyParser::oversizedBufferIsDiscarded_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<bool>("overflowed");

    // The state goes into the table as `int` and is cast back in the test.
    const int measurement = static_cast<int>(EMFReplyParser::ReplyState::Measurement);
    const int version = static_cast<int>(EMFReplyParser::ReplyState::FirmwareVersion);
    QTest::newRow("4097 bytes at once") << measurement << Chunks{QByteArray(4097, '\xff')} << true;
    // 4096 bytes stay within the limit; no row expects any value to survive, so only the overflow
    // flag tells this row apart.
    QTest::newRow("4096 bytes are parsed") << measurement << Chunks{QByteArray(4096, '\xff')} << false;
    QTest::newRow("white space piling up in the version state")
        << version << Chunks{QByteArray(4000, ' '), QByteArray(97, ' ')} << true;
    QTest::newRow("text reply without an end")
        << measurement << Chunks{"EMF = " + QByteArray(3000, '1'), QByteArray(1091, '1')} << true;
}

void TestEMFReplyParser::oversizedBufferIsDiscarded()
{
    QFETCH(int, state);
    QFETCH(Chunks, chunks);
    QFETCH(bool, overflowed);

    EMFReplyParser parser;
    parser.setReplyState(static_cast<EMFReplyParser::ReplyState>(state));
    EMFReplyParser::Result result;
    // One `Result` is passed to every `feed` call and read after the last chunk, which is the one
    // that crosses the limit in the two-chunk rows.
    for (const QByteArray &chunk : chunks)
        parser.feed(chunk, result);
    QCOMPARE(result.overflowed, overflowed);
    QVERIFY(result.values.isEmpty());
    // On overflow the whole buffer is discarded, not only the bytes beyond the limit.
    QVERIFY(parser.buffer().isEmpty());

    // Whatever arrives next starts a fresh group.
    parser.setReplyState(EMFReplyParser::ReplyState::Measurement);
    // A single group after the overflow must give 5.0, so no partial bytes survived to misalign
    // it.
    QCOMPARE(parser.feed(QByteArray::fromHex("40a00000")).values, Values{5.0});
}

// Version replies are single text lines; the left-over column counts bytes kept when no version
// has been taken yet.
void TestEMFReplyParser::versionReply_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("leftOver");

    QTest::newRow("model and version") << Chunks{"VESK-SIMEMF Re 1.00\r\n"} << QStringLiteral("VESK-SIMEMF Re 1.00") << 0;
    QTest::newRow("leading spaces and line end trimmed")
        << Chunks{"   EMF390 Re 3.70\r\n"} << QStringLiteral("EMF390 Re 3.70") << 0;
    // The byte `\xe4` must decode as Latin-1 to U+00E4, not as UTF-8.
    QTest::newRow("Latin-1 text") << Chunks{"Z\xe4hler 2\r\n"} << QStringLiteral("Z\u00e4hler 2") << 0;
    // Four bytes of white space and line end are kept, not taken as an empty version, so the state
    // stays `FirmwareVersion`.
    QTest::newRow("white space only waits") << Chunks{"  \r\n"} << QString() << 4;
    QTest::newRow("white space, then the version") << Chunks{"  ", "V1\r\n"} << QStringLiteral("V1") << 0;
    QTest::newRow("blank line, then the version") << Chunks{"  \r\n", "V1\r\n"} << QStringLiteral("V1") << 0;
    // A reply split across two reads is awaited whole; its tail is no reading.
    QTest::newRow("split across two reads")
        << Chunks{"VESK-SIM", "EMF Re 1.00\r\n"} << QStringLiteral("VESK-SIMEMF Re 1.00") << 0;
    QTest::newRow("split before its line end") << Chunks{"GQ-EMF390 Re 3.70", "\n"} << QStringLiteral("GQ-EMF390 Re 3.70") << 0;
    // A bare carriage return is enough to end the line; no line feed is awaited.
    QTest::newRow("carriage return alone ends it") << Chunks{"V2\r"} << QStringLiteral("V2") << 0;
    QTest::newRow("text without a line end waits") << Chunks{"EMF390 Re 3.70"} << QString() << 14;
    // Once the version is taken the state becomes `Idle`, and later binary groups are discarded
    // rather than buffered, hence a left-over of 0.
    QTest::newRow("bytes after the version line are no readings")
        << Chunks{"V3\r\n" + QByteArray::fromHex("40a00000"), QByteArray::fromHex("40b00000")} << QStringLiteral("V3") << 0;
}

// Keeps the last non-empty version seen, and checks that no chunk in the version state produces
// readings.
void TestEMFReplyParser::versionReply()
{
    QFETCH(Chunks, chunks);
    QFETCH(QString, version);
    QFETCH(int, leftOver);

    EMFReplyParser parser;
    parser.setReplyState(EMFReplyParser::ReplyState::FirmwareVersion);
    QString taken;
    for (const QByteArray &chunk : chunks) {
        const auto result = parser.feed(chunk);
        QVERIFY(result.values.isEmpty());
        if (!result.firmwareVersion.isEmpty())
            taken = result.firmwareVersion;
    }
    QCOMPARE(taken, version);
    QCOMPARE(parser.buffer().size(), leftOver);
    // Taking a version moves the parser to `Idle`; while none has been taken it stays waiting in
    // `FirmwareVersion`.
    QCOMPARE(parser.replyState(), version.isEmpty() ? EMFReplyParser::ReplyState::FirmwareVersion
                                                    : EMFReplyParser::ReplyState::Idle);
}

// `finishVersionReply` takes the buffered text without a line end, trims surrounding white space,
// clears the buffer and returns to `Idle`.
void TestEMFReplyParser::versionWithoutLineEndIsTakenAtTheTimeout()
{
    EMFReplyParser parser;
    parser.setReplyState(EMFReplyParser::ReplyState::FirmwareVersion);
    QVERIFY(parser.feed(" EMF390 Re 3.70 ").firmwareVersion.isEmpty());
    QCOMPARE(parser.finishVersionReply(), QStringLiteral("EMF390 Re 3.70"));
    QCOMPARE(parser.replyState(), EMFReplyParser::ReplyState::Idle);
    QVERIFY(parser.buffer().isEmpty());

    // White space alone is no version.
    parser.setReplyState(EMFReplyParser::ReplyState::FirmwareVersion);
    parser.feed(" \t ");
    // White space alone gives an empty version, yet the state still returns to `Idle`, so the
    // query is closed either way.
    QVERIFY(parser.finishVersionReply().isEmpty());
    QCOMPARE(parser.replyState(), EMFReplyParser::ReplyState::Idle);

    // Only a version reply is finished this way; measurement bytes stay.
    parser.beginMeasurementReply();
    parser.feed("EMF = 3");
    // In the measurement state the call returns nothing and leaves the buffered text for the
    // measurement parser.
    QVERIFY(parser.finishVersionReply().isEmpty());
    QCOMPARE(parser.buffer(), QByteArray("EMF = 3"));
}

// `isSpike(value, threshold)` is a strict greater-than that ignores the history, while the history
// is a window of 100 values.
void TestEMFReplyParser::spikeRuleAndBaselineHistory()
{
    EMFBaseline baseline;
    QVERIFY(!baseline.isSpike(5.0, 5.0)); // equal to the threshold: no spike
    QVERIFY(baseline.isSpike(5.5, 5.0));

    for (int value = 1; value <= 100; ++value)
        baseline.add(value);
    // The mean of 1..100 is 5050 / 100 = 50.5.
    QCOMPARE(baseline.mean(), 50.5);
    QVERIFY(!baseline.isSpike(5.0, 5.0)); // far below the mean, still judged on the value

    baseline.add(101); // the 101st pushes the oldest out
    QCOMPARE(baseline.size(), std::size_t(100));
    QCOMPARE(baseline.history().front(), 2.0);
    // The window now holds 2..101, whose sum is 5150, giving a mean of 51.5.
    QCOMPARE(baseline.mean(), 51.5);

    baseline.reset();
    QCOMPARE(baseline.size(), std::size_t(0));
    // An empty baseline reports a mean of 0.0 rather than failing.
    QCOMPARE(baseline.mean(), 0.0);
}

// `Absolute` compares the reading itself with the threshold. `AboveBaseline` compares its rise
// over the baseline's level, and only once ten readings are in. Every history here is constant, so
// that level is its common value.
void TestEMFReplyParser::thresholdModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<QVector<double>>("before"); // the readings already in the baseline
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("spike");

    const int absolute = int(EMFThresholdMode::Absolute);
    const int aboveBaseline = int(EMFThresholdMode::AboveBaseline);
    // With a steady 6.0 history, a reading of 11.5 rises 5.5 and is a spike at 5.0, while 11.0
    // rises exactly 5.0 and is not.
    const QVector<double> wiring(20, 6.0); // near wiring: a steady 6 mG
    const QVector<double> quiet(20, 0.5);
    QTest::newRow("absolute: near wiring every reading") << absolute << 5.0 << wiring << 6.0 << true;
    QTest::newRow("absolute: equal is no spike") << absolute << 5.0 << quiet << 5.0 << false;
    QTest::newRow("absolute: ignores the baseline") << absolute << 5.0 << QVector<double>(20, 50.0) << 6.0 << true;
    QTest::newRow("absolute: adjustable") << absolute << 8.0 << wiring << 7.9 << false;
    QTest::newRow("absolute: from the first reading") << absolute << 5.0 << QVector<double>{} << 5.5 << true;
    QTest::newRow("baseline: near wiring steady") << aboveBaseline << 5.0 << wiring << 6.0 << false;
    QTest::newRow("baseline: a rise near wiring") << aboveBaseline << 5.0 << wiring << 11.5 << true;
    QTest::newRow("baseline: equal rise is no spike") << aboveBaseline << 5.0 << wiring << 11.0 << false;
    // 8.5 over a 6.0 level is a rise of 2.5, above the 2.0 threshold.
    QTest::newRow("baseline: adjustable") << aboveBaseline << 2.0 << wiring << 8.5 << true;
    // 5.6 over a 0.5 level is a rise of 5.1, just above 5.0.
    QTest::newRow("baseline: a quiet room") << aboveBaseline << 5.0 << quiet << 5.6 << true;
    QTest::newRow("baseline: a fall is no spike") << aboveBaseline << 5.0 << QVector<double>(20, 30.0) << 0.0
                                                  << false;
    // Right after connecting there is no baseline yet: nothing is measured against it.
    QTest::newRow("baseline: none yet") << aboveBaseline << 5.0 << QVector<double>{} << 40.0 << false;
    QTest::newRow("baseline: nine readings are not enough")
        << aboveBaseline << 5.0 << QVector<double>(9, 1.0) << 40.0 << false;
    // Ten readings of 1.0 are enough: 40.0 rises 39 above them.
    QTest::newRow("baseline: ten readings are") << aboveBaseline << 5.0 << QVector<double>(10, 1.0) << 40.0 << true;
}

// The value under test is judged against the history alone and is not added to the baseline first.
void TestEMFReplyParser::thresholdModes()
{
    QFETCH(int, mode);
    QFETCH(double, threshold);
    QFETCH(QVector<double>, before);
    QFETCH(double, value);
    QFETCH(bool, spike);

    EMFBaseline baseline;
    for (double v : before)
        baseline.add(v);
    EMFSpikeRule rule;
    rule.mode = EMFThresholdMode(mode);
    rule.thresholdMilligauss = threshold;
    QCOMPARE(rule.isSpike(value, baseline), spike);
}

QTEST_GUILESS_MAIN(TestEMFReplyParser)
#include "tst_emfreplyparser.moc"
