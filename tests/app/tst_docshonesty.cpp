// The documentation pages against the program they describe. Every button label and key a
// page names (<kbd>) and every menu path (<strong>Menu &rarr; Item</strong>) is found in the
// window, in a state a user reaches (the simulated receiver open and sweeping, the simulated
// meter connected, a hold, the Device Capabilities box, the Session Review window). Every
// file and key the session-folder table names is in a folder the window recorded.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/app/SimulatedMeter.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/TalkingBand.h"
#include "tests/support/WidgetLookup.h"
#include "app/SessionReviewWindow.h"
#include "emf/EMFSerialReader.h"
#include "sdr/SweepEngine.h"
#include "session/SessionRecorder.h"
#include "speech/WhisperTranscriber.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QtTest>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::SimulatedMeter;

namespace {

const QString kDocs = QStringLiteral(VESK_SOURCE_DIR "/docs");

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// "&hellip;", "&#9650;", "&amp;" as the reader sees them.
QString plain(const QString &html)
{
    return QTextDocumentFragment::fromHtml(html).toPlainText().simplified();
}

// What a control shows, without its mnemonic marks.
QString shown(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
    return text.simplified();
}

struct Named
{
    QString page;
    QString text;   // as the page writes it (decoded)
    bool isKey = false;
};

// <kbd>Ctrl</kbd>+<kbd>Up</kbd> is one key; a lone <kbd> is a label or a key.
QList<Named> keysAndLabels(const QString &page, const QString &html)
{
    QList<Named> out;
    static const QRegularExpression chord(QStringLiteral("<kbd>([^<]*)</kbd>((?:\\+<kbd>[^<]*</kbd>)*)"));
    static const QRegularExpression part(QStringLiteral("<kbd>([^<]*)</kbd>"));
    for (auto it = chord.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(2).isEmpty()) {
            out.append({page, plain(match.captured(1)), false});
            continue;
        }
        QStringList keys{plain(match.captured(1))};
        for (auto p = part.globalMatch(match.captured(2)); p.hasNext();)
            keys << plain(p.next().captured(1));
        out.append({page, keys.join(QLatin1Char('+')), true});
    }
    return out;
}

QList<QStringList> menuPaths(const QString &html)
{
    QList<QStringList> out;
    static const QRegularExpression path(QStringLiteral("<strong>([^<]*&rarr;[^<]*)</strong>"));
    for (auto it = path.globalMatch(html); it.hasNext();) {
        QStringList steps;
        for (const QString &step : it.next().captured(1).split(QStringLiteral("&rarr;")))
            steps << plain(step);
        out << steps;
    }
    return out;
}

QStringList helpPages()
{
    QStringList pages = QDir(kDocs).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    pages.removeAll(QStringLiteral("header.html"));
    pages.removeAll(QStringLiteral("footer.html"));
    return pages;
}

// The keys every dialog answers: Esc closes it, Enter presses its default button.
void dialogKeys(const QDialog &dialog, QSet<QString> &keys)
{
    keys << QStringLiteral("Esc");
    for (const QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->isDefault())
            keys << QStringLiteral("Return") << QStringLiteral("Enter");
    }
}

// Every label, name and shortcut a window and its children show.
void collect(const QWidget &root, QSet<QString> &texts, QSet<QString> &keys)
{
    texts << shown(root.windowTitle()) << root.objectName();
    if (const auto *dialog = qobject_cast<const QDialog *>(&root))
        dialogKeys(*dialog, keys);
    for (const QObject *object : root.findChildren<QObject *>()) {
        texts << object->objectName();
        if (const auto *dialog = qobject_cast<const QDialog *>(object)) {
            dialogKeys(*dialog, keys);
            texts << shown(dialog->windowTitle());
        }
        if (const auto *button = qobject_cast<const QAbstractButton *>(object))
            texts << shown(button->text());
        if (const auto *box = qobject_cast<const QComboBox *>(object)) {
            for (int i = 0; i < box->count(); ++i)
                texts << shown(box->itemText(i));
        }
        if (const auto *action = qobject_cast<const QAction *>(object)) {
            texts << shown(action->text());
            for (const QKeySequence &key : action->shortcuts())
                keys << key.toString(QKeySequence::PortableText);
        }
    }
    for (const QAction *action : root.actions()) {
        texts << shown(action->text());
        for (const QKeySequence &key : action->shortcuts())
            keys << key.toString(QKeySequence::PortableText);
    }
}

// The menu a path starts from: one of the menu bar's, or the menu of a button.
QMenu *menuNamed(const QWidget &window, const QString &title)
{
    for (QMenu *menu : window.findChildren<QMenu *>()) {
        if (shown(menu->title()) == title)
            return menu;
    }
    for (QToolButton *button : window.findChildren<QToolButton *>()) {
        if (shown(button->text()) == title && button->menu())
            return button->menu();
    }
    return nullptr;
}

bool menuHasPath(const QWidget &window, const QStringList &path)
{
    QMenu *menu = menuNamed(window, path.first());
    for (int i = 1; menu && i < path.size(); ++i) {
        QAction *found = nullptr;
        for (QAction *action : menu->actions()) {
            if (shown(action->text()) == path.at(i))
                found = action;
        }
        if (!found)
            return false;
        if (i + 1 == path.size())
            return true;
        menu = found->menu();
    }
    return menu && path.size() == 1;
}

// The session-folder table: each row's file, and the names its description gives in <code>.
QList<QPair<QString, QStringList>> sessionFolderTable()
{
    const QString html = readText(kDocs + QStringLiteral("/capture-modes.html"));
    const int start = html.indexOf(QStringLiteral("id=\"session-folders\""));
    const int end = html.indexOf(QStringLiteral("</table>"), start);
    const QString table = html.mid(start, end - start);
    static const QRegularExpression row(QStringLiteral("<tr><td><code>([^<]*)</code></td><td>(.*?)</td></tr>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression code(QStringLiteral("<code>([^<]*)</code>"));
    QList<QPair<QString, QStringList>> out;
    for (auto it = row.globalMatch(table); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QStringList names;
        for (auto c = code.globalMatch(match.captured(2)); c.hasNext();) {
            // A CSV header names its columns in one line.
            for (const QString &name : plain(c.next().captured(1)).split(QLatin1Char(',')))
                names << name.trimmed();
        }
        out.append({plain(match.captured(1)), names});
    }
    return out;
}

struct Names
{
    QSet<QString> keys;   // JSON keys, CSV columns
    QSet<QString> values; // string values (a line's "type", the spike rule's mode)
};

void jsonNames(const QJsonValue &value, Names &names)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            names.keys << it.key();
            jsonNames(it.value(), names);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            jsonNames(item, names);
    } else if (value.isString()) {
        names.values << value.toString();
    }
}

// The names a recorded file holds.
Names namesIn(const QString &path)
{
    Names names;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    if (path.endsWith(QLatin1String(".csv"))) {
        for (const QByteArray &column : file.readLine().trimmed().split(','))
            names.keys << QString::fromUtf8(column);
    } else if (path.endsWith(QLatin1String(".jsonl"))) {
        while (!file.atEnd())
            jsonNames(QJsonDocument::fromJson(file.readLine()).object(), names);
    } else if (path.endsWith(QLatin1String(".json"))) {
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        jsonNames(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), names);
    }
    return names;
}

// The kinds of line an events.jsonl holds so far.
QSet<QString> lineTypes(const QString &path)
{
    QSet<QString> types;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return types;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        types << line.value(QStringLiteral("type")).toString();
        if (line.value(QStringLiteral("has_transcription")).toBool())
            types << QStringLiteral("correlated_event with its words");
    }
    return types;
}

} // namespace

class TestDocsHonesty : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pagesAreRead();
    void labelsAndKeysAreInTheWindow_data();
    void labelsAndKeysAreInTheWindow();
    void menuPathsLeadToTheirItems_data();
    void menuPathsLeadToTheirItems();
    void sessionFolderNamesAreRecorded_data();
    void sessionFolderNamesAreRecorded();

private:
    QTemporaryDir m_dir;
    SimulatedMeter m_meter;
    std::unique_ptr<MainWindow> m_window;
    QSet<QString> m_texts;
    QSet<QString> m_keys;
    QString m_folder;
};

void TestDocsHonesty::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The recording, the recent-sessions list and the profiles in a home of the test's own.
    const QByteArray home = QFile::encodeName(m_dir.filePath(QStringLiteral("home")));
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    QVERIFY(m_meter.start(m_dir.path()));
    const QString model = m_dir.filePath(QStringLiteral("ggml-fixed.bin"));
    WhisperModelWriter::Options options;
    options.fixedText = std::string(" hello");
    QCOMPARE(WhisperModelWriter::write(model, options), QString());
    // Stations that talk every pass, so that a short recording has voices, words and
    // voices paired with the meter's spikes.
    qputenv("VESK_SIM_RECEIVER_ARGS", test::talkingFmBandArgs());

    m_window = std::make_unique<MainWindow>();
    MainWindow &window = *m_window;
    window.show();
    MainWindowTestAccess access(window);
    // Before start-up opens anything: Open, Connect, START SWEEP.
    collect(window, m_texts, m_keys);
    QVERIFY(access.transcriber()->loadModel(model));

    // Start-up opens the receiver (Open becomes Close), sweeps and connects the meter
    // (Connect becomes Disconnect).
    QTRY_VERIFY_WITH_TIMEOUT(access.sweepEngine()->isSweeping(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(access.emfReader()->isConnected(), 20000);
    collect(window, m_texts, m_keys);
    child<QAbstractButton>(window, "holdButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QAbstractButton>(window, "holdButton")->text(), QStringLiteral("RESUME"), 10000);
    collect(window, m_texts, m_keys);
    child<QAbstractButton>(window, "holdButton")->click();

    // The Device Capabilities box, as a user opens and closes it.
    QAction *capabilities = child<QAction>(window, "deviceCapabilitiesAction");
    bool boxSeen = false;
    test::whenModal<QDialog>(
        [&](QDialog *dialog) {
            collect(*dialog, m_texts, m_keys);
            boxSeen = true;
            dialog->reject();
        },
        this);
    capabilities->trigger();
    QVERIFY(boxSeen);

    // The Add Receiver box, opened and cancelled.
    boxSeen = false;
    test::whenModal<QDialog>(
        [&](QDialog *dialog) {
            collect(*dialog, m_texts, m_keys);
            boxSeen = true;
            dialog->reject();
        },
        this);
    child<QAction>(window, "addReceiverAction")->trigger();
    QVERIFY(boxSeen);

    // A recording with every kind of line the page names: voices and their words, voices
    // paired with spikes, the sensors' readings and anomalies, a multi-sensor anomaly.
    child<QAbstractButton>(window, "recButton")->click();
    SessionRecorder *recorder = access.recorder();
    QVERIFY(recorder->isRecording());
    // The Session Details box that follows REC.
    QTRY_VERIFY(window.findChild<QDialog *>(QStringLiteral("sessionDetailsDialog")));
    collect(window, m_texts, m_keys);
    window.findChild<QDialog *>(QStringLiteral("sessionDetailsDialog"))->reject();
    m_folder = recorder->sessionDirectory();
    const QString events = m_folder + QStringLiteral("/events.jsonl");
    const QSet<QString> wanted{QStringLiteral("voice_detected"), QStringLiteral("transcription"),
                               QStringLiteral("correlated_event"), QStringLiteral("correlated_event with its words"),
                               QStringLiteral("sensor_reading"), QStringLiteral("anomaly"),
                               QStringLiteral("multi_sensor_anomaly")};
    QTRY_VERIFY2_WITH_TIMEOUT(lineTypes(events).contains(wanted),
                              qPrintable(QStringList(lineTypes(events).values()).join(QLatin1Char(' '))), 90000);
    // A change of the capture mode and of the spike rule on the way.
    child<QAbstractButton>(window, "passiveCaptureButton")->click();
    child<QComboBox>(window, "emfThresholdMode")->setCurrentIndex(1); // Above room baseline
    QTRY_VERIFY_WITH_TIMEOUT(lineTypes(events).contains(QStringLiteral("settings_changed")), 10000);
    child<QAbstractButton>(window, "stopRecButton")->click();
    QVERIFY(!recorder->isRecording());

    // The recording in the Session Review window.
    access.openSession(m_folder);
    QTRY_VERIFY_WITH_TIMEOUT(access.reviewWindow() && access.reviewWindow()->isVisible(), 30000);
    collect(*access.reviewWindow(), m_texts, m_keys);
    // The A/B switch's other face, and the listening keys the review window handles itself.
    child<QAbstractButton>(*access.reviewWindow(), "reviewABSwitch")->click();
    collect(*access.reviewWindow(), m_texts, m_keys);
    for (const auto &[key, what] : SessionReviewWindow::listeningKeys())
        m_keys << QKeySequence::fromString(key, QKeySequence::PortableText).toString(QKeySequence::PortableText);
}

void TestDocsHonesty::cleanupTestCase()
{
    m_window.reset();
    m_meter.stop();
}

void TestDocsHonesty::pagesAreRead()
{
    // The checks below found something to check on the pages that name controls.
    int named = 0;
    int paths = 0;
    for (const QString &page : helpPages()) {
        const QString html = readText(kDocs + QLatin1Char('/') + page);
        named += keysAndLabels(page, html).size();
        paths += menuPaths(html).size();
    }
    QVERIFY2(named > 50, qPrintable(QString::number(named)));
    QVERIFY2(paths > 10, qPrintable(QString::number(paths)));
    QVERIFY(sessionFolderTable().size() >= 8);
}

void TestDocsHonesty::labelsAndKeysAreInTheWindow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isKey");
    QSet<QString> seen;
    for (const QString &page : helpPages()) {
        for (const Named &named : keysAndLabels(page, readText(kDocs + QLatin1Char('/') + page))) {
            const QString row = named.page + QStringLiteral(": ") + named.text;
            if (seen.contains(row))
                continue;
            seen << row;
            QTest::newRow(qPrintable(row)) << named.text << named.isKey;
        }
    }
}

void TestDocsHonesty::labelsAndKeysAreInTheWindow()
{
    QFETCH(QString, text);
    QFETCH(bool, isKey);
    // A lone key (F1, Space) is a shortcut; a chord always is.
    const QString asKey = QKeySequence::fromString(text, QKeySequence::PortableText).toString(QKeySequence::PortableText);
    const bool found = m_texts.contains(text) || (!asKey.isEmpty() && m_keys.contains(asKey));
    QVERIFY2(found || (!isKey && m_keys.contains(text)),
             qPrintable(QStringLiteral("\"%1\" is named on a page but no control shows it").arg(text)));
}

void TestDocsHonesty::menuPathsLeadToTheirItems_data()
{
    QTest::addColumn<QStringList>("path");
    QSet<QString> seen;
    for (const QString &page : helpPages()) {
        for (const QStringList &path : menuPaths(readText(kDocs + QLatin1Char('/') + page))) {
            const QString row = page + QStringLiteral(": ") + path.join(QStringLiteral(" > "));
            if (seen.contains(row))
                continue;
            seen << row;
            QTest::newRow(qPrintable(row)) << path;
        }
    }
}

void TestDocsHonesty::menuPathsLeadToTheirItems()
{
    QFETCH(QStringList, path);
    QVERIFY2(menuHasPath(*m_window, path), qPrintable(path.join(QStringLiteral(" > "))));
}

void TestDocsHonesty::sessionFolderNamesAreRecorded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");
    for (const auto &row : sessionFolderTable())
        QTest::newRow(qPrintable(row.first)) << row.first << row.second;
}

void TestDocsHonesty::sessionFolderNamesAreRecorded()
{
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    const QDir folder(m_folder);
    QVERIFY2(QFileInfo::exists(folder.filePath(file)), qPrintable(file));
    if (file.endsWith(QLatin1Char('/')))
        QVERIFY2(!QDir(folder.filePath(file)).isEmpty(), qPrintable(file));

    // A key the row names is in that file. A value it names may be in another file: the
    // other spike rule is only in the line that records the change to it.
    const Names inFile = namesIn(folder.filePath(file));
    QSet<QString> valuesInFolder;
    for (const QString &other : folder.entryList({QStringLiteral("*.json*"), QStringLiteral("*.csv")}, QDir::Files))
        valuesInFolder += namesIn(folder.filePath(other)).values;
    for (const QString &name : names) {
        if (name.contains(QLatin1Char('.'))) { // another file of the folder
            QVERIFY2(QFileInfo::exists(folder.filePath(name)), qPrintable(name));
            continue;
        }
        QVERIFY2(inFile.keys.contains(name) || inFile.values.contains(name) || valuesInFolder.contains(name),
                 qPrintable(QStringLiteral("%1 names \"%2\"; the recorded file has no such key").arg(file, name)));
    }
}

QTEST_MAIN(TestDocsHonesty)
#include "tst_docshonesty.moc"
