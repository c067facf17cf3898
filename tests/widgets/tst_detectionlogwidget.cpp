/*
 * Drives DetectionLogWidget through its add methods and inspects both entries() and the child
 * widgets it exposes by objectName: five filter checkboxes and a QTextEdit view read back as
 * plain-text lines. Each add method stores an entry with a kind, timestamp and HTML, and appends a
 * line to the view even when that kind's box is unchecked. Toggling any box rebuilds the view from
 * the retained entries that the filters pass. At most 1000 entries are kept. The view drops the
 * lines of dropped entries only after the event loop runs, so those checks use QTRY_ macros. A
 * context menu offers "Skip this frequency" only on VOICE lines.
 */
#include "widgets/DetectionLogWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSignalSpy>
#include <QTextBlock>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// The filter boxes by kind: "voice", "transcription", "correlation", "emf", "multisensor".
QCheckBox *box(DetectionLogWidget &log, const QString &kind)
{
    // Maps each kind to the objectName the widget gives its checkbox.
    static const QHash<QString, QString> names{{QStringLiteral("voice"), QStringLiteral("detectionLogVoiceFilter")},
                                               {QStringLiteral("transcription"),
                                                QStringLiteral("detectionLogTranscriptionFilter")},
                                               {QStringLiteral("correlation"),
                                                QStringLiteral("detectionLogCorrelationFilter")},
                                               {QStringLiteral("emf"), QStringLiteral("detectionLogEmfFilter")},
                                               {QStringLiteral("multisensor"),
                                                QStringLiteral("detectionLogMultiSensorFilter")}};
    // Returns null when no box has that name. Some callers verify the result before use.
    return log.findChild<QCheckBox *>(names.value(kind));
}

QTextEdit *view(DetectionLogWidget &log)
{
    return log.findChild<QTextEdit *>(QStringLiteral("detectionLogView"));
}

QStringList shownLines(DetectionLogWidget &log)
{
    const QString text = view(log)->toPlainText();
    // Splitting an empty QString yields one empty item, so an empty view is mapped to an empty
    // list instead of one blank line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

} // namespace

class TestDetectionLogWidget : public QObject
{
    Q_OBJECT

private slots:
    void formatsEachKind_data();
    void formatsEachKind();
    void filtersHideAndShowKinds();
    void multiSensorLinesHaveTheirOwnFilter();
    void keepsTheLast1000Entries();
    void clearKeepsTheFilters();
    void viewHoldsOnlyRetainedEntries_data();
    void viewHoldsOnlyRetainedEntries();
    void controlsHaveNames();
    void scrollsToTheNewestLine();
    void skipThisFrequencyOnVoiceLinesOnly_data();
    void skipThisFrequencyOnVoiceLinesOnly();
};

void TestDetectionLogWidget::formatsEachKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");

    // 12.34 s shows as 12.3. 101.5e6 Hz shows as MHz with three decimals. 0.876 shows as 87 %,
    // truncated rather than rounded to 88.
    QTest::newRow("voice: truncated percentage")
        << QStringLiteral("voice")
        << QStringLiteral("<span style='color:#00c896;'>[12.3s] VOICE</span> <span style='color:#a0b0a0;'>101.500 "
                          "MHz | confidence 87%</span>")
        << QStringLiteral("[12.3s] VOICE 101.500 MHz | confidence 87%");
    // 3.456 mG shows with two decimals, 3.46.
    QTest::newRow("emf spike") << QStringLiteral("emf")
                               << QStringLiteral("<span style='color:#ff5252;'>[5.0s] EMF SPIKE</span> <span "
                                                 "style='color:#c08080;'>3.46 mG</span>")
                               << QStringLiteral("[5.0s] EMF SPIKE 3.46 mG");
    // <, > and & in the text are escaped. %1 survives literally, so the text must not pass through
    // QString::arg.
    QTest::newRow("transcription with markup and placeholders")
        << QStringLiteral("transcription")
        << QStringLiteral("<span style='color:#64b5f6;'>[1.0s] WHISPER</span> <span style='color:#e0e0f0; "
                          "font-style:italic;'>\"&lt;b&gt;run&lt;/b&gt; &amp; %1\"</span> <span "
                          "style='color:#808090;'>(50%)</span>")
        << QStringLiteral("[1.0s] WHISPER \"<b>run</b> & %1\" (50%)");
    QTest::newRow("correlation with markup")
        << QStringLiteral("correlation")
        << QStringLiteral("<span style='color:#ffd740; font-weight:bold;'>[2.0s] CORRELATED</span> <span "
                          "style='color:#d0c090;'>EMF 6.0 mG &lt;i&gt;</span>")
        << QStringLiteral("[2.0s] CORRELATED EMF 6.0 mG <i>");
    // 7.46 s shows as 7.5, rounded to one decimal, unlike the truncated percentage.
    QTest::newRow("multi-sensor anomaly with markup")
        << QStringLiteral("multisensor")
        << QStringLiteral("<span style='color:#e040fb; font-weight:bold;'>[7.5s] MULTI-SENSOR</span> <span "
                          "style='color:#d8b4e8;'>2 sensors: &lt;b&gt;Probe(EMF Meter), Thermal (score: 0.850)</span>")
        << QStringLiteral("[7.5s] MULTI-SENSOR 2 sensors: <b>Probe(EMF Meter), Thermal (score: 0.850)");
}

void TestDetectionLogWidget::formatsEachKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, html);
    QFETCH(QString, shown);

    DetectionLogWidget log;
    if (kind == QLatin1String("voice"))
        log.addVoiceEvent(12.34, 101.5e6, 0.876f);
    else if (kind == QLatin1String("emf"))
        log.addEMFSpike(5.0, 3.456);
    else if (kind == QLatin1String("transcription"))
        log.addTranscription(1.0, QStringLiteral("<b>run</b> & %1"), 0.5f);
    else if (kind == QLatin1String("multisensor"))
        log.addMultiSensorAnomaly(7.46, QStringLiteral("2 sensors: <b>Probe(EMF Meter), Thermal (score: 0.850)"));
    else
        log.addCorrelation(2.0, QStringLiteral("EMF 6.0 mG <i>"));

    QCOMPARE(log.entries().size(), 1);
    QCOMPARE(log.entries().first().kind, kind);
    QCOMPARE(log.entries().first().html, html);
    // The shown line is the HTML with its tags stripped and its entities decoded.
    QCOMPARE(shownLines(log), QStringList{shown});
}

void TestDetectionLogWidget::filtersHideAndShowKinds()
{
    DetectionLogWidget log;
    QCheckBox *voice = box(log, QStringLiteral("voice"));
    QCheckBox *emf = box(log, QStringLiteral("emf"));
    QVERIFY(voice && emf && box(log, QStringLiteral("transcription")) && box(log, QStringLiteral("correlation")));
    // Every filter starts checked.
    QVERIFY(voice->isChecked() && emf->isChecked());

    log.addVoiceEvent(1.0, 100e6, 0.9f);
    log.addEMFSpike(2.0, 7.0);
    log.addTranscription(3.0, QStringLiteral("hello"), 0.9f);
    QCOMPARE(shownLines(log).size(), 3);

    // Unchecking a box rebuilds the view at once without the VOICE line.
    voice->setChecked(false);
    QCOMPARE(shownLines(log).size(), 2);
    QVERIFY(!shownLines(log).join(QLatin1Char('\n')).contains(QStringLiteral("VOICE")));

    // A new voice line shows at once, and goes at the next toggle of any box.
    log.addVoiceEvent(4.0, 100e6, 0.9f);
    QVERIFY(shownLines(log).last().contains(QStringLiteral("VOICE")));
    // This rebuild also removes the VOICE line added while its box was unchecked, leaving only the
    // transcription.
    emf->setChecked(false);
    QCOMPARE(shownLines(log), QStringList{QStringLiteral("[3.0s] WHISPER \"hello\" (90%)")});

    // Entries are kept regardless of the filters, so re-checking both boxes brings back all 4
    // lines.
    voice->setChecked(true);
    emf->setChecked(true);
    QCOMPARE(shownLines(log).size(), 4);
}

void TestDetectionLogWidget::multiSensorLinesHaveTheirOwnFilter()
{
    DetectionLogWidget log;
    QCheckBox *multi = box(log, QStringLiteral("multisensor"));
    QVERIFY(multi && multi->isChecked());
    // The box's style sheet reuses the MULTI-SENSOR label colour, #e040fb.
    QVERIFY(multi->styleSheet().contains(QStringLiteral("#e040fb")));
    log.addEMFSpike(1.0, 7.0);
    log.addMultiSensorAnomaly(1.2, QStringLiteral("2 sensors: EMF Meter(EMF Meter), Compass(Geomagnetic) (score: 0.900)"));
    multi->setChecked(false);
    // EMF and multi-sensor lines are filtered independently of each other.
    QCOMPARE(shownLines(log), QStringList{QStringLiteral("[1.0s] EMF SPIKE 7.00 mG")});
    box(log, QStringLiteral("emf"))->setChecked(false);
    multi->setChecked(true);
    QCOMPARE(shownLines(log).size(), 1);
    QVERIFY(shownLines(log).first().startsWith(QStringLiteral("[1.2s] MULTI-SENSOR 2 sensors: EMF Meter")));
}

void TestDetectionLogWidget::keepsTheLast1000Entries()
{
    DetectionLogWidget log;
    // 1001 spikes at t 0..1000. The oldest, at t 0, is dropped, leaving timestamps 1..1000.
    for (int i = 0; i <= 1000; ++i)
        log.addEMFSpike(i, 1.0);
    QCOMPARE(log.entries().size(), 1000);
    QCOMPARE(log.entries().first().timestamp, 1.0);
    // By the next frame the view has dropped the oldest line with its entry.
    QTRY_COMPARE(shownLines(log).size(), 1000);
    QVERIFY(shownLines(log).first().startsWith(QStringLiteral("[1.0s] EMF SPIKE")));

    QCheckBox *voice = box(log, QStringLiteral("voice"));
    // Rebuilding from the entries must give the same 1000 lines as the trimmed view.
    voice->toggle();
    const QStringList lines = shownLines(log);
    QCOMPARE(lines.size(), 1000);
    QVERIFY(lines.first().startsWith(QStringLiteral("[1.0s] EMF SPIKE")));
    QVERIFY(lines.last().startsWith(QStringLiteral("[1000.0s] EMF SPIKE")));
}

void TestDetectionLogWidget::clearKeepsTheFilters()
{
    DetectionLogWidget log;
    QCheckBox *voice = box(log, QStringLiteral("voice"));
    voice->setChecked(false);
    log.addVoiceEvent(1.0, 100e6, 0.9f);
    // clear() empties the entries and the view but keeps each checkbox's state.
    log.clear();
    QVERIFY(log.entries().isEmpty());
    QVERIFY(shownLines(log).isEmpty());
    QVERIFY(!voice->isChecked());

    log.addVoiceEvent(2.0, 100e6, 0.9f); // shown until the next refill
    QCOMPARE(shownLines(log).size(), 1);
    // Toggling an unrelated box forces a refill, which applies the voice filter to the line shown
    // above.
    box(log, QStringLiteral("correlation"))->toggle();
    QVERIFY(shownLines(log).isEmpty());
}

void TestDetectionLogWidget::viewHoldsOnlyRetainedEntries_data()
{
    // Steps: "voice N" / "emf N" add N entries one second apart, "hide voice" unchecks the box.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("first"); // how the first and last shown lines start
    QTest::addColumn<QString>("last");

    // Only timestamps 19000..19999 survive the 1000-entry cap.
    QTest::newRow("20 000 entries, all shown")
        << QStringList{QStringLiteral("emf 20000")} << 1000 << QStringLiteral("[19000.0s] EMF SPIKE")
        << QStringLiteral("[19999.0s] EMF SPIKE");
    // The refill shows 500 spikes; 600 more drop those and 100 hidden voice entries.
    QTest::newRow("shown lines of a refill dropped")
        << QStringList{QStringLiteral("emf 500"), QStringLiteral("voice 500"), QStringLiteral("hide voice"),
                       QStringLiteral("emf 600")}
        << 600 << QStringLiteral("[1000.0s] EMF SPIKE") << QStringLiteral("[1599.0s] EMF SPIKE");
    // Lines added while the box is unchecked are shown, and dropped like any other.
    QTest::newRow("lines added after the refill")
        << QStringList{QStringLiteral("hide voice"), QStringLiteral("voice 1200")} << 1000
        << QStringLiteral("[200.0s] VOICE") << QStringLiteral("[1199.0s] VOICE");
    // voice 0..499 is all hidden by the refill, then spikes 500..1099 arrive. 1100 entries lose
    // voice 0..99, and the 600 spikes are all the view shows.
    QTest::newRow("hidden entries dropped, the rest kept")
        << QStringList{QStringLiteral("voice 500"), QStringLiteral("hide voice"), QStringLiteral("emf 600")} << 600
        << QStringLiteral("[500.0s] EMF SPIKE") << QStringLiteral("[1099.0s] EMF SPIKE");
}

void TestDetectionLogWidget::viewHoldsOnlyRetainedEntries()
{
    QFETCH(QStringList, steps);
    QFETCH(int, lines);
    QFETCH(QString, first);
    QFETCH(QString, last);

    DetectionLogWidget log;
    // t runs across every step, so timestamps start at 0 and rise by one second per entry.
    int t = 0;
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("hide")) {
            box(log, words.last())->setChecked(false);
            continue;
        }
        for (int i = 0, n = words.last().toInt(); i < n; ++i) {
            if (words.first() == QLatin1String("voice"))
                log.addVoiceEvent(t++, 100e6, 0.5f);
            else
                log.addEMFSpike(t++, 2.0);
        }
    }

    QTRY_COMPARE(shownLines(log).size(), lines); // the next frame drops the lines of dropped entries
    const QStringList shown = shownLines(log);
    // The document holds exactly one block per line, with no trailing empty block.
    QCOMPARE(view(log)->document()->blockCount(), lines);
    QVERIFY2(shown.first().startsWith(first), qPrintable(shown.first()));
    QVERIFY2(shown.last().startsWith(last), qPrintable(shown.last()));
    // Entries are capped at 1000 whatever the filters hide.
    QCOMPARE(log.entries().size(), std::min(t, 1000));

    // A refill shows the retained entries the filters pass, as before.
    const bool voiceShown = box(log, QStringLiteral("voice"))->isChecked();
    // Toggling correlation forces a refill without changing the voice filter. No correlation
    // entries exist here, so the expected count is unaffected.
    box(log, QStringLiteral("correlation"))->toggle();
    int passing = 0;
    for (const auto &entry : log.entries())
        passing += entry.kind != QLatin1String("voice") || voiceShown ? 1 : 0;
    QCOMPARE(shownLines(log).size(), passing);
}

void TestDetectionLogWidget::controlsHaveNames()
{
    DetectionLogWidget log;
    QVERIFY(view(log));
    const QStringList kinds{QStringLiteral("voice"), QStringLiteral("transcription"), QStringLiteral("correlation"),
                            QStringLiteral("emf"), QStringLiteral("multisensor")};
    const QStringList labels{QStringLiteral("Voice"), QStringLiteral("Transcription"), QStringLiteral("Correlation"),
                             QStringLiteral("EMF Spike"), QStringLiteral("Multi-Sensor")};
    for (int i = 0; i < kinds.size(); ++i) {
        QCheckBox *filter = box(log, kinds[i]);
        QVERIFY2(filter, qPrintable(kinds[i]));
        QCOMPARE(filter->text(), labels[i]);
    }
}

void TestDetectionLogWidget::scrollsToTheNewestLine()
{
    DetectionLogWidget log;
    log.resize(500, 200);
    // The widget must be shown and exposed so the scroll bar gets a real range.
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QScrollBar *bar = view(log)->verticalScrollBar();
    // The bar starts at the top, so reaching the bottom proves the view follows new lines.
    bar->setValue(0);
    for (int i = 0; i < 300; ++i)
        log.addEMFSpike(i, 1.0);
    // QTRY_ waits, because the range and position may update only after layout runs in the event
    // loop.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
}

void TestDetectionLogWidget::skipThisFrequencyOnVoiceLinesOnly_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<double>("skipped"); // 0: no "Skip this frequency" on that line
    // Line numbers count view blocks after correlation is hidden: 0 VOICE 94.6 MHz, 1 WHISPER, 2
    // VOICE 88.0125 MHz, 3 EMF SPIKE. A value of 0 means the menu must lack the action.
    QTest::newRow("first voice line") << 0 << 94.6e6;
    QTest::newRow("transcription") << 1 << 0.0;
    QTest::newRow("voice line after a hidden kind") << 2 << 88.0125e6;
    QTest::newRow("EMF spike") << 3 << 0.0;
}

// Each line knows its entry, even with lines of another kind hidden in between, and a
// VOICE line carries its exact frequency (not the three decimals it shows).
void TestDetectionLogWidget::skipThisFrequencyOnVoiceLinesOnly()
{
    QFETCH(int, line);
    QFETCH(double, skipped);
    DetectionLogWidget log;
    log.resize(600, 300);
    log.show();
    log.addVoiceEvent(1.0, 94.6e6, 0.9f);
    log.addCorrelation(1.5, QStringLiteral("hidden"));
    log.addTranscription(2.0, QStringLiteral("hello"), 0.8f);
    log.addVoiceEvent(3.0, 88.0125e6, 0.7f);
    log.addEMFSpike(4.0, 3.0);
    // The refill removes the correlation line, so block numbers no longer match entry indices.
    box(log, QStringLiteral("correlation"))->setChecked(false);
    QTextBlock block = view(log)->document()->findBlockByNumber(line);
    QVERIFY(block.isValid());
    const QPoint at = view(log)->cursorRect(QTextCursor(block)).center();
    QSignalSpy requests(&log, &DetectionLogWidget::skipFrequencyRequested);
    // The menu is owned by the unique_ptr and deleted when the test ends.
    std::unique_ptr<QMenu> menu(log.createContextMenu(at));
    QAction *skip = menu->findChild<QAction *>(QStringLiteral("skipFrequencyAction"));
    QCOMPARE(skip != nullptr, skipped > 0.0);
    if (!skip)
        return;
    QCOMPARE(skip->text(), QStringLiteral("Skip this frequency"));
    skip->trigger();
    QCOMPARE(requests.size(), 1);
    // The signal carries the entry's exact frequency in Hz, 88.0125e6, not the value rounded for
    // display.
    QCOMPARE(requests.first().first().toDouble(), skipped);
}

// QTEST_MAIN supplies the QApplication that widgets and show() require.
QTEST_MAIN(TestDetectionLogWidget)
#include "tst_detectionlogwidget.moc"
