// File → Load Session and the recent sessions open the Session Review window; what goes
// wrong on the way reaches the user. HOME and the settings folder are private.
#include "app/SessionReviewWindow.h"
#include "session/SessionFolderReader.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/SyntheticSession.h"
#include "tests/support/WidgetLookup.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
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
    qunsetenv("PULSE_SERVER");
    qputenv("PULSE_RUNTIME_PATH", "/nonexistent");
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    // Settings are found once per process: one private folder for the whole run.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void ReviewWiringTest::init()
{
    QDir(m_config.path()).removeRecursively();
    QDir().mkpath(m_config.path());
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", QFile::encodeName(m_home->path()));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
}

void ReviewWiringTest::cleanup()
{
    m_window.reset();
    m_home.reset();
}

QString ReviewWiringTest::makeSession(const QString &name, int events)
{
    const QString folder = QDir(m_home->path()).filePath(name);
    if (!QDir().mkpath(folder) || !test::writeSyntheticSession(folder, 300, events, 2))
        qFatal("could not write a session");
    return QFileInfo(folder).canonicalFilePath();
}

QStringList ReviewWiringTest::recentEntries() const
{
    auto *menu = child<QMenu>(*m_window, QStringLiteral("recentSessionsMenu"));
    QMetaObject::invokeMethod(menu, "aboutToShow"); // as when the user opens it
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << action->text();
    return entries;
}

SessionReviewWindow *ReviewWiringTest::waitForReviewOf(const QString &folder)
{
    MainWindowTestAccess access(*m_window);
    const auto showing = [&] {
        return access.reviewWindow() && access.reviewWindow()->isVisible() && access.reviewWindow()->session()
            && access.reviewWindow()->session()->directory == folder;
    };
    if (!QTest::qWaitFor(showing, 10000))
        return nullptr;
    return access.reviewWindow();
}

void ReviewWiringTest::loadSessionOpensTheReview()
{
    const QString folder = makeSession(QStringLiteral("night-one"), 40);
    whenModal<QFileDialog>([folder](QFileDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder);
        static_cast<QDialog *>(dialog)->accept();
    });
    m_window->findChild<QAction *>(QStringLiteral("loadSessionAction"))->trigger();
    SessionReviewWindow *review = waitForReviewOf(folder);
    QVERIFY(review);
    QCOMPARE(child<QTableView>(*review, QStringLiteral("reviewEventTable"))->model()->rowCount(),
             int(review->session()->events.size()));
    QVERIFY(review->session()->events.size() >= 40);
    QCOMPARE(recentEntries(), QStringList{QDir::toNativeSeparators(folder)});

    // A second session reuses the one window.
    MainWindowTestAccess(*m_window).openSession(makeSession(QStringLiteral("night-two")));
    QCOMPARE(waitForReviewOf(QFileInfo(m_home->filePath(QStringLiteral("night-two"))).canonicalFilePath()), review);
    QCOMPARE(m_window->findChildren<SessionReviewWindow *>().size(), 1);
}

void ReviewWiringTest::recentSessionsAreBoundedAndForgetMissingFolders()
{
    MainWindowTestAccess access(*m_window);
    QStringList folders;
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
    expected.removeAt(1);
    m_window.reset();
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
    whenModal<QMessageBox>([&shown](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    const QString gone = QDir(m_home->path()).filePath(QStringLiteral("gone"));
    MainWindowTestAccess(*m_window).sessionReader()->read(gone);
    QTRY_COMPARE(shown, QStringLiteral("Session directory does not exist: ") + gone);

    // What the reader skipped is said in the status bar and in the review.
    const QString damaged = makeSession(QStringLiteral("damaged"));
    QFile log(damaged + QStringLiteral("/events.jsonl"));
    QVERIFY(log.open(QIODevice::Append));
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
    QCOMPARE(format, Qt::PlainText);
}

QTEST_MAIN(ReviewWiringTest)
#include "tst_reviewwiring.moc"
