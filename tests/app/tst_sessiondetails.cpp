// REC with the simulated receiver: the recording starts at once and says how the sweep ran;
// the box that follows names the session, remembers the answers for the next one and can be
// skipped with Esc. HOME is a private folder.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/WidgetLookup.h"
#include "app/SessionReviewWindow.h"
#include "sdr/SweepEngine.h"
#include "session/SessionRecorder.h"
#include "speech/WhisperTranscriber.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

QJsonObject sessionJson(const QString &folder)
{
    QFile file(folder + QStringLiteral("/session.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QDialog *detailsBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("sessionDetailsDialog") && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

} // namespace

class TestSessionDetails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordsHowTheSweepRan();
    void detailsNameTheSessionAndAreRemembered();
    void escSkipsWithTheLastDetails();
    void sweepKeysWorkWhileTheBoxIsUp();

private:
    // REC, and the folder it records into.
    QString record();
    void stop();

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<MainWindow> m_window;
    QString m_model;
};

void TestSessionDetails::initTestCase()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    const QByteArray home = QFile::encodeName(m_home->path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    // The program's own names, so that its settings are where the program keeps them.
    QCoreApplication::setOrganizationName(QStringLiteral("Orrelin"));
    QCoreApplication::setApplicationName(QStringLiteral("VESK-Halvane"));

    m_model = m_home->filePath(QStringLiteral("ggml-fixed.bin"));
    WhisperModelWriter::Options options;
    options.fixedText = std::string(" hello");
    QCOMPARE(WhisperModelWriter::write(m_model, options), QString());

    m_window = std::make_unique<MainWindow>();
    m_window->show();
    MainWindowTestAccess access(*m_window);
    QTRY_VERIFY_WITH_TIMEOUT(access.sweepEngine()->isSweeping(), 20000);
}

void TestSessionDetails::cleanupTestCase()
{
    m_window.reset();
}

QString TestSessionDetails::record()
{
    child<QAbstractButton>(*m_window, "recButton")->click();
    MainWindowTestAccess access(*m_window);
    if (!access.recorder()->isRecording())
        return {};
    return access.recorder()->sessionDirectory();
}

void TestSessionDetails::stop()
{
    child<QAbstractButton>(*m_window, "stopRecButton")->click();
}

void TestSessionDetails::recordsHowTheSweepRan()
{
    MainWindowTestAccess access(*m_window);
    QVERIFY(access.transcriber()->loadModel(m_model));
    // The Ghost Sweep preset, a dwell of its own and one skipped frequency.
    auto *profiles = child<QComboBox>(*m_window, "profileList");
    const int ghost = profiles->findText(QStringLiteral("Ghost Sweep"), Qt::MatchStartsWith);
    QVERIFY(ghost >= 0);
    profiles->setCurrentIndex(ghost);
    child<QSlider>(*m_window, "dwellSlider")->setValue(120);
    QTRY_COMPARE(access.chain()->dwellTimeMs(), 120u);
    QVector<double> lockouts = access.chain()->currentProfile().lockouts();
    lockouts << access.chain()->currentProfile().bands().first().startFreqHz;
    access.chain()->setLockouts(lockouts);

    const QString folder = record();
    QVERIFY(!folder.isEmpty());
    const QJsonObject sweep = sessionJson(folder).value(QStringLiteral("sweep")).toObject();
    stop();
    QTRY_VERIFY(detailsBox());
    detailsBox()->reject();

    QCOMPARE(sweep.value(QStringLiteral("profile_name")).toString(), access.chain()->currentProfile().name());
    QVERIFY(sweep.value(QStringLiteral("profile_name")).toString().startsWith(QLatin1String("Ghost Sweep")));
    QCOMPARE(sweep.value(QStringLiteral("dwell_ms")).toInt(), 120);
    QCOMPARE(sweep.value(QStringLiteral("gain_db")).toDouble(), access.chain()->gainDb());
    QCOMPARE(sweep.value(QStringLiteral("order")).toString(),
             access.chain()->currentProfile().toJson().value(QStringLiteral("order")).toString());
    QCOMPARE(sweep.value(QStringLiteral("lockouts_hz")).toArray().size(), lockouts.size());
    QCOMPARE(sweep.value(QStringLiteral("lockouts_hz")).toArray().last().toDouble(), lockouts.last());
    QCOMPARE(sweep.value(QStringLiteral("model_file")).toString(), m_model);
    // The profile whole, as its file would hold it: enough to sweep the same way again.
    const QJsonObject profile = sweep.value(QStringLiteral("profile")).toObject();
    QCOMPARE(profile, access.chain()->currentProfile().toJson());
    QVERIFY(!profile.value(QStringLiteral("bands")).toArray().isEmpty());
}

void TestSessionDetails::detailsNameTheSessionAndAreRemembered()
{
    const QString folder = record();
    QVERIFY(!folder.isEmpty());
    // REC did not wait: the recording runs, under the last (here: the first) details.
    QCOMPARE(sessionJson(folder).value(QStringLiteral("name")).toString(), QStringLiteral("Live Investigation"));
    QTRY_VERIFY(detailsBox());
    QDialog *box = detailsBox();
    child<QLineEdit>(*box, "sessionNameEdit")->setText(QStringLiteral("Cellar, second night"));
    child<QLineEdit>(*box, "sessionLocationEdit")->setText(QStringLiteral("Old mill"));
    child<QLineEdit>(*box, "sessionInvestigatorsEdit")->setText(QStringLiteral("Ada, Brin ,"));
    child<QLineEdit>(*box, "sessionNoteEdit")->setText(QStringLiteral("storm outside"));
    // One key: Enter keeps what the box shows.
    QTest::keyClick(child<QLineEdit>(*box, "sessionNoteEdit"), Qt::Key_Return);
    QTRY_VERIFY(!detailsBox());

    const QJsonObject meta = sessionJson(folder);
    QCOMPARE(meta.value(QStringLiteral("name")).toString(), QStringLiteral("Cellar, second night"));
    QCOMPARE(meta.value(QStringLiteral("location")).toString(), QStringLiteral("Old mill"));
    QCOMPARE(meta.value(QStringLiteral("investigators")).toArray(), (QJsonArray{"Ada", "Brin"}));
    QCOMPARE(meta.value(QStringLiteral("note")).toString(), QStringLiteral("storm outside"));
    stop();

    // The next REC starts with them and shows them.
    const QString next = record();
    QVERIFY(!next.isEmpty() && next != folder);
    QCOMPARE(sessionJson(next).value(QStringLiteral("location")).toString(), QStringLiteral("Old mill"));
    QTRY_VERIFY(detailsBox());
    QCOMPARE(child<QLineEdit>(*detailsBox(), "sessionNameEdit")->text(), QStringLiteral("Cellar, second night"));
    QCOMPARE(child<QLineEdit>(*detailsBox(), "sessionInvestigatorsEdit")->text(), QStringLiteral("Ada, Brin"));
    detailsBox()->reject();
    stop();

    // The folder loads for review like any other.
    MainWindowTestAccess access(*m_window);
    access.openSession(folder);
    QTRY_VERIFY_WITH_TIMEOUT(access.reviewWindow() && access.reviewWindow()->isVisible(), 30000);
    access.reviewWindow()->close();
}

void TestSessionDetails::escSkipsWithTheLastDetails()
{
    const QString folder = record();
    QVERIFY(!folder.isEmpty());
    QTRY_VERIFY(detailsBox());
    QDialog *box = detailsBox();
    child<QLineEdit>(*box, "sessionNameEdit")->setText(QStringLiteral("not kept"));
    QTest::keyClick(child<QLineEdit>(*box, "sessionNameEdit"), Qt::Key_Escape);
    QTRY_VERIFY(!detailsBox());
    stop();
    const QJsonObject meta = sessionJson(folder);
    QCOMPARE(meta.value(QStringLiteral("name")).toString(), QStringLiteral("Cellar, second night"));
    QCOMPARE(meta.value(QStringLiteral("note")).toString(), QStringLiteral("storm outside"));
}

void TestSessionDetails::sweepKeysWorkWhileTheBoxIsUp()
{
    MainWindowTestAccess access(*m_window);
    QVERIFY(!record().isEmpty());
    QTRY_VERIFY(detailsBox());
    // It did not take the keyboard from the window; the user clicks into it.
    QVERIFY(QApplication::activeWindow() != detailsBox());
    detailsBox()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(detailsBox()));
    auto *name = child<QLineEdit>(*detailsBox(), "sessionNameEdit");
    name->setFocus();
    // A space is typed into the box, not taken as HOLD.
    name->clear();
    QTest::keyClicks(name, QStringLiteral("a b"));
    QCOMPARE(name->text(), QStringLiteral("a b"));
    QVERIFY(!access.chain()->isHolding());
    // Ctrl+R still stops the recording.
    QTest::keyClick(name, Qt::Key_R, Qt::ControlModifier);
    QVERIFY(!access.recorder()->isRecording());
    detailsBox()->reject();
}

QTEST_MAIN(TestSessionDetails)
#include "tst_sessiondetails.moc"
