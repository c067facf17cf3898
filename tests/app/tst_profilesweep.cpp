// The investigator's own sweep in the window, against the simulated receiver: a profile made
// in the editor survives a restart, sweeps, loses the station the log heard to a lock-out for
// good, and holds on one step while the recorder records there.
#include "app/FrequencyText.h"
#include "app/MainWindow.h"
#include "app/ProfileEditorDialog.h"
#include "sdr/SweepEngine.h"
#include "speech/VoiceActivityDetector.h"
#include "session/SessionRecorder.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPair>
#include <QSignalSpy>
#include <QVector>
#include <QSpinBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

constexpr int kLongWaitMs = 90000;
constexpr double kStationA = 94.6e6; // "is anyone here"
constexpr double kStationB = 101.2e6; // "we can hear you"

bool near(double a, double b)
{
    return std::fabs(a - b) < 1.0;
}

void setCell(QTableWidget *table, int row, int column, const QString &text)
{
    table->item(row, column)->setText(text);
}

} // namespace

class TestProfileSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ownProfileSweepsLocksOutAndHolds();
    void unusableFilesRenameAndDelete();
    void editorRefusesAudioAboveTheSdrRate();

private:
    QTemporaryDir m_home;
    std::unique_ptr<MainWindow> startWindow();
};

void TestProfileSweep::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Profiles and sessions go into a private home; the simulated receiver is the only one.
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toUtf8());
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
}

std::unique_ptr<MainWindow> TestProfileSweep::startWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    // The start-up auto-connect sweeps FM; stop it so the test chooses what to sweep.
    QPushButton *stop = child<QPushButton>(*window, "stopSweepButton");
    [&] { QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), 10000); }();
    stop->click();
    return window;
}

void TestProfileSweep::ownProfileSweepsLocksOutAndHolds()
{
    // --- Made in the editor and saved.
    std::unique_ptr<MainWindow> window = startWindow();
    window->findChild<QAction *>(QStringLiteral("newProfileAction"))->trigger();
    ProfileEditorDialog *editor = nullptr;
    QTRY_VERIFY((editor = window->findChild<ProfileEditorDialog *>()) != nullptr);
    child<QLineEdit>(*editor, "profileNameEdit")->setText(QStringLiteral("Station Hunt"));
    auto *bands = child<QTableWidget>(*editor, "bandTable");
    QCOMPARE(bands->rowCount(), 1);
    setCell(bands, 0, 0, QStringLiteral("94.4"));
    setCell(bands, 0, 1, QStringLiteral("90")); // below the start: refused, live
    QPushButton *save = child<QPushButton>(*editor, "saveProfileButton");
    QVERIFY(!save->isEnabled());
    QVERIFY(child<QLabel>(*editor, "profileProblemsLabel")->text().contains(QStringLiteral("is below the start")));
    setCell(bands, 0, 1, QStringLiteral("94.8"));
    child<QPushButton>(*editor, "addBandButton")->click();
    setCell(bands, 1, 0, QStringLiteral("101.0"));
    setCell(bands, 1, 1, QStringLiteral("101.4"));
    child<QSpinBox>(*editor, "dwellSpin")->setValue(800);
    QCOMPARE(child<QLabel>(*editor, "profileSummaryLabel")->text(), QStringLiteral("6 steps (0 skipped), cycle 4.8 s"));
    QVERIFY(save->isEnabled());
    save->click();

    const QString file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                         + QStringLiteral("/profiles/station-hunt.json");
    QVERIFY(file.startsWith(m_home.path()));
    QVERIFY(QFile::exists(file));
    QCOMPARE(MainWindowTestAccess(*window).sweepEngine()->currentProfile().name(), QStringLiteral("Station Hunt"));

    // --- A restart lists it after the presets; choosing it loads it.
    window.reset();
    window = startWindow();
    MainWindowTestAccess access(*window);
    SweepEngine *engine = access.sweepEngine();
    auto *profiles = child<QComboBox>(*window, "profileList");
    QCOMPARE(profiles->count(), 7);
    QCOMPARE(profiles->itemText(6), QStringLiteral("Station Hunt"));
    profiles->setCurrentIndex(6);
    QCOMPARE(engine->currentProfile().name(), QStringLiteral("Station Hunt"));
    QCOMPARE(engine->steps().size(), 6);

    // --- Swept until the log hears a station.
    // The engine emits on its sweep thread: recorded through queued deliveries to this thread.
    QVector<SweepStatus> statuses;
    QVector<QPair<bool, double>> holds;
    QVector<double> blocks;
    // Goes before the lists above: deliveries the sweep thread queued late are dropped with it
    // instead of reaching lists that are gone.
    QObject scope;
    connect(engine, &SweepEngine::sweepStatusUpdated, &scope, [&](const SweepStatus &s) { statuses.append(s); });
    connect(engine, &SweepEngine::holdChanged, &scope, [&](bool on, double hz) { holds.append({on, hz}); });
    connect(engine, &SweepEngine::iqSamplesReady, &scope,
            [&](const IqSamples &, double hz, DemodulationMode) { blocks.append(hz); });
    child<QPushButton>(*window, "startSweepButton")->click();
    auto *log = child<DetectionLogWidget>(*window, "detectionLog");
    const auto heardVoice = [log]() -> const DetectionLogWidget::LogEntry * {
        for (const auto &e : log->entries())
            if (e.kind == QStringLiteral("voice"))
                return &e;
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(heardVoice() != nullptr, kLongWaitMs);
    const double heard = heardVoice()->freqHz;
    // A station is heard on its own step and, less clearly, on the steps beside it.
    QVERIFY2(std::fabs(heard - kStationA) < 300e3 || std::fabs(heard - kStationB) < 300e3,
             qPrintable(QString::number(heard)));
    const double other = std::fabs(heard - kStationA) < 300e3 ? kStationB : kStationA;

    // --- "Skip this frequency" on that VOICE line.
    auto *view = child<QTextEdit>(*log, "detectionLogView");
    QPoint at(-1, -1);
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().contains(QStringLiteral("VOICE"))) {
            view->setTextCursor(QTextCursor(b));
            view->ensureCursorVisible();
            at = view->cursorRect(QTextCursor(b)).center();
            break;
        }
    }
    QVERIFY(at.x() >= 0);
    std::unique_ptr<QMenu> menu(log->createContextMenu(at));
    QAction *skip = menu->findChild<QAction *>(QStringLiteral("skipFrequencyAction"));
    QVERIFY(skip);
    skip->trigger();
    for (const auto &s : engine->steps())
        QVERIFY(!near(s.freqHz, heard));
    QCOMPARE(engine->steps().size(), 5);
    QVERIFY(child<QLabel>(*window, "lockoutLabel")->text().contains(QStringLiteral("%1 MHz").arg(heard / 1e6, 0, 'f', 3)));
    auto *waterfall = child<SweepVisualizerWidget>(*window, "waterfall");
    QTRY_COMPARE(waterfall->lockoutMarks().size(), std::size_t(1)); // laid out on a worker
    // One column per step of the profile, the locked-out one included, under its mark.
    QTRY_COMPARE(waterfall->columnCount(), std::size_t(6));
    {
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonArray lockouts = QJsonDocument::fromJson(saved.readAll()).object().value("lockouts").toArray();
        QCOMPARE(lockouts.size(), 1);
        QVERIFY(near(lockouts.at(0).toDouble(), heard));
    }

    // The step under way when the lock-out came may still finish; after it, two whole cycles
    // of the sweep's own step reports never name the locked-out frequency.
    QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && statuses.last().totalSteps == 5, 10000);
    statuses.clear();
    QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 10, kLongWaitMs);
    for (const SweepStatus &status : statuses) {
        QVERIFY(!near(status.currentFreqHz, heard));
        QCOMPARE(status.totalSteps, 5u);
    }

    // --- HOLD (Space), then nudged (Ctrl+Up) onto the other station.
    holds.clear();
    QTest::keyClick(window.get(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!holds.isEmpty(), 10000);
    QVERIFY(holds.last().first);
    QCOMPARE(child<QPushButton>(*window, "holdButton")->text(), QStringLiteral("RESUME"));
    auto *display = child<QLabel>(*window, "frequencyDisplay");
    QTRY_VERIFY(display->text().startsWith(QStringLiteral("HOLD ")));
    for (int nudges = 0; nudges < 6 && !near(holds.last().second, other); ++nudges) {
        const int seen = holds.size();
        QTest::keyClick(window.get(), Qt::Key_Up, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(holds.size() > seen, 10000);
        QVERIFY(holds.last().first);
        QVERIFY(!near(holds.last().second, heard)); // never onto the locked-out step
    }
    QVERIFY(near(holds.last().second, other));
    QTRY_COMPARE(display->text(), QStringLiteral("HOLD ") + frequencyDisplayText(other));

    // Held: blocks keep coming, all at the held step; no step report while holding.
    // Blocks of the steps before were emitted before the hold moved here, so they are in.
    blocks.clear();
    statuses.clear();
    QTRY_VERIFY_WITH_TIMEOUT(blocks.size() >= 5, 10000);
    for (double hz : blocks)
        QVERIFY(near(hz, other));

    // REC while holding: the recorder's voice events are all at that frequency.
    QSignalSpy voices(access.radioDetector(), &VoiceActivityDetector::voiceDetected);
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(access.recorder()->isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(voices.size() >= 2, kLongWaitMs);
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(!access.recorder()->isRecording());
    QCOMPARE(statuses.size(), 0);
    QFile events(access.recorder()->sessionDirectory() + QStringLiteral("/events.jsonl"));
    QVERIFY(events.open(QIODevice::ReadOnly));
    int voiceLines = 0;
    for (const QByteArray &line : events.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("type")).toString() != QStringLiteral("voice_detected"))
            continue;
        ++voiceLines;
        QVERIFY(near(event.value(QStringLiteral("frequency_hz")).toDouble(), other));
    }
    QVERIFY(voiceLines >= 1);

    // --- RESUME: the held step ends with its report, and the sweep goes on from the next step.
    const QVector<SweepEngine::FrequencyStep> list = engine->steps();
    int heldIndex = -1;
    for (int i = 0; i < list.size(); ++i)
        if (near(list[i].freqHz, other))
            heldIndex = i;
    QVERIFY(heldIndex >= 0);
    QTest::keyClick(window.get(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 2, 10000);
    QCOMPARE(child<QPushButton>(*window, "holdButton")->text(), QStringLiteral("HOLD"));
    QVERIFY(near(statuses.at(0).currentFreqHz, other));
    QVERIFY(near(statuses.at(1).currentFreqHz, list[(heldIndex + 1) % list.size()].freqHz));
    QTRY_VERIFY(!display->text().startsWith(QStringLiteral("HOLD")));

    // F5 stops the sweep.
    QTest::keyClick(window.get(), Qt::Key_F5);
    QVERIFY(!engine->isSweeping());
}

// A damaged file is listed, greyed out, with its reason; one's own profile can be renamed
// and deleted from the window, after which the sweep goes back to the preset.
void TestProfileSweep::unusableFilesRenameAndDelete()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/profiles");
    QVERIFY(QDir().mkpath(folder));
    {
        QFile broken(folder + QStringLiteral("/aaa-broken.json"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"name\": \"<b>half");
    }
    std::unique_ptr<MainWindow> window = startWindow();
    SweepEngine *engine = MainWindowTestAccess(*window).sweepEngine();
    auto *profiles = child<QComboBox>(*window, "profileList");
    QCOMPARE(profiles->itemText(6), QString::fromUtf8("\u2068aaa-broken.json\u2069 (unusable)"));
    const auto *model = qobject_cast<QStandardItemModel *>(profiles->model());
    QVERIFY(!model->item(6)->isEnabled());
    QVERIFY(profiles->itemData(6, Qt::ToolTipRole).toString().contains(QStringLiteral("it is not JSON")));
    const int own = profiles->findText(QStringLiteral("Station Hunt"));
    QVERIFY(own > 6);
    profiles->setCurrentIndex(own);
    QCOMPARE(engine->currentProfile().name(), QStringLiteral("Station Hunt"));

    window->findChild<QAction *>(QStringLiteral("renameProfileAction"))->trigger();
    QInputDialog *rename = nullptr;
    QTRY_VERIFY((rename = window->findChild<QInputDialog *>(QStringLiteral("renameProfileDialog"))) != nullptr);
    rename->setTextValue(QStringLiteral("Two Stations"));
    rename->accept();
    QCOMPARE(engine->currentProfile().name(), QStringLiteral("Two Stations"));
    QCOMPARE(profiles->currentText(), QStringLiteral("Two Stations"));
    QVERIFY(QFile::exists(folder + QStringLiteral("/station-hunt.json"))); // the same file

    window->findChild<QAction *>(QStringLiteral("deleteProfileAction"))->trigger();
    QMessageBox *confirm = nullptr;
    QTRY_VERIFY((confirm = window->findChild<QMessageBox *>(QStringLiteral("deleteProfileBox"))) != nullptr);
    confirm->button(QMessageBox::Yes)->click();
    QTRY_VERIFY(!QFile::exists(folder + QStringLiteral("/station-hunt.json")));
    QCOMPARE(profiles->count(), 7); // the presets and the unusable file
    QCOMPARE(profiles->currentIndex(), 1);
    QCOMPARE(engine->currentProfile().name(), QStringLiteral("FM Broadcast"));
}

// The editor names an audio rate above the SDR rate as it is typed, and will not save it.
void TestProfileSweep::editorRefusesAudioAboveTheSdrRate()
{
    SweepProfile start(QStringLiteral("Narrow"));
    start.addBand(ProfileEditorDialog::startingBand());
    ProfileEditorDialog editor(start);
    auto *sdrRate = child<QDoubleSpinBox>(editor, "sdrRateSpin");
    auto *audioRate = child<QSpinBox>(editor, "audioRateSpin");
    auto *problems = child<QLabel>(editor, "profileProblemsLabel");
    QPushButton *save = child<QPushButton>(editor, "saveProfileButton");
    QCOMPARE(sdrRate->value(), 2400.0); // kS/s
    QVERIFY(save->isEnabled());

    sdrRate->setValue(32.0);
    audioRate->setValue(48000);
    QVERIFY(!save->isEnabled());
    QCOMPARE(problems->text(),
             QStringLiteral("The audio rate (48000 Hz) must not be above the SDR rate (32000 samples per second)."));
    audioRate->setValue(32000); // equal rates are fine
    QVERIFY(save->isEnabled());
    QVERIFY(problems->text().isEmpty());
    QCOMPARE(editor.profile().sdrSampleRate(), 32000.0);

    // The soft mute is the profile's; 0 turns it off.
    auto *softMute = child<QDoubleSpinBox>(editor, "softMuteSpin");
    QCOMPARE(softMute->value(), 20.0);
    softMute->setValue(0.0);
    QCOMPARE(editor.profile().softMuteDb(), 0.0);
}

QTEST_MAIN(TestProfileSweep)
#include "tst_profilesweep.moc"
