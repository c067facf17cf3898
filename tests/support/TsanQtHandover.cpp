// Linked into the test programs of a thread-sanitized build only (VESK_SANITIZE=thread).
//
// Qt as Debian ships it is not built with ThreadSanitizer: a queued call travels from the
// emitting thread to the receiving one through the receiver thread's event queue, whose lock
// is a futex in uninstrumented code, so TSan sees no order between them and would report
// every signal argument, every captured value and every object handed over that way. Here we
// tell TSan the order Qt keeps, as a TSan-built Qt's locks would show it:
//  - what a thread did before an emit, a queued call or a posted event ends happens before the
//    delivery of any event taken after it (one sync object stands for all event queues), and
//    an emit or post starts after what earlier posters and receivers did to the queues;
//  - a connection made happens before its sender's next emit; a function or runnable started
//    on a QThreadPool runs after what the starting thread did before (the pool's own blocks
//    included) and before QThreadPool::waitForDone returns, and deleteLater's deletion after
//    what the deleting thread did before;
//  - a QFuture's callouts (started, results ready, finished) are delivered after what the
//    reporting thread did before it reported;
//  - what a blocking queued call or a slot of a blocking queued connection did happens before
//    its caller goes on (QtDBus connects to a bus that way);
//  - what a QThread did up to its end happens before QThread::wait returns, and what a thread
//    did before a QSemaphore::release before an acquire that succeeds after it.
// A write after the emit or the call stays unordered with the receiver, so such a race is
// still reported (tests/common/tsan plants one on a QThread and one in a queued slot).

#include <QCoreApplication>
#include <QFutureInterfaceBase>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QSemaphore>
#include <QThreadStorage>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <malloc.h>
#include <thread>
#include <sanitizer/tsan_interface.h>

// In the runtime, not in GCC 12's headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *, std::size_t),
                                                         void (*freeHook)(const volatile void *));
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

// Qt's hook for signal spies (exported by QtCore, declared in its private headers).
struct QSignalSpyCallbackSet
{
    using BeginCallback = void (*)(QObject *caller, int signalOrMethodIndex, void **argv);
    using EndCallback = void (*)(QObject *caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback;
    BeginCallback slot_begin_callback;
    EndCallback signal_end_callback;
    EndCallback slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callbackSet);

namespace vesk::halvane {
namespace {

// One sync object for all queues: a TSan-built Qt orders through one lock per receiving
// thread, and more besides (the connection locks, the meta-type registry).
char handover;

// Emits and queued calls under way on this thread: what they allocate is an event (or an
// argument) another thread may receive.
thread_local int queueing = 0;

// How many emits and queued calls of one thread have ended. Static storage, constant-initialised
// and never reused: a receiver may look at it unordered, and after the thread is gone.
struct Queuer
{
    std::atomic<std::uint64_t> ends{0};
};
std::array<Queuer, 4096> queuers;
std::atomic<std::size_t> queuersTaken{0};
thread_local Queuer *queuer = nullptr;
// Blocking queued calls under way on this thread: their receivers must not wait for them.
thread_local int blockingCalls = 0;
// Posts whose event QtCore allocates itself, of a size not yet seen delivered (deleteLater).
thread_local int postingInside = 0;
// Calls that hand what they allocate to a pool thread, which frees it (QThreadPool's queue).
thread_local int releasingAllocations = 0;
// The argument arrays of the emits under way on this thread, innermost last: a slot of a
// blocking queued connection gets the emitter's own array and releases on it when done.
constexpr int kEmitDepth = 64;
thread_local std::array<void **, kEmitDepth> emitArguments;
thread_local int emitDepth = 0;

// Recent blocks allocated while queueing, by address: which thread queued them, and how many
// of its emits had ended by then. Entries are overwritten; a lost one only costs the wait.
struct QueuedBlock
{
    std::atomic<const volatile void *> block{nullptr};
    std::atomic<Queuer *> from{nullptr};
    std::atomic<std::uint64_t> ends{0};
};
std::array<QueuedBlock, 65536> queuedBlocks;

// The sizes of the queued-call events seen delivered (QMetaCallEvent, QtDBus's own): once one
// is known, only blocks of a known size are recorded, so the allocations of slots that run
// inside an emit do not push the events out of the table.
std::array<std::atomic<std::size_t>, 4> eventSizes;

bool mayBeEvent(std::size_t size)
{
    bool anyKnown = false;
    for (const auto &known : eventSizes) {
        const std::size_t value = known.load(std::memory_order_relaxed);
        if (value == size)
            return true;
        anyKnown = anyKnown || value != 0;
    }
    return !anyKnown;
}

void learnEventSize(const QEvent *event)
{
    __tsan_ignore_thread_begin(); // a peek of ours, not an access of the program's
    const bool queuedCall = event->type() == QEvent::MetaCall;
    __tsan_ignore_thread_end();
    if (!queuedCall)
        return;
    const std::size_t size = malloc_usable_size(const_cast<QEvent *>(event));
    for (auto &known : eventSizes) {
        std::size_t value = known.load(std::memory_order_relaxed);
        if (value == size)
            return;
        if (value == 0 && known.compare_exchange_strong(value, size, std::memory_order_relaxed))
            return;
    }
}

QueuedBlock &queuedBlock(const volatile void *block)
{
    return queuedBlocks[(reinterpret_cast<std::uintptr_t>(block) >> 4) % queuedBlocks.size()];
}

void beginQueueing()
{
    if (!queuer) {
        const std::size_t index = queuersTaken.fetch_add(1, std::memory_order_relaxed);
        queuer = &queuers[index % queuers.size()]; // shared after 4096 threads: a wait may be skipped
    }
    ++queueing;
}

void endQueueing()
{
    --queueing;
    __tsan_release(&handover);
    queuer->ends.fetch_add(1, std::memory_order_relaxed); // after the release: see awaitQueueing
}

void recordQueued(const volatile void *block)
{
    QueuedBlock &entry = queuedBlock(block);
    entry.block.store(nullptr, std::memory_order_relaxed);
    entry.from.store(queuer, std::memory_order_relaxed);
    entry.ends.store(queuer->ends.load(std::memory_order_relaxed), std::memory_order_relaxed);
    entry.block.store(block, std::memory_order_relaxed);
}

void releaseAllocation(const volatile void *block, std::size_t size)
{
    if (releasingAllocations > 0)
        __tsan_release(const_cast<void *>(block));
    if (queueing == 0 || !queuer)
        return;
    __tsan_release(const_cast<void *>(block));
    if (blockingCalls == 0 && (postingInside > 0 || mayBeEvent(size)))
        recordQueued(block);
}

// QtCore copies a queued call's arguments into its event after the emit's first hook and hands
// the event over before the last one; a receiving thread quick enough to take it in between
// waits (microseconds, at most 200 ms on a loaded machine) for the emit's end, whose release covers the copies.
void awaitQueueing(const void *event)
{
    QueuedBlock &entry = queuedBlock(event);
    if (entry.block.load(std::memory_order_relaxed) != event)
        return;
    Queuer *from = entry.from.load(std::memory_order_relaxed);
    const std::uint64_t ends = entry.ends.load(std::memory_order_relaxed);
    if (entry.block.load(std::memory_order_relaxed) != event || !from || from == queuer)
        return; // overwritten meanwhile, or queued by this thread, which must not wait on itself
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (from->ends.load(std::memory_order_relaxed) == ends && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// A queued call's event that is never delivered (its receiver went away) is freed on another
// thread, in QCoreApplication::removePostedEvents.
void acquireAllocation(const volatile void *block)
{
    __tsan_acquire(const_cast<void *>(block));
}

// A pool thread's own loop between two runnables (taking the next one from the queue, the
// list of waiting threads) is QtCore's bookkeeping under the pool's lock, which TSan cannot
// see; two pool threads would be reported on it. On a pool thread, what runs outside our
// runnables is ignored, and every runnable a pool runs is one of ours (QThreadPool::start
// below), so nothing of our code, nor a task's destruction, runs while it is ignored.
thread_local bool inPoolLoop = false;

void enterPoolLoop()
{
    if (!inPoolLoop) {
        __tsan_ignore_thread_begin();
        inPoolLoop = true;
    }
}

void leavePoolLoop()
{
    if (inPoolLoop) {
        __tsan_ignore_thread_end();
        inPoolLoop = false;
    }
}

// Destroyed by QThread on its own thread once it has deleted the objects left to it
// (deleteLater), just before it lets QThread::wait return.
struct ThreadEnd
{
    ~ThreadEnd()
    {
        leavePoolLoop(); // a pool thread that expires ends in its pool's loop
        __tsan_release(&handover);
    }
};

void noteThread()
{
    static QThreadStorage<ThreadEnd *> ends;
    if (!ends.hasLocalData())
        ends.setLocalData(new ThreadEnd);
}

void releaseOnEmit(QObject *sender, int, void **argv)
{
    if (emitDepth < kEmitDepth)
        emitArguments[emitDepth] = argv;
    ++emitDepth;
    noteThread(); // every QThread emits started() first
    __tsan_acquire(sender); // the connections made to it so far, and their slot objects
    // The receiving thread's queue of posted events, which this emit may append to, was last
    // changed under QtCore's lock by whoever posted to it or took from it before.
    __tsan_acquire(&handover);
    __tsan_release(&handover);
    beginQueueing();
}

void releaseAfterEmit(QObject *, int)
{
    --emitDepth;
    // What a blocking queued slot of this emit did (BlockingSlot). The array is on this
    // thread's stack: a later emit at the same address acquires only slot ends this thread
    // has already waited for.
    if (emitDepth < kEmitDepth && emitArguments[emitDepth])
        __tsan_acquire(emitArguments[emitDepth]);
    endQueueing();
}

bool acquireOnDelivery(void **data)
{
    awaitQueueing(data[1]);
    __tsan_acquire(&handover);
    __tsan_acquire(data[1]); // the event: its allocation on the queueing thread
    // What this thread did to its queue of posted events (QtCore compacts it after each run of
    // deliveries) comes before the next thread that posts to it.
    __tsan_release(&handover);
    learnEventSize(static_cast<const QEvent *>(data[1]));
    return false; // the event goes on to its receiver
}

struct Queueing
{
    explicit Queueing(bool blocking)
        : m_blocking(blocking)
    {
        beginQueueing();
        blockingCalls += m_blocking;
    }
    ~Queueing()
    {
        blockingCalls -= m_blocking;
        endQueueing();
    }
    Q_DISABLE_COPY_MOVE(Queueing)

private:
    const bool m_blocking;
};

// Runs a blocking queued call and then releases what it did to the waiting caller.
class ReleasingSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit ReleasingSlot(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&impl)
        , m_inner(inner)
    {
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *slot = static_cast<ReleasingSlot *>(self);
        switch (which) {
        case Destroy: // on the caller's thread, once the call is done
            __tsan_acquire(&handover);
            slot->m_inner->destroyIfLastRef();
            delete slot;
            break;
        case Call:
            slot->m_inner->call(receiver, args);
            __tsan_release(&handover);
            break;
        case Compare:
            *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *m_inner;
};

// The slot of a blocking queued connection: QtCore hands it the emitter's argument array and
// lets the emitter go on through a semaphore; what the slot did is released on that array.
class BlockingSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit BlockingSlot(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&impl)
        , m_inner(inner)
    {
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *slot = static_cast<BlockingSlot *>(self);
        switch (which) {
        case Destroy:
            slot->m_inner->destroyIfLastRef();
            delete slot;
            break;
        case Call:
            slot->m_inner->call(receiver, args);
            __tsan_release(args);
            break;
        case Compare:
            *ret = slot->m_inner->compare(args);
            break;
        }
    }

    QtPrivate::QSlotObjectBase *m_inner;
};

// A function or runnable started on a pool, wrapped so the pool thread acquires what the
// starting thread released before it touches the function or runnable.
class OrderedRunnable : public QRunnable
{
public:
    OrderedRunnable(QThreadPool *pool, std::function<void()> function)
        : m_pool(pool)
        , m_function(std::move(function))
    {
    }
    OrderedRunnable(QThreadPool *pool, QRunnable *inner)
        : m_pool(pool)
        , m_inner(inner)
        , m_deleteInner(inner->autoDelete()) // deleted with us if the pool drops us unrun
    {
    }
    ~OrderedRunnable() override
    {
        leavePoolLoop();
        m_function = nullptr;
        if (m_inner && m_deleteInner)
            delete m_inner;
        if (m_onPoolThread)
            enterPoolLoop();
    }
    Q_DISABLE_COPY_MOVE(OrderedRunnable)

    void run() override
    {
        leavePoolLoop();
        __tsan_acquire(this);
        __tsan_acquire(&handover);
        // Not a pool thread when a waiting QFuture runs the task itself.
        m_onPoolThread = m_pool->contains(QThread::currentThread());
        if (m_inner) {
            m_deleteInner = m_inner->autoDelete(); // as QThreadPool reads it: before the run
            m_inner->run();
        } else {
            m_function();
        }
        __tsan_release(&handover);
        if (m_onPoolThread)
            enterPoolLoop();
    }

private:
    QThreadPool *const m_pool;
    std::function<void()> m_function;
    QRunnable *const m_inner = nullptr;
    bool m_deleteInner = false;
    bool m_onPoolThread = false;
};

QSignalSpyCallbackSet spyCallbacks{&releaseOnEmit, nullptr, &releaseAfterEmit, nullptr};

[[maybe_unused]] const bool registered = [] {
    __sanitizer_install_malloc_and_free_hooks(&releaseAllocation, &acquireAllocation);
    qt_register_signal_spy_callbacks(&spyCallbacks);
    return QInternal::registerCallback(QInternal::EventNotifyCallback, &acquireOnDelivery);
}();

} // namespace
} // namespace vesk::halvane

// QMetaObject::invokeMethod with a functor, as our code calls it, ends here before it reaches
// QtCore: the queued call's captures are released to its delivery.
bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    using Real = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const auto real = reinterpret_cast<Real>(dlsym(
        RTLD_NEXT, "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    using namespace vesk::halvane;
    const bool blocking = type == Qt::BlockingQueuedConnection;
    if (blocking)
        slot = new ReleasingSlot(slot);
    __tsan_acquire(&handover); // the receiving thread's queue, as for an emit
    __tsan_release(&handover);
    const Queueing queueingCall(blocking);
    const bool invoked = real(object, slot, type, ret);
    if (blocking)
        __tsan_acquire(&handover);
    return invoked;
}

// QObject::connect with a function or functor, as our code calls it, ends here: a connection
// made on one thread to a sender that emits on another is published in QtCore through atomics.
QMetaObject::Connection QObject::connectImpl(const QObject *sender, void **signal, const QObject *receiver,
                                             void **slotPtr, QtPrivate::QSlotObjectBase *slot,
                                             Qt::ConnectionType type, const int *types,
                                             const QMetaObject *senderMetaObject)
{
    using Real = QMetaObject::Connection (*)(const QObject *, void **, const QObject *, void **,
                                             QtPrivate::QSlotObjectBase *, Qt::ConnectionType, const int *,
                                             const QMetaObject *);
    static const auto real = reinterpret_cast<Real>(dlsym(
        RTLD_NEXT, "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject"));
    __tsan_release(const_cast<QObject *>(sender));
    if (slot && (type & 0xf) == Qt::BlockingQueuedConnection)
        slot = new vesk::halvane::BlockingSlot(slot);
    return real(sender, signal, receiver, slotPtr, slot, type, types, senderMetaObject);
}

// QCoreApplication::postEvent as our code and the other Qt libraries (QtDBus's deliveries among
// them) call it; QtCore's own calls (queued signals, handled by the emit hooks) do not come here.
void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    using Real = void (*)(QObject *, QEvent *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi"));
    using namespace vesk::halvane;
    __tsan_acquire(&handover); // the receiving thread's queue, as for an emit
    beginQueueing();
    __tsan_release(event);
    recordQueued(event);
    real(receiver, event, priority);
    endQueueing();
}

// A thread that has finished before the wait starts is ordered in QtCore only through a futex;
// its end (ThreadEnd) is ordered before the wait's return here.
bool QThread::wait(QDeadlineTimer deadline)
{
    using Real = bool (*)(QThread *, QDeadlineTimer);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN7QThread4waitE14QDeadlineTimer"));
    const bool finished = real(this, deadline);
    if (finished)
        __tsan_acquire(&vesk::halvane::handover);
    return finished;
}

// QObject::deleteLater as our code calls it or connects to it: the object's deferred deletion is
// posted (inside QtCore) to the thread the object lives in.
void QObject::deleteLater()
{
    using Real = void (*)(QObject *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN7QObject11deleteLaterEv"));
    using namespace vesk::halvane;
    __tsan_acquire(&handover); // the receiving thread's queue, as for an emit
    beginQueueing();
    ++postingInside;
    real(this);
    --postingInside;
    endQueueing();
}

// QThreadPool::start with a function, as our code and QtGui call it.
void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    if (functionToRun)
        start(new vesk::halvane::OrderedRunnable(this, std::move(functionToRun)), priority);
}

// QThreadPool::start with a runnable, as our code and QtConcurrent::run call it: the pool thread
// runs it after what the caller did before; QtCore hands it over through its own lock. The
// runnable goes in one of ours (a waiting QFuture then cannot take its task back from the queue
// and run it itself: it waits); the queue pages QtCore allocates meanwhile are freed on the
// pool thread.
void QThreadPool::start(QRunnable *runnable, int priority)
{
    using Real = void (*)(QThreadPool *, QRunnable *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN11QThreadPool5startEP9QRunnablei"));
    using namespace vesk::halvane;
    if (runnable && !dynamic_cast<OrderedRunnable *>(runnable))
        runnable = new OrderedRunnable(this, runnable);
    __tsan_acquire(&handover);
    __tsan_release(&handover);
    __tsan_release(runnable);
    ++releasingAllocations;
    real(this, runnable, priority);
    --releasingAllocations;
}

// QThreadPool::waitForDone as our code calls it: what the pool's runnables did (released at the
// end of each, OrderedRunnable) happens before it returns true; QtCore waits on its own lock.
bool QThreadPool::waitForDone(int msecs)
{
    using Real = bool (*)(QThreadPool *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN11QThreadPool11waitForDoneEi"));
    const bool done = real(this, msecs);
    if (done)
        __tsan_acquire(&vesk::halvane::handover);
    return done;
}

// QSemaphore as our code and the other Qt libraries call it (QtGui waits so for the segments
// of an image it converts on the global pool): what a thread did before a release happens
// before an acquire that succeeds after it. QSemaphore waits on a futex of its own.
void QSemaphore::release(int n)
{
    using Real = void (*)(QSemaphore *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN10QSemaphore7releaseEi"));
    __tsan_release(this);
    real(this, n);
}

void QSemaphore::acquire(int n)
{
    using Real = void (*)(QSemaphore *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN10QSemaphore7acquireEi"));
    real(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    using Real = bool (*)(QSemaphore *, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN10QSemaphore10tryAcquireEi"));
    const bool acquired = real(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    using Real = bool (*)(QSemaphore *, int, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN10QSemaphore10tryAcquireEii"));
    const bool acquired = real(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

// A QFuture's reports as the task's code calls them (QFutureInterface<T> and QtConcurrent are
// templates compiled into ours): QtCore allocates each callout event to a QFutureWatcher
// inside and posts it itself, so the event is released like a queued call's.
namespace {

template<typename... Args>
void reportOrdered(void (*real)(QFutureInterfaceBase *, Args...), QFutureInterfaceBase *self, Args... args)
{
    using namespace vesk::halvane;
    __tsan_acquire(&handover); // the receiving thread's queue, as for an emit
    beginQueueing();
    ++postingInside;
    real(self, args...);
    --postingInside;
    endQueueing();
}

} // namespace

void QFutureInterfaceBase::reportStarted()
{
    static const auto real = reinterpret_cast<void (*)(QFutureInterfaceBase *)>(
        dlsym(RTLD_NEXT, "_ZN20QFutureInterfaceBase13reportStartedEv"));
    reportOrdered(real, this);
}

void QFutureInterfaceBase::reportFinished()
{
    static const auto real = reinterpret_cast<void (*)(QFutureInterfaceBase *)>(
        dlsym(RTLD_NEXT, "_ZN20QFutureInterfaceBase14reportFinishedEv"));
    reportOrdered(real, this);
}

void QFutureInterfaceBase::reportCanceled()
{
    static const auto real = reinterpret_cast<void (*)(QFutureInterfaceBase *)>(
        dlsym(RTLD_NEXT, "_ZN20QFutureInterfaceBase14reportCanceledEv"));
    reportOrdered(real, this);
}

void QFutureInterfaceBase::reportResultsReady(int beginIndex, int endIndex)
{
    static const auto real = reinterpret_cast<void (*)(QFutureInterfaceBase *, int, int)>(
        dlsym(RTLD_NEXT, "_ZN20QFutureInterfaceBase18reportResultsReadyEii"));
    reportOrdered(real, this, beginIndex, endIndex);
}
