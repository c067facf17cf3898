// The window's capture modes, REC / STOP REC, Load Session, transcript export and the device
// report, on a machine with no microphone, no receiver and no meter. HOME is a private folder,
// so the sessions the window writes are the test's own.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/WidgetLookup.h"
#include "session/SessionRecorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::whenModal;

namespace {

// Chooses `path` in a file dialog the way a user types it: the dialog's own view loads folders
// in the background, so a selection made through it could be lost.
void choose(QFileDialog *dialog, const QString &path)
{
    // If the edit is missing, QVERIFY fails the current test and returns before accept is reached.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
    // QFileDialog declares accept() protected, so it is called through QDialog; because accept()
    // is virtual, the file dialog's own accept still runs and takes the typed path.
    static_cast<QDialog *>(dialog)->accept();
}

// Returns an empty object when the file cannot be opened or holds no JSON object, so a missing
// session.json shows up as a failed value comparison.
QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// Each test gets a new window in a new HOME, shown so that its dialogs and status messages appear.
class TestCaptureControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void interactiveWithoutMicrophoneStaysStandalone();
    void passiveListenIsShownAndRecorded();
    void recordStartsAndStops();
    void fullSummaryIsShownOnTheRecLabel();
    void recordingTwiceInOneSecondKeepsBothSessions();
    void recordIntoUnwritableHomeSaysWhy();
    void loadSessionSaysWhatHappened();
    void blankTranscriptIsRefused();
    void transcriptIsSavedWithItsHeader();
    void deviceReportShowsMissingDevicesAndReprobes();

private:
    // Where the window creates sessions: VESK-Halvane/sessions below the temporary HOME set in
    // init.
    QString sessionsFolder() const { return m_home->path() + QStringLiteral("/VESK-Halvane/sessions"); }
    QStringList sessionFolders() const
    {
        // Sorted by name, so with timestamp names the earlier session comes first.
        return QDir(sessionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Both are rebuilt for each test in init and destroyed in cleanup, window first, so the window
    // never outlives the folder it writes into.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<MainWindow> m_window;
};

void TestCaptureControl::initTestCase()
{
    // No audio server: Qt Multimedia finds no microphone at once.
    qunsetenv("PULSE_SERVER");
    qputenv("PULSE_RUNTIME_PATH", "/nonexistent");
    // devices=0 is passed to the simulated receiver so that no receiver is found, as on the bare
    // machine the tests assume.
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
}

void TestCaptureControl::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Each test gets a fresh HOME, so sessionFolders() sees only that test's sessions.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
}

void TestCaptureControl::cleanup()
{
    m_window.reset();
    m_home.reset();
}

void TestCaptureControl::interactiveWithoutMicrophoneStaysStandalone()
{
    // Interactive needs a microphone; with none, the click must leave Standalone checked and say
    // why in the status bar.
    child<QAbstractButton>(*m_window, "interactiveCaptureButton")->click();
    QVERIFY(child<QAbstractButton>(*m_window, "standaloneCaptureButton")->isChecked());
    QVERIFY(!child<QAbstractButton>(*m_window, "interactiveCaptureButton")->isChecked());
    QCOMPARE(child<QLabel>(*m_window, "modeStatus")->text(), QStringLiteral("MODE: Standalone"));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QString::fromUtf8("Microphone unavailable \u2014 staying in Standalone mode"));

    // What a session records as its mode is what the window shows.
    child<QPushButton>(*m_window, "recButton")->click();
    // One REC click is enough to create the folder and its session.json; no stop is needed before
    // reading it.
    QCOMPARE(sessionFolders().size(), 1);
    const QJsonObject meta =
        readJsonObject(sessionsFolder() + QLatin1Char('/') + sessionFolders().first() + QStringLiteral("/session.json"));
    QCOMPARE(meta.value(QStringLiteral("capture_mode")).toString(), QStringLiteral("Standalone"));
}

void TestCaptureControl::passiveListenIsShownAndRecorded()
{
    child<QAbstractButton>(*m_window, "passiveCaptureButton")->click();
    QCOMPARE(child<QLabel>(*m_window, "modeStatus")->text(), QStringLiteral("MODE: Passive Listen"));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QString::fromUtf8("Passive Listen \u2014 continuous, spontaneous responses (mic off)"));
    child<QPushButton>(*m_window, "recButton")->click();
    const QJsonObject meta =
        readJsonObject(sessionsFolder() + QLatin1Char('/') + sessionFolders().first() + QStringLiteral("/session.json"));
    QCOMPARE(meta.value(QStringLiteral("capture_mode")).toString(), QStringLiteral("Passive Listen"));
    // The recorded name is Live Investigation, with no name typed by the test.
    QCOMPARE(meta.value(QStringLiteral("name")).toString(), QStringLiteral("Live Investigation"));
}

void TestCaptureControl::recordStartsAndStops()
{
    auto *rec = child<QPushButton>(*m_window, "recButton");
    auto *stop = child<QPushButton>(*m_window, "stopRecButton");
    auto *label = child<QLabel>(*m_window, "recStatus");
    QVERIFY(rec->isEnabled());
    QVERIFY(!stop->isEnabled());

    rec->click();
    QVERIFY(!rec->isEnabled());
    QVERIFY(stop->isEnabled());
    // RECORDING shows at once on the click; a later status tick turns it to ACTIVE, which
    // QTRY_COMPARE waits for.
    QCOMPARE(label->text(), QStringLiteral("REC: RECORDING"));
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { color: red; font-weight: bold; }"));
    QTRY_COMPARE(label->text(), QStringLiteral("REC: ACTIVE"));
    // The recorder is reached through the test-access helper to confirm a state the label alone
    // would not prove.
    QVERIFY(MainWindowTestAccess(*m_window).recorder()->isRecording());
    // The folder is named by the start time under the home folder's sessions folder.
    QCOMPARE(sessionFolders().size(), 1);
    // A first session's folder has the bare timestamp in the form
    // year-month-day_hour-minute-second, with no suffix.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$"))
                .match(sessionFolders().first())
                .hasMatch());

    stop->click();
    QVERIFY(rec->isEnabled());
    QVERIFY(!stop->isEnabled());
    QCOMPARE(label->text(), QStringLiteral("REC: Off"));
    QCOMPARE(label->styleSheet(), QString());
    QVERIFY(!MainWindowTestAccess(*m_window).recorder()->isRecording());
    // The timer leaves a stopped recording's label alone.
    QTest::qWait(600);
    QCOMPARE(label->text(), QStringLiteral("REC: Off"));
    const QString folder = sessionsFolder() + QLatin1Char('/') + sessionFolders().first();
    // Every evidence file exists after stop, even though nothing was captured.
    for (const char *name : {"session.json", "events.jsonl", "emf_timeline.csv", "audio_sweep.wav",
                             "transcriptions.json", "correlated_events.json", "anomalies.json"})
        QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(name)), name);
    // A 44-byte file holds the WAV header alone, with no samples.
    QCOMPARE(QFileInfo(folder + QStringLiteral("/audio_sweep.wav")).size(), 44);
}

void TestCaptureControl::fullSummaryIsShownOnTheRecLabel()
{
    auto *label = child<QLabel>(*m_window, "recStatus");
    child<QPushButton>(*m_window, "recButton")->click();
    QTRY_COMPARE(label->text(), QStringLiteral("REC: ACTIVE"));
    SessionRecorder *recorder = MainWindowTestAccess(*m_window).recorder();
    CorrelatedEvent event;
    // The loop runs kDefaultMaxEntries + 1 times, one event past the summary's limit, which the
    // message below puts at 50000.
    for (int i = 0; i <= JsonArrayText::kDefaultMaxEntries; ++i) {
        event.eventNumber = quint64(i + 1);
        // Events are fed straight to the recorder on this thread, without any receiver or meter.
        recorder->onCorrelatedEvent(event);
    }
    // Recording goes on, and the label says that a summary no longer lists everything.
    const QString message = QStringLiteral(
        "correlated_events.json is full: it keeps its first 50000 entries; later correlated events are in events.jsonl.");
    QCOMPARE(m_window->statusBar()->currentMessage(), message);
    QCOMPARE(label->text(), QStringLiteral("REC: ACTIVE (summary full)"));
    QVERIFY2(label->toolTip().contains(QStringLiteral("correlated_events.json is full")), qPrintable(label->toolTip()));
    QTest::qWait(300); // a status tick later it still says so
    QCOMPARE(label->text(), QStringLiteral("REC: ACTIVE (summary full)"));
    child<QPushButton>(*m_window, "stopRecButton")->click();
    QCOMPARE(label->text(), QStringLiteral("REC: Off"));
}

void TestCaptureControl::recordingTwiceInOneSecondKeepsBothSessions()
{
    auto *rec = child<QPushButton>(*m_window, "recButton");
    auto *stop = child<QPushButton>(*m_window, "stopRecButton");
    rec->click();
    stop->click();
    rec->click();
    stop->click();
    // Within one second both want the same name; the later one gets its own folder.
    const QStringList folders = sessionFolders();
    QCOMPARE(folders.size(), 2);
    // When both starts fall in the same second, the second folder is the first name plus _2;
    // otherwise the names differ by time and only the count is checked.
    if (folders.at(1).startsWith(folders.at(0)))
        QCOMPARE(folders.at(1), folders.at(0) + QStringLiteral("_2"));
    for (const QString &name : sessionFolders())
        QVERIFY(QFileInfo::exists(sessionsFolder() + QLatin1Char('/') + name + QStringLiteral("/session.json")));
}

// A recording that cannot start leaves the buttons as they were and says why, on the REC
// label and in the status bar, without a dialog.
void TestCaptureControl::recordIntoUnwritableHomeSaysWhy()
{
    // A home folder below a plain file cannot hold folders, whoever runs the test.
    QFile blocker(m_home->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The window is already built; the new HOME still takes effect at the REC click, so the folder
    // for a session is settled when recording starts.
    qputenv("HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/home")));
    auto *rec = child<QPushButton>(*m_window, "recButton");
    rec->click();
    QVERIFY(rec->isEnabled());
    QVERIFY(!child<QPushButton>(*m_window, "stopRecButton")->isEnabled());
    auto *label = child<QLabel>(*m_window, "recStatus");
    QCOMPARE(label->text(), QStringLiteral("REC: FAILED"));
    // The reason names the blocking file with native separators, as the user would see it.
    const QString why = QStringLiteral("%1 is a file, not a folder").arg(QDir::toNativeSeparators(blocker.fileName()));
    QVERIFY2(label->toolTip().contains(why), qPrintable(label->toolTip()));
    QVERIFY2(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("We could not start recording: ")),
             qPrintable(m_window->statusBar()->currentMessage()));
    QVERIFY(m_window->statusBar()->currentMessage().contains(why));
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    // A later start that works shows the recording as usual.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    rec->click();
    QVERIFY(!rec->isEnabled());
    QCOMPARE(label->text(), QStringLiteral("REC: RECORDING"));
}

void TestCaptureControl::loadSessionSaysWhatHappened()
{
    // A recorded session loads; the status bar says so.
    auto *rec = child<QPushButton>(*m_window, "recButton");
    rec->click();
    child<QPushButton>(*m_window, "stopRecButton")->click();
    const QString folder = sessionsFolder() + QLatin1Char('/') + sessionFolders().first();
    // The handler is set before the trigger that opens the dialog. It checks the title and that
    // the dialog starts in the sessions folder, the parent of the new session.
    whenModal<QFileDialog>([folder](QFileDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Open Investigation Session"));
        QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir(QFileInfo(folder).path()).absolutePath());
        choose(dialog, folder);
    });
    m_window->findChild<QAction *>(QStringLiteral("loadSessionAction"))->trigger();
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Session loaded: ") + folder);

    // A folder that is no session: the user is told why.
    const QString empty = m_home->filePath(QStringLiteral("not-a-session"));
    QVERIFY(QDir().mkpath(empty));
    QString shown;
    whenModal<QFileDialog>([empty](QFileDialog *dialog) {
        choose(dialog, empty);
    });
    // The message-box handler is registered from a zero-delay timer, so it is set up only once the
    // trigger below is running the event loop, after the file-dialog handler.
    QTimer::singleShot(0, [&shown] {
        whenModal<QMessageBox>([&shown](QMessageBox *box) {
            shown = box->text();
            box->accept();
        });
    });
    m_window->findChild<QAction *>(QStringLiteral("loadSessionAction"))->trigger();
    // A folder without session.json gives this exact text, followed by the folder's path.
    QCOMPARE(shown, QStringLiteral("Missing session.json in ") + empty);
}

void TestCaptureControl::blankTranscriptIsRefused()
{
    // The text holds only spaces, tabs and newlines, which count as empty, so saving is refused.
    child<QPlainTextEdit>(*m_window, "transcriptView")->setPlainText(QStringLiteral("  \n\n \t\n"));
    QString shown;
    whenModal<QMessageBox>([&shown](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    child<QPushButton>(*m_window, "saveTranscriptButton")->click();
    QVERIFY(shown.startsWith(QString::fromUtf8("The transcript is empty \u2014 there is nothing to save yet.")));
    // The refusal comes before anything is written: not even the sessions folder is created.
    QVERIFY(!QFileInfo::exists(sessionsFolder()));
}

void TestCaptureControl::transcriptIsSavedWithItsHeader()
{
    // The text ends in a newline and two spaces, and both must survive into the file.
    const QString transcript = QStringLiteral("[    1.00s] RESPONSE @ 94.600 MHz: \"hello\" (prob: 0.900, 12ms)\n  ");
    child<QPlainTextEdit>(*m_window, "transcriptView")->setPlainText(transcript);
    const QString target = m_home->filePath(QStringLiteral("saved.txt"));
    QString proposed;
    whenModal<QFileDialog>([&proposed, target](QFileDialog *dialog) {
        // Records the name the dialog proposes, then chooses the target instead.
        proposed = dialog->selectedFiles().value(0);
        choose(dialog, target);
    });
    child<QPushButton>(*m_window, "saveTranscriptButton")->click();

    // The proposed name is transcript-, 8 digits, a dash, 6 digits and .txt, in the sessions
    // folder under HOME.
    QVERIFY2(QRegularExpression(QStringLiteral("/VESK-Halvane/sessions/transcript-\\d{8}-\\d{6}\\.txt$"))
                 .match(proposed)
                 .hasMatch(),
             qPrintable(proposed));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting on line feeds keeps a trailing empty element: a transcript ending "\n  " plus the
    // file's final line feed gives entries "  " and "", which rejoin to transcript plus one line
    // feed.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("VESK-Halvane Investigation Transcript"));
    QCOMPARE(lines.value(1), QStringLiteral("Orrelin"));
    QVERIFY(lines.value(2).startsWith(QStringLiteral("Saved: ")));
    // No model was loaded in this test, so the header says none.
    QCOMPARE(lines.value(3), QStringLiteral("Whisper model: (none loaded)"));
    // The header ends with 60 equals signs and a blank line, so the transcript starts at index 6.
    QCOMPARE(lines.value(4), QString(60, QLatin1Char('=')));
    QCOMPARE(lines.value(5), QString());
    // The text exactly as shown (trailing blanks kept), then one line feed.
    QCOMPARE(lines.mid(6).join(QLatin1Char('\n')), transcript + QLatin1Char('\n'));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Transcript saved: ") + target);
}

void TestCaptureControl::deviceReportShowsMissingDevicesAndReprobes()
{
    QStringList reports;
    // Counts report dialogs: the first re-arms the handler and presses Reprobe, the second is
    // rejected, so reading two dialogs ends the test.
    int dialogs = 0;
    // A std::function lets the lambda call itself for the second dialog.
    std::function<void(QDialog *)> read = [&](QDialog *dialog) {
        ++dialogs;
        reports << dialog->findChild<QTextEdit *>(QStringLiteral("deviceReportView"))->toPlainText();
        if (dialogs == 1) {
            whenModal<QDialog>([&](QDialog *next) {
                if (next == dialog) // the first one is still closing
                    return;
                read(next);
            });
            // The handler is re-armed before this click, because Reprobe opens the next report.
            dialog->findChild<QPushButton *>(QStringLiteral("reprobeButton"))->click();
        } else {
            dialog->reject();
        }
    };
    whenModal<QDialog>(read);
    m_window->findChild<QAction *>(QStringLiteral("deviceCapabilitiesAction"))->trigger();
    // QTRY_COMPARE spins the event loop until the second report has been read.
    QTRY_COMPARE(dialogs, 2);
    // Both the first report and the reprobed one must name every missing device.
    for (const QString &report : reports) {
        QVERIFY(report.contains(QStringLiteral("No SDR connected.")));
        QVERIFY(report.contains(QStringLiteral("No microphone detected.")));
        QVERIFY(report.contains(QStringLiteral("No EMF meter connected.")));
    }
}

QTEST_MAIN(TestCaptureControl)
#include "tst_capturecontrol.moc"
