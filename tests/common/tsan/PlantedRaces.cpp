// Races planted for ThreadSanitizer, built with -fsanitize=thread in every build and run by
// CheckPlantedRaces.cmake with tests/tsan.supp: the file must leave each of them reported.
//   thread  a counter written by a QThread's run() and by the main thread
//   queued  a counter written by a slot that Qt calls through a queued connection (our
//           QSlotObject and FunctorCall frames under QtCore's QObject::event) and by the emitter
//   pooled  a counter written by a function started on a QThreadPool and by the starter after
//           it started it
//   clean   the same hand-overs done right: a signal argument, a blocking queued call, a slot
//           of a blocking queued connection, a finished thread's result and a pool function's
//           input and result; nothing may be reported
// Each side signals the other through a relaxed atomic, which orders nothing for TSan, so the
// planted pairs stay unordered however the threads are scheduled.

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QVector>

#include <atomic>
#include <cstdio>

namespace vesk::halvane {

int plantedCounter = 0;
int answered = 0;
std::atomic<bool> otherSideDone{false};

void awaitOtherSide()
{
    while (!otherSideDone.load(std::memory_order_relaxed))
        QThread::yieldCurrentThread();
}

class CountingThread : public QThread
{
protected:
    void run() override
    {
        ++plantedCounter; // planted: the main thread writes it too
        otherSideDone.store(true, std::memory_order_relaxed);
    }
};

class Counter : public QObject
{
    Q_OBJECT
public slots:
    void countInQueuedSlot()
    {
        ++plantedCounter; // planted: the emitter writes it too
        otherSideDone.store(true, std::memory_order_relaxed);
    }
    void answer() { answered = 42; }
    void sum(const QVector<float> &block)
    {
        double total = 0;
        for (float v : block)
            total += v;
        m_total += total;
        emit summed(m_total);
    }

public:
    double m_total = 0;

signals:
    void summed(double total);
};

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void go();
    void block(const QVector<float> &samples);
    void ask();
};

int raceOnThread()
{
    CountingThread thread;
    thread.start();
    ++plantedCounter;
    awaitOtherSide();
    thread.wait();
    return 0;
}

int raceInQueuedSlot()
{
    QThread thread;
    Counter counter;
    counter.moveToThread(&thread);
    Emitter emitter;
    QObject::connect(&emitter, &Emitter::go, &counter, &Counter::countInQueuedSlot);
    thread.start();
    emit emitter.go();
    ++plantedCounter;
    awaitOtherSide();
    thread.quit();
    thread.wait();
    return 0;
}

void countOnPool()
{
    ++plantedCounter; // planted: the starter writes it too
    otherSideDone.store(true, std::memory_order_relaxed);
}

int raceOnPool()
{
    QThreadPool pool;
    pool.start(&countOnPool);
    ++plantedCounter;
    awaitOtherSide();
    pool.waitForDone();
    return 0;
}

int cleanHandOvers(QCoreApplication &app)
{
    QThread thread;
    auto *counter = new Counter;
    counter->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, counter, &QObject::deleteLater);
    Emitter emitter;
    QObject::connect(&emitter, &Emitter::block, counter, &Counter::sum);
    int blocksSummed = 0;
    QObject::connect(counter, &Counter::summed, &app, [&](double) {
        if (++blocksSummed == 50)
            app.quit();
    });
    thread.start();
    for (int n = 1; n <= 50; ++n) {
        QVector<float> samples(256);
        for (int i = 0; i < samples.size(); ++i)
            samples[i] = float(i * n);
        emit emitter.block(samples);
    }
    app.exec();

    double total = 0;
    QMetaObject::invokeMethod(counter, [&] { total = counter->m_total; }, Qt::BlockingQueuedConnection);
    QObject::connect(&emitter, &Emitter::ask, counter, &Counter::answer, Qt::BlockingQueuedConnection);
    emit emitter.ask();
    const int answer = answered;
    thread.quit();
    thread.wait();

    int result = 0;
    QThread *worker = QThread::create([&] { result = 42; });
    worker->start();
    worker->wait();
    delete worker;

    QThreadPool pool;
    int given = 41;
    int pooled = 0;
    pool.start([&] { pooled = given + 1; });
    pool.waitForDone();
    return total > 0 && answer == 42 && result == 42 && pooled == 42 ? 0 : 1;
}

} // namespace vesk::halvane

int main(int argc, char **argv)
{
    using namespace vesk::halvane;
    QCoreApplication app(argc, argv);
    const QByteArray which = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (which == "thread")
        return raceOnThread();
    if (which == "queued")
        return raceInQueuedSlot();
    if (which == "pooled")
        return raceOnPool();
    if (which == "clean")
        return cleanHandOvers(app);
    std::fprintf(stderr, "usage: %s thread|queued|pooled|clean\n", argv[0]);
    return 2;
}

#include "PlantedRaces.moc"
