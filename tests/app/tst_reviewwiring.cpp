// File → Load Session and the recent sessions open the Session Review window; what goes
// wrong on the way reaches the user. HOME and the settings folder are private.
#include "app/SessionReviewWindow.h"
#include "session/SessionFolderReader.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/SyntheticSession.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/OutsideText.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::whenModal;

class ReviewWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadSessionOpensTheReview();
    void recentSessionsAreBoundedAndForgetMissingFolders();
    void recentFolderNamesAreShownLiterally_data();
    void recentFolderNamesAreShownLiterally();
    void outsideTextNeverSizesTheReview();
    void failuresReachTheUser();
    void folderNamesAreShownAsText();

private:
    QString makeSession(const QString &name, int events = 10);
    QStringList recentEntries() const;
    SessionReviewWindow *waitForReviewOf(const QString &folder);

    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<MainWindow> m_window;
};

void ReviewWiringTest::initTestCase()
{
    // Clearing PULSE_SERVER and pointing PULSE_RUNTIME_PATH at a nonexistent folder keeps the run
    // away from any running PulseAudio server; the receiver variable is set before any MainWindow
    // exists.
    qunsetenv("PULSE_SERVER");
    qputenv("PULSE_RUNTIME_PATH", "/nonexistent");
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    // Settings are found once per process: one private folder for the whole run.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void ReviewWiringTest::init()
{
    // The settings folder is emptied before each test so that recent sessions stored by one test
    // do not show up in the next.
    QDir(m_config.path()).removeRecursively();
    QDir().mkpath(m_config.path());
    m_home = std::make_unique<QTemporaryDir>();
    // Each test gets its own HOME, and the session folders are made inside it.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
}

void ReviewWiringTest::cleanup()
{
    // The window goes before its HOME folder, so the folders it may still have open are removed
    // last.
    m_window.reset();
    m_home.reset();
}

// Writes a synthetic session into HOME; qFatal ends the whole run if it cannot.
QString ReviewWiringTest::makeSession(const QString &name, int events)
{
    const QString folder = QDir(m_home->path()).filePath(name);
    if (!QDir().mkpath(folder) || !test::writeSyntheticSession(folder, 300, events, 2))
        qFatal("could not write a session");
    // Returns the canonical path, because waitForReviewOf compares the review's directory with it
    // as an exact string.
    return QFileInfo(folder).canonicalFilePath();
}

QStringList ReviewWiringTest::recentEntries() const
{
    auto *menu = child<QMenu>(*m_window, QStringLiteral("recentSessionsMenu"));
    QMetaObject::invokeMethod(menu, "aboutToShow"); // as when the user opens it
    QStringList entries;
    // Entries come back in menu order, which is the order the tests expect.
    for (QAction *action : menu->actions())
        entries << action->text();
    return entries;
}

SessionReviewWindow *ReviewWiringTest::waitForReviewOf(const QString &folder)
{
    MainWindowTestAccess access(*m_window);
    // The review counts as showing only once it exists, is visible and holds a session whose
    // directory equals the given folder.
    const auto showing = [&] {
        return access.reviewWindow() && access.reviewWindow()->isVisible() && access.reviewWindow()->session()
            && access.reviewWindow()->session()->directory == folder;
    };
    // Polls for up to ten seconds and returns nullptr if the review never shows that folder.
    if (!QTest::qWaitFor(showing, 10000))
        return nullptr;
    return access.reviewWindow();
}

void ReviewWiringTest::loadSessionOpensTheReview()
{
    const QString folder = makeSession(QStringLiteral("night-one"), 40);
    // The handler is registered before the action is triggered, because the file dialog is modal
    // and blocks. It types the folder into the dialog's file name field and accepts.
    whenModal<QFileDialog>([folder](QFileDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder);
        static_cast<QDialog *>(dialog)->accept();
    });
    m_window->findChild<QAction *>(QStringLiteral("loadSessionAction"))->trigger();
    SessionReviewWindow *review = waitForReviewOf(folder);
    QVERIFY(review);
    QCOMPARE(child<QTableView>(*review, QStringLiteral("reviewEventTable"))->model()->rowCount(),
             int(review->session()->events.size()));
    // The loaded session holds at least the 40 events asked of makeSession.
    QVERIFY(review->session()->events.size() >= 40);
    // One opened session gives exactly one recent entry, written with native separators.
    QCOMPARE(recentEntries(), QStringList{QDir::toNativeSeparators(folder)});

    // A second session reuses the one window.
    MainWindowTestAccess(*m_window).openSession(makeSession(QStringLiteral("night-two")));
    // The second session must show up in the same window object, and the main window must own only
    // one review window.
    QCOMPARE(waitForReviewOf(QFileInfo(m_home->filePath(QStringLiteral("night-two"))).canonicalFilePath()), review);
    QCOMPARE(m_window->findChildren<SessionReviewWindow *>().size(), 1);
}

void ReviewWiringTest::recentSessionsAreBoundedAndForgetMissingFolders()
{
    MainWindowTestAccess access(*m_window);
    QStringList folders;
    // Opens two sessions more than the limit. folders is kept newest first, so with a limit of N
    // the menu should list s(N+1) down to s2.
    for (int i = 0; i < MainWindow::kMaxRecentSessions + 2; ++i) {
        folders.prepend(makeSession(QStringLiteral("s%1").arg(i), 4));
        access.openSession(folders.first());
        QVERIFY(waitForReviewOf(folders.first()));
    }
    QStringList expected;
    for (int i = 0; i < MainWindow::kMaxRecentSessions; ++i)
        expected << QDir::toNativeSeparators(folders.at(i));
    QCOMPARE(recentEntries(), expected);

    // A folder deleted since drops out; the list survives a restart.
    QVERIFY(QDir(folders.at(1)).removeRecursively());
    // Deleting the second-newest folder removes its entry on the next showing of the menu.
    expected.removeAt(1);
    m_window.reset();
    // A new MainWindow reads the same settings folder, so the list must survive the restart.
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(recentEntries(), expected);

    // Choosing an entry opens it.
    child<QMenu>(*m_window, QStringLiteral("recentSessionsMenu"))->actions().at(2)->trigger();
    QVERIFY(waitForReviewOf(folders.at(3)));
}

void ReviewWiringTest::failuresReachTheUser()
{
    // The player's check of the folder…
    const QString empty = QDir(m_home->path()).filePath(QStringLiteral("not-a-session"));
    // The folder exists but has no session.json, so the check before reading turns it away.
    QVERIFY(QDir().mkpath(empty));
    QString shown;
    whenModal<QMessageBox>([&shown](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    MainWindowTestAccess(*m_window).openSession(empty);
    QCOMPARE(shown, QStringLiteral("Missing session.json in ") + empty);

    // …and the reader's own failure, as when the folder goes between the check and the read.
    shown.clear();
    // A handler is set up again for the second message box.
    whenModal<QMessageBox>([&shown](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    const QString gone = QDir(m_home->path()).filePath(QStringLiteral("gone"));
    // Calling the reader directly skips the check, so its own error for a missing folder is what
    // reaches the user. QTRY_COMPARE waits because the message appears later.
    MainWindowTestAccess(*m_window).sessionReader()->read(gone);
    QTRY_COMPARE(shown, QStringLiteral("Session directory does not exist: ") + gone);

    // What the reader skipped is said in the status bar and in the review.
    const QString damaged = makeSession(QStringLiteral("damaged"));
    QFile log(damaged + QStringLiteral("/events.jsonl"));
    QVERIFY(log.open(QIODevice::Append));
    // Adds two bad lines to the event log: one with a non-numeric session_time and one that is not
    // JSON. The session still opens, and the skipped lines are summarised.
    log.write("{\"type\": \"voice_detected\", \"session_time\": \"oops\"}\n{not json\n");
    log.close();
    MainWindowTestAccess(*m_window).openSession(damaged);
    SessionReviewWindow *review = waitForReviewOf(damaged);
    QVERIFY(review);
    const QString skipped = review->session()->skippedSummary();
    QVERIFY(!skipped.isEmpty());
    QCOMPARE(m_window->statusBar()->currentMessage(), skipped);
    QCOMPARE(child<QLabel>(*review, QStringLiteral("reviewStatus"))->text(), skipped);
}

void ReviewWiringTest::folderNamesAreShownAsText()
{
    // A folder handed over by someone else, named like markup: the message shows the name.
    const QString hostile = QDir(m_home->path()).filePath(QStringLiteral("<img src=zero> <b>night</b>"));
    QVERIFY(QDir().mkpath(hostile));
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    whenModal<QMessageBox>([&](QMessageBox *box) {
        shown = box->text();
        format = box->textFormat();
        box->accept();
    });
    MainWindowTestAccess(*m_window).openSession(hostile);
    QCOMPARE(shown, QStringLiteral("Missing session.json in ") + hostile);
    // The box must show the name literally, with the format forced to plain text rather than left
    // to auto-detection.
    QCOMPARE(format, Qt::PlainText);
}


void ReviewWiringTest::recentFolderNamesAreShownLiterally_data()
{
    QTest::addColumn<QString>("name");
    // cut marks the case where the entry is shortened and shownName is not compared.
    QTest::addColumn<QString>("shownName"); // how the folder's own name appears in the entry
    QTest::addColumn<bool>("cut");
    QTest::newRow("override and ampersand")
        << QString::fromUtf8("night\u202Eevil & co") << QStringLiteral("nightevil && co") << false;
    QTest::newRow("zero-width spaces") << QString::fromUtf8("a\u200B\u200Bb") << QStringLiteral("ab") << false;
    // A 200-character name must be shortened in the menu entry.
    QTest::newRow("very long") << QString(200, QLatin1Char('n')) << QString() << true;
}

// A folder's name cannot reorder the menu entry, lose its '&' to a shortcut, or widen the menu.
void ReviewWiringTest::recentFolderNamesAreShownLiterally()
{
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    QFETCH(bool, cut);
    const QString folder = makeSession(name, 4);
    MainWindowTestAccess(*m_window).openSession(folder);
    QVERIFY(waitForReviewOf(folder));
    const QStringList entries = recentEntries();
    QCOMPARE(entries.size(), 1);
    const QString entry = entries.first();
    // Neither the override nor the zero-width space may reach the entry text in any case.
    QVERIFY(!entry.contains(QChar(0x202E)) && !entry.contains(QChar(0x200B)));
    if (cut) {
        // A shortened entry is at most 80 characters and shows an ellipsis (U+2026) where text was
        // cut.
        QVERIFY2(entry.size() <= 80, qPrintable(entry));
        QVERIFY(entry.contains(QChar(0x2026)));
    } else {
        // An entry that is not shortened is the native parent path, a '/' and the cleaned folder
        // name.
        QCOMPARE(entry, QDir::toNativeSeparators(QFileInfo(folder).path()) + QLatin1Char('/') + shownName);
    }
    QAction *action = child<QMenu>(*m_window, QStringLiteral("recentSessionsMenu"))->actions().first();
    // The tooltip keeps the full native path, passed through plainToolTip.
    QCOMPARE(action->toolTip(), plainToolTip(QDir::toNativeSeparators(folder)));
}

// A session named with 100 000 characters and a timeline row of 1.7e308 mG: the review keeps its
// size, and so it does for the next, ordinary session.
void ReviewWiringTest::outsideTextNeverSizesTheReview()
{
    // Builds a valid session, then changes its name and its EMF timeline to extreme values before
    // opening it.
    const QString folder = makeSession(QStringLiteral("hostile"), 10);
    {
        QFile meta(folder + QStringLiteral("/session.json"));
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QJsonObject json = QJsonDocument::fromJson(meta.readAll()).object();
        meta.close();
        // The session's display name becomes 100000 characters long.
        json.insert(QStringLiteral("name"), QString(100000, QLatin1Char('N')));
        QVERIFY(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
        meta.write(QJsonDocument(json).toJson());
    }
    {
        QFile csv(folder + QStringLiteral("/emf_timeline.csv"));
        QVERIFY(csv.open(QIODevice::Append));
        // Appends a timeline row whose second field is 1.7e308.
        csv.write("35.0000,1.7e308,,,1,30.0\n");
    }
    MainWindowTestAccess(*m_window).openSession(folder);
    SessionReviewWindow *review = waitForReviewOf(folder);
    QVERIFY(review);
    // Both the window's actual width and its minimum size hint must stay within this width.
    const int width = 1200; // the review opens this wide
    const auto keepsItsSize = [&] {
        // The layout is activated and events are processed first, so the size checks see the new
        // text.
        review->layout()->activate();
        QCoreApplication::processEvents();
        QVERIFY2(review->minimumSizeHint().width() <= width,
                 qPrintable(QString::number(review->minimumSizeHint().width())));
        QVERIFY2(review->width() <= width, qPrintable(QString::number(review->width())));
    };
    keepsItsSize();
    const QString summary = child<QLabel>(*review, QStringLiteral("reviewSummary"))->text();
    for (const QString &line : summary.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 300, qPrintable(line.left(80)));
    QVERIFY(summary.contains(QStringLiteral("Strongest spike: ")));
    // The huge value must not appear in the summary as a full string of digits, and the skipped
    // summary reports the row as a damaged row.
    QVERIFY(!summary.contains(QStringLiteral("17000000000")));
    QVERIFY(review->session()->skippedSummary().contains(QStringLiteral("damaged row")));

    // The same reused window must go back to a normal size for an ordinary session opened after
    // the extreme one.
    MainWindowTestAccess(*m_window).openSession(makeSession(QStringLiteral("ordinary"), 10));
    QVERIFY(waitForReviewOf(QFileInfo(m_home->filePath(QStringLiteral("ordinary"))).canonicalFilePath()));
    keepsItsSize();
}

QTEST_MAIN(ReviewWiringTest)
#include "tst_reviewwiring.moc"
