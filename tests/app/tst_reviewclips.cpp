// The review's listening bench offscreen: the spectrogram beside the plot, the selection they
// share and the clips cut from it, on a session folder in the recorder's format with a tone
// for its sweep recording.
#include "app/SessionReviewWindow.h"
#include "common/ReviewSelection.h"
#include "session/ClipExport.h"
#include "session/SessionFolderReader.h"
#include "session/WavFileWriter.h"
#include "session/WavSliceReader.h"
#include "tests/support/SyntheticSession.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/SessionTimelinePlot.h"
#include "widgets/SpectrogramImage.h"
#include "widgets/SpectrogramPanel.h"
#include "widgets/SpectrogramTileSource.h"
#include "widgets/SpectrogramWidget.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <set>
#include <vector>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

// Sample rate of the sweep WAV. Each clip taken from it must keep the same rate.
constexpr unsigned kRate = 16000;
// Frequency of the tone. The clip's spectrogram is expected to show its line at this height.
constexpr double kToneHz = 1000.0;

// 60 s of a 1 kHz tone whose level rises with time, so that every stretch differs.
bool writeSweep(const QString &path)
{
    // 60 s × 16000 Hz = 960000 samples.
    std::vector<float> samples(std::size_t(60 * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kRate;
        // The amplitude rises linearly from 0.1 at 0 s to 0.9 at 60 s, so no two stretches hold
        // the same bytes.
        samples[i] = float((0.1 + 0.8 * t / 60.0) * std::sin(2.0 * M_PI * kToneHz * t));
    }
    WavFileWriter writer;
    // The && chain stops at the first step that fails and returns false.
    return writer.open(path, false) && writer.writeHeader(kRate) && writer.appendSamples(samples.data(), samples.size())
           && writer.finish();
}

// Sends a synthetic mouse event synchronously. The acting button is always the left one, while
// buttons gives the state held during the event.
void send(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// Simulates a drag: a press, four evenly spaced moves and a release, all with the same modifiers.
// For example, from (100, 50) to (200, 50) it moves through x = 125, 150, 175 and 200.
void drag(QWidget *target, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {})
{
    send(target, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
    for (int step = 1; step <= 4; ++step)
        send(target, QEvent::MouseMove, from + (to - from) * step / 4, Qt::LeftButton, modifiers);
    // The release carries NoButton, because no button is held any longer after it.
    send(target, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

} // namespace

// init and cleanup run around every test function, so each one gets a fresh session folder and a
// fresh review window.
class ReviewClipsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void spectrogramFollowsThePlot();
    void selectionIsSharedAndNamed();
    void snippetShowsTheChosenEvent();
    void clipAgreesWithTheSession_data();
    void clipAgreesWithTheSession();

private:

    // Held by pointer so that init can build the folder anew and cleanup can delete it before each
    // next test.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordedSession> m_session;
    std::unique_ptr<SessionReviewWindow> m_window;
    // Both widgets are owned by the window. The pointers are valid only between init and cleanup.
    SessionTimelinePlot *m_plot = nullptr;
    SpectrogramPanel *m_panel = nullptr;
};

void ReviewClipsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString folder = m_dir->filePath(QStringLiteral("session"));
    // 60 s of readings; events every 5 s from 2.5 s, the even ones voices at 88.1 MHz + 0.2 MHz
    // steps, the odd ones transcriptions.
    QVERIFY(test::writeSyntheticSession(folder, 600, 12, 2));
    // The tone is written into the same folder after the synthetic session, so the reader picks it
    // up as the sweep recording. The next check confirms this.
    QVERIFY(writeSweep(folder + QStringLiteral("/audio_sweep.wav")));
    auto session = std::make_shared<RecordedSession>();
    QString error;
    // The folder is read synchronously, so the session is complete before the window is given it.
    QVERIFY2(SessionFolderReader::readNow(folder, *session, error), qPrintable(error));
    QVERIFY(!session->sweepWavPath.isEmpty());
    m_session = session;
    m_window = std::make_unique<SessionReviewWindow>();
    m_window->resize(1200, 900);
    m_window->show();
    m_window->showSession(m_session);
    m_plot = m_window->findChild<SessionTimelinePlot *>();
    m_panel = m_window->spectrogram();
    QVERIFY(m_plot && m_panel);
}

void ReviewClipsTest::cleanup()
{
    // The window goes first, then the session, and the folder last, so nothing that refers to the
    // folder outlives it.
    m_window.reset();
    m_session.reset();
    m_dir.reset();
}

void ReviewClipsTest::spectrogramFollowsThePlot()
{
    SpectrogramWidget *view = m_panel->view();
    // The spectrogram shows the sweep recording by default, over the same span as the plot.
    QCOMPARE(view->sourcePath(), m_session->sweepWavPath);
    QCOMPARE(view->visibleFrom(), m_plot->visibleFrom());
    QCOMPARE(view->visibleTo(), m_plot->visibleTo());
    // Lined up: a moment sits at the same x under the plot (both span the panel's width).
    const auto plotX = [this](double t) {
        const QRectF area = m_plot->plotAreaInView();
        return area.left() + (t - m_plot->visibleFrom()) / (m_plot->visibleTo() - m_plot->visibleFrom()) * area.width();
    };
    // QTRY allows for layout still settling. A difference of up to 1.5 px is accepted.
    for (double t : {5.0, 30.0, 55.0})
        QTRY_VERIFY2(std::abs(view->xAt(t) - plotX(t)) <= 1.5,
                     qPrintable(QStringLiteral("%1 s: %2 against %3").arg(t).arg(view->xAt(t)).arg(plotX(t))));

    // The wheel on the plot zooms both.
    QWidget *viewport = m_plot->viewport();
    const QPoint centre = viewport->rect().center();
    // An angle delta of 360 is three wheel notches of 120 each, enough to narrow the 60 s span
    // below 40 s.
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), {}, QPoint(0, 360), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &wheel);
    QVERIFY(m_plot->visibleTo() - m_plot->visibleFrom() < 40.0);
    QCOMPARE(view->visibleFrom(), m_plot->visibleFrom());
    QCOMPARE(view->visibleTo(), m_plot->visibleTo());

    // The spectrogram zooms on below the plot's shortest span; the plot stays around it.
    for (int i = 0; i < 40; ++i) {
        const QPoint at = view->plotRect().center();
        QWheelEvent closer(at, view->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &closer);
    }
    const double span = view->visibleTo() - view->visibleFrom();
    QVERIFY2(span < 0.02, qPrintable(QString::number(span)));
    QCOMPARE(m_plot->visibleTo() - m_plot->visibleFrom(), SessionTimelinePlot::kMinimumSpanSeconds);
    QVERIFY(m_plot->visibleFrom() <= view->visibleFrom() && m_plot->visibleTo() >= view->visibleTo());
    QTRY_VERIFY(view->renderView() == 0);

    // A moment chosen on the plot moves the spectrogram's cursor.
    m_plot->setVisibleRange(0.0, 60.0);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(int(m_plot->plotAreaInView().center().x()), 20));
    QVERIFY(std::abs(view->cursorTime() - 30.0) < 1.0);
}

void ReviewClipsTest::selectionIsSharedAndNamed()
{
    QSignalSpy changes(m_window.get(), &SessionReviewWindow::selectionChanged);
    // Shift+drag on the plot over 10 s to 20 s of the whole minute.
    m_plot->setVisibleRange(0.0, 60.0);
    const QRectF area = m_plot->plotAreaInView();
    // Maps a time to the nearest pixel of the full minute, using the same formula as the plot.
    const auto xOf = [&](double t) { return int(std::lround(area.left() + t / 60.0 * area.width())); };
    const int y = int(area.center().y());
    drag(m_plot->viewport(), QPoint(xOf(10.0), y), QPoint(xOf(20.0), y), Qt::ShiftModifier);
    // Seconds per pixel. With a 1000 px area that is 0.06 s, so the tolerance of two pixels is
    // 0.12 s.
    const double pixel = 60.0 / area.width();
    ReviewSelection selection = m_window->selection();
    QVERIFY2(std::abs(selection.startSec - 10.0) <= 2 * pixel, qPrintable(QString::number(selection.startSec)));
    QVERIFY2(std::abs(selection.lengthSec() - 10.0) <= 2 * pixel, qPrintable(QString::number(selection.lengthSec())));
    // The selecting drag leaves the visible range untouched; a pan would move visibleFrom.
    QCOMPARE(m_plot->visibleFrom(), 0.0); // a selecting drag does not pan
    QCOMPARE(m_panel->view()->selection(), selection);
    QVERIFY(!changes.isEmpty());
    // The events at 12.5 s and 17.5 s carried 88.5 MHz and 88.7 MHz.
    QVERIFY2(m_panel->selectionText().contains(QStringLiteral("steps: 88.500 MHz, 88.700 MHz")),
             qPrintable(m_panel->selectionText()));
    // The selection's length is printed with three decimals inside parentheses.
    QVERIFY(m_panel->selectionText().contains(QStringLiteral("(%1 s)").arg(selection.lengthSec(), 0, 'f', 3)));

    // A drag on the spectrogram replaces it, on both.
    SpectrogramWidget *view = m_panel->view();
    // The drag runs from 30 s to 36 s at the vertical centre of the spectrogram's plot area,
    // without modifiers.
    const QRect plotRect = view->plotRect();
    drag(view, QPoint(plotRect.left() + int(std::lround(view->xAt(30.0))) - plotRect.left(), plotRect.center().y()),
         QPoint(int(std::lround(view->xAt(36.0))), plotRect.center().y()));
    selection = m_window->selection();
    // This assumes the spectrogram still shows the whole minute across its plot width.
    const double viewPixel = 60.0 / plotRect.width();
    QVERIFY(std::abs(selection.startSec - 30.0) <= 2 * viewPixel);
    QVERIFY(std::abs(selection.lengthSec() - 6.0) <= 2 * viewPixel);
    QCOMPARE(m_plot->selection(), selection);
    QCOMPARE(changes.last().at(0).value<ReviewSelection>(), selection);
    // Only the event at 32.5 s falls inside 30–36 s. As the seventh event it carries 88.1 + 6 ×
    // 0.2 = 89.3 MHz.
    QVERIFY2(m_panel->selectionText().contains(QStringLiteral("steps: 89.300 MHz")), qPrintable(m_panel->selectionText()));
}

void ReviewClipsTest::snippetShowsTheChosenEvent()
{
    SpectrogramWidget *view = m_panel->view();
    // Switching to Snippet makes the chosen event's own recording the spectrogram's source.
    m_panel->setSource(SpectrogramPanel::Snippet);
    m_window->selectEvent(0); // the first voice, with a snippet
    const RecordedEvent &event = m_session->events[0];
    QVERIFY(!event.snippetPath.isEmpty());
    QCOMPARE(view->sourcePath(), event.snippetPath);
    // The offset is the event's session time, so the snippet's axis reads in session seconds.
    QCOMPARE(view->sourceOffset(), event.sessionTime);
    // Shown whole once its length is known: 160 samples at 16 kHz.
    QTRY_VERIFY(view->tiles()->isOpen());
    QCOMPARE(view->visibleFrom(), event.sessionTime);
    // 160 samples at 16000 Hz is 0.01 s, so the view shows exactly the snippet.
    QVERIFY(std::abs(view->visibleTo() - (event.sessionTime + 0.01)) < 1e-9);

    // Back on Sweep, the source returns to the session recording with a zero offset.
    m_panel->setSource(SpectrogramPanel::Sweep);
    QCOMPARE(view->sourcePath(), m_session->sweepWavPath);
    QCOMPARE(view->sourceOffset(), 0.0);
}

void ReviewClipsTest::clipAgreesWithTheSession_data()
{
    // A negative start means the row's event column chooses the span instead of a selection.
    QTest::addColumn<double>("start"); // a selection; negative: the event below instead
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("event");

    QTest::newRow("selection over two events") << 6.0 << 14.0 << -1;
    QTest::newRow("selection without events") << 0.5 << 1.5 << -1;
    // This span reaches past the 60 s recording. The expected span is cut at 60 s below.
    QTest::newRow("selection past the end of the recording") << 57.0 << 65.0 << -1;
    QTest::newRow("an event without a selection") << -1.0 << -1.0 << 4;
}

void ReviewClipsTest::clipAgreesWithTheSession()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, event);

    ReviewSelection span;
    if (event >= 0) {
        m_window->selectEvent(event);
        // The expected span is whatever the window derives for that event, so it is taken from the
        // same function.
        span = SessionReviewWindow::eventSpan(m_session->events[std::size_t(event)]);
    } else {
        span = {start, end};
        m_window->setSelection(span);
    }
    // A selection running past the end is expected to be clipped there. For example, 57–65 s
    // becomes 57–60 s, which is 48000 frames.
    span.endSec = std::min(span.endSec, 60.0); // the recording's end
    const QString parent = m_dir->filePath(QStringLiteral("clips"));
    QSignalSpy finished(m_window->clipExport(), &ClipExport::finished);
    QVERIFY(m_window->exportClip(parent));
    QVERIFY(finished.wait(20000));
    // Argument 0 of finished is success, 1 is the ClipResult and 2 is the error message.
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(2).toString()));
    const ClipResult result = finished.first().at(1).value<ClipResult>();
    // Each clip gets its own folder directly inside the chosen parent.
    QCOMPARE(QFileInfo(result.folder).dir().absolutePath(), QDir(parent).absolutePath());

    // The WAV: the recorded samples of the stretch, byte for byte.
    WavSliceReader clip;
    QVERIFY(clip.open(result.folder + QStringLiteral("/audio.wav")));
    QCOMPARE(clip.sampleRate(), kRate);
    // For a 6–14 s selection, the first frame is 96000 and the clip holds 224000 − 96000 = 128000
    // frames.
    const std::int64_t first = std::llround(span.startSec * kRate);
    QCOMPARE(clip.frames(), std::llround(span.endSec * kRate) - first);
    WavSliceReader sweep;
    QVERIFY(sweep.open(m_session->sweepWavPath));
    QByteArray clipped, recorded;
    // The stored bytes are compared rather than decoded samples, so any conversion would show as a
    // mismatch.
    QVERIFY(clip.readStored(0, std::size_t(clip.frames()), clipped));
    QVERIFY(sweep.readStored(first, std::size_t(clip.frames()), recorded));
    QVERIFY(clipped == recorded);

    // The picture: a labelled spectrogram with the tone's line at 1 kHz of 8 kHz.
    QImage png(result.folder + QStringLiteral("/spectrogram.png"));
    QVERIFY(!png.isNull());
    // Finds the brightest row in the centre column of the plot area. Rows are converted to Hz with
    // 0 at the bottom and 8 kHz, half the sample rate, at the top.
    const QRect area = SpectrogramImage::plotArea(png.size());
    int loudest = area.top();
    const int x = area.center().x();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (qGray(png.pixel(x, y)) > qGray(png.pixel(x, loudest)))
            loudest = y;
    }
    // The 0.5 measures from the middle of the row. With a 400 px area, 1000 Hz sits 50 rows above
    // the bottom; the tolerance is 40 Hz.
    const double lineHz = 8000.0 * (area.bottom() + 0.5 - loudest) / area.height();
    QVERIFY2(std::abs(lineHz - kToneHz) < 40.0, qPrintable(QString::number(lineHz)));

    // The sidecar: the stretch placed in the session.
    QFile file(result.folder + QStringLiteral("/clip.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QCOMPARE(json.value(QStringLiteral("session_id")).toString(), m_session->metadata.value(QStringLiteral("session_id")).toString());
    QCOMPARE(json.value(QStringLiteral("start_s")).toDouble(), span.startSec);
    QCOMPARE(json.value(QStringLiteral("end_s")).toDouble(), span.endSec);
    // Wall-clock times are the session start plus the span's ends, rounded to milliseconds.
    QCOMPARE(QDateTime::fromString(json.value(QStringLiteral("start_wall_clock")).toString(), Qt::ISODateWithMs),
             m_session->startTime.addMSecs(std::llround(span.startSec * 1000.0)));
    QCOMPARE(QDateTime::fromString(json.value(QStringLiteral("end_wall_clock")).toString(), Qt::ISODateWithMs),
             m_session->startTime.addMSecs(std::llround(span.endSec * 1000.0)));
    // Builds the expected sidecar contents from the session: events inside the span with both ends
    // inclusive, their positive frequencies with duplicates removed, and their non-empty texts in
    // event order.
    std::set<double> steps;
    QStringList texts;
    int inside = 0;
    for (const RecordedEvent &e : m_session->events) {
        if (e.sessionTime < span.startSec || e.sessionTime > span.endSec)
            continue;
        ++inside;
        if (e.frequencyHz > 0.0)
            steps.insert(e.frequencyHz);
        if (!e.text.isEmpty())
            texts << e.text;
    }
    QJsonArray stepsJson = json.value(QStringLiteral("step_frequencies_hz")).toArray();
    QCOMPARE(std::size_t(stepsJson.size()), steps.size());
    auto step = steps.begin();
    // std::set iterates in ascending order, so the sidecar must list the frequencies ascending and
    // without repeats.
    for (const QJsonValue &hz : stepsJson)
        QCOMPARE(hz.toDouble(), *step++);
    const QJsonArray events = json.value(QStringLiteral("events")).toArray();
    QCOMPARE(events.size(), inside);
    QStringList textsJson;
    for (const QJsonValue &e : events) {
        if (!e.toObject().value(QStringLiteral("text")).toString().isEmpty())
            textsJson << e.toObject().value(QStringLiteral("text")).toString();
    }
    QCOMPARE(textsJson, texts);
    // Readings up to the EMF margin on either side of the span are expected. Each comparison adds
    // 1 when true and 0 when false.
    int around = 0;
    for (const RecordedEmfSample &s : m_session->emf)
        around += s.sessionTime >= span.startSec - ClipExport::kEmfMarginSeconds
                  && s.sessionTime <= span.endSec + ClipExport::kEmfMarginSeconds;
    QCOMPARE(json.value(QStringLiteral("emf_readings")).toArray().size(), around);
    // No verdict was given and nothing was processed, so both fields must be null rather than
    // missing values of another kind.
    QVERIFY(json.value(QStringLiteral("verdict")).isNull());
    QVERIFY(json.value(QStringLiteral("files")).toObject().value(QStringLiteral("processed")).isNull());

    // The zip holds the same files and passes a common unzip's own check.
    QCOMPARE(result.zipPath, result.folder + QStringLiteral(".zip"));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    // Without unzip the test is skipped; every check above has already run by then.
    if (unzip.isEmpty())
        QSKIP("no unzip to check the zip with");
    QProcess check;
    // -t makes unzip test the archive's integrity. A zero exit code means every entry passed.
    check.start(unzip, {QStringLiteral("-t"), result.zipPath});
    QVERIFY(check.waitForFinished(20000));
    QCOMPARE(check.exitCode(), 0);
    QProcess list;
    // -Z1 makes unzip print one entry name per line, so the names can be compared as a list.
    list.start(unzip, {QStringLiteral("-Z1"), result.zipPath});
    QVERIFY(list.waitForFinished(20000));
    const QString name = QFileInfo(result.folder).fileName();
    QStringList listed = QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorting makes the comparison independent of the order the entries were stored in.
    listed.sort();
    QCOMPARE(listed, (QStringList{name + QStringLiteral("/"), name + QStringLiteral("/audio.wav"),
                                  name + QStringLiteral("/clip.json"), name + QStringLiteral("/spectrogram.png")}));
}

QTEST_MAIN(ReviewClipsTest)
#include "tst_reviewclips.moc"
