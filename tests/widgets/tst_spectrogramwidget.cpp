/*
 * Writes two WAV files once in initTestCase, a 3 kHz burst in silence and a rising chirp, and
 * drives SpectrogramWidget and SpectrogramTileSource with them. The rendering test waits until the
 * tile source is open and renderView() returns 0, then finds the brightest row of the grey image
 * in each probe's column and turns it back into hertz. The drag test sends a press, four moves and
 * a release at plot pixels and reads the selectionChanged and momentChosen spies. The cache test
 * asks a three-tile budget for ten tiles, and the FIFO test expects a named pipe to be refused
 * with a message.
 */
#include "common/ReviewSelection.h"
#include "session/WavFileWriter.h"
#include "widgets/SpectrogramKernel.h"
#include "widgets/SpectrogramTile.h"
#include "widgets/SpectrogramTileSource.h"
#include "widgets/SpectrogramWidget.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace vesk::halvane;

namespace {

// Samples per second; together with kFftSize it sets the width of a frequency bin.
constexpr unsigned kRate = 48000;

// A tone of 3 kHz from 2 s to 4 s in 6 s of silence, or a chirp rising 1 kHz a second from
// 500 Hz over 8 s.
enum class Signal { Tone, Chirp };

// Gives the frequency at t seconds of file time, with 0 meaning silence; for example the chirp is
// at 3500 Hz at t = 3.
double toneHz(Signal signal, double t)
{
    if (signal == Signal::Chirp)
        return 500.0 + 1000.0 * t;
    return t >= 2.0 && t < 4.0 ? 3000.0 : 0.0;
}

bool writeSignal(const QString &path, Signal signal)
{
    const double seconds = signal == Signal::Tone ? 6.0 : 8.0;
    // The tone is 6 × 48000 = 288000 samples and the chirp 384000; a vector of floats starts at
    // zero, so the tone's silent parts need no writing.
    std::vector<float> samples(std::size_t(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kRate;
        if (signal == Signal::Chirp)
            samples[i] = 0.5f * float(std::sin(2.0 * M_PI * (500.0 * t + 500.0 * t * t)));
        else if (toneHz(signal, t) > 0.0)
            samples[i] = 0.5f * float(std::sin(2.0 * M_PI * 3000.0 * t));
    }
    WavFileWriter writer;
    // Each step runs only if the one before succeeded, so any failure returns false and fails
    // initTestCase.
    return writer.open(path, false) && writer.writeHeader(kRate) && writer.appendSamples(samples.data(), samples.size())
           && writer.finish();
}

// Brightness of the grey scale at one pixel of the rendered spectrum.
int level(const QImage &image, int x, int y)
{
    // With the Grey palette the three channels are equal, so the red channel alone gives the
    // level.
    return qRed(image.pixel(x, y));
}

void send(QWidget &widget, QEvent::Type type, int x, Qt::MouseButtons buttons)
{
    const QPointF at(x, widget.height() / 2);
    // button is LeftButton for every event while buttons is the state held after it, so a release
    // passes NoButton, as Qt expects once the button is up.
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

// Registers Signal so it can be a QTest column type and be fetched.
Q_DECLARE_METATYPE(Signal)

class SpectrogramWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linesLandOnTheirTimeAndFrequency_data();
    void linesLandOnTheirTimeAndFrequency();
    void dragSelects_data();
    void dragSelects();
    void cacheStaysWithinItsBudget();
    void fifoInPlaceOfARecordingIsRefused();

private:
    // QTemporaryDir removes itself with the test object, and the WAV files and the FIFO go with
    // it.
    QTemporaryDir m_dir;
    QString m_tone;
    QString m_chirp;
};

void SpectrogramWidgetTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tone = m_dir.filePath(QStringLiteral("tone.wav"));
    m_chirp = m_dir.filePath(QStringLiteral("chirp.wav"));
    QVERIFY(writeSignal(m_tone, Signal::Tone));
    QVERIFY(writeSignal(m_chirp, Signal::Chirp));
}

void SpectrogramWidgetTest::linesLandOnTheirTimeAndFrequency_data()
{
    QTest::addColumn<Signal>("signal");
    QTest::addColumn<double>("offset"); // where the file starts on the session axis
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<QVector<double>>("probes"); // session times to look at

    QTest::newRow("tone, whole file") << Signal::Tone << 0.0 << 0.0 << 6.0
                                      << QVector<double>{0.5, 1.9, 2.1, 3.0, 3.9, 4.1, 5.5};
    // 10 ms over 600 pixels is about 17 µs a pixel, far finer than one FFT window, so every probe
    // must still see the 3 kHz line.
    QTest::newRow("tone, 10 ms on screen") << Signal::Tone << 0.0 << 2.995 << 3.005
                                           << QVector<double>{2.996, 3.0, 3.004};
    // A column's window (21 ms) is centred on its moment: 10 ms either side of the tone's
    // edges it sees only silence or only the tone.
    QTest::newRow("tone starts, 60 ms on screen") << Signal::Tone << 0.0 << 1.97 << 2.03
                                                  << QVector<double>{1.975, 1.988, 2.012, 2.025};
    // This mirrors the start case: 3.975 and 3.988 are at least 12 ms inside the tone and must be
    // loud, while 4.012 and 4.025 are outside it and must be silent.
    QTest::newRow("tone ends, 60 ms on screen") << Signal::Tone << 0.0 << 3.97 << 4.03
                                                << QVector<double>{3.975, 3.988, 4.012, 4.025};
    // The probes are shifted by the 10 s offset; the check subtracts the offset to get back to
    // file time.
    QTest::newRow("tone, file starting at 10 s") << Signal::Tone << 10.0 << 10.0 << 16.0
                                                 << QVector<double>{10.5, 11.9, 12.1, 13.0, 13.9, 14.1, 15.5};
    // The file fills only the first 6 s of 60, about 60 pixels, and probes inside it must still
    // land on the right line.
    QTest::newRow("tone, session longer than the file") << Signal::Tone << 0.0 << 0.0 << 60.0
                                                        << QVector<double>{1.0, 3.0, 5.0};
    QTest::newRow("chirp, whole file") << Signal::Chirp << 0.0 << 0.0 << 8.0
                                       << QVector<double>{0.5, 1.0, 3.0, 5.0, 7.0, 7.5};
    QTest::newRow("chirp, one second") << Signal::Chirp << 0.0 << 4.0 << 5.0
                                       << QVector<double>{4.1, 4.25, 4.5, 4.75, 4.9};
    // At 6 s the chirp is at 6500 Hz and moves only 10 Hz across the view.
    QTest::newRow("chirp, 10 ms on screen") << Signal::Chirp << 0.0 << 6.0 << 6.01
                                            << QVector<double>{6.001, 6.005, 6.009};
}

void SpectrogramWidgetTest::linesLandOnTheirTimeAndFrequency()
{
    QFETCH(Signal, signal);
    QFETCH(double, offset);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(QVector<double>, probes);

    SpectrogramWidget widget;
    // This leaves a plot 600 pixels wide and 240 high once the axis and the mark band are taken
    // off, so each row covers 12000 / 240 = 50 Hz.
    widget.resize(SpectrogramWidget::kAxisWidth + 600, SpectrogramWidget::kMarkBand + 240);
    widget.setColourScale(SpectrogramPalette::Grey);
    // -100 to 0 dB is spread over the grey scale, and the thresholds of 40 and 180 below are read
    // against it.
    widget.setDbRange(-100.0f, 0.0f);
    widget.setTopFrequency(12000.0);
    widget.setSource(signal == Signal::Tone ? m_tone : m_chirp, offset);
    widget.setVisibleRange(from, to);
    // Tiles are read and rendered asynchronously, so this waits up to 20 s for them.
    QTRY_VERIFY_WITH_TIMEOUT(widget.tiles()->isOpen() && widget.renderView() == 0, 20000);

    const QImage &image = widget.image();
    const QRect plot = widget.plotRect();
    // A row is 50 Hz and a bin 47 Hz: the line's row is within two of either.
    const double tolerance = 12000.0 / plot.height() + double(kRate) / SpectrogramKernel::kFftSize;
    for (double t : probes) {
        // xAt gives a widget coordinate; taking off plot.left() turns it into a column of the
        // image, which covers only the plot.
        const int x = int(std::floor(widget.xAt(t))) - plot.left();
        QVERIFY2(x >= 0 && x < image.width(), qPrintable(QStringLiteral("t = %1 s is off screen").arg(t)));
        int loudestRow = 0;
        // Starting from row 0 with a strict > keeps the topmost of equally bright rows.
        for (int y = 1; y < image.height(); ++y) {
            if (level(image, x, y) > level(image, x, loudestRow))
                loudestRow = y;
        }
        // Past the end of the file, silence is expected whatever toneHz would give.
        const double expected = t - offset < (signal == Signal::Tone ? 6.0 : 8.0) ? toneHz(signal, t - offset) : 0.0;
        const QString where = QStringLiteral("t = %1 s").arg(t);
        if (expected == 0.0) {
            QVERIFY2(level(image, x, loudestRow) < 40, qPrintable(where + QStringLiteral(" should be silent")));
        } else {
            QVERIFY2(level(image, x, loudestRow) > 180, qPrintable(where + QStringLiteral(" should be loud")));
            // Rows run from 12 kHz at the top to 0 Hz at the bottom.
            const double heard = 12000.0 * (image.height() - loudestRow - 0.5) / image.height();
            QVERIFY2(std::abs(heard - expected) <= tolerance,
                     qPrintable(where + QStringLiteral(": line at %1 Hz, expected %2 Hz").arg(heard).arg(expected)));
        }
    }
}

void SpectrogramWidgetTest::dragSelects_data()
{
    QTest::addColumn<int>("pressX"); // in the plot, pixels from its left edge
    QTest::addColumn<int>("releaseX");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("length"); // 0: a click, no selection

    // 600 pixels for 6 s: 10 ms a pixel.
    QTest::newRow("left to right") << 100 << 350 << 1.0 << 2.5;
    // Dragging right to left still gives a selection that starts at the earlier time: 200 px is
    // 2.0 s and 450 px is 4.5 s.
    QTest::newRow("right to left") << 450 << 200 << 2.0 << 2.5;
    // A release at 700 px (7 s) is held to the 6 s end, so the selection runs from 5.0 s to 6.0 s.
    QTest::newRow("past the end stops at the end") << 500 << 700 << 5.0 << 1.0;
    // A move no larger than kClickSlopPixels counts as a click: no selection, and momentChosen at
    // the release time.
    QTest::newRow("a click within the slop") << 300 << 300 + SpectrogramWidget::kClickSlopPixels << 0.0 << 0.0;
}

void SpectrogramWidgetTest::dragSelects()
{
    QFETCH(int, pressX);
    QFETCH(int, releaseX);
    QFETCH(double, start);
    QFETCH(double, length);

    SpectrogramWidget widget;
    widget.resize(SpectrogramWidget::kAxisWidth + 600, 200);
    widget.setSource(m_tone);
    widget.setVisibleRange(0.0, 6.0);
    QTRY_VERIFY(widget.tiles()->isOpen());
    // This is set before the spies exist, so its own signal is not counted, and a click must clear
    // it with a new selectionChanged.
    widget.setSelection({0.5, 0.7}); // an earlier selection, let go of by a click
    QSignalSpy selections(&widget, &SpectrogramWidget::selectionChanged);
    QSignalSpy moments(&widget, &SpectrogramWidget::momentChosen);

    const int left = widget.plotRect().left();
    send(widget, QEvent::MouseButtonPress, left + pressX, Qt::LeftButton);
    // The last of the four steps lands exactly on releaseX; integer division puts the others on
    // whole pixels.
    for (int step = 1; step <= 4; ++step)
        send(widget, QEvent::MouseMove, left + pressX + (releaseX - pressX) * step / 4, Qt::LeftButton);
    send(widget, QEvent::MouseButtonRelease, left + releaseX, Qt::NoButton);

    const ReviewSelection selection = widget.selection();
    QCOMPARE(selections.isEmpty(), false);
    QCOMPARE(selections.last().at(0).value<ReviewSelection>(), selection);
    if (length == 0.0) {
        QVERIFY(selection.isEmpty());
        QCOMPARE(moments.size(), 1);
        // 0.011 s is just over one 10 ms pixel.
        QVERIFY(std::abs(moments.first().at(0).toDouble() - releaseX * 0.01) < 0.011);
    } else {
        QVERIFY(std::abs(selection.startSec - start) < 0.011);
        QVERIFY(std::abs(selection.lengthSec() - length) < 0.011);
        QVERIFY(moments.isEmpty());
    }
}

void SpectrogramWidgetTest::cacheStaysWithinItsBudget()
{
    constexpr int kTiles = 3;
    // The budget in bytes holds exactly three tiles.
    SpectrogramTileSource source(kTiles * SpectrogramTile::bytes());
    QSignalSpy opened(&source, &SpectrogramTileSource::opened);
    source.setFile(m_chirp);
    // setFile opens in the background; opened is awaited with the default 5 s timeout.
    QVERIFY(opened.wait());
    QSignalSpy ready(&source, &SpectrogramTileSource::tileReady);
    // Level 0: 256 frames a tile, so the chirp has far more tiles than the budget holds.
    for (int index = 0; index < 10; ++index)
        source.request({0, index});
    // All ten requested tiles must arrive even though only three fit.
    QTRY_COMPARE(ready.size(), 10);
    QCOMPARE(int(source.cache().size()), kTiles);
    QVERIFY(source.cache().bytes() <= source.cache().budgetBytes());
    // The most recent tiles are the ones kept.
    QVERIFY(source.cachedTile({0, 9}));
    QVERIFY(!source.cachedTile({0, 0}));
}

void SpectrogramWidgetTest::fifoInPlaceOfARecordingIsRefused()
{
    // Opening a FIFO would wait for a writer forever, and the source's thread with it.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.wav"));
    // 0600 gives read and write to the owner only; mkfifo returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        SpectrogramWidget widget;
        QSignalSpy failed(widget.tiles(), &SpectrogramTileSource::failed);
        widget.setSource(fifo);
        // The failure must be reported within 10 s instead of blocking.
        QVERIFY(failed.wait(10000));
        // The message names only the file, not its full path.
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("We could not read fifo.wav: it is not a regular file"));
        QVERIFY(!widget.tiles()->isOpen());
    } // and the widget goes without waiting for a writer
}

QTEST_MAIN(SpectrogramWidgetTest)
#include "tst_spectrogramwidget.moc"
