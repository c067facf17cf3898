// The Session Review window offscreen, on a small session built in memory.
#include "app/SessionReviewWindow.h"
#include "tests/app/ReviewSessionFixture.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/SessionTimelinePlot.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QXmlStreamReader>

using namespace vesk::halvane;
using vesk::halvane::test::child;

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

private:
    QTableView *table() const { return child<QTableView>(*m_window, QStringLiteral("reviewEventTable")); }
    SessionTimelinePlot *plot() const { return child<SessionTimelinePlot>(*m_window, QStringLiteral("reviewPlot")); }
    int currentEvent() const { return m_window->selectedEvent(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordedSession> m_session;
    std::unique_ptr<SessionReviewWindow> m_window;
};

void SessionReviewTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_session = test::reviewFixture(m_dir->path());
    m_window = std::make_unique<SessionReviewWindow>();
    m_window->resize(1200, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->showSession(m_session);
}

void SessionReviewTest::cleanup()
{
    m_window.reset();
    m_dir.reset();
}

void SessionReviewTest::loadingFillsPlotTableAndSummary()
{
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
    QVERIFY(summary.contains(QStringLiteral("Correlated at 20.00 s (score 0.95): \"<b>get out</b>")));
    QVERIFY(summary.contains(QStringLiteral("Duration: 0:01:00")));
}

void SessionReviewTest::selectingARowHighlightsItsMarker()
{
    plot()->setVisibleRange(30.0, 40.0); // the event at 5 s is out of view
    table()->selectRow(0);
    QCOMPARE(currentEvent(), 0);
    QCOMPARE(plot()->selectedEvent(), 0);
    QVERIFY(plot()->visibleFrom() <= 5.0 && plot()->visibleTo() >= 5.0);
    QCOMPARE(plot()->visibleTo() - plot()->visibleFrom(), 10.0); // the zoom is kept
    QVERIFY(plot()->markerPosition(0).x() >= 0);
}

void SessionReviewTest::clickingAMarkerSelectsItsRow()
{
    // Hidden by the filter first: clicking its marker must still bring its row.
    child<QComboBox>(*m_window, QStringLiteral("reviewKindFilter"))->setCurrentIndex(2); // Transcription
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
    QCOMPARE(currentEvent(), 0);
    QVERIFY(std::abs(plot()->chosenTime() - 45.0) < 0.5);
}

void SessionReviewTest::filterAndSearch_data()
{
    QTest::addColumn<int>("kindItem");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("rows");
    QTest::newRow("everything") << 0 << QString() << 8;
    QTest::newRow("voice") << 1 << QString() << 3;
    QTest::newRow("spikes") << 3 << QString() << 2;
    QTest::newRow("text, any case") << 0 << QStringLiteral("GET OUT") << 1;
    QTest::newRow("text within kind") << 2 << QStringLiteral("hello") << 1;
    QTest::newRow("text of another kind") << 3 << QStringLiteral("hello") << 0;
    QTest::newRow("frequency") << 0 << QStringLiteral("98.100") << 3;
}

void SessionReviewTest::filterAndSearch()
{
    QFETCH(int, kindItem);
    QFETCH(QString, search);
    QFETCH(int, rows);
    child<QComboBox>(*m_window, QStringLiteral("reviewKindFilter"))->setCurrentIndex(kindItem);
    child<QLineEdit>(*m_window, QStringLiteral("reviewSearch"))->setText(search);
    QCOMPARE(table()->model()->rowCount(), rows);
}

void SessionReviewTest::wheelZoomsAndDragPans()
{
    QWidget *viewport = plot()->viewport();
    const QPoint centre = plot()->markerPosition(3); // the spike at 20 s
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), {}, QPoint(0, 360), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &wheel);
    const double span = plot()->visibleTo() - plot()->visibleFrom();
    QVERIFY2(span < 40.0, qPrintable(QString::number(span)));
    QVERIFY(plot()->visibleFrom() < 20.0 && plot()->visibleTo() > 20.0); // zoomed around the cursor
    QVERIFY(plot()->shownMarkers(RecordedEventKind::Voice) < 3);

    const double from = plot()->visibleFrom();
    QTest::mousePress(viewport, Qt::LeftButton, {}, centre);
    QMouseEvent move(QEvent::MouseMove, centre - QPoint(100, 0), viewport->mapToGlobal(centre - QPoint(100, 0)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre - QPoint(100, 0));
    QVERIFY2(plot()->visibleFrom() > from, "dragging left moves later in time");
    QCOMPARE(plot()->visibleTo() - plot()->visibleFrom(), span);
    QCOMPARE(currentEvent(), -1); // a drag is no click
    QVERIFY(plot()->readout().startsWith(QStringLiteral("t = ")));
    QVERIFY(plot()->readout().contains(QStringLiteral("nearest: ")));
}

void SessionReviewTest::reportParsesEscapesAndEmbedsThePlot()
{
    const QString path = m_dir->filePath(QStringLiteral("review.html"));
    QString error;
    QVERIFY2(m_window->exportReport(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList texts;
    QImage plotImage;
    int rows = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            QVERIFY2(xml.name() != QLatin1String("b") && xml.name() != QLatin1String("script"),
                     "markup from the session became markup of the report");
            if (xml.name() == QLatin1String("tr"))
                ++rows;
            const QString src = xml.attributes().value(QLatin1String("src")).toString();
            const QString prefix = QStringLiteral("data:image/png;base64,");
            if (xml.name() == QLatin1String("img") && src.startsWith(prefix))
                plotImage.loadFromData(QByteArray::fromBase64(src.mid(prefix.size()).toLatin1()), "PNG");
        } else if (xml.isCharacters()) {
            texts << xml.text().toString();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(rows, 1 + 8);
    QVERIFY(!plotImage.isNull());
    QCOMPARE(plotImage.size(), plot()->grab().size());
    const QString all = texts.join(QLatin1Char('\n'));
    QVERIFY(all.contains(QStringLiteral("<b>get out</b> & <script>x</script>")));
    QVERIFY(all.contains(QStringLiteral("Cellar <night> & \"more\"")));
    // Control characters from a hostile file would make the report unreadable as XML.
    QVERIFY(all.contains(QStringLiteral("hello[31m there")));
}

QTEST_MAIN(SessionReviewTest)
#include "tst_sessionreview.moc"
