// Repeated log lines: the first and the last kept, the repeats counted, other lines untouched.
#include "common/LogRepeatFilter.h"
#include "common/LogRepeatHandler.h"
#include "tests/support/LogCapture.h"

#include <QTest>
#include <QThread>

using namespace vesk::halvane;

namespace {

// Two different texts used throughout, so the rows can show that repeats are counted separately
// for each text.
const QString kReadError = QStringLiteral("SweepEngine: We encountered a stream read error: STREAM_ERROR");
const QString kStep = QStringLiteral("SweepEngine: We failed to tune to 88.4 MHz, skipping");

// One line handed to the filter: its text and the time in milliseconds at which it is passed.
struct Logged
{
    QString text;
    qint64 atMs;
};

} // namespace

// Declared so that QList<Logged> can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(QList<Logged>)

class TestLogRepeats : public QObject
{
    Q_OBJECT

private slots:
    void filter_data();
    void filter();
    void boundedAndEveryOccurrenceCounted();
    void handlerThrottlesAFloodFromAThread();
};

void TestLogRepeats::filter_data()
{
    QTest::addColumn<QList<Logged>>("logged");
    QTest::addColumn<QStringList>("written"); // after a flush

    // The expected summary lines come from the filter's own formatter, so the rows do not depend
    // on the wording of the " (repeated N" text.
    const auto repeated = [](const QString &text, int n) { return LogRepeatFilter::repeatedText(text, n); };

    QList<Logged> flood;
    for (int i = 0; i < 320; ++i)
        flood << Logged{kReadError, i * 3};
    QTest::newRow("a flood within one interval: first line, then the count at the end")
        << flood << QStringList{kReadError, repeated(kReadError, 319)};

    QList<Logged> long3s;
    for (int i = 0; i <= 3000; i += 10)
        long3s << Logged{kReadError, i};
    QTest::newRow("a flood over three seconds: a count once a second")
        << long3s
        << QStringList{kReadError, repeated(kReadError, 100), repeated(kReadError, 100), repeated(kReadError, 100)};

    QTest::newRow("different lines all pass")
        << QList<Logged>{{kReadError, 0}, {kStep, 1}, {QStringLiteral("x"), 2}}
        << QStringList{kReadError, kStep, QStringLiteral("x")};

    // The read error comes three times and the step line twice, so their counts are 2 and 1. Each
    // text keeps its own count through the interleaving.
    QTest::newRow("interleaved repeats counted per line")
        << QList<Logged>{{kReadError, 0}, {kStep, 1}, {kReadError, 2}, {kStep, 3}, {kReadError, 4}}
        << QStringList{kReadError, kStep, repeated(kReadError, 2), repeated(kStep, 1)};

    // The step line comes 5000 ms in, past the interval, and the held count of 2 must be written
    // before it.
    QTest::newRow("repeats that stopped are summed up before the next line")
        << QList<Logged>{{kReadError, 0}, {kReadError, 10}, {kReadError, 20}, {kStep, 5000}}
        << QStringList{kReadError, repeated(kReadError, 2), kStep};

    QTest::newRow("a line again after a quiet interval is written as new")
        << QList<Logged>{{kReadError, 0}, {kReadError, 2000}}
        << QStringList{kReadError, kReadError};
}

void TestLogRepeats::filter()
{
    QFETCH(QList<Logged>, logged);
    QFETCH(QStringList, written);
    // This uses the same 1000 ms interval as the rows. A call to pass may give back no lines or
    // several, and flush hands out whatever counts are still held.
    LogRepeatFilter filter(1000);
    QStringList out;
    for (const Logged &line : logged) {
        for (const LogRepeatFilter::Line &passed : filter.pass(QtWarningMsg, line.text, line.atMs))
            out << passed.text;
    }
    for (const LogRepeatFilter::Line &passed : filter.flush())
        out << passed.text;
    QCOMPARE(out, written);
}

void TestLogRepeats::boundedAndEveryOccurrenceCounted()
{
    // Many different lines, each repeated: the filter forgets the oldest, saying how often it came.
    LogRepeatFilter filter(1000);
    // Four times as many texts as the filter tracks, so entries must be pushed out while their
    // repeats are still uncounted.
    const int lines = LogRepeatFilter::kMaxTracked * 4;
    std::uint64_t counted = 0;
    int written = 0;
    const auto tally = [&](const QVector<LogRepeatFilter::Line> &out) {
        for (const LogRepeatFilter::Line &line : out) {
            ++written;
            const int at = line.text.indexOf(QStringLiteral(" (repeated "));
            // 11 is the length of " (repeated ", so the count is the first word after it. A plain
            // line counts as one occurrence.
            counted += at < 0 ? 1 : line.text.mid(at + 11).section(QLatin1Char(' '), 0, 0).toULongLong();
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < lines; ++i)
            tally(filter.pass(QtWarningMsg, QStringLiteral("line %1").arg(i), round * lines + i));
    }
    tally(filter.flush());
    // Each of the 3 × lines occurrences must be counted exactly once, whether or not its entry was
    // pushed out, and no more lines may be written than were passed.
    QCOMPARE(counted, std::uint64_t(3 * lines));
    QVERIFY(written <= 3 * lines);
}

void TestLogRepeats::handlerThrottlesAFloodFromAThread()
{
    LogCapture capture;
    {
        const LogRepeatHandler handler(1000);
        // The flood is logged from a thread other than the test's own.
        QThread *reader = QThread::create([] {
            for (int i = 0; i < 500; ++i)
                qWarning().noquote() << kReadError;
        });
        reader->start();
        QVERIFY(reader->wait(30000));
        delete reader;
        qInfo().noquote() << kStep;
    }
    // The handler's block has closed before the texts are read. Of 501 messages, at most four
    // lines may be left.
    const QStringList texts = capture.texts();
    QVERIFY2(texts.size() <= 4, qPrintable(texts.join(QLatin1Char('\n'))));
    QCOMPARE(texts.first(), kReadError);
    QVERIFY(texts.contains(kStep));
    // The last occurrence is in the log, with the count of those left out.
    std::uint64_t total = 0;
    for (const QString &text : texts) {
        if (text == kReadError)
            total += 1;
        else if (text.startsWith(kReadError + QStringLiteral(" (repeated ")))
            total += text.mid(kReadError.size() + 11).section(QLatin1Char(' '), 0, 0).toULongLong();
    }
    // Plain copies plus the parsed counts must add up to all 500 warnings.
    QCOMPARE(total, std::uint64_t(500));
}

QTEST_GUILESS_MAIN(TestLogRepeats)
#include "tst_logrepeats.moc"
