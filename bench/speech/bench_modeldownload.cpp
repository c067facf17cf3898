// Model download throughput from a local HTTPS server, against curl fetching the same file
// from the same server in the same run, and the process's resident memory during the
// download above what it was just before (the download streams to disk, so this stays flat).
// The 200 MB file is sparse: generated in no time and read from the page cache.
#include "speech/ModelManager.h"
#include "tests/support/HttpsTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace vesk::halvane;

namespace {

constexpr qint64 kFileBytes = 200LL * 1000 * 1000;

qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The server runs on a thread of its own, as a real server would not share our event loop.
struct Setup
{
    QTemporaryDir dir;
    QThread thread;
    QObject *home = nullptr;
    HttpsTestServer *server = nullptr;
    QString url;

    Setup()
    {
        QFile file(dir.filePath("model.bin"));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(kFileBytes))
            qFatal("cannot make the test file");
        file.close();
        HttpsTestServer::trustInThisProcess();
        thread.start();
        home = new QObject;
        home->moveToThread(&thread);
        QMetaObject::invokeMethod(
            home,
            [this] {
                server = new HttpsTestServer(home);
                if (!server->listen())
                    qFatal("%s", qPrintable(server->errorString()));
                HttpsTestServer::Response response;
                response.filePath = dir.filePath("model.bin");
                server->serve("/model.bin", response);
            },
            Qt::BlockingQueuedConnection);
        url = server->origin() + "/model.bin";
        QDir().mkpath(dir.filePath("models"));
    }
    ~Setup()
    {
        QMetaObject::invokeMethod(home, [this] { delete home; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void BM_ModelManagerDownload(benchmark::State &state)
{
    Setup &s = setup();
    qint64 peakAbove = 0;
    for (auto _ : state) {
        ModelManager manager;
        manager.setModelsDir(s.dir.filePath("models"));
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&manager, &ModelManager::downloadFinished, &loop, [&] {
            ok = true;
            loop.quit();
        });
        QObject::connect(&manager, &ModelManager::downloadFailed, &loop, [&] { loop.quit(); });
        const qint64 idle = residentBytes();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { peakAbove = qMax(peakAbove, residentBytes() - idle); });
        sampler.start(20);
        ModelEntry entry;
        entry.file = "model.bin";
        entry.url = s.url;
        manager.downloadModel(entry);
        loop.exec();
        if (!ok)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["peak_rss_above_idle_MB"] = double(peakAbove) / (1024 * 1024);
}
BENCHMARK(BM_ModelManagerDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlDownload(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        QProcess curl;
        curl.start("curl", {"--silent", "--fail", "--cacert", HttpsTestServer::certificatePath(), "--output",
                            s.dir.filePath("curl.bin"), s.url});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
