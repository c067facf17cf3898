// The window against a profiles folder a user may really have: 10 000 hard links to one valid
// profile of just under 1 MiB (256 bands, 4096 lock-outs, whitespace padding), and one
// profile of a million steps with 4096 lock-outs. No receiver: the numbers are the window's.
//
// BM_StartupToShown/files:N: from constructing the window to its first event handled after
// show() (window_shown_ms), and to the list holding every entry it lists (list_full_ms). The
// benchmark's time is window_shown_ms.
// BM_ListRefresh/files:N: one refresh of the list, as after a change to the folder: the GUI
// thread's time in the call (call_ms), until the list is full again (list_full_ms), and the
// longest gap between two runs of a 5 ms timer meanwhile (longest_gui_gap_ms).
// BM_SelectMillionSteps: choosing the large profile in the list, on the GUI thread (the
// benchmark's time), and the longest timer gap until its steps are shown.
#include "app/MainWindow.h"
#include "sdr/ProfileStore.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepPresets.h"
#include "tests/app/MainWindowTestAccess.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace vesk::halvane;

namespace {

QJsonObject band(double start, double stop, double step)
{
    return {{QStringLiteral("start_freq_hz"), start},
            {QStringLiteral("stop_freq_hz"), stop},
            {QStringLiteral("step_size_hz"), step},
            {QStringLiteral("demod_mode"), 1},
            {QStringLiteral("bandwidth_hz"), 200e3}};
}

QJsonArray lockouts(double from, double spacing)
{
    QJsonArray out;
    for (int i = 0; i < 4096; ++i)
        out.append(from + i * spacing);
    return out;
}

QByteArray heavyProfile()
{
    QJsonArray bands;
    for (int i = 0; i < 256; ++i)
        bands.append(band(88e6, 108e6, 200e3));
    const QJsonObject json{{QStringLiteral("name"), QStringLiteral("Heavy")},
                           {QStringLiteral("bands"), bands},
                           {QStringLiteral("lockouts"), lockouts(30e6, 10e3)}};
    QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Indented);
    bytes.append(QByteArray((1 << 20) - 16 - bytes.size(), ' '));
    return bytes;
}

// 24 MHz up in 1 kHz steps: a million steps, the most a profile may have.
QByteArray millionStepProfile()
{
    const QJsonObject json{{QStringLiteral("name"), QStringLiteral("Million")},
                           {QStringLiteral("dwell_time_ms"), 30},
                           {QStringLiteral("bands"), QJsonArray{band(24e6, 24e6 + 999999e3, 1e3)}},
                           {QStringLiteral("lockouts"), lockouts(100e6, 37e3)}};
    return QJsonDocument(json).toJson();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A private data folder whose profiles folder holds `files` links to the heavy profile.
class ProfileFolder
{
public:
    explicit ProfileFolder(int files)
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path()));
        m_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/profiles");
        QDir().mkpath(m_folder);
        const QString heavy = m_dir.filePath(QStringLiteral("heavy.json"));
        writeFile(heavy, heavyProfile());
        for (int i = 0; i < files; ++i) {
            const QString link = m_folder + QStringLiteral("/heavy-%1.json").arg(i, 5, 10, QLatin1Char('0'));
            if (::link(QFile::encodeName(heavy).constData(), QFile::encodeName(link).constData()) != 0)
                qFatal("could not link %s", qPrintable(link));
        }
    }
    QString folder() const { return m_folder; }
    int listed(int files) const { return std::min(files, int(ProfileStore::kMaxListed)); }

private:
    QTemporaryDir m_dir;
    QString m_folder;
};

// The longest time between two runs of a 5 ms timer on the GUI thread while it runs.
class GapWatch
{
public:
    GapWatch()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
        m_timer.start(5);
    }
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        // Sleeps between looks, so the workers measured have the cores.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

void BM_StartupToShown(benchmark::State &state)
{
    const int files = int(state.range(0));
    ProfileFolder folder(files);
    double shownMs = 0.0;
    double fullMs = 0.0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<MainWindow>();
        window->show();
        bool handled = false;
        QTimer::singleShot(0, window.get(), [&] { handled = true; });
        waitFor([&] { return handled; }, 600000);
        shownMs = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(shownMs / 1e3);
        auto *profiles = window->findChild<QComboBox *>(QStringLiteral("profileList"));
        waitFor([&] { return profiles->count() >= SweepPresets::count() + folder.listed(files); }, 600000);
        fullMs = double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["window_shown_ms"] = shownMs;
    state.counters["list_full_ms"] = fullMs;
}
BENCHMARK(BM_StartupToShown)->ArgName("files")->Arg(0)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListRefresh(benchmark::State &state)
{
    const int files = int(state.range(0));
    ProfileFolder folder(files);
    auto window = std::make_unique<MainWindow>();
    window->show();
    auto *profiles = window->findChild<QComboBox *>(QStringLiteral("profileList"));
    const int full = SweepPresets::count() + folder.listed(files);
    waitFor([&] { return profiles->count() >= full; }, 600000);
    double callMs = 0.0;
    double fullMs = 0.0;
    qint64 gapMs = 0;
    for (auto _ : state) {
        GapWatch gaps;
        QElapsedTimer clock;
        clock.start();
        MainWindowTestAccess(*window).refreshProfiles();
        callMs = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(callMs / 1e3);
        waitFor([&] { return profiles->count() >= full; }, 600000);
        fullMs = double(clock.nsecsElapsed()) / 1e6;
        gapMs = gaps.longestMs();
    }
    state.counters["call_ms"] = callMs;
    state.counters["list_full_ms"] = fullMs;
    state.counters["longest_gui_gap_ms"] = double(gapMs);
}
BENCHMARK(BM_ListRefresh)->ArgName("files")->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SelectMillionSteps(benchmark::State &state)
{
    ProfileFolder folder(0);
    writeFile(folder.folder() + QStringLiteral("/million.json"), millionStepProfile());
    auto window = std::make_unique<MainWindow>();
    window->show();
    auto *profiles = window->findChild<QComboBox *>(QStringLiteral("profileList"));
    waitFor([&] { return profiles->count() > SweepPresets::count(); }, 600000);
    qint64 gapMs = 0;
    for (auto _ : state) {
        profiles->setCurrentIndex(SweepPresets::kFmBroadcastIndex);
        QCoreApplication::processEvents();
        GapWatch gaps;
        QElapsedTimer clock;
        clock.start();
        profiles->setCurrentIndex(SweepPresets::count());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        waitFor([] { return false; }, 300); // anything the choice left queued
        gapMs = std::max(gapMs, gaps.longestMs());
    }
    if (MainWindowTestAccess(*window).sweepEngine()->currentProfile().name() != QStringLiteral("Million"))
        state.SkipWithError("the large profile was not applied");
    state.counters["longest_gui_gap_ms"] = double(gapMs);
}
BENCHMARK(BM_SelectMillionSteps)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.info=false;*.warning=false"); // the log lines are not measured
    // No receiver and a private home: only the window and its profiles are measured.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("SOAPY_SDR_PLUGIN_PATH", "/nonexistent");
    qputenv("SOAPY_SDR_ROOT", "/nonexistent");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
