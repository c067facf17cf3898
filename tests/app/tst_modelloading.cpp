// Loading, switching and unloading the speech model from the window, with generated
// random-weight models running in the real whisper.cpp.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/TalkingBand.h"
#include "tests/support/WidgetLookup.h"
#include "app/ModelDirectory.h"
#include "sdr/SweepEngine.h"
#include "speech/WhisperTranscriber.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QStandardPaths>
#include <QtTest>
#include <functional>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::whenModal;

class TestModelLoading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void resolveDefaultModelDirUsesEnvironment_data();
    void resolveDefaultModelDirUsesEnvironment();
    void downloadFolder_data();
    void downloadFolder();
    void loadSwitchAndUnload();
    void failedSwitchLeavesNoModel();
    void cancelChangesNothing();
    void closingWhileSweepingAndTranscribing();

private:
    void chooseInDialog(const QString &path);
    void checkDialog() const;
    QString m_dialogTitle;
    QStringList m_dialogFilters;
    QString m_dialogDirectory;
    QStringList messages() const
    {
        QStringList texts;
        for (const QList<QVariant> &args : *m_messages)
            texts << args.first().toString();
        return texts;
    }

    QTemporaryDir m_dir;
    QString m_modelA;
    QString m_modelB;
    QString m_corrupt;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QSignalSpy> m_messages;
};

void TestModelLoading::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_modelA = m_dir.filePath(QStringLiteral("ggml-ghost-a.bin"));
    m_modelB = m_dir.filePath(QStringLiteral("ggml-ghost-b.bin"));
    m_corrupt = m_dir.filePath(QStringLiteral("corrupt.bin"));
    QCOMPARE(WhisperModelWriter::write(m_modelA, {}), QString());
    QCOMPARE(WhisperModelWriter::write(m_modelB, {}), QString());
    QFile corrupt(m_corrupt);
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray("lmgg") + QByteArray(300, '\x7f'));
    corrupt.close();
}

void TestModelLoading::init()
{
    qputenv("VESK_HALVANE_MODELS", QFile::encodeName(m_dir.path()));
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    m_window = std::make_unique<MainWindow>();
    // What the chain reported while the window was made (no sound device here) arrives queued:
    // delivered before the test starts watching the status bar.
    QCoreApplication::sendPostedEvents();
    m_messages = std::make_unique<QSignalSpy>(m_window->statusBar(), &QStatusBar::messageChanged);
    m_window->show();
}

void TestModelLoading::cleanup()
{
    m_messages.reset();
    m_window.reset();
}

void TestModelLoading::resolveDefaultModelDirUsesEnvironment_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("returnedUnchanged");
    QTest::newRow("existing folder") << m_dir.path() << true;
    QTest::newRow("existing file, not made canonical") << m_dir.path() + "/./ggml-ghost-a.bin" << true;
    QTest::newRow("missing path is ignored") << m_dir.path() + "/missing" << false;
    QTest::newRow("empty is ignored") << QString() << false;
}

void TestModelLoading::resolveDefaultModelDirUsesEnvironment()
{
    QFETCH(QString, variable);
    QFETCH(bool, returnedUnchanged);
    qputenv("VESK_HALVANE_MODELS", QFile::encodeName(variable));
    const QString dir = resolveDefaultModelDir();
    if (returnedUnchanged) {
        QCOMPARE(dir, variable);
    } else {
        QVERIFY(dir != variable);
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(QDir(dir).canonicalPath(), dir);
    }
}

void TestModelLoading::downloadFolder_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("expected"); // empty: the per-user models folder
    QTest::newRow("named folder") << m_dir.path() << m_dir.path();
    QTest::newRow("named model file: its folder") << m_dir.filePath("ggml-ghost-a.bin") << m_dir.path();
    QTest::newRow("missing path: the program's own folder") << m_dir.filePath("missing") << QString();
    QTest::newRow("unset: the program's own folder") << QString() << QString();
}

void TestModelLoading::downloadFolder()
{
    QFETCH(QString, variable);
    QFETCH(QString, expected);
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qputenv("VESK_HALVANE_MODELS", QFile::encodeName(variable));
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/models";
    QVERIFY(userFolder.startsWith(data.path()));
    QCOMPARE(userModelDir(), userFolder);

    const QString dir = resolveDownloadModelDir();
    if (expected.isEmpty()) {
        // Created when missing, and then the folder the load dialog starts in.
        QCOMPARE(dir, userFolder);
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(dir != QDir::homePath());
        QCOMPARE(resolveDefaultModelDir(), QDir(userFolder).canonicalPath());
    } else {
        QCOMPARE(QDir(dir).absolutePath(), QDir(expected).absolutePath());
        QVERIFY(!QFileInfo::exists(userFolder)); // nothing made where it is not used
    }
    qunsetenv("XDG_DATA_HOME");
}

void TestModelLoading::chooseInDialog(const QString &path)
{
    whenModal<QFileDialog>([this, path](QFileDialog *dialog) {
        // Observed here, checked by the caller: a failed check must not leave the dialog open.
        m_dialogTitle = dialog->windowTitle();
        m_dialogFilters = dialog->nameFilters();
        m_dialogDirectory = QDir(dialog->directory()).canonicalPath();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed into the file name field and confirmed, as a user does.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

void TestModelLoading::checkDialog() const
{
    QCOMPARE(m_dialogTitle, QStringLiteral("Load / Switch Whisper Model"));
    QCOMPARE(m_dialogFilters, QStringList{QStringLiteral("Whisper Models (*.bin)")});
    QCOMPARE(m_dialogDirectory, QDir(m_dir.path()).canonicalPath());
}

void TestModelLoading::loadSwitchAndUnload()
{
    QPushButton *model = child<QPushButton>(*m_window, "modelButton");
    QPushButton *unload = child<QPushButton>(*m_window, "unloadButton");
    const QString ellipsis = QString::fromUtf8("\u2026");

    chooseInDialog(m_modelA);
    model->click();
    checkDialog();
    QCOMPARE(model->text(), "Model: ggml-ghost-a.bin  (switch" + ellipsis + ")");
    QVERIFY(model->isEnabled() && unload->isEnabled());
    QVERIFY(messages().contains(QStringLiteral("Loaded model: ggml-ghost-a.bin")));
    QVERIFY(MainWindowTestAccess(*m_window).transcriber()->isModelLoaded());

    chooseInDialog(m_modelB);
    model->click();
    QCOMPARE(model->text(), "Model: ggml-ghost-b.bin  (switch" + ellipsis + ")");

    unload->click();
    QCOMPARE(model->text(), QStringLiteral("Load Whisper Model..."));
    QVERIFY(model->isEnabled() && !unload->isEnabled());
    QVERIFY(messages().contains(
        QString::fromUtf8("Whisper model unloaded \u2014 transcription paused until you load one.")));
    QVERIFY(!MainWindowTestAccess(*m_window).transcriber()->isModelLoaded());

    // The Whisper menu's unload with nothing loaded only says so.
    m_messages->clear();
    QMetaObject::invokeMethod(m_window.get(), "onUnloadWhisperModel");
    QCOMPARE(messages(), QStringList{QStringLiteral("No model is loaded.")});
}

void TestModelLoading::failedSwitchLeavesNoModel()
{
    QPushButton *model = child<QPushButton>(*m_window, "modelButton");
    QPushButton *unload = child<QPushButton>(*m_window, "unloadButton");
    chooseInDialog(m_modelA);
    model->click();
    QVERIFY(unload->isEnabled());

    chooseInDialog(m_corrupt);
    QString boxTitle;
    QString boxText;
    QString boxReason;
    whenModal<QMessageBox>([&](QMessageBox *box) {
        boxTitle = box->windowTitle();
        boxText = box->text();
        boxReason = box->informativeText();
        box->accept();
    });
    model->click();
    QCOMPARE(boxTitle, QStringLiteral("Load Model"));
    QCOMPARE(boxText, QStringLiteral("We could not load that model file. Please choose a valid Whisper .bin model."));
    // The box also says why, in the transcriber's words.
    QVERIFY2(boxReason.startsWith(QStringLiteral("We could not load that model file: ")), qPrintable(boxReason));
    QVERIFY(!MainWindowTestAccess(*m_window).transcriber()->isModelLoaded());
    // The buttons tell the truth: nothing is loaded any more.
    QCOMPARE(model->text(), QStringLiteral("Load Whisper Model..."));
    QVERIFY(!unload->isEnabled());
    m_messages->clear();
    QMetaObject::invokeMethod(m_window.get(), "onUnloadWhisperModel");
    QCOMPARE(messages(), QStringList{QStringLiteral("No model is loaded.")});
}

void TestModelLoading::cancelChangesNothing()
{
    QPushButton *model = child<QPushButton>(*m_window, "modelButton");
    m_messages->clear();
    chooseInDialog(QString());
    model->click();
    QCOMPARE(model->text(), QStringLiteral("Load Whisper Model..."));
    QVERIFY(!child<QPushButton>(*m_window, "unloadButton")->isEnabled());
    QVERIFY2(messages().isEmpty() || messages() == QStringList{QString()}, qPrintable(messages().join(QLatin1Char('|'))));
}

void TestModelLoading::closingWhileSweepingAndTranscribing()
{
    // A window with the simulated receiver: the start-up sweeps FM, whose talking stations fire
    // the radio detector, and every detection becomes a transcription task.
    m_messages.reset();
    m_window.reset();
    qputenv("VESK_SIM_RECEIVER_ARGS", test::talkingFmBandArgs());
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    MainWindowTestAccess access(*m_window);
    chooseInDialog(m_modelA);
    child<QPushButton>(*m_window, "modelButton")->click();
    QVERIFY(access.transcriber()->isModelLoaded());
    QTRY_VERIFY_WITH_TIMEOUT(access.sweepEngine()->isSweeping(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(access.transcriber()->activeTaskCount() > 0, 30000);

    // Unloaded while a transcription runs: the buttons say so at once (the worker lets go of
    // the model by itself), and a model loaded afterwards transcribes again.
    QPushButton *unload = child<QPushButton>(*m_window, "unloadButton");
    unload->click();
    QVERIFY(!access.transcriber()->isModelLoaded());
    QCOMPARE(child<QPushButton>(*m_window, "modelButton")->text(), QStringLiteral("Load Whisper Model..."));
    QVERIFY(access.transcriber()->loadModel(m_modelB));
    QSignalSpy results(access.transcriber(), &WhisperTranscriber::transcriptionReady);
    // A model of random weights can run on to its token limit: on a busy machine a transcription
    // takes tens of seconds.
    QVERIFY(results.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(access.transcriber()->activeTaskCount() > 0, 30000);

    // Closed while both run: the sweep thread and the workers end, the engines go in order.
    LogCapture log;
    m_window->close();
    m_window.reset();
    QCOMPARE(log.count(QStringLiteral("SweepEngine: We stopped sweeping after")), 1);
    QCOMPARE(log.count(QStringLiteral("WhisperTranscriber: We unloaded the Whisper model")), 1);
}

QTEST_MAIN(TestModelLoading)
#include "tst_modelloading.moc"
