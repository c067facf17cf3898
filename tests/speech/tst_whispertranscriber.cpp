/*
 * Tests WhisperTranscriber and WhisperModelFile from start to finish. initTestCase writes small
 * synthetic models with WhisperModelWriter into a temporary folder that every test shares. The
 * tests load these models, damage copies of them byte by byte, and feed in synthetic voice
 * detections. Outcomes gathers results and failures through queued signals, and PoolBlocker holds
 * the transcriber's worker pool so tasks stay queued while admission, dropping and ordering are
 * checked. Log lines, caught by ignoreMessage or LogCapture, show when inference has started, so
 * an unload, switch or destruction can be timed to land inside whisper_full.
 */
#include "speech/WhisperModelFile.h"
#include "speech/WhisperTranscriber.h"
#include "tools/whispermodel/WhisperModelWriter.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace vesk::halvane;

namespace {

// Failure reason the tests expect both when the model was unloaded before a queued task ran and
// when the snippet holds no samples.
const QString kNoModel = QStringLiteral("We have no model loaded or empty audio data");
const QString kLoadFailed = QStringLiteral("We failed to load the Whisper model");
// Failure reason for a transcription cut off by an unload or a switch; kStoppedLine is the info
// log line written at the same moment.
const QString kStopped = QStringLiteral("We stopped the transcription because the model was unloaded or replaced");
// Debug line marking the start of inference; 32000 is the sample count of the default two-second
// snippet at 16 kHz (2.0 × 16000), so snippets of other lengths would not match it.
const QString kInferenceStarted = QStringLiteral("WhisperTranscriber: We are transcribing 32000 samples");
const QString kStoppedLine = QStringLiteral("WhisperTranscriber: We stopped a transcription because its model was released");

// Two seconds of voiced-sounding audio at 16 kHz: a buzz with harmonics and some hiss.
QVector<float> snippet(double seconds = 2.0)
{
    // The length truncates seconds × 16000; the default 2.0 gives 32000 samples.
    QVector<float> audio(qsizetype(seconds * 16000));
    // Fixed seed, so every call returns the same samples and runs repeat exactly.
    std::uint32_t noise = 99;
    for (qsizetype i = 0; i < audio.size(); ++i) {
        const double t = i / 16000.0;
        // Linear congruential step that wraps in 32-bit unsigned arithmetic; no library random
        // source is involved.
        noise = noise * 1664525u + 1013904223u;
        double s = 0.0;
        // Six harmonics of 140 Hz, each with amplitude 1/h.
        for (int h = 1; h <= 6; ++h)
            s += std::sin(2 * M_PI * 140 * h * t) / h;
        // The buzz is scaled by 0.15 and by an envelope swinging between 0.2 and 1.0 at 2.5 Hz.
        // The top 24 bits of the noise state, divided by 2^24, give a value in [0, 1); shifting
        // and scaling it yields hiss within ±0.005.
        audio[i] = float(0.15 * s * (0.6 + 0.4 * std::sin(2 * M_PI * 2.5 * t)) + 0.01 * ((noise >> 8) / 16777216.0 - 0.5));
    }
    return audio;
}

// Each field gets a distinct value so resultCarriesTheEvent can tell that every one was copied
// into the result; 98.1e6 Hz appears in the log as 98.1 MHz. The source is Investigator, which the
// priority test relies on for its non-radio detections.
VoiceDetectionEvent detection(double timestamp, QVector<float> audio = snippet())
{
    VoiceDetectionEvent e;
    e.timestamp = timestamp;
    e.freqHz = 98.1e6;
    e.confidence = 0.75f;
    e.energyDb = -18.0f;
    e.zcr = 0.08f;
    e.spectralFlatness = 0.4f;
    e.audioSnippet = std::move(audio);
    e.source = VoiceSource::Investigator;
    e.steadyTimeSec = 4321.25;
    return e;
}

// Collects the transcriber's results on the test's thread, where queued signals land.
struct Outcomes
{
    // The lambdas use context, which lives on the test thread, as their receiver. Signals emitted
    // by worker threads are therefore queued and land only when the test's event loop runs, as
    // inside the QTRY macros or processEvents. Destroying Outcomes destroys context and
    // disconnects both lambdas with it.
    explicit Outcomes(WhisperTranscriber &transcriber)
    {
        QObject::connect(&transcriber, &WhisperTranscriber::transcriptionReady, &context,
                         [this](const TranscriptionResult &r) { results.append(r); });
        QObject::connect(&transcriber, &WhisperTranscriber::transcriptionFailed, &context,
                         [this](const QString &reason, double timestamp) { failures.append({reason, timestamp}); });
    }
    QObject context;
    QList<TranscriptionResult> results;
    // Each failure pairs the reason text with the timestamp of the detection it belongs to.
    QList<QPair<QString, double>> failures;
};

// Occupies every thread of a pool (the transcriber's worker), so that tasks started meanwhile
// wait in its queue.
class PoolBlocker
{
public:
    // Starts one blocking task per pool thread; each task releases m_running and then sleeps on
    // m_release. The constructor waits up to 120 s for all of them to be running, and only then
    // does isHolding report true. Without that wait, a transcriber task could grab a thread before
    // the blockers do.
    explicit PoolBlocker(QThreadPool *pool)
        : m_count(pool->maxThreadCount())
    {
        for (int i = 0; i < m_count; ++i) {
            pool->start([this] {
                m_running.release();
                m_release.acquire();
            });
        }
        m_ok = m_running.tryAcquire(m_count, 120000);
    }
    // In every test the blocker is declared after the transcriber, so it is destroyed first.
    // Releasing here frees the pool's threads before the transcriber's destructor waits on that
    // pool.
    ~PoolBlocker() { release(); }
    bool isHolding() const { return m_ok; }
    // Idempotent: m_released stops a second call, including the one from the destructor, from
    // adding more permits.
    void release()
    {
        if (!m_released)
            m_release.release(m_count);
        m_released = true;
    }

private:
    // Number of blocking tasks, read once from the pool's maxThreadCount at construction.
    int m_count;
    QSemaphore m_running;
    QSemaphore m_release;
    bool m_ok = false;
    bool m_released = false;
};

// Returns the whole file, or an empty array when the file cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes four bytes in host byte order with no bounds check; memcpy avoids unaligned access. The
// caller keeps offset + 4 inside bytes.
void putInt(QByteArray &bytes, qsizetype offset, std::int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Counterpart of putInt: reads four bytes at offset in host byte order.
std::int32_t intAt(const QByteArray &bytes, qsizetype offset)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

// Byte offset of the vocabulary entry of a token (its length field).
qsizetype tokenOffset(const QByteArray &bytes, int token)
{
    // A fixed prefix of 64380 bytes (4 + 44 + 8 + 64320 + 4) comes before token 0. Each entry is a
    // four-byte length followed by that many bytes, so the loop hops from entry to entry. Example:
    // for token 2, with entries of lengths 1 and 3, the result is 64380 + 5 + 7 = 64392.
    qsizetype at = 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4;
    for (int i = 0; i < token; ++i)
        at += 4 + intAt(bytes, at);
    return at;
}

// Byte offset of a tensor's header (n_dims, name length, type, dims, name).
qsizetype tensorOffset(const QByteArray &bytes, const QByteArray &name, int dims)
{
    // Counts back from the first occurrence of name over the header's ints: 16 bytes for one
    // dimension, 20 for two.
    return bytes.indexOf(name) - 4 * (3 + dims);
}

} // namespace

// Qt Test runs the private slots in declaration order; initTestCase runs first and writes the
// models the rest share.
class TestWhisperTranscriber : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsSwitchesAndUnloads();
    void rejectsDamagedModelFiles_data();
    void rejectsDamagedModelFiles();
    void refusesWhatWouldEndTheProcess_data();
    void refusesWhatWouldEndTheProcess();
    void memoryRuleUsesTheBudget();
    void releasingTheModelStopsARunningTranscription_data();
    void releasingTheModelStopsARunningTranscription();
    void destructionStopsARunningTranscription();
    void transcribesWithARandomModel();
    void resultCarriesTheEvent();
    void blankAudioEmitsNothing();
    void ignoresDetectionsWithoutModelOrWhenDisabled();
    void runsAtMostTwoTasksAndDropsTheRest();
    void theInvestigatorComesFirst();
    void inferenceLeavesTheGlobalPoolFree();
    void failsWhenNothingCanBeTranscribed_data();
    void failsWhenNothingCanBeTranscribed();
    void destructionWaitsForQueuedTasks();
    void destructionWaitsForARunningTask();
    void commandLineToolWritesLoadableModels();

private:
    // Path inside the shared temporary folder; the file need not exist yet.
    QString model(const QString &name) const { return m_dir.filePath(name); }
    // A model of the smallest real Whisper dimensions: its inference takes about a second.
    QString slowModel();

    // Holds every model file the tests write and is removed together with the test object.
    QTemporaryDir m_dir;
};

// Writes the three shared models; an empty string from write or check means success. The same
// options object is reused, so hello.bin and blank.bin keep seed 2 and differ only in fixedText.
// Each file also passes the model check before any test loads it.
void TestWhisperTranscriber::initTestCase()
{
    QVERIFY(m_dir.isValid());
    WhisperModelWriter::Options options;
    options.seed = 2;
    QCOMPARE(WhisperModelWriter::write(model("random.bin"), options), QString());
    options.fixedText = " hello";
    QCOMPARE(WhisperModelWriter::write(model("hello.bin"), options), QString());
    options.fixedText = "[BLANK_AUDIO]";
    QCOMPARE(WhisperModelWriter::write(model("blank.bin"), options), QString());
    for (const char *name : {"random.bin", "hello.bin", "blank.bin"})
        QCOMPARE(WhisperModelFile::check(model(name)), QString());
}

void TestWhisperTranscriber::loadsSwitchesAndUnloads()
{
    WhisperTranscriber transcriber;
    QSignalSpy status(&transcriber, &WhisperTranscriber::statusUpdated);
    QVERIFY(!transcriber.isModelLoaded());
    QVERIFY(transcriber.modelPath().isEmpty());

    // ignoreMessage both silences this info line and requires it to appear; the regex accepts any
    // folder, because the temporary path changes on every run.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^WhisperTranscriber: We loaded model from \".*hello\\.bin\"$"));
    QVERIFY(transcriber.loadModel(model("hello.bin")));
    QVERIFY(transcriber.isModelLoaded());
    QCOMPARE(transcriber.modelPath(), model("hello.bin"));
    // A successful load emits two status updates: the loading notice, then the success notice.
    QCOMPARE(status.count(), 2);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("We are loading Whisper model: ") + model("hello.bin"));
    QCOMPARE(status.at(1).at(0).toString(), QStringLiteral("We loaded Whisper model successfully"));

    // Loading while a model is held must succeed and move modelPath to the new file.
    QVERIFY(transcriber.loadModel(model("blank.bin"))); // switching replaces the model
    QCOMPARE(transcriber.modelPath(), model("blank.bin"));

    QTest::ignoreMessage(QtInfoMsg, "WhisperTranscriber: We unloaded the Whisper model");
    transcriber.unloadModel();
    QVERIFY(!transcriber.isModelLoaded());
    QVERIFY(transcriber.modelPath().isEmpty());
    transcriber.unloadModel(); // nothing loaded: nothing happens
    QVERIFY(!transcriber.isModelLoaded());
}

void TestWhisperTranscriber::rejectsDamagedModelFiles_data()
{
    // Each row damages a good model file. Several of these make whisper.cpp abort or read
    // out of bounds when handed over unchecked; the transcriber must fail cleanly instead.
    using Damage = std::function<QByteArray(QByteArray)>;
    // Each row carries a function that takes the bytes of hello.bin and returns a damaged copy.
    QTest::addColumn<Damage>("damage");
    QTest::newRow("empty file") << Damage([](QByteArray) { return QByteArray(); });
    QTest::newRow("bad magic") << Damage([](QByteArray b) { b[0] = 'x'; return b; });
    QTest::newRow("truncated in the header") << Damage([](QByteArray b) { return b.left(20); });
    QTest::newRow("truncated in the mel filters") << Damage([](QByteArray b) { return b.left(1000); });
    // Cuts the file at the start of token 3000's entry, so only tokens 0 to 2999 remain.
    QTest::newRow("truncated in the vocabulary") << Damage([](QByteArray b) { return b.left(tokenOffset(b, 3000)); });
    // Dropping the last 1000 bytes ends the file inside tensor data.
    QTest::newRow("truncated inside a tensor") << Damage([](QByteArray b) { return b.left(b.size() - 1000); });
    QTest::newRow("last tensor missing")
        << Damage([](QByteArray b) { return b.left(tensorOffset(b, "decoder.ln.bias", 1)); });
    QTest::newRow("trailing bytes") << Damage([](QByteArray b) { return b + QByteArray(7, '\0'); });
    // This row and the four fixed-offset rows after it each overwrite one four-byte header int;
    // the row names say which field each offset is meant to reach.
    QTest::newRow("unknown weight type") << Damage([](QByteArray b) { putInt(b, 44, 4); return b; });
    QTest::newRow("vocabulary size 1000") << Damage([](QByteArray b) { putInt(b, 4, 1000); return b; });
    QTest::newRow("encoder and decoder widths differ") << Damage([](QByteArray b) { putInt(b, 28, 128); return b; });
    QTest::newRow("heads do not divide the width") << Damage([](QByteArray b) { putInt(b, 16, 3); return b; });
    QTest::newRow("audio context not 1500") << Damage([](QByteArray b) { putInt(b, 8, 3000); return b; });
    QTest::newRow("mel filter bank of the wrong size") << Damage([](QByteArray b) { putInt(b, 48, 40); return b; });
    QTest::newRow("no single-space token") << Damage([](QByteArray b) {
        // Overwrites the first text byte of token 220's entry, the byte right after its length
        // field.
        b[tokenOffset(b, 220) + 4] = 'x';
        return b;
    });
    QTest::newRow("unknown tensor") << Damage([](QByteArray b) {
        // Byte 12 of the name is the digit in conv1, so the tensor becomes encoder.conv9.weight.
        b[b.indexOf("encoder.conv1.weight") + 12] = '9';
        return b;
    });
    QTest::newRow("tensor of the wrong shape") << Damage([](QByteArray b) {
        // Overwrites the int eight bytes before the name, which falls among the dimensions in that
        // tensor's header.
        putInt(b, b.indexOf("encoder.positional_embedding") - 8, 32);
        return b;
    });
    QTest::newRow("matrix marked as f32") << Damage([](QByteArray b) {
        // Adding 8 skips n_dims and the name length to reach the type field; 0 marks the tensor as
        // f32.
        putInt(b, tensorOffset(b, "decoder.token_embedding.weight", 2) + 8, 0);
        return b;
    });
    QTest::newRow("garbage after a valid magic") << Damage([](QByteArray b) {
        // Keeps the valid first four bytes and appends 100000 deterministic filler bytes.
        QByteArray garbage = b.left(4);
        for (int i = 0; i < 100000; ++i)
            garbage.append(char((i * 7919) >> 3));
        return garbage;
    });
}

// The damaged copy must first fail WhisperModelFile::check on its own. A transcriber already
// holding hello.bin then tries to load it. A failed load leaves no model at all, not the old one,
// and the last status is kLoadFailed. damaged.bin is truncated and rewritten for every row.
void TestWhisperTranscriber::rejectsDamagedModelFiles()
{
    QFETCH(std::function<QByteArray(QByteArray)>, damage);
    const QString path = m_dir.filePath(QStringLiteral("damaged.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damage(readAll(model("hello.bin"))));
    file.close();
    QVERIFY(!WhisperModelFile::check(path).isEmpty());

    WhisperTranscriber transcriber;
    QVERIFY(transcriber.loadModel(model("hello.bin")));
    QSignalSpy status(&transcriber, &WhisperTranscriber::statusUpdated);
    // Only the prefix is matched, because the rest of the warning names the path and the cause.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^WhisperTranscriber: We could not load model from"));
    QVERIFY(!transcriber.loadModel(path));
    QVERIFY(!transcriber.isModelLoaded()); // the previous model is gone too
    QCOMPARE(status.last().at(0).toString(), kLoadFailed);
}

// Written on first use and then reused by later tests through the same path. An empty return means
// the writer failed, which each caller checks with QVERIFY.
QString TestWhisperTranscriber::slowModel()
{
    const QString path = model(QStringLiteral("smallest.bin"));
    if (!QFile::exists(path)) {
        WhisperModelWriter::Options options;
        options.header = WhisperModelWriter::smallestHeader();
        if (!WhisperModelWriter::write(path, options).isEmpty())
            return QString();
    }
    return path;
}

void TestWhisperTranscriber::refusesWhatWouldEndTheProcess_data()
{
    // Each row is a file the model check once let through and whisper.cpp then answered by
    // ending the process (an assertion in the CPU convolution, a failed allocation) or by
    // blocking the GUI thread for ever. The window shows the sentence to the user.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // The reason text must appear both in the check's answer and in the sentence the transcriber
    // keeps in lastLoadError.
    QTest::newRow("every weight in f32") << "f32.bin" << "its weights are stored as f32, which our speech engine cannot run";
    QTest::newRow("weights larger than memory") << "huge.bin" << "of memory and only";
    QTest::newRow("weights declared past the end of the file") << "short.bin" << "declares";
    QTest::newRow("named pipe") << "pipe.bin" << "it is not a regular file";
    QTest::newRow("folder") << "folder.bin" << "it is a folder";
    QTest::newRow("missing file") << "missing.bin" << "cannot be found";
}

void TestWhisperTranscriber::refusesWhatWouldEndTheProcess()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString path = model(name);
    // Each file is created only once per name and kept in the shared folder; missing.bin is never
    // created.
    if (!QFileInfo::exists(path)) {
        WhisperModelWriter::Options options;
        if (name == QLatin1String("f32.bin")) {
            // An ftype of 0 stores every weight as f32.
            options.header.ftype = 0;
        } else if (name == QLatin1String("huge.bin")) {
            options.header = WhisperModelWriter::hugeHeader();
            options.sparseWeights = true;
        }
        if (name == QLatin1String("pipe.bin")) {
            // A FIFO open to its owner only; opening it for reading would block until a writer
            // appears.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (name == QLatin1String("folder.bin")) {
            QVERIFY(QDir(m_dir.path()).mkdir(name));
        } else if (name == QLatin1String("short.bin")) {
            // Sixty-four decoder layers declared, one present.
            QByteArray bytes = readAll(model("hello.bin"));
            // The header int at offset 36 becomes 64, while the file still holds the tensors of a
            // single layer.
            putInt(bytes, 36, 64);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        } else if (name != QLatin1String("missing.bin")) {
            QCOMPARE(WhisperModelWriter::write(path, options), QString());
        }
    }
    QVERIFY(WhisperModelFile::check(path).contains(reason));

    // LogCapture records messages instead of failing on them, so the warning can be checked by
    // prefix afterwards.
    LogCapture log;
    WhisperTranscriber transcriber;
    QSignalSpy status(&transcriber, &WhisperTranscriber::statusUpdated);
    QVERIFY(!transcriber.loadModel(path));
    QVERIFY(!transcriber.isModelLoaded());
    QCOMPARE(status.last().at(0).toString(), kLoadFailed);
    // The sentence has a fixed prefix, ends with a period and embeds the check's reason.
    const QString sentence = transcriber.lastLoadError();
    QVERIFY2(sentence.startsWith(QStringLiteral("We could not load that model file: ")) && sentence.endsWith('.')
                 && sentence.contains(reason),
             qPrintable(sentence));
    QVERIFY(log.containsPrefix(QtWarningMsg, QStringLiteral("WhisperTranscriber: We could not load model from")));

    // A later successful load clears the stored error.
    QVERIFY(transcriber.loadModel(model("hello.bin")));
    QVERIFY(transcriber.lastLoadError().isEmpty());
}

// The memory needed for the tiny header is more than its raw weight bytes. checkContents passes
// with a budget equal to that need and with -1. It fails, mentioning memory, with one byte less,
// so the limit is inclusive.
void TestWhisperTranscriber::memoryRuleUsesTheBudget()
{
    const QByteArray bytes = readAll(model("hello.bin"));
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const std::int64_t needed = WhisperModelFile::requiredMemory(WhisperModelWriter::tinyHeader());
    QVERIFY(needed > WhisperModelFile::weightBytes(WhisperModelWriter::tinyHeader()));
    QCOMPARE(WhisperModelFile::checkContents(data, bytes.size(), needed), QString());
    QCOMPARE(WhisperModelFile::checkContents(data, bytes.size(), -1), QString());
    QVERIFY(WhisperModelFile::checkContents(data, bytes.size(), needed - 1).contains(QStringLiteral("memory")));
    // availableMemory reports a positive amount on the machine running the test.
    QVERIFY(WhisperModelFile::availableMemory() > 0);
}

void TestWhisperTranscriber::releasingTheModelStopsARunningTranscription_data()
{
    // false unloads the model; true switches to hello.bin.
    QTest::addColumn<bool>("switchModel");
    QTest::newRow("unload") << false;
    QTest::newRow("switch") << true;
}

void TestWhisperTranscriber::releasingTheModelStopsARunningTranscription()
{
    // The GUI thread unloads or switches while a worker is inside whisper_full: it must
    // not wait for the inference, which stops and reports a failure, not a result.
    QFETCH(bool, switchModel);
    const QString slow = slowModel();
    QVERIFY(!slow.isEmpty());
    LogCapture log;
    WhisperTranscriber transcriber;
    Outcomes outcomes(transcriber);
    QVERIFY(transcriber.loadModel(slow));
    transcriber.onVoiceDetected(detection(5.0));
    // Waits for the debug line written when inference begins, so the release below lands inside
    // whisper_full rather than before the task runs.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtDebugMsg, kInferenceStarted), 120000);
    if (switchModel)
        QVERIFY(transcriber.loadModel(model("hello.bin")));
    else
        transcriber.unloadModel();
    // Checked at once: unloadModel or loadModel returned without waiting for the running
    // inference.
    QCOMPARE(transcriber.isModelLoaded(), switchModel);

    // The stopped task first leaves the active count. Its queued failure then arrives with the
    // detection's timestamp, 5.0, and no result.
    QTRY_COMPARE_WITH_TIMEOUT(transcriber.activeTaskCount(), 0, 120000);
    QTRY_COMPARE(outcomes.failures.size(), 1);
    QCOMPARE(outcomes.failures.first().first, kStopped);
    QCOMPARE(outcomes.failures.first().second, 5.0);
    QVERIFY(outcomes.results.isEmpty());
    QVERIFY(log.contains(QtInfoMsg, kStoppedLine));

    // The transcriber goes on working with the next model.
    if (!switchModel)
        QVERIFY(transcriber.loadModel(model("hello.bin")));
    // After the release, new work is accepted. The detection at 6.0 yields "hello", which is the
    // fixed text " hello" trimmed, and adds no second failure.
    transcriber.onVoiceDetected(detection(6.0));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.results.size(), 1, 120000);
    QCOMPARE(outcomes.results.first().text, QStringLiteral("hello"));
    QCOMPARE(outcomes.failures.size(), 1);
}

void TestWhisperTranscriber::destructionStopsARunningTranscription()
{
    // Closing the program while a worker transcribes stops the inference instead of
    // sitting it out, and reports nothing from the closing transcriber.
    const QString slow = slowModel();
    QVERIFY(!slow.isEmpty());
    LogCapture log;
    // Kept on the heap so the test can destroy it at a chosen moment with reset.
    auto transcriber = std::make_unique<WhisperTranscriber>();
    std::atomic<int> emitted{0};
    // No context object is given, so these connections are direct and the lambdas run in whichever
    // thread emits; that is why the counter is atomic.
    connect(transcriber.get(), &WhisperTranscriber::transcriptionReady, [&] { ++emitted; });
    connect(transcriber.get(), &WhisperTranscriber::transcriptionFailed, [&] { ++emitted; });
    QVERIFY(transcriber->loadModel(slow));
    transcriber->onVoiceDetected(detection(1.0));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtDebugMsg, kInferenceStarted), 120000);
    // Both log lines exist as soon as reset returns, so the destructor stopped the inference and
    // unloaded before it returned. emitted stays 0 because a closing transcriber reports nothing.
    transcriber.reset();
    QVERIFY(log.contains(QtInfoMsg, kStoppedLine));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("WhisperTranscriber: We unloaded the Whisper model")));
    QCOMPARE(emitted.load(), 0);
}

void TestWhisperTranscriber::transcribesWithARandomModel()
{
    // Real inference: whatever a random model hears, it answers with some text.
    WhisperTranscriber transcriber;
    Outcomes outcomes(transcriber);
    QVERIFY(transcriber.loadModel(model("random.bin")));
    transcriber.onVoiceDetected(detection(3.5));
    // The task is counted inside onVoiceDetected itself, before any worker picks it up.
    QCOMPARE(transcriber.activeTaskCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(transcriber.activeTaskCount(), 0, 240000);
    QTRY_COMPARE(outcomes.results.size(), 1);
    QVERIFY(outcomes.failures.isEmpty());
    const TranscriptionResult &result = outcomes.results.first();
    QVERIFY(!result.text.isEmpty());
    // The result text carries no leading or trailing whitespace.
    QCOMPARE(result.text, result.text.trimmed());
    QVERIFY(result.whisperProbability > 0.0f && result.whisperProbability <= 1.0f);
    QVERIFY(result.processingTimeMs >= 0);
    QCOMPARE(result.timestamp, 3.5);
}

void TestWhisperTranscriber::resultCarriesTheEvent()
{
    WhisperTranscriber transcriber;
    Outcomes outcomes(transcriber);
    QVERIFY(transcriber.loadModel(model("hello.bin")));
    // The expected line shows the frequency in MHz, the text in quotes and the probability.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression("^WhisperTranscriber: We transcribed at 98\\.1 MHz: \"hello\" \\(prob: [0-9.]+ \\)$"));
    transcriber.onVoiceDetected(detection(12.5));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.results.size(), 1, 120000);
    QTRY_COMPARE(transcriber.activeTaskCount(), 0);
    QVERIFY(outcomes.failures.isEmpty());

    const TranscriptionResult &result = outcomes.results.first();
    QCOMPARE(result.text, QStringLiteral("hello"));
    QCOMPARE(result.timestamp, 12.5);
    QCOMPARE(result.freqHz, 98.1e6);
    QCOMPARE(result.vadConfidence, 0.75f);
    QCOMPARE(result.source, VoiceSource::Investigator);
    QCOMPARE(result.steadyTimeSec, 4321.25);
    // Language comes back as "en".
    QCOMPARE(result.language, QStringLiteral("en"));
    // The decoder is sure of every token it chose.
    QVERIFY(result.whisperProbability > 0.8f && result.whisperProbability <= 1.0f);
    QVERIFY(result.processingTimeMs >= 0);
}

void TestWhisperTranscriber::blankAudioEmitsNothing()
{
    WhisperTranscriber transcriber;
    Outcomes outcomes(transcriber);
    QVERIFY(transcriber.loadModel(model("blank.bin")));
    // Sends 32000 zero samples. blank.bin answers with its fixed [BLANK_AUDIO] text, which
    // produces neither a result nor a failure.
    transcriber.onVoiceDetected(detection(1.0, QVector<float>(32000, 0.0f)));
    QTRY_COMPARE_WITH_TIMEOUT(transcriber.activeTaskCount(), 0, 120000);
    QCoreApplication::processEvents(); // deliver anything the finished task queued
    QVERIFY(outcomes.results.isEmpty());
    QVERIFY(outcomes.failures.isEmpty());
}

void TestWhisperTranscriber::ignoresDetectionsWithoutModelOrWhenDisabled()
{
    WhisperTranscriber transcriber;
    transcriber.onVoiceDetected(detection(1.0)); // no model
    QCOMPARE(transcriber.activeTaskCount(), 0);

    QVERIFY(transcriber.loadModel(model("hello.bin")));
    // Disabling refuses a detection even with a model loaded, before any task is counted.
    transcriber.setEnabled(false);
    QVERIFY(!transcriber.isEnabled());
    transcriber.onVoiceDetected(detection(2.0));
    QCOMPARE(transcriber.activeTaskCount(), 0);
}

void TestWhisperTranscriber::runsAtMostTwoTasksAndDropsTheRest()
{
    WhisperTranscriber transcriber;
    Outcomes outcomes(transcriber);
    QVERIFY(transcriber.loadModel(model("hello.bin")));
    // With every worker thread held, accepted tasks stay queued and keep counting as active, so
    // the limit becomes visible.
    PoolBlocker blocker(transcriber.workerPool());
    QVERIFY(blocker.isHolding());

    // Three skip messages are expected: 10.0 and 11.0 take the two places, and 12.0, 13.0 and 14.0
    // are dropped on arrival.
    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtDebugMsg, "WhisperTranscriber: We are skipping transcription (max concurrent tasks reached)");
    for (int i = 0; i < 5; ++i)
        transcriber.onVoiceDetected(detection(10.0 + i));
    QCOMPARE(transcriber.activeTaskCount(), 2);

    blocker.release();
    QTRY_COMPARE_WITH_TIMEOUT(transcriber.activeTaskCount(), 0, 120000);
    QTRY_COMPARE(outcomes.results.size(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(outcomes.results.size(), 2); // the dropped three never come back
    QVERIFY(outcomes.failures.isEmpty());
    // Completion order is not asserted here, so the timestamps are sorted before the comparison.
    QList<double> times{outcomes.results.at(0).timestamp, outcomes.results.at(1).timestamp};
    std::sort(times.begin(), times.end());
    QCOMPARE(times, (QList<double>{10.0, 11.0}));
}

void TestWhisperTranscriber::theInvestigatorComesFirst()
{
    // The sweep detects many times a second; the investigator's questions must neither lose
    // their places to it nor wait behind it. The radio's places keep its newest snippets.
    WhisperTranscriber transcriber;
    Outcomes outcomes(transcriber);
    QVERIFY(transcriber.loadModel(model("hello.bin")));
    PoolBlocker blocker(transcriber.workerPool());
    QVERIFY(blocker.isHolding());
    // The same detection with its source set to RadioSweep; detection itself stays Investigator.
    const auto radio = [](double t) {
        VoiceDetectionEvent event = detection(t);
        event.source = VoiceSource::RadioSweep;
        return event;
    };
    // Two skip messages, one for each radio snippet that gives way: 1.0 when 3.0 arrives and 2.0
    // when 5.0 arrives.
    for (int i = 0; i < 2; ++i)
        QTest::ignoreMessage(QtDebugMsg, "WhisperTranscriber: We are skipping transcription (max concurrent tasks reached)");
    transcriber.onVoiceDetected(radio(1.0));
    transcriber.onVoiceDetected(radio(2.0));
    transcriber.onVoiceDetected(radio(3.0)); // the radio's places are full: 1.0 gives way
    transcriber.onVoiceDetected(detection(4.0));
    transcriber.onVoiceDetected(radio(5.0)); // 2.0 gives way
    transcriber.onVoiceDetected(detection(6.0));
    // Four are active: radio 3.0 and 5.0, and investigator 4.0 and 6.0. The investigator's
    // detections neither took the radio's places nor pushed any radio snippet out.
    QCOMPARE(transcriber.activeTaskCount(), 4);

    blocker.release();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.results.size(), 4, 120000);
    QTRY_COMPARE(transcriber.activeTaskCount(), 0);
    QList<double> order;
    QList<VoiceSource> sources;
    for (const TranscriptionResult &result : outcomes.results) {
        order << result.timestamp;
        sources << result.source;
    }
    // Compared in arrival order, not sorted: both investigator results come before the radio ones,
    // and each source keeps its own order.
    QCOMPARE(order, (QList<double>{4.0, 6.0, 3.0, 5.0}));
    QCOMPARE(sources, (QList<VoiceSource>{VoiceSource::Investigator, VoiceSource::Investigator,
                                          VoiceSource::RadioSweep, VoiceSource::RadioSweep}));
}

void TestWhisperTranscriber::inferenceLeavesTheGlobalPoolFree()
{
    // Qt's raster engine splits large fills across the global pool: an inference held there
    // would make every paint of the window wait for it.
    const QString slow = slowModel();
    QVERIFY(!slow.isEmpty());
    LogCapture log;
    WhisperTranscriber transcriber;
    QVERIFY(transcriber.loadModel(slow));
    transcriber.onVoiceDetected(detection(5.0));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtDebugMsg, kInferenceStarted), 120000);
    // While inference runs, no thread of Qt's global pool is busy, so the work sits on the
    // transcriber's own pool.
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    // A 4096 × 3072 fill at half alpha is large enough for the raster engine to split. Had the
    // fill waited for the inference, the task count below would already be 0.
    QImage canvas(4096, 3072, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.fillRect(canvas.rect(), QColor(20, 30, 40, 128));
    painter.end();
    QCOMPARE(transcriber.activeTaskCount(), 1); // painted while the inference still ran
    // Unloading stops the slow inference, so the test does not sit it out.
    transcriber.unloadModel();
    QTRY_COMPARE_WITH_TIMEOUT(transcriber.activeTaskCount(), 0, 120000);
}

void TestWhisperTranscriber::failsWhenNothingCanBeTranscribed_data()
{
    // unloadFirst releases the model while the task waits in the queue; emptySnippet sends a
    // detection with no samples.
    QTest::addColumn<bool>("unloadFirst");
    QTest::addColumn<bool>("emptySnippet");
    QTest::newRow("model unloaded before the task ran") << true << false;
    QTest::newRow("empty snippet") << false << true;
}

void TestWhisperTranscriber::failsWhenNothingCanBeTranscribed()
{
    QFETCH(bool, unloadFirst);
    QFETCH(bool, emptySnippet);
    WhisperTranscriber transcriber;
    Outcomes outcomes(transcriber);
    QVERIFY(transcriber.loadModel(model("hello.bin")));
    PoolBlocker blocker(transcriber.workerPool());
    QVERIFY(blocker.isHolding());
    // The blocker keeps this task queued, so the unload below happens before it runs.
    transcriber.onVoiceDetected(detection(7.5, emptySnippet ? QVector<float>() : snippet()));
    if (unloadFirst)
        transcriber.unloadModel();
    blocker.release();

    // Both rows end with the same kNoModel failure, carrying 7.5, and no result.
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.failures.size(), 1, 120000);
    QTRY_COMPARE(transcriber.activeTaskCount(), 0);
    QCOMPARE(outcomes.failures.first().first, kNoModel);
    QCOMPARE(outcomes.failures.first().second, 7.5);
    QVERIFY(outcomes.results.isEmpty());
}

void TestWhisperTranscriber::destructionWaitsForQueuedTasks()
{
    auto transcriber = std::make_unique<WhisperTranscriber>();
    std::atomic<int> emitted{0};
    connect(transcriber.get(), &WhisperTranscriber::transcriptionReady, [&] { ++emitted; });
    connect(transcriber.get(), &WhisperTranscriber::transcriptionFailed, [&] { ++emitted; });
    QVERIFY(transcriber->loadModel(model("hello.bin")));
    PoolBlocker blocker(transcriber->workerPool());
    QVERIFY(blocker.isHolding());
    transcriber->onVoiceDetected(detection(1.0));
    transcriber->onVoiceDetected(detection(2.0));
    QCOMPARE(transcriber->activeTaskCount(), 2);

    // Both tasks still wait in the pool's queue: destruction settles them before it frees
    // the model, and none of them runs afterwards against the freed object.
    // The worker is freed only once destruction has begun (the destructor waits for it).
    QTest::ignoreMessage(QtInfoMsg, "WhisperTranscriber: We unloaded the Whisper model");
    // The destructor blocks the test thread, so a separate thread frees the pool after 300 ms,
    // once destruction is under way.
    std::thread releaser([&blocker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        blocker.release();
    });
    transcriber.reset();
    releaser.join();
    QCOMPARE(emitted.load(), 0); // skipped: the application is closing
}

void TestWhisperTranscriber::destructionWaitsForARunningTask()
{
    auto transcriber = std::make_unique<WhisperTranscriber>();
    QVERIFY(transcriber->loadModel(model("hello.bin")));
    // A receiver in the worker thread stretches the task's end, so that the destruction
    // surely starts while the task is still running.
    QSemaphore taskRunning;
    std::atomic<bool> taskFinished{false};
    // This connection is direct, so the lambda runs in the worker thread inside the task. It
    // releases taskRunning, then sleeps 300 ms before setting taskFinished.
    connect(transcriber.get(), &WhisperTranscriber::transcriptionReady, [&] {
        taskRunning.release();
        QThread::msleep(300);
        taskFinished = true;
    });
    transcriber->onVoiceDetected(detection(1.0));
    // Waits until the task has emitted its result, then destroys the transcriber while the
    // receiver is still sleeping.
    QVERIFY(taskRunning.tryAcquire(1, 120000));
    QTest::ignoreMessage(QtInfoMsg, "WhisperTranscriber: We unloaded the Whisper model");
    transcriber.reset();
    // taskFinished is already true when reset returns, so the destructor waited for the task to
    // end.
    QVERIFY(taskFinished);
}

void TestWhisperTranscriber::commandLineToolWritesLoadableModels()
{
    const QString path = m_dir.filePath(QStringLiteral("cli.bin"));
    QProcess tool;
    // The tool's path comes from the VESK_MAKE_WHISPER_MODEL macro. One QProcess runs three times
    // in turn, each run writing to the same path.
    tool.start(QStringLiteral(VESK_MAKE_WHISPER_MODEL), {QStringLiteral("--fixed-text"), QStringLiteral(" cli"), path});
    QVERIFY(tool.waitForFinished(120000));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(WhisperModelFile::check(path), QString());
    WhisperTranscriber transcriber;
    QVERIFY(transcriber.loadModel(path));

    // An all-f32 model is written for the check to refuse.
    tool.start(QStringLiteral(VESK_MAKE_WHISPER_MODEL), {QStringLiteral("--ftype"), QStringLiteral("0"), path});
    QVERIFY(tool.waitForFinished(120000));
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY(WhisperModelFile::check(path).contains(QStringLiteral("f32")));

    // The tool exits with code 2 for this size argument; only the exit code is checked.
    tool.start(QStringLiteral(VESK_MAKE_WHISPER_MODEL), {QStringLiteral("--size"), QStringLiteral("enormous"), path});
    QVERIFY(tool.waitForFinished(120000));
    QCOMPARE(tool.exitCode(), 2);
}

// Creates a QCoreApplication, not a GUI application, and runs the test object's slots.
QTEST_GUILESS_MAIN(TestWhisperTranscriber)
#include "tst_whispertranscriber.moc"
