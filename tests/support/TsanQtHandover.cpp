// Linked into the test programs of a thread-sanitized build only (VESK_SANITIZE=thread).
//
// Qt as Debian ships it is not built with ThreadSanitizer: a queued call travels from the
// emitting thread to the receiving one through the receiver thread's event queue, whose lock
// is a futex in uninstrumented code, so TSan sees no order between them and would report
// every signal argument, every captured value and every object handed over that way. Here we
// tell TSan the order Qt keeps: what a thread did before it emits a signal or queues a call
// happens before the delivery of any event after it, the event QtCore allocates for a queued
// call happens before its delivery, what a blocking queued call did happens before its caller
// goes on, what a QThread did up to its end happens before QThread::wait returns, and a
// connection made happens before the sender's next emit. A write after the emit or the call
// stays unordered, so a race with the receiver is still reported (tests/common/tsan exercises
// both).

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadStorage>

#include <cstddef>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *, std::size_t),
                                                         void (*freeHook)(const volatile void *));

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

void releaseAllocation(const volatile void *block, std::size_t)
{
    if (queueing > 0)
        __tsan_release(const_cast<void *>(block));
}

// A queued call's event that is never delivered (its receiver went away) is freed on another
// thread, in QCoreApplication::removePostedEvents.
void acquireAllocation(const volatile void *block)
{
    __tsan_acquire(const_cast<void *>(block));
}

// Destroyed by QThread on its own thread once it has deleted the objects left to it
// (deleteLater), just before it lets QThread::wait return.
struct ThreadEnd
{
    ~ThreadEnd() { __tsan_release(&handover); }
};

void noteThread()
{
    static QThreadStorage<ThreadEnd *> ends;
    if (!ends.hasLocalData())
        ends.setLocalData(new ThreadEnd);
}

void releaseOnEmit(QObject *sender, int, void **)
{
    noteThread(); // every QThread emits started() first
    __tsan_acquire(sender); // the connections made to it so far, and their slot objects
    __tsan_release(&handover);
    ++queueing;
}

void releaseAfterEmit(QObject *, int)
{
    --queueing;
    __tsan_release(&handover);
}

bool acquireOnDelivery(void **data)
{
    __tsan_acquire(&handover);
    __tsan_acquire(data[1]); // the event: its allocation on the queueing thread
    return false; // the event goes on to its receiver
}

struct Queueing
{
    Queueing() { ++queueing; }
    ~Queueing() { --queueing; }
    Q_DISABLE_COPY_MOVE(Queueing)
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
    __tsan_release(&handover);
    const Queueing queueingCall;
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
    return real(sender, signal, receiver, slotPtr, slot, type, types, senderMetaObject);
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
