/*
 * Drives a private PulseAudio server through a shell script and runs the pa tools against it.
 * start() runs the script's start action in a new temporary folder and copies each exported
 * variable into this process, recording the variable's earlier state. stop() ends the recorder and
 * feed children, runs the stop action, puts the variables back and removes the folder. Recording
 * and feeding each hold at most one child, which every new start call replaces.
 */
#include "tests/support/PulseAudioSimulation.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <cstring>

namespace vesk::halvane::test {

namespace {

// The variables that environment() copies into environments for child processes.
const char *const kVariables[] = {"PULSE_SERVER", "ALSA_CONFIG_PATH", "XDG_RUNTIME_DIR", "HOME"};

} // namespace

PulseAudioSimulation::~PulseAudioSimulation()
{
    stop();
}

QString PulseAudioSimulation::directory() const
{
    return m_dir ? m_dir->path() : QString();
}

// Runs the script with the action and the folder, adding this process's id for start only.
// Standard output is captured even when the script fails, and a run longer than 30 s is killed and
// counts as a failure.
bool PulseAudioSimulation::runScript(const QString &action, QString *output)
{
    QProcess script;
    QStringList arguments{action, directory()};
    if (action == QLatin1String("start"))
        arguments << QString::number(QCoreApplication::applicationPid());
    script.start(QStringLiteral(VESK_PULSE_SIM_SCRIPT), arguments);
    if (!script.waitForFinished(30000)) {
        script.kill();
        script.waitForFinished();
        m_error = QStringLiteral("pulse-sim.sh %1 did not finish").arg(action);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(script.readAllStandardOutput());
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        m_error = QStringLiteral("pulse-sim.sh %1 failed: %2")
                      .arg(action, QString::fromUtf8(script.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool PulseAudioSimulation::start()
{
    // A second start() while the server runs changes nothing.
    if (m_running)
        return true;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("could not create a temporary folder");
        return false;
    }
    QString exports;
    if (!runScript(QStringLiteral("start"), &exports))
        return false;
    m_running = true;

    // Matches lines such as export HOME='/tmp/x', giving the name HOME and the value /tmp/x; other
    // output lines are ignored.
    static const QRegularExpression line(QStringLiteral("^export (\\w+)='(.*)'$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(exports); it.hasNext();) {
        const auto match = it.next();
        const QByteArray name = match.captured(1).toUtf8();
        // The previous state is saved before the variable is overwritten, so stop() can unset a
        // variable that was absent before.
        m_savedEnvironment.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, match.captured(2).toUtf8());
    }
    return true;
}

void PulseAudioSimulation::stop()
{
    // Children are ended before the server they use. The folder is removed last because the stop
    // action still receives its path.
    endProcess(m_feed);
    endProcess(m_recorder);
    if (m_running) {
        runScript(QStringLiteral("stop"), nullptr);
        m_running = false;
    }
    for (const SavedVariable &variable : m_savedEnvironment) {
        if (variable.wasSet)
            qputenv(variable.name, variable.value);
        else
            qunsetenv(variable.name);
    }
    m_savedEnvironment.clear();
    m_dir.reset();
}

QProcessEnvironment PulseAudioSimulation::environment() const
{
    // Copies the current values into the environment; a variable that is unset in this process is
    // inserted as an empty string.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : kVariables)
        environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    return environment;
}

bool PulseAudioSimulation::startRecording(const QString &source)
{
    if (!m_running)
        return false;
    endProcess(m_recorder);
    // The counter is shared by every instance, so each recording in the process gets its own file:
    // recording-1.f32, recording-2.f32 and so on.
    static int recordings = 0;
    m_recordingPath = QStringLiteral("%1/recording-%2.f32").arg(directory()).arg(++recordings);
    m_recorder = std::make_unique<QProcess>();
    m_recorder->setProcessEnvironment(environment());
    // parecord's raw output goes straight to the file, and its messages are appended to one log in
    // the folder.
    m_recorder->setStandardOutputFile(m_recordingPath);
    m_recorder->setStandardErrorFile(directory() + QStringLiteral("/parecord.log"),
                                     QIODevice::Append);
    // A short latency keeps the file close behind what the sink renders.
    m_recorder->start(QStringLiteral("parecord"),
                      {QStringLiteral("--raw"), QStringLiteral("--device=") + source,
                       QStringLiteral("--format=float32le"),
                       QStringLiteral("--rate=%1").arg(kSampleRate), QStringLiteral("--channels=1"),
                       QStringLiteral("--latency-msec=20")});
    if (!m_recorder->waitForStarted(10000)) {
        m_error = QStringLiteral("parecord did not start: %1").arg(m_recorder->errorString());
        m_recorder.reset();
        return false;
    }
    return true;
}

std::vector<float> PulseAudioSimulation::recordedSamples() const
{
    QFile file(m_recordingPath);
    if (m_recordingPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Keeps whole samples only: a file read mid-write that holds 10 bytes gives 2 floats and drops
    // the last 2 bytes.
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    if (!samples.empty()) // an empty vector's data() may be null, which memcpy must not see
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

void PulseAudioSimulation::stopRecording()
{
    endProcess(m_recorder);
}

bool PulseAudioSimulation::startMicrophoneFeed(const QString &audioFile)
{
    if (!m_running)
        return false;
    endProcess(m_feed);
    m_feed = std::make_unique<QProcess>();
    m_feed->setProcessEnvironment(environment());
    m_feed->start(QStringLiteral("paplay"), {QStringLiteral("--device=micfeed"), audioFile});
    if (!m_feed->waitForStarted(10000)) {
        m_error = QStringLiteral("paplay did not start: %1").arg(m_feed->errorString());
        m_feed.reset();
        return false;
    }
    return true;
}

bool PulseAudioSimulation::waitForMicrophoneFeed(int msecs)
{
    // True when there is no feed, when the feed has already ended, or when it ends within msecs.
    return !m_feed || m_feed->state() == QProcess::NotRunning || m_feed->waitForFinished(msecs);
}

// Sends SIGTERM first and SIGKILL after 5 s; the pointer is reset whenever it held a process, so
// the next start begins fresh.
void PulseAudioSimulation::endProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

} // namespace vesk::halvane::test
