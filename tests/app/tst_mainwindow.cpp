// The main window's frame: menus, toolbar, docks, status bar and the dock re-dock rule.
#include "app/MainWindow.h"
#include "tests/support/WidgetLookup.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QtTest>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

// Separators become "|" so the expected lists show where they fall.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

} // namespace

// Each test gets a fresh, shown window from init() that cleanup() destroys, so dock moves or
// button changes in one test cannot reach the next.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void titleAndSizes();
    void menus();
    void toolbar();
    void disabledButtonsLookDisabled_data();
    void disabledButtonsLookDisabled();
    void docksAndTheirContents();
    void statusBarLabelsAndTimer();
    void closingFloatingDockDocksItAgain();
    void closingDockedDockLeavesItVisible();
    void dockWithoutPlaceGoesHome();
    void sensorsDockShowsWhatTheHubHad();

private:
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::init()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // Waiting until the window is exposed lets the visibility, geometry and grab() checks see a
    // laid-out window.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup()
{
    m_window.reset();
}

void TestMainWindow::titleAndSizes()
{
    // One version everywhere: the build's, which --version and the banner print too.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("VESK-Halvane v" VESK_HALVANE_VERSION " - Orrelin"));
    // At least 1200x800, unless the screen is smaller: then no more than the screen's free
    // area, less room for the frame (the window on laptop screens: tst_windowfit).
    const QSize room = m_window->screen()->availableGeometry().size() - QSize(16, 40);
    // expandedTo keeps at least 640x480 even on a tiny screen; boundedTo caps the result at
    // 1200x800.
    const QSize smallest = QSize(1200, 800).boundedTo(room.expandedTo(QSize(640, 480)));
    QCOMPARE(m_window->minimumSize(), smallest);
    // A resize below the minimum must be refused.
    m_window->resize(600, 400);
    QVERIFY(m_window->width() >= smallest.width() && m_window->height() >= smallest.height());
}

void TestMainWindow::menus()
{
    const QList<QMenu *> menus = m_window->menuBar()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    QStringList titles;
    for (const QAction *a : m_window->menuBar()->actions())
        titles << a->text();
    // Titles are compared with their & mnemonic markers, in menu-bar order.
    QCOMPARE(titles, (QStringList{"&File", "&Devices", "&Whisper", "&View", "&Help"}));

    // Items that open a dialog end in the single U+2026 character, others in three dots, and both
    // are compared exactly.
    const QString ellipsis = QString::fromUtf8("\u2026");
    const QList<QStringList> expected{
        {"&Load Session...", "&Recent Sessions", "&Save Transcript...", "|", "E&xit"},
        {"Refresh &SDR Devices", "&Add Receiver" + ellipsis, "Refresh &EMF Ports", "|",
         "Device &Capabilities" + ellipsis},
        {"&Load / Switch Model" + ellipsis, "&Unload Model", "|", "&Download Models" + ellipsis},
        {"&Light", "&Dark", "&Night (Red)"},
        {"&Documentation", "Check for &Updates" + ellipsis, "|", "&About"},
    };
    int shortcuts = 0;
    // Five menus, one per title checked above.
    for (int i = 0; i < 5; ++i) {
        const QMenu *menu = m_window->menuBar()->actions().at(i)->menu();
        QVERIFY(menu);
        QCOMPARE(actionTexts(menu), expected.at(i));
        for (const QAction *a : menu->actions())
            shortcuts += a->shortcut().isEmpty() ? 0 : 1;
    }
    // Exactly one item across all menus has a shortcut, and the next lines require it to be
    // Documentation with the platform's help key.
    QCOMPARE(shortcuts, 1);
    const QAction *docs = m_window->menuBar()->actions().at(4)->menu()->actions().first();
    QCOMPARE(docs->shortcut(), QKeySequence(QKeySequence::HelpContents));
    Q_UNUSED(menus);
}

void TestMainWindow::toolbar()
{
    // The window must have exactly one toolbar.
    const QList<QToolBar *> bars = m_window->findChildren<QToolBar *>();
    QCOMPARE(bars.size(), 1);
    QToolBar *bar = bars.first();
    QCOMPARE(bar->windowTitle(), QStringLiteral("Main Controls"));
    QVERIFY(!bar->isMovable());
    QCOMPARE(bar->iconSize(), QSize(24, 24));

    QStringList items;
    for (QAction *a : bar->actions()) {
        if (a->isSeparator()) {
            items << "|";
        } else if (auto *b = qobject_cast<QPushButton *>(bar->widgetForAction(a))) {
            items << b->text() + (b->isEnabled() ? "+" : "-");
        } else if (auto *l = qobject_cast<QLabel *>(bar->widgetForAction(a))) {
            items << l->text();
        } else if (auto *s = qobject_cast<QSlider *>(bar->widgetForAction(a))) {
            items << QStringLiteral("slider %1-%2=%3 max %4")
                         .arg(s->minimum())
                         .arg(s->maximum())
                         .arg(s->value())
                         .arg(s->maximumWidth());
        }
    }
    // HOLD and its step buttons wait for a sweep.
    QCOMPARE(items, (QStringList{"START SWEEP+", "STOP SWEEP-", "HOLD-", QString::fromUtf8("\u25BC-"),
                                 QString::fromUtf8("\u25B2-"), "|", "REC+", "STOP REC-", "|", " Volume: ",
                                 "slider 0-100=80 max 120"}));
    // Style sheets are checked only for their colour value; STOP REC has none and keeps the
    // default look.
    QVERIFY(child<QPushButton>(*m_window, "startSweepButton")->styleSheet().contains("#2d8a4e"));
    QVERIFY(child<QPushButton>(*m_window, "stopSweepButton")->styleSheet().contains("#c0392b"));
    QVERIFY(child<QPushButton>(*m_window, "recButton")->styleSheet().contains("#e74c3c"));
    QVERIFY(child<QPushButton>(*m_window, "stopRecButton")->styleSheet().isEmpty());
}

void TestMainWindow::disabledButtonsLookDisabled_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("START SWEEP") << "startSweepButton";
    QTest::newRow("STOP SWEEP") << "stopSweepButton";
    QTest::newRow("REC") << "recButton";
}

void TestMainWindow::disabledButtonsLookDisabled()
{
    QFETCH(QString, name);
    QPushButton *button = child<QPushButton>(*m_window, name);
    const auto centre = [button] {
        // grab() renders the button at once, so the colour reflects the enabled state just set.
        const QImage image = button->grab().toImage();
        return image.pixelColor(4, image.height() / 2); // the background, left of the text
    };
    button->setEnabled(true);
    const QColor enabled = centre();
    button->setEnabled(false);
    const QColor disabled = centre();
    // Greyed out: a colourless, darker face than the coloured enabled one.
    QVERIFY2(enabled != disabled, qPrintable(enabled.name()));
    // HSV saturation runs from 0 to 255: below 60 reads as grey, above 120 as clearly coloured.
    QVERIFY2(disabled.hsvSaturation() < 60, qPrintable(disabled.name()));
    QVERIFY2(enabled.hsvSaturation() > 120, qPrintable(enabled.name()));
}

void TestMainWindow::docksAndTheirContents()
{
    // Docks are found by title; the inner loop keeps the last match, so a missing title leaves d
    // null and the QVERIFY2 names that title.
    const QList<QPair<QString, Qt::DockWidgetArea>> docks{{"Controls", Qt::LeftDockWidgetArea},
                                                          {"Detection Log", Qt::BottomDockWidgetArea},
                                                          {"EMF Monitor", Qt::RightDockWidgetArea},
                                                          {"Transcriptions", Qt::BottomDockWidgetArea}};
    for (const auto &[title, area] : docks) {
        QDockWidget *d = nullptr;
        for (QDockWidget *candidate : m_window->findChildren<QDockWidget *>())
            d = candidate->windowTitle() == title ? candidate : d;
        QVERIFY2(d, qPrintable(title));
        QCOMPARE(m_window->dockWidgetArea(d), area);
        QVERIFY(d->isVisible());
    }

    auto *controls = child<QDockWidget>(*m_window, "controlsDock");
    auto *profiles = child<QComboBox>(*controls, "profileList");
    // Six profiles, with the second one (index 1) selected at start.
    QCOMPARE(profiles->count(), 6);
    QCOMPARE(profiles->currentIndex(), 1);
    QCOMPARE(profiles->itemText(0), QStringLiteral("AM Broadcast (530-1700 kHz)"));
    QCOMPARE(profiles->itemText(5), QStringLiteral("Ghost Sweep (device-wide)"));
    QCOMPARE(child<QPushButton>(*controls, "openCloseButton")->text(), QStringLiteral("Open"));
    // The default profile's own dwell (FM Broadcast: 30 ms) and automatic gain.
    QCOMPARE(child<QLabel>(*controls, "dwellLabel")->text(), QStringLiteral("30 ms"));
    QCOMPARE(child<QLabel>(*controls, "gainLabel")->text(), QStringLiteral("AGC"));

    auto *emf = child<QDockWidget>(*m_window, "emfMonitorDock");
    QCOMPARE(child<QPushButton>(*emf, "connectEmfButton")->text(), QStringLiteral("Connect"));
    QLabel *emfDisplay = child<QLabel>(*emf, "emfDisplay");
    QCOMPARE(emfDisplay->text(), QStringLiteral("EMF: -- mG"));
    QCOMPARE(emfDisplay->font().pointSize(), 24);

    auto *transcriptions = child<QDockWidget>(*m_window, "transcriptionsDock");
    QCOMPARE(child<QPushButton>(*transcriptions, "modelButton")->text(), QStringLiteral("Load Whisper Model..."));
    QVERIFY(!child<QPushButton>(*transcriptions, "unloadButton")->isEnabled());
    QCOMPARE(child<QPushButton>(*transcriptions, "downloadModelsButton")->toolTip(),
             QStringLiteral("Browse and download additional Whisper models from VESK"));
    QVERIFY(!child<QPushButton>(*transcriptions, "checkUpdatesButton")->toolTip().isEmpty());
    // The first button group found must be exclusive; the capture modes are listed in order, with
    // * marking the checked one.
    QButtonGroup *group = m_window->findChild<QButtonGroup *>();
    QVERIFY(group && group->exclusive());
    QStringList capture;
    for (QAbstractButton *b : group->buttons())
        capture << b->text() + (b->isChecked() ? "*" : "");
    QCOMPARE(capture, (QStringList{"Interactive (mic)", "Standalone*", "Passive Listen"}));
    auto *view = child<QPlainTextEdit>(*transcriptions, "transcriptView");
    QVERIFY(view->isReadOnly());
    // The view keeps at most 2000 blocks, dropping the oldest beyond that.
    QCOMPARE(view->maximumBlockCount(), 2000);

    QLabel *frequency = child<QLabel>(*m_window->centralWidget(), "frequencyDisplay");
    QCOMPARE(frequency->text(), QStringLiteral("-- --- --- Hz"));
    QVERIFY(frequency->font().pointSize() == 36 && frequency->font().bold());
}

void TestMainWindow::statusBarLabelsAndTimer()
{
    QStringList texts;
    // Labels with empty text are skipped, so only the shown readouts are compared, in child order.
    for (QLabel *l : m_window->statusBar()->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            texts << l->text();
    QCOMPARE(texts, (QStringList{"Freq: Idle", "EMF: N/A", "VAD: Idle", "REC: Off", "MODE: Standalone",
                                 QString::fromUtf8("RF: \u2014")}));
    bool timer = false;
    // Only the window's direct QTimer children are searched; one must be running every 250 ms.
    for (QTimer *t : m_window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        timer |= t->interval() == 250 && t->isActive();
    QVERIFY(timer);
}

void TestMainWindow::closingFloatingDockDocksItAgain()
{
    auto *emf = child<QDockWidget>(*m_window, "emfMonitorDock");
    emf->setFloating(true);
    QVERIFY(emf->isFloating());
    // close() returns false: closing is refused, and the floating dock goes back into the layout
    // instead of hiding.
    QVERIFY(!emf->close());
    QVERIFY(!emf->isFloating());
    QVERIFY(emf->isVisible());
    // It goes back to the right area, where this dock sits at start.
    QCOMPARE(m_window->dockWidgetArea(emf), Qt::RightDockWidgetArea);
}

void TestMainWindow::closingDockedDockLeavesItVisible()
{
    // Each dock, in its starting place, must refuse closing, stay visible and keep its area.
    for (QDockWidget *d : m_window->findChildren<QDockWidget *>()) {
        const Qt::DockWidgetArea before = m_window->dockWidgetArea(d);
        QVERIFY(!d->close());
        QVERIFY(d->isVisible());
        QCOMPARE(m_window->dockWidgetArea(d), before);
    }
}

void TestMainWindow::dockWithoutPlaceGoesHome()
{
    // Moved by the user to the right, then torn out of the layout altogether.
    auto *controls = child<QDockWidget>(*m_window, "controlsDock");
    m_window->addDockWidget(Qt::RightDockWidgetArea, controls);
    // Adding it to the right and then removing it leaves the dock with no area at all.
    m_window->removeDockWidget(controls);
    controls->setFloating(true);
    controls->show();
    QCOMPARE(m_window->dockWidgetArea(controls), Qt::NoDockWidgetArea);
    QVERIFY(!controls->close());
    QVERIFY(controls->isVisible());
    // With no place left, closing puts it in the left area, where the Controls dock starts, not on
    // the right where it was last put.
    QCOMPARE(m_window->dockWidgetArea(controls), Qt::LeftDockWidgetArea);
}

void TestMainWindow::sensorsDockShowsWhatTheHubHad()
{
    // The detectors were registered when the chain was built, before the window listened.
    auto *dock = child<QDockWidget>(*m_window, "sensorsDock");
    QCOMPARE(dock->windowTitle(), QStringLiteral("Sensors"));
    QCOMPARE(m_window->dockWidgetArea(dock), Qt::RightDockWidgetArea);
    auto *sensors = child<QTableWidget>(*dock, "sensorTable");
    // QTRY_COMPARE gives the table time to fill from events processed after the window is built.
    QTRY_COMPARE(sensors->rowCount(), 2);
    QStringList rows;
    for (int row = 0; row < sensors->rowCount(); ++row)
        rows << sensors->item(row, 0)->text() + QLatin1Char('/') + sensors->item(row, 1)->text() + QLatin1Char('/')
                    + sensors->item(row, 2)->text();
    // Sorted, so the comparison does not depend on row order.
    rows.sort();
    QCOMPARE(rows, (QStringList{"Investigator Microphone/Audio Capture/Ready", "Radio Voice Detector/RF Receiver/Ready"}));
    // The sensor status label stays empty while both sensors are Ready.
    QVERIFY(child<QLabel>(*m_window->statusBar(), "sensorStatus")->text().isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
