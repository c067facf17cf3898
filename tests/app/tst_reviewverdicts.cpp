// The investigator's verdicts and the listening loop's keys in the Session Review window,
// offscreen on a session built in memory: marking by key and button, the table's column
// and filter, the plot's markers, the report, reopening, and the keys the help page lists.
#include "app/SessionReportExport.h"
#include "app/SessionReviewWindow.h"
#include "session/AnnotationLog.h"
#include "session/AnnotationStore.h"
#include "tests/app/ReviewSessionFixture.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/SessionEventModel.h"
#include "widgets/SessionTimelinePlot.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace vesk::halvane;
using vesk::halvane::test::child;

class ReviewVerdictsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keysMarkTheSelectedEvent_data();
    void keysMarkTheSelectedEvent();
    void tableFiltersByVerdict();
    void aSelectionIsMarkedOnThePlot();
    void verdictsComeBackWithTheFolder();
    void reportShowsVerdictsAsPlainText();
    void keysDriveTheListeningLoop();
    void helpPageListsEveryKey();

private:
    // Looks the table up by object name on each call, so it always finds the window's current
    // table view.
    QTableView *table() const { return child<QTableView>(*m_window, QStringLiteral("reviewEventTable")); }
    QString verdictShown(int row) const
    {
        // Reads the display text of the Verdict column; an event without a verdict gives an empty
        // string.
        return table()->model()->index(row, SessionEventModel::Verdict).data().toString();
    }
    // Maps an event's index in the session to its table row, because sorting or filtering can put
    // rows out of event order. It matches the SortRole of the SessionTime column against the
    // event's sessionTime exactly, and returns -1 when no visible row has that time.
    int rowOfEvent(int event) const
    {
        for (int row = 0; row < table()->model()->rowCount(); ++row) {
            if (table()->model()->index(row, SessionEventModel::SessionTime).data(SessionEventModel::SortRole).toDouble()
                == m_session->events[std::size_t(event)].sessionTime)
                return row;
        }
        return -1;
    }
    // Marks one event the way the investigator does: select it, put focus on the table so the
    // digit acts as a key and is not typed into a field, then press the key.
    void mark(int event, char key)
    {
        m_window->selectEvent(event);
        table()->setFocus();
        // The spy is made before the key press so that an appended signal sent during or soon
        // after the press is still caught; wait then allows up to five seconds for it.
        QSignalSpy appended(m_window->annotations(), &AnnotationStore::appended);
        QTest::keyClick(m_window.get(), key);
        QVERIFY(appended.wait(5000));
    }

    // Declared first, so by default it would be destroyed last; cleanup also resets it after the
    // window, so the annotation folder outlives the window that writes into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordedSession> m_session;
    std::unique_ptr<SessionReviewWindow> m_window;
};

void ReviewVerdictsTest::init()
{
    // Each test gets a fresh temporary folder, fixture session and window, so verdicts written by
    // one test never reach the next.
    m_dir = std::make_unique<QTemporaryDir>();
    m_session = test::reviewFixture(m_dir->path());
    m_window = std::make_unique<SessionReviewWindow>();
    m_window->show();
    // The window is shown and exposed before the session is loaded, so key clicks and layout
    // behave as on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Listening for loaded before showSession means the signal cannot be missed; the tests start
    // only once the stored annotations have been read.
    QSignalSpy loaded(m_window->annotations(), &AnnotationStore::loaded);
    m_window->showSession(m_session);
    QVERIFY(loaded.wait(5000));
}

void ReviewVerdictsTest::cleanup()
{
    // The window goes first so nothing is still writing into the folder when the folder is
    // removed.
    m_window.reset();
    m_dir.reset();
}

void ReviewVerdictsTest::keysMarkTheSelectedEvent_data()
{
    // Each row pairs a verdict key with the text the Verdict column shows and the letter stored in
    // the log; the key '4' stores N and shows "Not a voice".
    QTest::addColumn<char>("key");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("letter");
    QTest::newRow("1") << '1' << QStringLiteral("A: clear") << QStringLiteral("A");
    QTest::newRow("2") << '2' << QStringLiteral("B: disputed") << QStringLiteral("B");
    QTest::newRow("3") << '3' << QStringLiteral("C: faint") << QStringLiteral("C");
    QTest::newRow("4") << '4' << QStringLiteral("Not a voice") << QStringLiteral("N");
}

void ReviewVerdictsTest::keysMarkTheSelectedEvent()
{
    QFETCH(char, key);
    QFETCH(QString, shown);
    QFETCH(QString, letter);
    // The heard and note texts are filled in before the key press, because marking takes them
    // along with the verdict.
    child<QLineEdit>(*m_window, QStringLiteral("reviewHeard"))->setText(QStringLiteral("get out"));
    child<QLineEdit>(*m_window, QStringLiteral("reviewNote"))->setText(QStringLiteral("two of us heard it"));
    // Event 2 is marked; event 0 is checked afterwards to show that only the selected event gained
    // a verdict.
    mark(2, key);
    QCOMPARE(verdictShown(rowOfEvent(2)), shown);
    QCOMPARE(verdictShown(rowOfEvent(0)), QString());
    // The texts went with it, and the fields are ready for the next one.
    QVERIFY(child<QLineEdit>(*m_window, QStringLiteral("reviewHeard"))->text().isEmpty());
    // The log is read straight from the session folder, so this checks what was written to disk,
    // not only what the window shows.
    const AnnotationLog::Contents log = AnnotationLog::read(m_dir->path());
    QCOMPARE(log.annotations.size(), std::size_t(1));
    const ReviewAnnotation &a = log.annotations[0];
    QCOMPARE(verdictLetter(a.verdict), letter);
    // The fixture's event 2 is a voice event, and the annotation records that kind and that exact
    // session time.
    QCOMPARE(a.eventKind, QStringLiteral("voice"));
    QCOMPARE(a.eventTime, m_session->events[2].sessionTime);
    QCOMPARE(a.heard, QStringLiteral("get out"));
    QCOMPARE(a.note, QStringLiteral("two of us heard it"));
}

void ReviewVerdictsTest::tableFiltersByVerdict()
{
    // Three annotations cover two events: event 0 is marked twice and event 2 once.
    mark(0, '1');
    mark(2, '3');
    mark(0, '2'); // a changed mind: the newest verdict is the one shown
    QCOMPARE(verdictShown(rowOfEvent(0)), QStringLiteral("B: disputed"));
    auto *filter = child<QComboBox>(*m_window, QStringLiteral("reviewVerdictFilter"));
    // Picks a filter entry by its text and counts the rows that are left, which relies on the
    // filter applying before setCurrentIndex returns.
    const auto rowsWith = [&](const QString &item) {
        filter->setCurrentIndex(filter->findText(item));
        return table()->model()->rowCount();
    };
    // "A: clear" matches nothing, because event 0's newer B replaced its A. Worked through: B
    // matches event 0 and C matches event 2; "Any verdict" gives 2, "No verdict yet" gives the
    // fixture's other 6, and "All verdicts" gives all 8.
    QCOMPARE(rowsWith(QStringLiteral("A: clear")), 0);
    QCOMPARE(rowsWith(QStringLiteral("B: disputed")), 1);
    QCOMPARE(rowsWith(QStringLiteral("C: faint")), 1);
    QCOMPARE(rowsWith(QStringLiteral("Any verdict")), 2);
    QCOMPARE(rowsWith(QStringLiteral("No verdict yet")), 6);
    QCOMPARE(rowsWith(QStringLiteral("All verdicts")), 8);
}

void ReviewVerdictsTest::aSelectionIsMarkedOnThePlot()
{
    // A time range with no event selected; pressing the B button then marks the range rather than
    // an event.
    m_window->setSelection({10.0, 12.0});
    QSignalSpy appended(m_window->annotations(), &AnnotationStore::appended);
    child<QPushButton>(*m_window, QStringLiteral("reviewMarkB"))->click();
    QVERIFY(appended.wait(5000));
    // The stored annotation carries the range's bounds and is not tied to any event.
    const ReviewAnnotation a = AnnotationLog::read(m_dir->path()).annotations.at(0);
    QVERIFY(!a.marksEvent());
    QCOMPARE(a.startSec, 10.0);
    QCOMPARE(a.endSec, 12.0);
    // The plot's series are searched by name, because the verdict text is the only label that
    // identifies the B markers.
    QScatterSeries *disputed = nullptr;
    for (QAbstractSeries *series : child<SessionTimelinePlot>(*m_window, QStringLiteral("reviewPlot"))->chart()->series()) {
        if (series->name() == QStringLiteral("B: disputed"))
            disputed = qobject_cast<QScatterSeries *>(series);
    }
    QVERIFY(disputed);
    QCOMPARE(disputed->count(), 1);
    // A range is drawn as one marker at its midpoint: (10.0 + 12.0) / 2 = 11.0.
    QCOMPARE(disputed->at(0).x(), 11.0);
    // Marking a range must leave every event row without a verdict.
    for (int row = 0; row < table()->model()->rowCount(); ++row)
        QCOMPARE(verdictShown(row), QString()); // no event was marked
}

void ReviewVerdictsTest::verdictsComeBackWithTheFolder()
{
    mark(7, '1');
    // A second window, loading the same session, reads the annotations from the folder; one "A:
    // clear" row proves the verdict on event 7 was restored.
    SessionReviewWindow again;
    QSignalSpy loaded(again.annotations(), &AnnotationStore::loaded);
    again.showSession(m_session);
    QVERIFY(loaded.wait(5000));
    auto *otherTable = child<QTableView>(again, QStringLiteral("reviewEventTable"));
    int marked = 0;
    for (int row = 0; row < otherTable->model()->rowCount(); ++row)
        marked += otherTable->model()->index(row, SessionEventModel::Verdict).data().toString() == QStringLiteral("A: clear");
    QCOMPARE(marked, 1);
}

void ReviewVerdictsTest::reportShowsVerdictsAsPlainText()
{
    // The heard text holds script tags and a right-to-left override (U+202E); the note holds bold
    // tags and an ampersand.
    child<QLineEdit>(*m_window, QStringLiteral("reviewHeard"))->setText(QString::fromUtf8("<script>x</script>\u202Eevil"));
    child<QLineEdit>(*m_window, QStringLiteral("reviewNote"))->setText(QStringLiteral("<b>bold</b> & more"));
    mark(0, '1');
    const QString path = m_dir->filePath(QStringLiteral("review.html"));
    QSignalSpy finished(m_window->reportExport(), &SessionReportExport::finished);
    QVERIFY(m_window->exportReport(path));
    QVERIFY(finished.wait(10000));
    // The finished signal's first argument says whether the export succeeded, and its third
    // carries the message shown on failure.
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(2).toString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reading the report with an XML reader means the page must be well formed; text that had
    // slipped in as markup would turn up as b or script elements.
    QXmlStreamReader xml(&file);
    QStringList cells;
    bool inVerdicts = false;
    int verdictRows = 0;
    QString eventsVerdictCell;
    int column = -1;
    bool inEvents = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            QVERIFY2(xml.name() != QLatin1String("b") && xml.name() != QLatin1String("script"),
                     "a verdict's text became markup of the report");
            const QString id = xml.attributes().value(QLatin1String("id")).toString();
            // Which table the reader is inside is decided only when a table element starts, from
            // its id.
            if (xml.name() == QLatin1String("table")) {
                inVerdicts = id == QLatin1String("verdicts");
                inEvents = id == QLatin1String("events");
            }
            // Each tr starts the column count again at -1, and each td adds one, so the first cell
            // of a row is column 0, compared against the model's Verdict column.
            if (xml.name() == QLatin1String("tr")) {
                verdictRows += inVerdicts;
                column = -1;
            }
            if (xml.name() == QLatin1String("td"))
                ++column;
        } else if (xml.isCharacters() && inVerdicts) {
            cells << xml.text().toString();
        } else if (xml.isCharacters() && inEvents && column == SessionEventModel::Verdict && !xml.isWhitespace()) {
            eventsVerdictCell += xml.text().toString();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The verdicts table has one header row plus one row for the single annotation.
    QCOMPARE(verdictRows, 1 + 1);
    const QString all = cells.join(QLatin1Char('|'));
    QVERIFY2(all.contains(QStringLiteral("<script>x</script>evil")), qPrintable(all));
    QVERIFY(!all.contains(QChar(0x202E)));
    QVERIFY(all.contains(QStringLiteral("<b>bold</b> & more")));
    QVERIFY(all.contains(QStringLiteral("A: clear")));
    // The events table repeats the verdict in that event's Verdict cell.
    QCOMPARE(eventsVerdictCell, QStringLiteral("A: clear"));
}

void ReviewVerdictsTest::keysDriveTheListeningLoop()
{
    // Focus on the table makes these letters act as listening keys.
    table()->setFocus();
    const ListeningSettings before = m_window->listeningSettings();
    QCOMPARE(before.speed, 1.0);
    // L turns looping on, R turns reverse on, X leaves processed off, and two presses of S take
    // the speed from 1.0 to 0.75.
    QTest::keyClick(m_window.get(), Qt::Key_L);
    QTest::keyClick(m_window.get(), Qt::Key_R);
    QTest::keyClick(m_window.get(), Qt::Key_X);
    QTest::keyClick(m_window.get(), Qt::Key_S);
    QTest::keyClick(m_window.get(), Qt::Key_S);
    const ListeningSettings after = m_window->listeningSettings();
    QVERIFY(after.loop && after.reverse && !after.processed);
    QCOMPARE(after.speed, 0.75);
    // With processed off, the A/B switch shows the original side.
    QCOMPARE(child<QPushButton>(*m_window, QStringLiteral("reviewABSwitch"))->text(), QStringLiteral("A: original"));
    // Typed into the verdict's field, the same keys are text.
    auto *heard = child<QLineEdit>(*m_window, QStringLiteral("reviewHeard"));
    heard->setFocus();
    // With the heard field focused, the same letters and the digit '1' are typed as text: no
    // setting changes and no verdict is stored.
    QTest::keyClicks(heard, QStringLiteral("ls 1"));
    QCOMPARE(heard->text(), QStringLiteral("ls 1"));
    QCOMPARE(m_window->listeningSettings(), after);
    QVERIFY(m_window->annotations()->annotations().empty());
}

void ReviewVerdictsTest::helpPageListsEveryKey()
{
    QFile page(QStringLiteral(VESK_SOURCE_DIR "/docs/listening.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // The keys table is found by its id and cut off at the next closing table tag, so other tables
    // on the page are not counted.
    const int start = html.indexOf(QStringLiteral("id=\"listening-keys\""));
    QVERIFY(start >= 0);
    const QString keysTable = html.mid(start, html.indexOf(QStringLiteral("</table>"), start) - start);
    QStringList listed;
    // Each row must be a single kbd key cell followed by a plain description cell; rows in any
    // other shape are not matched.
    const QRegularExpression row(QStringLiteral("<tr><td><kbd>([^<]+)</kbd></td><td>([^<]+)</td></tr>"));
    for (auto it = row.globalMatch(keysTable); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The page writes × as an HTML entity, while the window's list holds the character itself.
        listed << m.captured(1) + QLatin1Char('=') + m.captured(2).replace(QStringLiteral("&times;"), QStringLiteral("×"));
    }
    QStringList expected;
    for (const auto &[key, what] : SessionReviewWindow::listeningKeys())
        expected << key + QLatin1Char('=') + what;
    // The lists must match in content and in order, so adding a key to listeningKeys without
    // adding it to the page fails here.
    QCOMPARE(listed, expected);
}

QTEST_MAIN(ReviewVerdictsTest)
#include "tst_reviewverdicts.moc"
