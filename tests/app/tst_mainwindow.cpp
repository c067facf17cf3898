// The main window's frame: menus, toolbar, docks, status bar and the dock re-dock rule.
#include "app/MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QtTest>
#include <memory>

using namespace vesk::halvane;

namespace {

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

QDockWidget *dock(QMainWindow &window, const QString &title)
{
    for (QDockWidget *d : window.findChildren<QDockWidget *>())
        if (d->windowTitle() == title)
            return d;
    return nullptr;
}

QPushButton *buttonNamed(QWidget &root, const QString &text)
{
    for (QPushButton *b : root.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void titleAndSizes();
    void menus();
    void toolbar();
    void docksAndTheirContents();
    void statusBarLabelsAndTimer();
    void closingFloatingDockDocksItAgain();
    void closingDockedDockLeavesItVisible();
    void dockWithoutPlaceGoesHome();

private:
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::init()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup()
{
    m_window.reset();
}

void TestMainWindow::titleAndSizes()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("VESK-Halvane v1.0.0 - Orrelin"));
    QCOMPARE(m_window->minimumSize(), QSize(1200, 800));
    m_window->resize(600, 400);
    QVERIFY(m_window->width() >= 1200 && m_window->height() >= 800);
}

void TestMainWindow::menus()
{
    const QList<QMenu *> menus = m_window->menuBar()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    QStringList titles;
    for (const QAction *a : m_window->menuBar()->actions())
        titles << a->text();
    QCOMPARE(titles, (QStringList{"&File", "&Devices", "&Whisper", "&Help"}));

    const QString ellipsis = QString::fromUtf8("\u2026");
    const QList<QStringList> expected{
        {"&Load Session...", "&Save Transcript...", "|", "E&xit"},
        {"Refresh &SDR Devices", "Refresh &EMF Ports", "|", "Device &Capabilities" + ellipsis},
        {"&Load / Switch Model" + ellipsis, "&Unload Model", "|", "&Download Models" + ellipsis},
        {"&Documentation", "Check for &Updates" + ellipsis, "|", "&About"},
    };
    int shortcuts = 0;
    for (int i = 0; i < 4; ++i) {
        const QMenu *menu = m_window->menuBar()->actions().at(i)->menu();
        QVERIFY(menu);
        QCOMPARE(actionTexts(menu), expected.at(i));
        for (const QAction *a : menu->actions())
            shortcuts += a->shortcut().isEmpty() ? 0 : 1;
    }
    QCOMPARE(shortcuts, 1);
    const QAction *docs = m_window->menuBar()->actions().at(3)->menu()->actions().first();
    QCOMPARE(docs->shortcut(), QKeySequence(QKeySequence::HelpContents));
    Q_UNUSED(menus);
}

void TestMainWindow::toolbar()
{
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
    QCOMPARE(items, (QStringList{"START SWEEP+", "STOP SWEEP-", "|", "REC+", "STOP REC-", "|", " Volume: ",
                                 "slider 0-100=80 max 120"}));
    QVERIFY(buttonNamed(*m_window, "START SWEEP")->styleSheet().contains("#2d8a4e"));
    QVERIFY(buttonNamed(*m_window, "STOP SWEEP")->styleSheet().contains("#c0392b"));
    QVERIFY(buttonNamed(*m_window, "REC")->styleSheet().contains("#e74c3c"));
    QVERIFY(buttonNamed(*m_window, "STOP REC")->styleSheet().isEmpty());
}

void TestMainWindow::docksAndTheirContents()
{
    const QList<QPair<QString, Qt::DockWidgetArea>> docks{{"Controls", Qt::LeftDockWidgetArea},
                                                          {"Detection Log", Qt::BottomDockWidgetArea},
                                                          {"EMF Monitor", Qt::RightDockWidgetArea},
                                                          {"Transcriptions", Qt::BottomDockWidgetArea}};
    for (const auto &[title, area] : docks) {
        QDockWidget *d = dock(*m_window, title);
        QVERIFY2(d, qPrintable(title));
        QCOMPARE(m_window->dockWidgetArea(d), area);
        QVERIFY(d->isVisible());
    }

    QDockWidget *controls = dock(*m_window, "Controls");
    const auto combos = controls->findChildren<QComboBox *>();
    QComboBox *profiles = nullptr;
    for (QComboBox *c : combos)
        if (c->count() == 6)
            profiles = c;
    QVERIFY(profiles);
    QCOMPARE(profiles->currentIndex(), 1);
    QCOMPARE(profiles->itemText(0), QStringLiteral("AM Broadcast (530-1700 kHz)"));
    QCOMPARE(profiles->itemText(5), QStringLiteral("Ghost Sweep (device-wide)"));
    QVERIFY(buttonNamed(*controls, "Open"));
    QStringList labels;
    for (QLabel *l : controls->findChildren<QLabel *>())
        labels << l->text();
    QVERIFY(labels.contains("50 ms") && labels.contains("AGC"));

    QDockWidget *emf = dock(*m_window, "EMF Monitor");
    QVERIFY(buttonNamed(*emf, "Connect"));
    bool emfDisplay = false;
    for (QLabel *l : emf->findChildren<QLabel *>())
        emfDisplay |= l->text() == QStringLiteral("EMF: -- mG") && l->font().pointSize() == 24;
    QVERIFY(emfDisplay);

    QDockWidget *transcriptions = dock(*m_window, "Transcriptions");
    QVERIFY(buttonNamed(*transcriptions, "Load Whisper Model..."));
    QVERIFY(!buttonNamed(*transcriptions, "Unload")->isEnabled());
    QCOMPARE(buttonNamed(*transcriptions, "Download Models...")->toolTip(),
             QStringLiteral("Browse and download additional Whisper models from VESK"));
    QVERIFY(!buttonNamed(*transcriptions, "Check for Updates...")->toolTip().isEmpty());
    QButtonGroup *group = m_window->findChild<QButtonGroup *>();
    QVERIFY(group && group->exclusive());
    QStringList capture;
    for (QAbstractButton *b : group->buttons())
        capture << b->text() + (b->isChecked() ? "*" : "");
    QCOMPARE(capture, (QStringList{"Interactive (mic)", "Standalone*", "Passive Listen"}));
    auto *view = transcriptions->findChild<QPlainTextEdit *>();
    QVERIFY(view && view->isReadOnly());
    QCOMPARE(view->maximumBlockCount(), 2000);

    bool frequency = false;
    for (QLabel *l : m_window->centralWidget()->findChildren<QLabel *>())
        frequency |= l->text() == QStringLiteral("-- --- --- Hz") && l->font().pointSize() == 36 && l->font().bold();
    QVERIFY(frequency);
}

void TestMainWindow::statusBarLabelsAndTimer()
{
    QStringList texts;
    for (QLabel *l : m_window->statusBar()->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            texts << l->text();
    QCOMPARE(texts, (QStringList{"Freq: Idle", "EMF: N/A", "VAD: Idle", "REC: Off", "MODE: Standalone",
                                 QString::fromUtf8("RF: \u2014")}));
    bool timer = false;
    for (QTimer *t : m_window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        timer |= t->interval() == 250 && t->isActive();
    QVERIFY(timer);
}

void TestMainWindow::closingFloatingDockDocksItAgain()
{
    QDockWidget *emf = dock(*m_window, "EMF Monitor");
    emf->setFloating(true);
    QVERIFY(emf->isFloating());
    QVERIFY(!emf->close());
    QVERIFY(!emf->isFloating());
    QVERIFY(emf->isVisible());
    QCOMPARE(m_window->dockWidgetArea(emf), Qt::RightDockWidgetArea);
}

void TestMainWindow::closingDockedDockLeavesItVisible()
{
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
    QDockWidget *controls = dock(*m_window, "Controls");
    m_window->addDockWidget(Qt::RightDockWidgetArea, controls);
    m_window->removeDockWidget(controls);
    controls->setFloating(true);
    controls->show();
    QCOMPARE(m_window->dockWidgetArea(controls), Qt::NoDockWidgetArea);
    QVERIFY(!controls->close());
    QVERIFY(controls->isVisible());
    QCOMPARE(m_window->dockWidgetArea(controls), Qt::LeftDockWidgetArea);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
