// The exported report with the investigator's verdicts, opened in Chromium (Qt WebEngine,
// offscreen): the verdicts table renders with its texts as text, no markup from a verdict
// becomes an element or runs, and a screenshot of it shows the page.
#include "app/SessionReportExport.h"
#include "app/SessionReviewReport.h"
#include "session/ReviewAnnotation.h"
#include "tests/app/ReviewSessionFixture.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace vesk::halvane;

namespace {

// This timeout is used both for the page load and for each script answer.
constexpr int kLoadTimeoutMs = 30000;

// Runs a script in the page and spins the event loop until the callback reports the result. On
// timeout it logs a warning and returns an invalid QVariant.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // The state lives in a shared pointer, so a callback that arrives after a timeout still writes
    // to live memory instead of to the returned frame.
    auto state = std::make_shared<QPair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [state](const QVariant &value) {
        state->first = true;
        state->second = value;
    });
    // qWaitFor processes events while waiting, which is what lets the page's callback run at all.
    if (!QTest::qWaitFor([&] { return state->first; }, kLoadTimeoutMs))
        qWarning("script did not answer: %s", qPrintable(script));
    return state->second;
}

} // namespace

// A report is exported with two verdicts, loaded in an offscreen web view, inspected with one
// script, and then captured as a screenshot.
class ReportBrowserTest : public QObject
{
    Q_OBJECT

private slots:
    void verdictsRenderAsText();
};

void ReportBrowserTest::verdictsRenderAsText()
{
    QTemporaryDir dir;
    auto session = test::reviewFixture(dir.path());
    std::vector<ReviewAnnotation> verdicts(2);
    verdicts[0].verdict = Verdict::Clear;
    // The first verdict sits exactly at the first event's time, so the events table can show it
    // against that event.
    verdicts[0].startSec = verdicts[0].endSec = verdicts[0].eventTime = session->events[0].sessionTime;
    verdicts[0].eventKind = QStringLiteral("voice");
    // Both texts carry markup with handlers that would set window.pwned. The checks below expect
    // them back verbatim as cell text, with no flag set.
    verdicts[0].heard = QStringLiteral("<img src=x onerror=\"window.pwned=1\">get out");
    verdicts[0].note = QStringLiteral("<script>window.pwned=2</script>");
    verdicts[1].verdict = Verdict::NotAVoice;
    // The second verdict is a free span from 30 s to 32.5 s, with no event kind attached.
    verdicts[1].startSec = 30.0;
    verdicts[1].endSec = 32.5;
    verdicts[1].heard = QStringLiteral("a taxi dispatcher");

    // The plot is a plain filled image. The test only needs the exporter to be given one.
    QImage plot(400, 120, QImage::Format_RGB32);
    plot.fill(Qt::darkBlue);
    const QString path = dir.filePath(QStringLiteral("review.html"));
    SessionReportExport exporter;
    // The spy is attached before start so a quick finish is not missed. Argument 0 of finished is
    // success and argument 2 is the error message.
    QSignalSpy finished(&exporter, &SessionReportExport::finished);
    QVERIFY(exporter.start(path, session, plot, verdicts));
    QVERIFY(finished.wait(10000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(2).toString()));

    QWebEngineView view;
    // A fixed size gives the table a layout to measure and the screenshot a known area.
    view.resize(1100, 900);
    view.show();
    QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
    view.load(QUrl::fromLocalFile(path));
    QVERIFY(loaded.wait(kLoadTimeoutMs));
    QVERIFY(loaded.at(0).at(0).toBool());
    // A single script collects every fact as one JSON string, which is then parsed on the C++
    // side.
    const QJsonObject facts = QJsonDocument::fromJson(
        evaluate(view.page(), QStringLiteral(
                                  "JSON.stringify({"
                                  " rows: Array.from(document.querySelectorAll('#verdicts tr')).map("
                                  "   r => Array.from(r.cells).map(c => c.textContent)),"
                                  " eventVerdict: document.querySelector('#events tr:nth-child(2)').cells[5].textContent,"
                                  " injected: document.querySelectorAll('#verdicts img, #verdicts script').length,"
                                  " pwned: window.pwned || 0,"
                                  " height: document.getElementById('verdicts').getBoundingClientRect().height"
                                  "})"))
            .toString()
            .toUtf8())
                                  .object();
    const QJsonArray rows = facts.value(QStringLiteral("rows")).toArray();
    // Three rows: a heading row and one row per verdict. Columns 0, 2, 4 and 5 hold the start, the
    // verdict, what was heard and the note.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].toArray()[2].toString(), QStringLiteral("A: clear"));
    // The cell text equals the raw string, markup included, so the markup was shown as text rather
    // than parsed.
    QCOMPARE(rows[1].toArray()[4].toString(), verdicts[0].heard);
    QCOMPARE(rows[1].toArray()[5].toString(), verdicts[0].note);
    QCOMPARE(rows[2].toArray()[2].toString(), QStringLiteral("Not a voice"));
    // The start is printed with two decimals: 30.0 becomes "30.00 s".
    QCOMPARE(rows[2].toArray()[0].toString(), QStringLiteral("30.00 s"));
    // The second row of the events table is its first event, and its sixth cell carries the
    // verdict placed at that event's time.
    QCOMPARE(facts.value(QStringLiteral("eventVerdict")).toString(), QStringLiteral("A: clear"));
    QCOMPARE(facts.value(QStringLiteral("injected")).toInt(), 0);
    QCOMPARE(facts.value(QStringLiteral("pwned")).toInt(), 0);
    // A height over 40 px shows that the table laid out rows rather than collapsing.
    QVERIFY(facts.value(QStringLiteral("height")).toDouble() > 40.0);

    // The screenshot, kept beside the report while the test runs: a page, not a blank.
    const QImage shot = view.grab().toImage();
    QVERIFY(shot.save(dir.filePath(QStringLiteral("review.png"))));
    QSet<QRgb> colours;
    // Every seventh pixel is sampled in both directions. More than three distinct colours is taken
    // to mean a rendered page rather than a blank one.
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            colours.insert(shot.pixel(x, y));
    QVERIFY2(colours.size() > 3, qPrintable(QString::number(colours.size())));
}

QTEST_MAIN(ReportBrowserTest)
#include "tst_reportbrowser.moc"
