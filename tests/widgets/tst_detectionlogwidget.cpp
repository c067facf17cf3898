#include "widgets/DetectionLogWidget.h"

#include <QCheckBox>
#include <QTextEdit>
#include <QtTest>

using namespace vesk::halvane;

namespace {

QCheckBox *box(DetectionLogWidget &log, const QString &label)
{
    for (QCheckBox *candidate : log.findChildren<QCheckBox *>())
        if (candidate->text() == label)
            return candidate;
    return nullptr;
}

QStringList shownLines(DetectionLogWidget &log)
{
    const QString text = log.findChild<QTextEdit *>()->toPlainText();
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
    void keepsTheLast1000Entries();
    void clearKeepsTheFilters();
};

void TestDetectionLogWidget::formatsEachKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");

    QTest::newRow("voice: truncated percentage")
        << QStringLiteral("voice")
        << QStringLiteral("<span style='color:#00c896;'>[12.3s] VOICE</span> <span style='color:#a0b0a0;'>101.500 "
                          "MHz | confidence 87%</span>")
        << QStringLiteral("[12.3s] VOICE 101.500 MHz | confidence 87%");
    QTest::newRow("emf spike") << QStringLiteral("emf")
                               << QStringLiteral("<span style='color:#ff5252;'>[5.0s] EMF SPIKE</span> <span "
                                                 "style='color:#c08080;'>3.46 mG</span>")
                               << QStringLiteral("[5.0s] EMF SPIKE 3.46 mG");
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
    else
        log.addCorrelation(2.0, QStringLiteral("EMF 6.0 mG <i>"));

    QCOMPARE(log.entries().size(), 1);
    QCOMPARE(log.entries().first().kind, kind);
    QCOMPARE(log.entries().first().html, html);
    QCOMPARE(shownLines(log), QStringList{shown});
}

void TestDetectionLogWidget::filtersHideAndShowKinds()
{
    DetectionLogWidget log;
    QCheckBox *voice = box(log, QStringLiteral("Voice"));
    QCheckBox *emf = box(log, QStringLiteral("EMF Spike"));
    QVERIFY(voice && emf && box(log, QStringLiteral("Transcription")) && box(log, QStringLiteral("Correlation")));
    QVERIFY(voice->isChecked() && emf->isChecked());

    log.addVoiceEvent(1.0, 100e6, 0.9f);
    log.addEMFSpike(2.0, 7.0);
    log.addTranscription(3.0, QStringLiteral("hello"), 0.9f);
    QCOMPARE(shownLines(log).size(), 3);

    voice->setChecked(false);
    QCOMPARE(shownLines(log).size(), 2);
    QVERIFY(!shownLines(log).join(QLatin1Char('\n')).contains(QStringLiteral("VOICE")));

    // A new voice line shows at once, and goes at the next toggle of any box.
    log.addVoiceEvent(4.0, 100e6, 0.9f);
    QVERIFY(shownLines(log).last().contains(QStringLiteral("VOICE")));
    emf->setChecked(false);
    QCOMPARE(shownLines(log), QStringList{QStringLiteral("[3.0s] WHISPER \"hello\" (90%)")});

    voice->setChecked(true);
    emf->setChecked(true);
    QCOMPARE(shownLines(log).size(), 4);
}

void TestDetectionLogWidget::keepsTheLast1000Entries()
{
    DetectionLogWidget log;
    for (int i = 0; i <= 1000; ++i)
        log.addEMFSpike(i, 1.0);
    QCOMPARE(log.entries().size(), 1000);
    QCOMPARE(log.entries().first().timestamp, 1.0);
    QCOMPARE(shownLines(log).size(), 1001); // the view is trimmed only by a refill

    QCheckBox *voice = box(log, QStringLiteral("Voice"));
    voice->toggle();
    const QStringList lines = shownLines(log);
    QCOMPARE(lines.size(), 1000);
    QVERIFY(lines.first().startsWith(QStringLiteral("[1.0s] EMF SPIKE")));
    QVERIFY(lines.last().startsWith(QStringLiteral("[1000.0s] EMF SPIKE")));
}

void TestDetectionLogWidget::clearKeepsTheFilters()
{
    DetectionLogWidget log;
    QCheckBox *voice = box(log, QStringLiteral("Voice"));
    voice->setChecked(false);
    log.addVoiceEvent(1.0, 100e6, 0.9f);
    log.clear();
    QVERIFY(log.entries().isEmpty());
    QVERIFY(shownLines(log).isEmpty());
    QVERIFY(!voice->isChecked());

    log.addVoiceEvent(2.0, 100e6, 0.9f); // shown until the next refill
    QCOMPARE(shownLines(log).size(), 1);
    box(log, QStringLiteral("Correlation"))->toggle();
    QVERIFY(shownLines(log).isEmpty());
}

QTEST_MAIN(TestDetectionLogWidget)
#include "tst_detectionlogwidget.moc"
