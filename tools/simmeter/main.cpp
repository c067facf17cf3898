// A simulated EMF meter on a pseudo-terminal: opens a pty pair, links the slave's name to a
// stable path and answers the meter's serial commands on the master side. See README.md.
#include "tools/simmeter/SimulatedMeter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using vesk::halvane::sim::SimulatedMeter;

namespace {

// Written only by the signal handlers and read by the main loop's condition. SIGUSR1 sets this
// flag; volatile sig_atomic_t keeps the handler's store visible to that loop.
volatile std::sig_atomic_t g_vanishRequested = 0;
// Set by SIGTERM or SIGINT; the loop then ends exactly as it does for a vanish.
volatile std::sig_atomic_t g_quitRequested = 0;

void onVanishSignal(int)
{
    g_vanishRequested = 1;
}

void onQuitSignal(int)
{
    g_quitRequested = 1;
}

// No flags are set, so a signal that arrives during poll makes it fail with EINTR. The loop then
// re-tests the flags straight away instead of waiting out its 200 ms timeout.
void installHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr); // no SA_RESTART: poll() returns at once
}

// Prefixes the message with the program name on stderr and returns 2, which main returns for every
// startup failure.
int fail(const QString &message)
{
    std::fprintf(stderr, "vesk-simmeter: %s\n", qPrintable(message));
    return 2;
}

// Returns false at the first bad option, with a message in error; s may then be only partly
// filled. Each `return error = ..., false` uses the comma operator to store the message and then
// return false.
bool parseSettings(const QCommandLineParser &parser, SimulatedMeter::Settings &s, QString &error)
{
    const QString format = parser.value(QStringLiteral("format"));
    if (format == QLatin1String("binary"))
        s.format = SimulatedMeter::Format::Binary;
    else if (format == QLatin1String("text"))
        s.format = SimulatedMeter::Format::Text;
    else
        return error = QStringLiteral("unknown --format %1").arg(format), false;

    const QString version = parser.value(QStringLiteral("version-reply"));
    if (version == QLatin1String("normal"))
        s.versionReply = SimulatedMeter::VersionReply::Normal;
    else if (version == QLatin1String("none"))
        s.versionReply = SimulatedMeter::VersionReply::None;
    else if (version == QLatin1String("blank"))
        s.versionReply = SimulatedMeter::VersionReply::Blank;
    else if (version == QLatin1String("split"))
        s.versionReply = SimulatedMeter::VersionReply::Split;
    else
        return error = QStringLiteral("unknown --version-reply %1").arg(version), false;
    s.versionText = parser.value(QStringLiteral("version-text"));

    const QString fault = parser.value(QStringLiteral("fault"));
    // The matched position is cast straight to SimulatedMeter::Fault, so this list must stay in
    // the enum's order: "none" becomes 0 and "stray-byte" becomes 6.
    static const QStringList faults = {QStringLiteral("none"), QStringLiteral("misaligned"),
                                       QStringLiteral("garbage"), QStringLiteral("nan"),
                                       QStringLiteral("negative"), QStringLiteral("out-of-range"),
                                       QStringLiteral("stray-byte")};
    // indexOf gives -1 for a name that is not in the list, and the check below turns that into an
    // error.
    const int faultIndex = static_cast<int>(faults.indexOf(fault));
    if (faultIndex < 0)
        return error = QStringLiteral("unknown --fault %1").arg(fault), false;
    s.fault = static_cast<SimulatedMeter::Fault>(faultIndex);

    bool ok = true;
    // Failures are recorded in ok and error rather than returned at once, so all seven numbers are
    // read. If several are bad, error names the last one.
    auto number = [&](const char *name) {
        bool good = false;
        const double value = parser.value(QLatin1String(name)).toDouble(&good);
        if (!good)
            error = QStringLiteral("--%1 needs a number").arg(QLatin1String(name)), ok = false;
        return value;
    };
    s.backgroundMilligauss = number("background");
    s.noiseMilligauss = number("noise");
    s.spikeMilligauss = number("spike-value");
    s.spikeChance = number("spike-chance");
    // Integer options are parsed as doubles and then truncated toward zero: "--spike-every 3.9"
    // becomes 3.
    s.spikeEvery = static_cast<int>(number("spike-every"));
    s.vanishAfterPolls = static_cast<int>(number("vanish-after"));
    s.seed = static_cast<std::uint32_t>(number("seed"));
    if (!ok)
        return false;

    // --values has no default, so an absent option gives no items and scriptedValues stays empty.
    // Empty items are skipped: "1,,2" gives 1 and 2.
    const QString values = parser.value(QStringLiteral("values"));
    for (const QString &item : values.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool good = false;
        const double value = item.trimmed().toDouble(&good); // also takes nan, inf, -inf
        if (!good)
            return error = QStringLiteral("--values: not a number: %1").arg(item), false;
        s.scriptedValues.append(value);
    }
    return true;
}

// A single write may accept only part of the bytes, so this loops until all are sent and retries
// after EINTR. Any other error, including EAGAIN from the non-blocking master when its buffer is
// full, or a zero-byte write, returns false.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk-simmeter"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated EMF meter on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("link"), QStringLiteral("Stable path to link to the terminal (required)."), QStringLiteral("path")},
        {QStringLiteral("format"), QStringLiteral("Measurement replies: binary or text."), QStringLiteral("form"), QStringLiteral("binary")},
        {QStringLiteral("version-reply"), QStringLiteral("Version reply: normal, none, blank or split."), QStringLiteral("kind"), QStringLiteral("normal")},
        {QStringLiteral("version-text"), QStringLiteral("Version text without line end."), QStringLiteral("text"), QString::fromLatin1(vesk::halvane::sim::kDefaultVersionText)},
        {QStringLiteral("background"), QStringLiteral("Steady field in mG."), QStringLiteral("mG"), QStringLiteral("1.0")},
        {QStringLiteral("noise"), QStringLiteral("Uniform jitter of the field in mG."), QStringLiteral("mG"), QStringLiteral("0.1")},
        {QStringLiteral("values"), QStringLiteral("Comma-separated readings for the first polls."), QStringLiteral("list")},
        {QStringLiteral("spike-every"), QStringLiteral("Answer a spike on every Nth poll (0: never)."), QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("spike-chance"), QStringLiteral("Chance of a spike on each poll, 0 to 1."), QStringLiteral("p"), QStringLiteral("0")},
        {QStringLiteral("spike-value"), QStringLiteral("Spike reading in mG."), QStringLiteral("mG"), QStringLiteral("25.0")},
        {QStringLiteral("fault"), QStringLiteral("none, misaligned, garbage, nan, negative, out-of-range or stray-byte."), QStringLiteral("kind"), QStringLiteral("none")},
        {QStringLiteral("vanish-after"), QStringLiteral("Disappear after N polls (0: never)."), QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the random noise and spikes."), QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("verbose"), QStringLiteral("Log every command on stderr.")},
    });
    // Handles --help and rejects unknown options before any of the checks below run.
    parser.process(app);

    const QString linkPath = parser.value(QStringLiteral("link"));
    if (linkPath.isEmpty())
        return fail(QStringLiteral("--link is required"));
    SimulatedMeter::Settings settings;
    QString error;
    if (!parseSettings(parser, settings, error))
        return fail(error);
    const bool verbose = parser.isSet(QStringLiteral("verbose"));

    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    // slaveName receives the slave device's path, which the symlink below points to.
    if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        return fail(QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Raw like a USB serial adapter; the slave stays open here so that a client closing
    // its end does not hang up the master.
    termios tio = {};
    // The raw settings go on the slave, the side the client opens, so bytes pass unaltered in both
    // directions.
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Non-blocking, so the read after poll cannot stall the loop; writes then fail instead of
    // waiting.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // Unlinking first removes a link left by an earlier run; otherwise symlink fails because the
    // path already exists.
    const QByteArray link = QFile::encodeName(linkPath);
    ::unlink(link.constData());
    if (::symlink(slaveName, link.constData()) != 0)
        return fail(QStringLiteral("cannot link %1: %2").arg(linkPath, QString::fromLocal8Bit(std::strerror(errno))));

    // Handlers go in after the link exists and before READY is printed. A test that waits for
    // READY can therefore signal at once.
    installHandler(SIGUSR1, onVanishSignal);
    installHandler(SIGTERM, onQuitSignal);
    installHandler(SIGINT, onQuitSignal);
    // Flushed at once so that a parent reading stdout through a pipe sees the line immediately.
    std::printf("READY %s\n", slaveName);
    std::fflush(stdout);

    SimulatedMeter meter(settings);
    // Runs until a quit signal, a vanish signal, the meter reporting that it has vanished, or a
    // failed write.
    while (!g_quitRequested && !g_vanishRequested && !meter.hasVanished()) {
        pollfd pfd = {master, POLLIN, 0};
        // The 200 ms timeout bounds how long a flag set outside poll goes unnoticed. Zero means a
        // timeout and a negative value means an interrupt; both go back to the flag test.
        const int ready = ::poll(&pfd, 1, 200);
        if (ready <= 0)
            continue;
        char chunk[512];
        // Bytes are passed to the meter as they arrive, up to 512 at a time, with no framing here.
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0)
            continue;
        const QByteArray input(chunk, static_cast<qsizetype>(n));
        if (verbose)
            std::fprintf(stderr, "vesk-simmeter: received %s\n", input.toHex(' ').constData());
        // Pieces after the first are each preceded by a 150 ms sleep. No input is read during that
        // time, and an empty list writes nothing.
        const QList<QByteArray> pieces = meter.handleInput(input);
        bool written = true;
        for (qsizetype i = 0; i < pieces.size() && written; ++i) {
            if (i > 0)
                ::usleep(vesk::halvane::sim::kReplyPieceGapMs * 1000);
            written = writeAll(master, pieces[i]);
        }
        // A failed write is handled like unplugging: the link and both descriptors are removed.
        if (!written)
            break;
    }

    // Unplugged: the terminal and its name disappear, as a USB device node would.
    ::unlink(link.constData());
    ::close(slave);
    ::close(master);
    // Reports how many polls the meter counted before it stopped.
    if (verbose)
        std::fprintf(stderr, "vesk-simmeter: gone after %d polls\n", meter.pollCount());
    return 0;
}
