// The investigator's verdicts in annotations.jsonl: they come back as written, hostile text
// in a shared folder stays plain and bounded, and a log cut short (a kill, a crash) keeps
// every whole line readable.
#include "session/AnnotationLine.h"
#include "session/AnnotationLog.h"
#include "session/AnnotationStore.h"
#include "session/ClipVerdict.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;

// Drives the annotation code at several levels: AnnotationLog's append and read on a temporary
// folder, the single-line pair parseAnnotationLine and annotationLine, AnnotationStore's open and
// append with their signals, and clipVerdict over a log held in memory. Several tests write or
// truncate the log's bytes by hand between calls, so read is seen counting whole, damaged and
// cut-off lines. One test starts the separate annotation writer program and kills it mid-append.
// The metatype declaration lets Verdict be used as a column type in the data-driven tests.
Q_DECLARE_METATYPE(vesk::halvane::Verdict)

namespace {

// Builds an annotation that ends 1.25 s after it starts and whose note holds a line break, so each
// round trip also carries an embedded newline through a format of one record per line; the fixed
// UTC time with milliseconds has to come back equal in compareAnnotations.
ReviewAnnotation sample(double start, Verdict verdict = Verdict::Clear)
{
    ReviewAnnotation a;
    a.verdict = verdict;
    a.startSec = start;
    a.endSec = start + 1.25;
    a.heard = QStringLiteral("get out");
    a.note = QStringLiteral("Heard by two of us.\nThe third heard nothing.");
    a.written = QDateTime(QDate(2026, 10, 31), QTime(23, 59, 1, 250), Qt::UTC);
    return a;
}

// Compares field by field so that a failure names the field; a QCOMPARE in here records the
// failure and returns from this helper only, so the caller's loop goes on to the next annotation.
void compareAnnotations(const ReviewAnnotation &actual, const ReviewAnnotation &expected)
{
    QCOMPARE(actual.verdict, expected.verdict);
    QCOMPARE(actual.startSec, expected.startSec);
    QCOMPARE(actual.endSec, expected.endSec);
    QCOMPARE(actual.eventKind, expected.eventKind);
    QCOMPARE(actual.eventTime, expected.eventTime);
    QCOMPARE(actual.heard, expected.heard);
    QCOMPARE(actual.note, expected.note);
    QCOMPARE(actual.written, expected.written);
}

} // namespace

class AnnotationsTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void hostileTextStaysPlain_data();
    void hostileTextStaysPlain();
    void damagedLinesAreSkipped_data();
    void damagedLinesAreSkipped();
    void everyCutKeepsTheWholeLines();
    void killedWriterLeavesWholeLines();
    void symbolicLinkIsNotFollowed();
    void storeReadsAndAppendsOffTheCallersThread();
    void clipCarriesTheNewestVerdictInside_data();
    void clipCarriesTheNewestVerdictInside();
};

// The rows mix empty and non-empty optional fields with non-ASCII text (accented letters, CJK, an
// emoji outside the Basic Multilingual Plane), so the file's text encoding is exercised in both
// heard and note.
void AnnotationsTest::roundTrip_data()
{
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("eventKind");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QString>("note");
    QTest::newRow("a clear event") << Verdict::Clear << QStringLiteral("voice") << QStringLiteral("get out")
                                   << QStringLiteral("two lines\nof note");
    QTest::newRow("a disputed selection") << Verdict::Disputed << QString() << QStringLiteral("Kristóf? 名前")
                                          << QString();
    QTest::newRow("faint, nothing heard") << Verdict::Faint << QStringLiteral("transcription") << QString()
                                          << QStringLiteral("emoji 👻 kept whole");
    QTest::newRow("not a voice") << Verdict::NotAVoice << QStringLiteral("correlated") << QString()
                                 << QStringLiteral("a taxi dispatcher");
}

void AnnotationsTest::roundTrip()
{
    QFETCH(Verdict, verdict);
    QFETCH(QString, eventKind);
    QFETCH(QString, heard);
    QFETCH(QString, note);
    QTemporaryDir dir;
    std::vector<ReviewAnnotation> written;
    for (int i = 0; i < 3; ++i) {
        ReviewAnnotation a = sample(10.0 * i, verdict);
        a.eventKind = eventKind;
        // The event time is set only when there is an event kind, so the selection row, whose kind
        // is empty, writes and expects back the 0.0 default.
        a.eventTime = eventKind.isEmpty() ? 0.0 : a.startSec;
        a.heard = heard;
        a.note = note;
        QString error;
        QVERIFY2(AnnotationLog::append(dir.path(), a, &error), qPrintable(error));
        written.push_back(a);
    }
    // Three appends to one folder must read back in append order, none damaged and without a
    // cut-off tail, which means the last append left its line closed.
    const AnnotationLog::Contents read = AnnotationLog::read(dir.path());
    QCOMPARE(read.damagedLines, 0);
    QVERIFY(!read.cutOffTail);
    QCOMPARE(read.annotations.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        compareAnnotations(read.annotations[i], written[i]);
}

void AnnotationsTest::hostileTextStaysPlain_data()
{
    QTest::addColumn<QByteArray>("heardJson"); // as it stands in the file, escapes and all
    QTest::addColumn<QString>("expected");
    // Each expected string is the input with the overrides, isolates, marks, controls, line
    // breaks, byte-order mark and lone surrogates removed; tab and newline vanish rather than
    // turning into spaces, so "tab\t new" becomes "tab new" and "new\nline" becomes "newline".
    QTest::newRow("right-to-left override") << QByteArray("\"\\u202eevil\\u202c text\"") << QStringLiteral("evil text");
    QTest::newRow("isolates and marks") << QByteArray("\"a\\u2066b\\u2069c\\u200fd\\u061ce\"") << QStringLiteral("abcde");
    QTest::newRow("control characters and line breaks")
        << QByteArray("\"bell\\u0007 esc\\u001b[31m tab\\t new\\nline\\r\\u2028\"")
        << QStringLiteral("bell esc[31m tab newline");
    QTest::newRow("C1 controls and byte-order mark") << QByteArray("\"\\u0085x\\u009by\\ufeff\"") << QStringLiteral("xy");
    QTest::newRow("unpaired surrogates") << QByteArray("\"a\\ud800b\\udc00c\"") << QStringLiteral("abc");
    QTest::newRow("markup stays text") << QByteArray("\"<script>alert(1)</script>\"")
                                       << QStringLiteral("<script>alert(1)</script>");
    // 5000 x's come back as exactly kMaxHeardChars of them; in the next row the bound falls
    // between the two halves of a surrogate pair, so the whole emoji is dropped and one character
    // fewer than the bound remains.
    QTest::newRow("over-long is cut") << ("\"" + QByteArray(5000, 'x') + "\"")
                                      << QString(ReviewAnnotation::kMaxHeardChars, QLatin1Char('x'));
    QTest::newRow("a character is not split at the bound")
        << ("\"" + QByteArray(ReviewAnnotation::kMaxHeardChars - 1, 'x') + "\\ud83d\\udc7b\"")
        << QString(ReviewAnnotation::kMaxHeardChars - 1, QLatin1Char('x'));
}

void AnnotationsTest::hostileTextStaysPlain()
{
    QFETCH(QByteArray, heardJson);
    QFETCH(QString, expected);
    // The same hostile value fills both heard and note; heard is compared exactly, while note is
    // checked only against its length bound and two of the removed characters. The other fields
    // are valid, so only the text decides the outcome.
    const QByteArray line = "{\"type\":\"verdict\",\"class\":\"B\",\"start\":1,\"end\":2,\"heard\":" + heardJson
        + ",\"note\":" + heardJson + "}";
    const std::optional<ReviewAnnotation> parsed = parseAnnotationLine(line);
    QVERIFY(parsed);
    QCOMPARE(parsed->heard, expected);
    QVERIFY(parsed->note.size() <= ReviewAnnotation::kMaxNoteChars);
    QVERIFY(!parsed->note.contains(QChar(0x202e)) && !parsed->note.contains(QChar(0x0007)));
    // And what is written back is just as plain.
    QCOMPARE(parseAnnotationLine(annotationLine(*parsed))->heard, expected);
}

void AnnotationsTest::damagedLinesAreSkipped_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("good");
    QTest::addColumn<int>("damaged");
    QTest::addColumn<bool>("cutOff");
    // good ends with its newline, so joining copies of it gives whole lines. The cut-off row drops
    // the newline and half of the line, which counts as a cut tail and not as damage. The
    // 100000-brace row must count as one damaged line without swallowing the good line after it.
    const QByteArray good = annotationLine(sample(1.0)) + '\n';
    QTest::newRow("not JSON") << (good + "verdict A\n" + good) << 2 << 1 << false;
    QTest::newRow("another type") << (good + "{\"type\":\"voice_detected\",\"start\":1,\"end\":2}\n") << 1 << 1 << false;
    QTest::newRow("unknown class") << QByteArray("{\"type\":\"verdict\",\"class\":\"D\",\"start\":1,\"end\":2}\n") << 0 << 1
                                   << false;
    QTest::newRow("end before start") << QByteArray("{\"type\":\"verdict\",\"class\":\"A\",\"start\":3,\"end\":2}\n") << 0
                                      << 1 << false;
    QTest::newRow("negative time") << QByteArray("{\"type\":\"verdict\",\"class\":\"A\",\"start\":-1,\"end\":2}\n") << 0 << 1
                                   << false;
    QTest::newRow("text of the wrong type")
        << QByteArray("{\"type\":\"verdict\",\"class\":\"A\",\"start\":1,\"end\":2,\"note\":{\"a\":1}}\n") << 0 << 1 << false;
    QTest::newRow("one endless line") << (good + QByteArray(100000, '{') + "\n" + good) << 2 << 1 << false;
    QTest::newRow("cut-off tail") << (good + good.left(good.size() / 2)) << 1 << 0 << true;
    QTest::newRow("blank lines") << (good + "\n\n" + good) << 2 << 0 << false;
}

void AnnotationsTest::damagedLinesAreSkipped()
{
    QFETCH(QByteArray, file);
    QFETCH(int, good);
    QFETCH(int, damaged);
    QFETCH(bool, cutOff);
    QTemporaryDir dir;
    // Writes the row's bytes directly to the log path rather than through append, so read sees
    // exactly the damaged file.
    QFile out(AnnotationLog::pathIn(dir.path()));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    const AnnotationLog::Contents read = AnnotationLog::read(dir.path());
    QCOMPARE(int(read.annotations.size()), good);
    QCOMPARE(read.damagedLines, damaged);
    QCOMPARE(read.cutOffTail, cutOff);
}

void AnnotationsTest::everyCutKeepsTheWholeLines()
{
    // A write cut short anywhere: the lines before the cut come back, the cut one does not
    // count as damage, and the next verdict still starts a line of its own.
    QTemporaryDir dir;
    QString error;
    for (int i = 0; i < 3; ++i)
        QVERIFY2(AnnotationLog::append(dir.path(), sample(i), &error), qPrintable(error));
    const QString path = AnnotationLog::pathIn(dir.path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    // Tries every prefix of the three-line file, from empty to whole. Lines closed before the cut
    // are counted by their newlines, and the unfinished remainder must not count as damage while
    // it is still the last line.
    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        QFile rewrite(path);
        QVERIFY(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rewrite.write(whole.left(cut));
        rewrite.close();
        const int wholeLines = int(whole.left(cut).count('\n'));
        AnnotationLog::Contents read = AnnotationLog::read(dir.path());
        QCOMPARE(int(read.annotations.size()), wholeLines);
        QCOMPARE(read.damagedLines, 0);
        // The append after each cut must start a line of its own, so the NotAVoice verdict has to
        // be the last one read and no cut-off tail may remain.
        QVERIFY(AnnotationLog::append(dir.path(), sample(99.0, Verdict::NotAVoice), &error));
        // Once the next line closes it, the cut line is read like any other: a line that only
        // lacked its newline counts, anything shorter is damage.
        const QByteArray tail = whole.left(cut).mid(whole.left(cut).lastIndexOf('\n') + 1);
        // Example: a cut exactly before a newline leaves a tail that is a complete object and
        // parses, so it adds one annotation; a cut one byte earlier loses the closing brace, so
        // that line becomes the single damaged line.
        const bool tailWhole = !tail.isEmpty() && parseAnnotationLine(tail).has_value();
        read = AnnotationLog::read(dir.path());
        QCOMPARE(int(read.annotations.size()), wholeLines + 1 + (tailWhole ? 1 : 0));
        QCOMPARE(read.annotations.back().verdict, Verdict::NotAVoice);
        QVERIFY(!read.cutOffTail);
        QCOMPARE(read.damagedLines, tail.isEmpty() || tailWhole ? 0 : 1);
    }
}

void AnnotationsTest::killedWriterLeavesWholeLines()
{
    QTemporaryDir dir;
    QProcess writer;
    // VESK_ANNOTATION_WRITER names the writer program; the output is added up across polls because
    // each readAllStandardOutput takes only what has arrived since the last call, and the kill
    // waits for the 200th acknowledgement or 30 s.
    writer.start(QStringLiteral(VESK_ANNOTATION_WRITER), {dir.path()});
    QVERIFY(writer.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += writer.readAllStandardOutput()).contains("appended 200\n"), 30000);
    writer.kill(); // SIGKILL, most likely in the middle of a line
    QVERIFY(writer.waitForFinished());
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    out += writer.readAllStandardOutput();
    QVERIFY2(!out.contains("FAILED"), out.constData());
    const qsizetype lastAck = out.lastIndexOf("appended ");
    // Takes the number after the last "appended ", whose nine characters are skipped: output
    // ending "appended 213\n" gives 213. Each acknowledged append was printed only after append
    // returned, so read must find at least that many.
    const int acknowledged = out.mid(lastAck + 9, out.indexOf('\n', lastAck) - lastAck - 9).toInt();

    QFile file(AnnotationLog::pathIn(dir.path()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The writer's n-th append has startSec n, so piece i (counting from 0) must start at i + 1.
    // The last piece is skipped because it is either empty after a final newline or the line the
    // kill interrupted.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Every line but a last one without its newline parses, in the order written.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const std::optional<ReviewAnnotation> a = parseAnnotationLine(lines[i]);
        QVERIFY2(a, qPrintable(QStringLiteral("line %1").arg(i + 1)));
        QCOMPARE(a->startSec, double(i + 1));
    }
    const AnnotationLog::Contents read = AnnotationLog::read(dir.path());
    QCOMPARE(read.damagedLines, 0);
    QVERIFY2(int(read.annotations.size()) >= acknowledged,
             qPrintable(QStringLiteral("%1 < %2").arg(read.annotations.size()).arg(acknowledged)));
}

void AnnotationsTest::symbolicLinkIsNotFollowed()
{
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    QFile target(elsewhere);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("untouched\n");
    target.close();
    // The log path is made a symbolic link to another file; append must fail with the open error
    // and leave the target's bytes untouched, and read must report an error as well.
    QVERIFY(QFile::link(elsewhere, AnnotationLog::pathIn(dir.path())));
    QString error;
    QVERIFY(!AnnotationLog::append(dir.path(), sample(1.0), &error));
    QVERIFY2(error.startsWith(QStringLiteral("We could not open annotations.jsonl")), qPrintable(error));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("untouched\n"));
    QVERIFY(!AnnotationLog::read(dir.path()).error.isEmpty());
}

void AnnotationsTest::storeReadsAndAppendsOffTheCallersThread()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(AnnotationLog::append(dir.path(), sample(1.0), &error));
    // A torn fragment after one good line makes the store's load report the message for a last
    // line cut short.
    QFile torn(AnnotationLog::pathIn(dir.path()));
    QVERIFY(torn.open(QIODevice::Append));
    torn.write("{\"type\":\"verd");
    torn.close();

    AnnotationStore store;
    QSignalSpy loaded(&store, &AnnotationStore::loaded);
    QSignalSpy appended(&store, &AnnotationStore::appended);
    store.open(dir.path());
    // append is called straight after open, before loaded has fired. It must still succeed, and
    // the Faint verdict must end up after the one already in the file, both in the store and on
    // disk.
    QVERIFY(store.append(sample(2.0, Verdict::Faint))); // while the log is still being read
    QVERIFY(loaded.wait());
    QCOMPARE(loaded.at(0).at(0).toString(), QStringLiteral("Skipped a last line cut short of annotations.jsonl."));
    QTRY_COMPARE(appended.size(), 1);
    QCOMPARE(store.annotations().size(), std::size_t(2));
    QCOMPARE(store.annotations()[1].verdict, Verdict::Faint);
    QCOMPARE(AnnotationLog::read(dir.path()).annotations.size(), std::size_t(2));
}

void AnnotationsTest::clipCarriesTheNewestVerdictInside_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<QString>("expected"); // the verdict's letter, empty for none

    // An event marked B at 12 s, then the stretch 20-25 s marked A, then 12 s again as C.
    QTest::newRow("the event, judged twice: the newest") << 10.0 << 14.0 << QStringLiteral("C");
    QTest::newRow("overlapping the stretch") << 24.0 << 30.0 << QStringLiteral("A");
    QTest::newRow("both: the newest") << 11.0 << 21.0 << QStringLiteral("C");
    QTest::newRow("nothing judged") << 30.0 << 40.0 << QString();
}

void AnnotationsTest::clipCarriesTheNewestVerdictInside()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(QString, expected);

    // The log, in order, holds the event at 12 s judged Disputed, the 20–25 s stretch judged
    // Clear, and the same event judged again as Faint; the data rows expect the letters B, A and C
    // for these.
    auto event = [](Verdict v) {
        ReviewAnnotation a;
        a.verdict = v;
        a.startSec = a.endSec = a.eventTime = 12.0;
        a.eventKind = QStringLiteral("voice");
        a.heard = QStringLiteral("hello");
        return a;
    };
    ReviewAnnotation stretch;
    stretch.verdict = Verdict::Clear;
    stretch.startSec = 20.0;
    stretch.endSec = 25.0;
    const std::vector<ReviewAnnotation> log{event(Verdict::Disputed), stretch, event(Verdict::Faint)};
    // Example: 11–21 s covers the event at 12 s and reaches into the stretch, and the newest entry
    // it touches is the Faint one, so the answer is C. 30–40 s starts after the stretch ends at 25
    // s and touches nothing, so the answer must be a null value.
    const QJsonValue verdict = clipVerdict(log, ReviewSelection{from, to});
    if (expected.isEmpty()) {
        QVERIFY(verdict.isNull());
        return;
    }
    QCOMPARE(verdict.toObject().value(QStringLiteral("class")).toString(), expected);
}

QTEST_GUILESS_MAIN(AnnotationsTest)
#include "tst_annotations.moc"
