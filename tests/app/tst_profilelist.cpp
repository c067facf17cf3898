// The window's list of the investigator's own profiles, against folders a user may really
// have: thousands of large files, more than the list shows, names that are long or carry
// reordering and invisible characters.
#include "app/MainWindow.h"
#include "app/ProfileEditorDialog.h"
#include "app/ProfileLister.h"
#include "sdr/ProfileStore.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepPresets.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/WidgetLookup.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QJsonArray>
#include <QLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

constexpr int kLongWaitMs = 180000;
const int kPresets = SweepPresets::count();

QJsonObject band(double start, double stop, double step)
{
    return {{QStringLiteral("start_freq_hz"), start},
            {QStringLiteral("stop_freq_hz"), stop},
            {QStringLiteral("step_size_hz"), step},
            {QStringLiteral("demod_mode"), 1},
            {QStringLiteral("bandwidth_hz"), 200e3}};
}

QByteArray profileJson(const QString &name, const QString &description = QString())
{
    QJsonObject json{{QStringLiteral("name"), name},
                     {QStringLiteral("description"), description},
                     {QStringLiteral("dwell_time_ms"), 40},
                     {QStringLiteral("bands"), QJsonArray{band(94.4e6, 94.8e6, 200e3)}}};
    return QJsonDocument(json).toJson();
}

// The largest file the reader takes: 256 bands, 4096 lock-outs, padded to just under 1 MiB.
QByteArray heavyProfileJson()
{
    QJsonArray bands;
    for (int i = 0; i < 256; ++i)
        bands.append(band(88e6, 108e6, 200e3));
    QJsonArray lockouts;
    for (int i = 0; i < 4096; ++i)
        lockouts.append(30e6 + i * 10e3);
    const QJsonObject json{{QStringLiteral("name"), QStringLiteral("Heavy")},
                           {QStringLiteral("bands"), bands},
                           {QStringLiteral("lockouts"), lockouts}};
    QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Indented);
    bytes.append(QByteArray((1 << 20) - 16 - bytes.size(), ' '));
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString profilesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/profiles");
}

} // namespace

class TestProfileList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void folderOfHeavyProfilesNeverHoldsTheWindow();
    void longNamesNeverWidenTheDock_data();
    void longNamesNeverWidenTheDock();
    void namesAreShownAsWritten_data();
    void namesAreShownAsWritten();
    void profileWithNothingToTuneCannotStart();

private:
    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_data;
};

void TestProfileList::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
}

void TestProfileList::init()
{
    // Each test its own profiles folder.
    m_data = std::make_unique<QTemporaryDir>(m_home.filePath(QStringLiteral("data-XXXXXX")));
    qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    QVERIFY(QDir().mkpath(profilesFolder()));
}

void TestProfileList::cleanup()
{
    m_data.reset();
}

// 600 hard links to one 1 MiB profile: the window is shown and handles its events while the
// worker reads the folder, the list fills up to its cap, and a profile saved meanwhile (its
// name sorting past the cap) is listed, chosen and swept, and stays so once the listing ends.
void TestProfileList::folderOfHeavyProfilesNeverHoldsTheWindow()
{
    const QString folder = profilesFolder();
    const QString heavy = m_data->filePath(QStringLiteral("heavy.json"));
    QVERIFY(writeFile(heavy, heavyProfileJson()));
    constexpr int kFiles = ProfileStore::kMaxListed + 100;
    for (int i = 0; i < kFiles; ++i) {
        const QString link = folder + QStringLiteral("/heavy-%1.json").arg(i, 4, 10, QLatin1Char('0'));
        QCOMPARE(::link(QFile::encodeName(heavy).constData(), QFile::encodeName(link).constData()), 0);
    }

    auto window = std::make_unique<MainWindow>();
    auto *profiles = child<QComboBox>(*window, QStringLiteral("profileList"));
    window->show();
    int listedAtFirstEvent = -1;
    QTimer::singleShot(0, window.get(), [&] { listedAtFirstEvent = profiles->count() - kPresets; });
    QTRY_VERIFY_WITH_TIMEOUT(listedAtFirstEvent >= 0, kLongWaitMs);
    QVERIFY2(listedAtFirstEvent < ProfileStore::kMaxListed,
             qPrintable(QStringLiteral("%1 listed before the window's first event").arg(listedAtFirstEvent)));

    // Saved while the folder is still being read.
    SweepEngine *engine = MainWindowTestAccess(*window).sweepEngine();
    QPushButton *stop = child<QPushButton>(*window, QStringLiteral("stopSweepButton"));
    QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), 10000); // the start-up auto-connect is done
    stop->click();
    window->findChild<QAction *>(QStringLiteral("newProfileAction"))->trigger();
    ProfileEditorDialog *editor = nullptr;
    QTRY_VERIFY((editor = window->findChild<ProfileEditorDialog *>()) != nullptr);
    child<QLineEdit>(*editor, QStringLiteral("profileNameEdit"))->setText(QStringLiteral("Zulu"));
    child<QSpinBox>(*editor, QStringLiteral("dwellSpin"))->setValue(120);
    child<QPushButton>(*editor, QStringLiteral("saveProfileButton"))->click();
    QVERIFY(QFile::exists(folder + QStringLiteral("/zulu.json")));
    const auto showsZulu = [&] {
        QCOMPARE(profiles->currentText(), QStringLiteral("Zulu"));
        QCOMPARE(profiles->currentData().toString(), QStringLiteral("zulu.json"));
        QCOMPARE(engine->currentProfile().name(), QStringLiteral("Zulu"));
        QCOMPARE(child<QSlider>(*window, QStringLiteral("dwellSlider"))->value(), 120);
    };
    showsZulu();
    if (QTest::currentTestFailed())
        return;

    // The listing ends at its cap, with the saved profile still listed and chosen.
    auto *lister = window->findChild<ProfileLister *>();
    QVERIFY(lister);
    QTRY_VERIFY_WITH_TIMEOUT(!lister->isListing(), kLongWaitMs);
    QCOMPARE(profiles->count(), kPresets + ProfileStore::kMaxListed + 1);
    showsZulu();
    QCOMPARE(profiles->itemText(kPresets), QStringLiteral("Heavy"));

    // Choosing a listed profile applies it, and going back to the saved one too.
    profiles->setCurrentIndex(kPresets + 3);
    QCOMPARE(engine->currentProfile().name(), QStringLiteral("Heavy"));
    QCOMPARE(engine->currentProfile().lockouts().size(), 4096);
    profiles->setCurrentIndex(profiles->findData(QStringLiteral("zulu.json")));
    showsZulu();
}

void TestProfileList::longNamesNeverWidenTheDock_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("61 characters") << QStringLiteral("Basement and attic sweep with the long antenna, evening run 2");
    QTest::newRow("100 characters, spaces") << QString(100, QLatin1Char('a')).replace(7, 1, QLatin1Char(' '));
    QTest::newRow("100 characters, one word") << QString(100, QLatin1Char('W'));
}

// A name as long as the editor allows is cut in the list, whole in its tooltip, and the
// Controls dock keeps the width it has without it.
void TestProfileList::longNamesNeverWidenTheDock()
{
    QFETCH(QString, name);
    auto window = std::make_unique<MainWindow>();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *dock = child<QDockWidget>(*window, QStringLiteral("controlsDock"));
    auto *profiles = child<QComboBox>(*window, QStringLiteral("profileList"));
    const int dockWidth = dock->width();
    const int dockHint = dock->sizeHint().width();
    window.reset();

    QVERIFY(writeFile(profilesFolder() + QStringLiteral("/long.json"), profileJson(name, QStringLiteral("why"))));
    window = std::make_unique<MainWindow>();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    dock = child<QDockWidget>(*window, QStringLiteral("controlsDock"));
    profiles = child<QComboBox>(*window, QStringLiteral("profileList"));
    QTRY_COMPARE(profiles->count(), kPresets + 1);
    window->layout()->activate();
    QCoreApplication::processEvents();
    QCOMPARE(dock->sizeHint().width(), dockHint);
    QCOMPARE(dock->width(), dockWidth);
    const QString shown = profiles->itemText(kPresets);
    QVERIFY2(shown.size() <= 40, qPrintable(shown));
    QVERIFY(name.startsWith(shown.left(shown.size() - 1)));
    QCOMPARE(profiles->itemData(kPresets, Qt::ToolTipRole).toString(),
             Qt::convertFromPlainText(name + QStringLiteral("\nwhy"), Qt::WhiteSpaceNormal));
    profiles->setCurrentIndex(kPresets);
    QCOMPARE(MainWindowTestAccess(*window).sweepEngine()->currentProfile().name(), name);
    window->layout()->activate();
    QCoreApplication::processEvents();
    QCOMPARE(dock->sizeHint().width(), dockHint);
    QCOMPARE(dock->width(), dockWidth);
}

void TestProfileList::namesAreShownAsWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tooltip"); // the plain text the tooltip shows

    QTest::newRow("override and isolate")
        << QString::fromUtf8("abc\u202Eevil\u202Cdef\u2066x") << QString() << QStringLiteral("abcevildefx")
        << QStringLiteral("abcevildefx");
    QTest::newRow("only zero-width spaces")
        << QString::fromUtf8("\u200B\u200B\u200B") << QString() << QStringLiteral("named.json") << QString();
    QTest::newRow("ampersand and markup")
        << QStringLiteral("Tom & Jerry <b>x</b>") << QStringLiteral("Cellar & attic <img src=/etc/x>")
        << QStringLiteral("Tom & Jerry <b>x</b>") << QStringLiteral("Tom & Jerry <b>x</b>\nCellar & attic <img src=/etc/x>");
    QTest::newRow("reordering description") << QStringLiteral("Plain") << QString::fromUtf8("left\u202Eright")
                                            << QStringLiteral("Plain") << QStringLiteral("Plain\nleftright");
}

// Bidirectional and invisible characters never reorder or blank an entry; the tooltip is
// plain text.
void TestProfileList::namesAreShownAsWritten()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, shown);
    QFETCH(QString, tooltip);
    QVERIFY(writeFile(profilesFolder() + QStringLiteral("/named.json"), profileJson(name, description)));
    MainWindow window;
    auto *profiles = child<QComboBox>(window, QStringLiteral("profileList"));
    QTRY_COMPARE(profiles->count(), kPresets + 1);
    QCOMPARE(profiles->itemText(kPresets), shown);
    const QString tip = profiles->itemData(kPresets, Qt::ToolTipRole).toString();
    if (!tooltip.isEmpty()) {
        QTextDocument doc;
        doc.setHtml(tip);
        QCOMPARE(doc.toPlainText(), tooltip);
    }
    QVERIFY(!tip.contains(QChar(0x202E)));
}

// A profile whose every step is locked out has nothing to tune: START says so and the window
// does not claim to sweep.
void TestProfileList::profileWithNothingToTuneCannotStart()
{
    QJsonObject json = QJsonDocument::fromJson(profileJson(QStringLiteral("Silent"))).object();
    json.insert(QStringLiteral("lockouts"), QJsonArray{94.4e6, 94.6e6, 94.8e6});
    QVERIFY(writeFile(profilesFolder() + QStringLiteral("/silent.json"), QJsonDocument(json).toJson()));
    MainWindow window;
    window.show();
    QPushButton *start = child<QPushButton>(window, QStringLiteral("startSweepButton"));
    QPushButton *stop = child<QPushButton>(window, QStringLiteral("stopSweepButton"));
    QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), 10000);
    stop->click();
    SweepEngine *engine = MainWindowTestAccess(window).sweepEngine();
    // STOP does not wait for the loop's last read; a START meanwhile would be kept for later.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->isLoopActive(), 10000);
    auto *profiles = child<QComboBox>(window, QStringLiteral("profileList"));
    QTRY_COMPARE(profiles->count(), kPresets + 1);
    profiles->setCurrentIndex(kPresets);
    QCOMPARE(engine->currentProfile().name(), QStringLiteral("Silent"));

    start->click();
    QVERIFY(!engine->isSweeping());
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QVERIFY2(window.statusBar()->currentMessage().contains(QStringLiteral("no step the receiver can tune")),
             qPrintable(window.statusBar()->currentMessage()));
}

QTEST_MAIN(TestProfileList)
#include "tst_profilelist.moc"
