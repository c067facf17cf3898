#include "widgets/AudioWaveformWidget.h"
#include "widgets/DisplayPacer.h"
#include "widgets/EMFTimelineWidget.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

using namespace vesk::halvane;

namespace {

enum class Shown { Waterfall, Waveform, WaveformMetrics, Timeline };

constexpr int kCallsPerFrame = 50; // about what a frame of FM sweeping brings at 600 blocks/s
const QSize kSize(420, 240);

class PaintCounter : public QObject
{
public:
    int paints = 0;
    QRect lastArea; // of the last paint

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastArea = static_cast<QPaintEvent *>(event)->rect();
        }
        return false;
    }
};

std::unique_ptr<QWidget> make(Shown display)
{
    switch (display) {
    case Shown::Waterfall:
        return std::make_unique<SweepVisualizerWidget>();
    case Shown::Waveform:
    case Shown::WaveformMetrics:
        return std::make_unique<AudioWaveformWidget>();
    case Shown::Timeline:
        return std::make_unique<EMFTimelineWidget>();
    }
    return nullptr;
}

// The i-th data call, as the window makes it.
void feed(QWidget *widget, Shown display, int i)
{
    switch (display) {
    case Shown::Waterfall:
        static_cast<SweepVisualizerWidget *>(widget)->addSweepData(88e6, -80.0 + 1.3 * i, i % 7, 7);
        break;
    case Shown::Waveform: {
        std::vector<float> block(512);
        for (std::size_t k = 0; k < block.size(); ++k)
            block[k] = 0.8f * std::sin(0.02f * float(k + 512 * std::size_t(i)));
        static_cast<AudioWaveformWidget *>(widget)->addAudioSamples(block);
        break;
    }
    case Shown::WaveformMetrics:
        static_cast<AudioWaveformWidget *>(widget)->setVADMetrics(-20.0f, 0.1f, 0.2f, float(i) / kCallsPerFrame);
        break;
    case Shown::Timeline:
        static_cast<EMFTimelineWidget *>(widget)->addReading(0.1 * i, 2.0 + i % 7, i % 10 == 0);
        break;
    }
}

// What the display shows on the screen: only what its paints put there.
QImage onScreen(QWidget &widget)
{
    return widget.screen()->grabWindow(widget.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The same data drawn at once by a widget of its own, without pacing.
QImage reference(Shown display, int calls)
{
    std::unique_ptr<QWidget> widget = make(display);
    widget->resize(kSize);
    for (int i = 0; i < calls; ++i)
        feed(widget.get(), display, i);
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

Q_DECLARE_METATYPE(Shown)

class TestDisplayPacer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dataCallsOnlyMarkDirty_data();
    void dataCallsOnlyMarkDirty();
    void frameRepaintsOnItsOwn_data();
    void frameRepaintsOnItsOwn();
    void requestFromAnotherThread();
    void forgetsDestroyedWidgets();
    void labelShowsTheNewestTextOnceAFrame();
    void waterfallRepaintsOnlyTheRowBeingSwept();

private:
    void showSettled(QWidget &widget, PaintCounter &counter);
};

void TestDisplayPacer::init()
{
    DisplayPacer::shared()->setIntervalMs(DisplayPacer::kFrameIntervalMs);
}

void TestDisplayPacer::cleanup()
{
    DisplayPacer::shared()->setIntervalMs(DisplayPacer::kFrameIntervalMs);
}

// A shown display whose first paints are done.
void TestDisplayPacer::showSettled(QWidget &widget, PaintCounter &counter)
{
    widget.installEventFilter(&counter);
    widget.resize(kSize);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 5000);
    QTRY_VERIFY(!DisplayPacer::shared()->isActive());
    counter.paints = 0;
}

void TestDisplayPacer::dataCallsOnlyMarkDirty_data()
{
    QTest::addColumn<Shown>("display");
    QTest::newRow("waterfall") << Shown::Waterfall;
    QTest::newRow("waveform samples") << Shown::Waveform;
    QTest::newRow("waveform meters and readout") << Shown::WaveformMetrics;
    QTest::newRow("timeline") << Shown::Timeline;
}

// Between frames, data calls with the event loop running in between paint nothing; the
// frame paints once and shows exactly what an unpaced widget draws from the same data.
void TestDisplayPacer::dataCallsOnlyMarkDirty()
{
    QFETCH(Shown, display);
    PaintCounter counter;
    const std::unique_ptr<QWidget> widget = make(display);
    showSettled(*widget, counter);
    if (QTest::currentTestFailed())
        return;
    DisplayPacer *pacer = DisplayPacer::shared();
    pacer->setIntervalMs(3600 * 1000); // the frame comes only when the test says so

    for (int i = 0; i < kCallsPerFrame; ++i) {
        feed(widget.get(), display, i);
        QCoreApplication::processEvents();
    }
    QCOMPARE(counter.paints, 0);
    QVERIFY(pacer->isDirty(widget.get()));
    const QImage expected = reference(display, kCallsPerFrame);
    QVERIFY(onScreen(*widget) != expected);

    pacer->flush();
    QVERIFY(!pacer->isDirty(widget.get()));
    QTRY_COMPARE(counter.paints, 1);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 1);
    QCOMPARE(onScreen(*widget), expected);
}

void TestDisplayPacer::frameRepaintsOnItsOwn_data()
{
    dataCallsOnlyMarkDirty_data();
}

// At the real frame rate the repaint comes by itself, a few at most for a frame's worth of
// calls, and the pacer rests again once nothing is dirty.
void TestDisplayPacer::frameRepaintsOnItsOwn()
{
    QFETCH(Shown, display);
    PaintCounter counter;
    const std::unique_ptr<QWidget> widget = make(display);
    showSettled(*widget, counter);
    if (QTest::currentTestFailed())
        return;
    DisplayPacer *pacer = DisplayPacer::shared();

    for (int i = 0; i < kCallsPerFrame; ++i) {
        feed(widget.get(), display, i);
        QCoreApplication::processEvents();
    }
    QVERIFY(pacer->isActive());
    const QImage expected = reference(display, kCallsPerFrame);
    QTRY_COMPARE(onScreen(*widget), expected);
    QTRY_VERIFY(!pacer->isActive());
    QVERIFY2(counter.paints >= 1 && counter.paints < kCallsPerFrame / 10,
             qPrintable(QStringLiteral("%1 paints").arg(counter.paints)));
}

// The waterfall may be fed from a thread other than the one that paints.
void TestDisplayPacer::requestFromAnotherThread()
{
    PaintCounter counter;
    const std::unique_ptr<QWidget> widget = make(Shown::Waterfall);
    showSettled(*widget, counter);
    if (QTest::currentTestFailed())
        return;
    auto *waterfall = static_cast<SweepVisualizerWidget *>(widget.get());
    std::unique_ptr<QThread> feeder(QThread::create([waterfall] {
        for (int i = 0; i < kCallsPerFrame; ++i)
            waterfall->addSweepData(0.0, -30.0, 0, 1);
    }));
    feeder->start();
    QVERIFY(feeder->wait(10000));
    QTRY_VERIFY(counter.paints >= 1);
    SweepVisualizerWidget same;
    same.resize(kSize);
    for (int i = 0; i < kCallsPerFrame; ++i)
        same.addSweepData(0.0, -30.0, 0, 1);
    QTRY_COMPARE(onScreen(*widget), same.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void TestDisplayPacer::forgetsDestroyedWidgets()
{
    DisplayPacer *pacer = DisplayPacer::shared();
    auto widget = std::make_unique<EMFTimelineWidget>();
    widget->addReading(0.0, 1.0, false);
    const QWidget *gone = widget.get();
    QVERIFY(pacer->isDirty(gone));
    widget.reset();
    QVERIFY(!pacer->isDirty(gone));
    pacer->flush(); // nothing left to ask
    QTRY_VERIFY(!pacer->isActive());
}

void TestDisplayPacer::labelShowsTheNewestTextOnceAFrame()
{
    // A label given a text for every sweep step shows the newest once a frame; a text set now
    // (STOP) is never overwritten by one still waiting.
    DisplayPacer *pacer = DisplayPacer::shared();
    QLabel label(QStringLiteral("-- --- --- Hz"));
    PaintCounter counter;
    showSettled(label, counter);
    for (int step = 0; step < 10; ++step)
        pacer->requestText(&label, QStringLiteral("%1 MHz").arg(88.1 + 0.2 * step, 0, 'f', 3));
    QCOMPARE(label.text(), QStringLiteral("-- --- --- Hz")); // not before the frame
    QVERIFY(pacer->hasPendingText(&label));
    QTRY_COMPARE(label.text(), QStringLiteral("89.900 MHz"));
    QVERIFY(!pacer->hasPendingText(&label));

    pacer->requestText(&label, QStringLiteral("90.100 MHz"));
    pacer->setTextNow(&label, QStringLiteral("-- --- --- Hz"));
    QVERIFY(!pacer->hasPendingText(&label));
    QTRY_VERIFY(!pacer->isActive()); // the frames that followed had nothing to show
    QCOMPARE(label.text(), QStringLiteral("-- --- --- Hz"));

    // A label gone before its frame is forgotten.
    auto gone = std::make_unique<QLabel>();
    pacer->requestText(gone.get(), QStringLiteral("x"));
    gone.reset();
    pacer->flush();
    QTRY_VERIFY(!pacer->isActive());
}

// Within a cycle a frame repaints only the strip of the row being swept; the waterfall on
// the screen is still exactly what an unpaced one draws from the same steps.
void TestDisplayPacer::waterfallRepaintsOnlyTheRowBeingSwept()
{
    PaintCounter counter;
    SweepVisualizerWidget widget;
    showSettled(widget, counter);
    if (QTest::currentTestFailed())
        return;
    DisplayPacer *pacer = DisplayPacer::shared();
    pacer->setIntervalMs(3600 * 1000); // the frame comes only when the test says so
    for (int i = 0; i < 22; ++i) {
        feed(&widget, Shown::Waterfall, i); // 7 steps a cycle
        const int paints = counter.paints;
        pacer->flush();
        QTRY_COMPARE(counter.paints, paints + 1);
        QCOMPARE(onScreen(widget), reference(Shown::Waterfall, i + 1));
        // A row's first step changes the rows' heights and its last one moves it into the
        // history: both repaint everything.
        // The strip is a row's height: the whole plot while the history is empty, a half of
        // it beside one row of history, a third beside two.
        const bool withinCycle = i % 7 != 0 && i % 7 != 6;
        const int rowsShown = i / 7 + 1;
        if (withinCycle)
            QVERIFY2(counter.lastArea.height() <= widget.height() / rowsShown - 10,
                     qPrintable(QStringLiteral("step %1 repainted %2 rows").arg(i).arg(counter.lastArea.height())));
        else
            QCOMPARE(counter.lastArea, widget.rect());
    }
}

QTEST_MAIN(TestDisplayPacer)
#include "tst_displaypacer.moc"
