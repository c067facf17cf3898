// The Session Review window offscreen, on a small session built in memory.
#include "app/SessionReportExport.h"
#include "app/SessionReviewWindow.h"
#include "tests/app/ReviewSessionFixture.h"
#include "tests/support/ResourceRecorder.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/SessionEventModel.h"
#include "widgets/SessionTimelinePlot.h"

#include "app/ReviewAudioPlayer.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>

#include <sys/stat.h>

using namespace vesk::halvane;
using vesk::halvane::test::child;

// Every test runs on a fresh window, folder and session from init, so selections, filters, zoom,
// replaced files and exported reports never carry from one test to the next.
class SessionReviewTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void loadingFillsPlotTableAndSummary();
    void selectingARowHighlightsItsMarker();
    void clickingAMarkerSelectsItsRow();
    void filterAndSearch_data();
    void filterAndSearch();
    void wheelZoomsAndDragPans();
    void reportParsesEscapesAndEmbedsThePlot();
    void outsideTextStaysText();
    void fifoInPlaceOfARecordingIsRefused_data();
    void fifoInPlaceOfARecordingIsRefused();
    void largeReportIsWrittenOffTheWindowsThread();
    void multiSensorAnomalyIsAMarkerKind();

private:
    // Widgets are found by object name on each call; the table shows the filtered event model, so
    // its row count follows the kind filter and the search text.
    QTableView *table() const { return child<QTableView>(*m_window, QStringLiteral("reviewEventTable")); }
    SessionTimelinePlot *plot() const { return child<SessionTimelinePlot>(*m_window, QStringLiteral("reviewPlot")); }
    // The window's index into the session's events, or -1 when nothing is selected, as the drag
    // test expects.
    int currentEvent() const { return m_window->selectedEvent(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordedSession> m_session;
    std::unique_ptr<SessionReviewWindow> m_window;
};

void SessionReviewTest::init()
{
    // A new folder per test, because the FIFO test replaces a recording and the export tests write
    // review.html into it.
    m_dir = std::make_unique<QTemporaryDir>();
    // The fixture writes its recordings under the folder; the tests rely on its shape: 8 events
    // over 60 s with 600 trace points.
    m_session = test::reviewFixture(m_dir->path());
    m_window = std::make_unique<SessionReviewWindow>();
    m_window->resize(1200, 800);
    m_window->show();
    // The window is shown and exposed before the session arrives, so the plot has its size when
    // marker positions are asked for and when it is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->showSession(m_session);
}

void SessionReviewTest::cleanup()
{
    // The window is destroyed before the folder, so the recordings it shows are deleted only once
    // the window is gone.
    m_window.reset();
    m_dir.reset();
}

void SessionReviewTest::loadingFillsPlotTableAndSummary()
{
    // The 8 rows are 3 voice, 2 transcriptions, 2 EMF spikes and 1 correlated; visibleTo of 60 is
    // the whole session, so loading starts fully zoomed out.
    QCOMPARE(table()->model()->rowCount(), 8);
    QCOMPARE(plot()->shownTracePoints(), 600);
    QCOMPARE(plot()->shownMarkers(RecordedEventKind::Voice), 3);
    QCOMPARE(plot()->shownMarkers(RecordedEventKind::Transcription), 2);
    QCOMPARE(plot()->shownMarkers(RecordedEventKind::EmfSpike), 2);
    QCOMPARE(plot()->shownMarkers(RecordedEventKind::Correlated), 1);
    QCOMPARE(plot()->visibleTo(), 60.0);
    const QString summary = child<QLabel>(*m_window, QStringLiteral("reviewSummary"))->text();
    QVERIFY2(summary.contains(QStringLiteral("3 voice, 2 transcriptions, 2 EMF spikes, 1 correlated")), qPrintable(summary));
    QVERIFY(summary.contains(QStringLiteral("Strongest spike: 40.0 mG at 20.00 s")));
    // The correlated event is told with what was heard next to it.
    // (isolated, so that what was heard cannot reorder the line around it)
    QVERIFY(summary.contains(QString::fromUtf8("Correlated at 20.00 s (score 0.95): \"\u2068<b>get out</b>")));
    // The duration is written as h:mm:ss, so 60 s reads 0:01:00.
    QVERIFY(summary.contains(QStringLiteral("Duration: 0:01:00")));
}

void SessionReviewTest::selectingARowHighlightsItsMarker()
{
    plot()->setVisibleRange(30.0, 40.0); // the event at 5 s is out of view
    // Row 0 is the event at 5 s; selecting it must pan the 10 s window onto 5 s without changing
    // its width.
    table()->selectRow(0);
    QCOMPARE(currentEvent(), 0);
    QCOMPARE(plot()->selectedEvent(), 0);
    QVERIFY(plot()->visibleFrom() <= 5.0 && plot()->visibleTo() >= 5.0);
    QCOMPARE(plot()->visibleTo() - plot()->visibleFrom(), 10.0); // the zoom is kept
    // A non-negative x is taken here to mean the marker is on screen after the pan.
    QVERIFY(plot()->markerPosition(0).x() >= 0);
}

void SessionReviewTest::clickingAMarkerSelectsItsRow()
{
    // Hidden by the filter first: clicking its marker must still bring its row.
    child<QComboBox>(*m_window, QStringLiteral("reviewKindFilter"))->setCurrentIndex(2); // Transcription
    // The markers are clicked out of time order, so each click must replace the previous selection
    // in both the table and the plot.
    for (int index : {7, 3, 0}) {
        const QPoint at = plot()->markerPosition(index);
        QVERIFY(at.x() >= 0);
        QTest::mouseClick(plot()->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(currentEvent(), index);
        QCOMPARE(plot()->selectedEvent(), index);
    }
    // A click away from any marker chooses a moment instead.
    const QPoint empty = plot()->markerPosition(6) + QPoint(0, 60);
    QTest::mouseClick(plot()->viewport(), Qt::LeftButton, {}, empty);
    // Choosing a moment leaves the selection on the last marker clicked, event 0.
    QCOMPARE(currentEvent(), 0);
    QVERIFY(std::abs(plot()->chosenTime() - 45.0) < 0.5);
}

void SessionReviewTest::filterAndSearch_data()
{
    // kindItem is the filter's combo index: 0 all kinds, 1 voice, 2 transcription, 3 EMF spikes,
    // which is what the row counts below check.
    QTest::addColumn<int>("kindItem");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("rows");
    QTest::newRow("everything") << 0 << QString() << 8;
    QTest::newRow("voice") << 1 << QString() << 3;
    QTest::newRow("spikes") << 3 << QString() << 2;
    // The search ignores case: upper-case GET OUT still finds the one event whose text holds it.
    QTest::newRow("text, any case") << 0 << QStringLiteral("GET OUT") << 1;
    QTest::newRow("text within kind") << 2 << QStringLiteral("hello") << 1;
    // The kind filter and the search combine: hello only occurs in a transcription, so under the
    // spike filter no row is left.
    QTest::newRow("text of another kind") << 3 << QStringLiteral("hello") << 0;
    // The search also matches the frequency as shown; three events show 98.100.
    QTest::newRow("frequency") << 0 << QStringLiteral("98.100") << 3;
}

void SessionReviewTest::filterAndSearch()
{
    QFETCH(int, kindItem);
    QFETCH(QString, search);
    QFETCH(int, rows);
    // The filter is set first and the search second; each data row gets a fresh window from init,
    // so settings from earlier rows are gone.
    child<QComboBox>(*m_window, QStringLiteral("reviewKindFilter"))->setCurrentIndex(kindItem);
    child<QLineEdit>(*m_window, QStringLiteral("reviewSearch"))->setText(search);
    QCOMPARE(table()->model()->rowCount(), rows);
}

void SessionReviewTest::wheelZoomsAndDragPans()
{
    QWidget *viewport = plot()->viewport();
    const QPoint centre = plot()->markerPosition(3); // the spike at 20 s
    // An angle delta of (0, 360) is three standard 120-unit wheel steps; zooming around marker 3
    // must keep 20 s in view while the 60 s span drops below 40 s.
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), {}, QPoint(0, 360), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &wheel);
    const double span = plot()->visibleTo() - plot()->visibleFrom();
    QVERIFY2(span < 40.0, qPrintable(QString::number(span)));
    QVERIFY(plot()->visibleFrom() < 20.0 && plot()->visibleTo() > 20.0); // zoomed around the cursor
    // The narrower view leaves at least one of the three voice markers out.
    QVERIFY(plot()->shownMarkers(RecordedEventKind::Voice) < 3);

    const double from = plot()->visibleFrom();
    QTest::mousePress(viewport, Qt::LeftButton, {}, centre);
    // A move with the left button held, 100 px left of the press, turns the gesture into a drag
    // rather than a click.
    QMouseEvent move(QEvent::MouseMove, centre - QPoint(100, 0), viewport->mapToGlobal(centre - QPoint(100, 0)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre - QPoint(100, 0));
    QVERIFY2(plot()->visibleFrom() > from, "dragging left moves later in time");
    // A pan keeps the span exactly as the zoom left it.
    QCOMPARE(plot()->visibleTo() - plot()->visibleFrom(), span);
    QCOMPARE(currentEvent(), -1); // a drag is no click
    // After the drag the readout gives the time under the cursor and names the nearest event.
    QVERIFY(plot()->readout().startsWith(QStringLiteral("t = ")));
    QVERIFY(plot()->readout().contains(QStringLiteral("nearest: ")));
}

void SessionReviewTest::reportParsesEscapesAndEmbedsThePlot()
{
    const QString path = m_dir->filePath(QStringLiteral("review.html"));
    // The plot as it is when the export starts (the window may lay itself out again while
    // the report is written).
    const QSize plotSize = plot()->grab().size();
    // The export runs asynchronously: finished carries success in argument 0 and the error text in
    // argument 2, so the spy is created before the export starts.
    QSignalSpy finished(m_window->reportExport(), &SessionReportExport::finished);
    QVERIFY(m_window->exportReport(path));
    QVERIFY(finished.wait(10000));
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(2).toString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reading the report as XML makes any malformed markup from the exporter a parse error.
    QXmlStreamReader xml(&file);
    QStringList texts;
    QImage plotImage;
    int rows = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // A b or script element could only come from session text written unescaped.
            QVERIFY2(xml.name() != QLatin1String("b") && xml.name() != QLatin1String("script"),
                     "markup from the session became markup of the report");
            if (xml.name() == QLatin1String("tr"))
                ++rows;
            const QString src = xml.attributes().value(QLatin1String("src")).toString();
            const QString prefix = QStringLiteral("data:image/png;base64,");
            // The plot is embedded as a base64 PNG data URI; once decoded it must match the plot's
            // size at the start of the export.
            if (xml.name() == QLatin1String("img") && src.startsWith(prefix))
                plotImage.loadFromData(QByteArray::fromBase64(src.mid(prefix.size()).toLatin1()), "PNG");
        } else if (xml.isCharacters()) {
            texts << xml.text().toString();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // One header row plus one row for each of the fixture's 8 events.
    QCOMPARE(rows, 1 + 8);
    QVERIFY(!plotImage.isNull());
    QCOMPARE(plotImage.size(), plotSize);
    const QString all = texts.join(QLatin1Char('\n'));
    // The parser returns unescaped character data, so literal angle brackets here prove the
    // exporter wrote them as entities.
    QVERIFY(all.contains(QStringLiteral("<b>get out</b> & <script>x</script>")));
    QVERIFY(all.contains(QStringLiteral("Cellar <night> & \"more\"")));
    // Control characters from a hostile file would make the report unreadable as XML.
    QVERIFY(all.contains(QStringLiteral("hello[31m there")));
}

void SessionReviewTest::outsideTextStaysText()
{
    // A shared session folder whose texts try to be markup or to reorder the summary.
    auto session = std::make_shared<RecordedSession>(*m_session);
    // U+202E is a right-to-left override; the summary and the report must drop it and isolate the
    // name (U+2068 to U+2069, bdi in HTML).
    session->name = QString::fromUtf8("Attic \u202Eevil");
    session->startTime = QDateTime(QDate(2026, 10, 31), QTime(23, 15, 0));
    // Event 5's text becomes an img tag pointing at a device file, which would be loaded if the
    // text were rendered as rich text.
    session->events[5].text = QStringLiteral("<img src=\"/dev/zero\"> hello");
    m_window->showSession(session);

    const QModelIndex textCell = table()->model()->index(0, SessionEventModel::Text);
    QVERIFY(textCell.isValid());
    for (int row = 0; row < table()->model()->rowCount(); ++row) {
        const QString tip = table()->model()->index(row, SessionEventModel::Text).data(Qt::ToolTipRole).toString();
        QString shown;
        // Showing the tooltip must request no resource, and the text it shows must equal the
        // cell's plain text.
        QVERIFY(test::ResourceRecorder::resourcesOf(tip, &shown).isEmpty());
        QCOMPARE(shown, table()->model()->index(row, SessionEventModel::Text).data().toString());
    }

    // The start time stays in reading order: the name is isolated and its override gone.
    const QString summary = child<QLabel>(*m_window, QStringLiteral("reviewSummary"))->text();
    QVERIFY(!summary.contains(QChar(0x202E)));
    QVERIFY2(summary.contains(QString::fromUtf8("Session: \u2068Attic evil\u2069, started 2026-10-31 23:15:00")),
             qPrintable(summary));

    const QString path = m_dir->filePath(QStringLiteral("review.html"));
    QSignalSpy finished(m_window->reportExport(), &SessionReportExport::finished);
    QVERIFY(m_window->exportReport(path));
    QVERIFY(finished.wait(10000));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(!html.contains(QChar(0x202E)));
    // In the report the name sits in a bdi inside the title, and the event text is entity-escaped
    // inside its own bdi.
    QVERIFY(html.contains(QStringLiteral("<title>Session review: <bdi>Attic evil</bdi></title>")));
    QVERIFY(html.contains(QStringLiteral("<bdi>&lt;img src=&quot;/dev/zero&quot;&gt; hello</bdi>")));
}

void SessionReviewTest::fifoInPlaceOfARecordingIsRefused_data()
{
    QTest::addColumn<bool>("sweep");
    QTest::newRow("sweep recording") << true;
    QTest::newRow("snippet") << false;
}

void SessionReviewTest::fifoInPlaceOfARecordingIsRefused()
{
    // Swapped in after the session was read: opening it would wait for a writer forever.
    QFETCH(bool, sweep);
    // The sweep recording or the snippet of event 0 is swapped for a FIFO after showSession has
    // already read the session.
    const QString path = sweep ? m_session->sweepWavPath : m_session->events[0].snippetPath;
    QVERIFY(QFile::remove(path));
    // mkfifo returns 0 on success; mode 0600 gives access to this user only.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QSignalSpy failed(m_window->player(), &ReviewAudioPlayer::failed);
    if (sweep) {
        QVERIFY(!m_window->playSweepFrom(0.0));
    } else {
        m_window->selectEvent(0);
        QVERIFY(!m_window->playSelectedSnippet());
    }
    // Exactly one failed signal, a status naming the file, and the player not left playing.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(child<QLabel>(*m_window, QStringLiteral("reviewStatus"))->text(),
             QStringLiteral("We could not play %1: it is not a regular file").arg(QFileInfo(path).fileName()));
    QVERIFY(!m_window->player()->isPlaying());
}

void SessionReviewTest::largeReportIsWrittenOffTheWindowsThread()
{
    // 300 000 events: the window keeps handling its events while the report is written,
    // hears how far it has got, and the file is whole at the end.
    auto session = std::make_shared<RecordedSession>(*m_session);
    session->events.clear();
    for (int i = 0; i < 300000; ++i) {
        RecordedEvent event;
        // Every third event (i = 0, 3, 6 and so on) is a Transcription and the rest are Voice; at
        // 0.01 s apart, 300 000 events span 3000 s.
        event.kind = i % 3 ? RecordedEventKind::Voice : RecordedEventKind::Transcription;
        event.sessionTime = i * 0.01;
        event.score = 0.5;
        event.text = event.kind == RecordedEventKind::Transcription ? QStringLiteral("is anyone here") : QString();
        session->events.push_back(event);
    }
    m_window->showSession(session);

    const QString path = m_dir->filePath(QStringLiteral("large.html"));
    QSignalSpy progressed(m_window->reportExport(), &SessionReportExport::progressed);
    QSignalSpy finished(m_window->reportExport(), &SessionReportExport::finished);
    // The 5 ms ticker only fires while the window's event loop runs, so at least 5 ticks show the
    // export did not block it.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(5);
    QVERIFY(m_window->exportReport(path));
    QVERIFY(m_window->reportExport()->isRunning());
    // While an export is running a second one is refused.
    QVERIFY(!m_window->exportReport(path)); // one at a time
    QVERIFY(finished.wait(60000));
    ticker.stop();
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(2).toString()));
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    // At least 10 progress reports, the last one at 100 percent.
    QVERIFY2(progressed.count() >= 10, qPrintable(QString::number(progressed.count())));
    QCOMPARE(progressed.last().at(0).toInt(), 100);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int rows = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("tr"))
            ++rows;
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The header row plus one row for each of the 300 000 events.
    QCOMPARE(rows, 1 + 300000);

    // Cancelled half-way, nothing replaces the finished report.
    const qint64 whole = QFileInfo(path).size();
    finished.clear();
    QVERIFY(m_window->exportReport(path));
    m_window->reportExport()->cancel();
    QVERIFY(finished.wait(60000));
    QVERIFY(!finished.at(0).at(0).toBool());
    // A cancel reports failure with Operation canceled as its error text.
    QCOMPARE(finished.at(0).at(2).toString(), QStringLiteral("Operation canceled"));
    QCOMPARE(QFileInfo(path).size(), whole);
}

void SessionReviewTest::multiSensorAnomalyIsAMarkerKind()
{
    // A copy, so the fixture session behind m_session stays unchanged.
    auto session = std::make_shared<RecordedSession>(*m_session);
    RecordedEvent anomaly;
    anomaly.kind = RecordedEventKind::MultiSensor;
    anomaly.sessionTime = 30.0;
    anomaly.score = 0.85;
    anomaly.text = QStringLiteral("2 sensors: EMF Meter(EMF Meter), Ambient Light(Environmental) (score: 0.850)");
    session->events.insert(session->events.begin() + 6, anomaly); // between 20.5 s and 45 s
    m_window->showSession(session);

    // Multi-sensor markers are counted apart from correlated ones; the one correlated event is
    // still there.
    QCOMPARE(plot()->shownMarkers(RecordedEventKind::MultiSensor), 1);
    QCOMPARE(plot()->shownMarkers(RecordedEventKind::Correlated), 1);
    // After the insert the anomaly is event 6, and the old event 6 at 45 s moves to index 7.
    const QPoint at = plot()->markerPosition(6);
    QVERIFY(at.x() >= 0);
    QTest::mouseClick(plot()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(currentEvent(), 6);
    const QModelIndex row = table()->currentIndex();
    QCOMPARE(row.siblingAtColumn(SessionEventModel::Kind).data().toString(), QStringLiteral("Multi-sensor"));
    // The score column shows two decimals, 0.85 for 0.85.
    QCOMPARE(row.siblingAtColumn(SessionEventModel::Score).data().toString(), QStringLiteral("0.85"));

    auto *kinds = child<QComboBox>(*m_window, QStringLiteral("reviewKindFilter"));
    // Multi-sensor is the sixth filter item, index 5, after everything and the four older kinds.
    QCOMPARE(kinds->itemText(5), QStringLiteral("Multi-sensor"));
    kinds->setCurrentIndex(5);
    QCOMPARE(table()->model()->rowCount(), 1);

    const QString summary = child<QLabel>(*m_window, QStringLiteral("reviewSummary"))->text();
    // The summary counts the new kind next to the others and tells the anomaly with its time,
    // score and isolated text, like the correlated event.
    QVERIFY2(summary.contains(QStringLiteral("1 correlated, 1 multi-sensor anomalies")), qPrintable(summary));
    QVERIFY2(summary.contains(QString::fromUtf8("Multi-sensor anomaly at 30.00 s (score 0.85): \u2068"
                                                "2 sensors: EMF Meter(EMF Meter)")),
             qPrintable(summary));

    const QString path = m_dir->filePath(QStringLiteral("review.html"));
    QSignalSpy finished(m_window->reportExport(), &SessionReportExport::finished);
    QVERIFY(m_window->exportReport(path));
    QVERIFY(finished.wait(10000));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // In the report the kind cell is wrapped in a bdi like the other texts.
    QVERIFY(html.contains(QStringLiteral("<td><bdi>Multi-sensor</bdi></td>")));
    QVERIFY(html.contains(QStringLiteral("Multi-sensor anomaly at 30.00 s (score 0.85)")));
}

QTEST_MAIN(SessionReviewTest)
#include "tst_sessionreview.moc"
