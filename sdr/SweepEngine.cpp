#include "sdr/SweepEngine.h"

#include "sdr/BlockPower.h"
#include "sdr/ChannelPower.h"
#include "sdr/MinstdShuffle.h"
#include "sdr/ReconnectBackoff.h"
#include "sdr/RepeatThrottle.h"
#include "sdr/StepExpansion.h"
#include "sdr/StepLockouts.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QtDebug>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Version.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace vesk::halvane {

namespace {

constexpr int kChannel = 0;
constexpr std::size_t kReadBlockSamples = 4096;
constexpr long kReadTimeoutUs = 100000;
constexpr int kReadTimeoutMs = static_cast<int>(kReadTimeoutUs / 1000);
// Failed reads in a row after which each further one is paced like a read that waited out
// its timeout; a single failure (an overflow, say) is retried at once.
constexpr unsigned kFailedReadsBeforePacing = 2;
constexpr std::int64_t kRepeatLogIntervalMs = 1000;
// A receiver within this fraction of the asked rate took it (clocks round a little); the
// blocks are demodulated at the exact rate read back either way.
constexpr double kRateTolerance = 0.01;
// How far along the old walk a new list is searched for the step to go on from.
constexpr std::uint32_t kDueStepLookahead = 4096;
// A network receiver that delivers nothing for this long has its link checked with a retune.
constexpr qint64 kNetworkSilenceMs = 1000;
constexpr qint64 kHealthReportIntervalMs = 1000;

QString errorText(int code)
{
    return QString::fromUtf8(SoapySDR::errToStr(code));
}

// Smallest minimum and largest maximum over a list of ranges; an empty list gives 0 .. 0.
void spanOf(const SoapySDR::RangeList &ranges, double &minimum, double &maximum)
{
    if (ranges.empty())
        return;
    minimum = ranges.front().minimum();
    maximum = ranges.back().maximum();
    for (const SoapySDR::Range &range : ranges) {
        minimum = std::min(minimum, range.minimum());
        maximum = std::max(maximum, range.maximum());
    }
}

QStringList toStringList(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list.append(QString::fromStdString(name));
    return list;
}

} // namespace

SweepEngine::SweepEngine(QObject *parent)
    : QObject(parent), m_steps(std::make_shared<const StepTable>())
{
    qRegisterMetaType<SweepStatus>("vesk::halvane::SweepStatus");
    qRegisterMetaType<SdrCapabilities>("vesk::halvane::SdrCapabilities");
    qRegisterMetaType<SdrDeviceInfo>("vesk::halvane::SdrDeviceInfo");
    qRegisterMetaType<IqSamples>("vesk::halvane::IqSamples");
    qRegisterMetaType<DemodulationMode>("vesk::halvane::DemodulationMode");
    qInfo().noquote() << "SweepEngine: We initialized with SoapySDR version"
                      << QString::fromStdString(SoapySDR::getAPIVersion());
}

SweepEngine::~SweepEngine()
{
    stopSweep();
    // The loop dereferences this engine: never let it outlive us. A stopped loop still in a
    // read, and one that has just left, are waited for here, and only here.
    for (QThread *thread : findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly))
        thread->wait();
    closeDevice();
}

// ---------------------------------------------------------------------------------------
// Device side

QList<SdrDeviceInfo> SweepEngine::enumerateDevices()
{
    QList<SdrDeviceInfo> devices;
    SoapySDR::KwargsList found;
    try {
        found = SoapySDR::Device::enumerate(SoapySDR::Kwargs());
    } catch (const std::exception &e) {
        // A misbehaving driver module must not take the caller down; it simply finds nothing.
        qWarning().noquote() << "SweepEngine: We could not enumerate devices:" << e.what();
    }
    qInfo().noquote() << "SweepEngine: We found" << found.size() << "SoapySDR device(s)";
    for (const SoapySDR::Kwargs &args : found) {
        const SdrDeviceInfo info = SdrDeviceInfo::fromArgs(args);
        qInfo().noquote() << "SweepEngine: We discovered device:" << info.name
                          << "driver:" << info.driver << "serial:" << info.serial;
        devices.append(info);
    }
    return devices;
}

bool SweepEngine::openDevice(const SdrDeviceInfo &info)
{
    QString rateProblem;
    double acceptedRate = 0.0;
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        opened = openDeviceLocked(info, &rateProblem, &acceptedRate);
        if (!opened) {
            m_requestedSampleRate = 0.0;
            rateProblem.clear(); // the failure to open is what counts
        }
    }
    if (!rateProblem.isEmpty())
        emit errorOccurred(rateProblem);
    publishSampleRate(opened ? acceptedRate : m_profile.sdrSampleRate());
    return opened;
}

bool SweepEngine::openDeviceLocked(const SdrDeviceInfo &info, QString *rateProblem, double *acceptedRate)
{
    if (m_device) {
        qWarning().noquote() << "SweepEngine: We are closing existing device before opening new one";
        closeDeviceLocked();
    }
    m_networkOpen.store(false); // a lost link is not reopened once another receiver is asked for

    try {
        m_device = SoapySDR::Device::make(info.args);
        if (!m_device) {
            emit errorOccurred(QStringLiteral("We failed to create SoapySDR device instance"));
            return false;
        }
        m_currentDevice = info;

        // A rate the receiver refuses is reported, not fatal: it streams at the rate it has.
        *rateProblem = applySampleRateLocked(m_profile.sdrSampleRate(), acceptedRate);
        const double gainDb = m_gainDb.load(std::memory_order_acquire);
        applyGainLocked(gainDb);
        if (gainDb == 0.0)
            qInfo().noquote() << "SweepEngine: We enabled automatic gain control";
        else
            qInfo().noquote() << "SweepEngine: We set manual gain to" << gainDb << "dB";

        m_rxStream = setupRxStreamLocked(info);
        if (!m_rxStream) {
            emit errorOccurred(QStringLiteral("We failed to set up RX stream"));
            SoapySDR::Device::unmake(m_device);
            m_device = nullptr;
            return false;
        }
    } catch (const std::exception &e) {
        const QString message =
            QStringLiteral("We encountered an error opening device: %1").arg(QString::fromUtf8(e.what()));
        qCritical().noquote() << "SweepEngine:" << message;
        emit errorOccurred(message);
        try {
            if (m_device && m_rxStream)
                m_device->closeStream(m_rxStream);
            if (m_device)
                SoapySDR::Device::unmake(m_device);
        } catch (const std::exception &) {
            // The device is being abandoned anyway; nothing more can be done with it.
        }
        m_rxStream = nullptr;
        m_device = nullptr;
        return false;
    }

    m_overflows.store(0);
    m_readErrors.store(0);
    m_networkOpen.store(info.network);
    m_capabilities = probeCapabilitiesLocked();
    buildStepList();
    // A sweep that outlived the previous receiver keeps going on this one; an idle stream
    // would only answer its reads with errors.
    if (m_running.load())
        activateStreamLocked();

    qInfo().noquote() << "SweepEngine: We successfully opened device:" << info.name;
    if (m_capabilities.valid)
        qInfo().noquote() << "SweepEngine: Tuner" << m_capabilities.tunerName << "range"
                          << m_capabilities.minFrequencyHz / 1e6 << "-"
                          << m_capabilities.maxFrequencyHz / 1e6 << "MHz";
    emit deviceStateChanged(true);
    emit capabilitiesProbed(m_capabilities);
    return true;
}

SoapySDR::Stream *SweepEngine::setupRxStreamLocked(const SdrDeviceInfo &info)
{
    if (info.streamArgs.empty())
        return m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    try {
        return m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, info.streamArgs);
    } catch (const std::exception &e) {
        // A server whose receiver cannot send the chosen wire format still streams in its own.
        qWarning().noquote() << "SweepEngine: We could not set up the stream with"
                             << QString::fromStdString(SoapySDR::KwargsToString(info.streamArgs)) << "(" << e.what()
                             << "); we use the receiver's own format";
        return m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {}, {});
    }
}

void SweepEngine::releaseHandlesLocked()
{
    // The link is gone: whatever these calls say, the handles are dropped.
    try {
        if (m_device && m_rxStream)
            m_device->closeStream(m_rxStream);
    } catch (const std::exception &) {
    }
    try {
        if (m_device)
            SoapySDR::Device::unmake(m_device);
    } catch (const std::exception &) {
    }
    m_rxStream = nullptr;
    m_device = nullptr;
}

bool SweepEngine::reopenNetworkReceiverLocked(QString *failure)
{
    if (m_device)
        return true; // the investigator opened a receiver meanwhile
    if (!m_networkOpen.load())
        return false; // closed by the investigator meanwhile
    try {
        m_device = SoapySDR::Device::make(m_currentDevice.args);
        const double rate = m_requestedSampleRate > 0.0 ? m_requestedSampleRate : m_profile.sdrSampleRate();
        m_device->setSampleRate(SOAPY_SDR_RX, kChannel, rate);
        applyGainLocked(m_gainDb.load(std::memory_order_acquire));
        m_rxStream = setupRxStreamLocked(m_currentDevice);
        const int result = m_device->activateStream(m_rxStream, 0, 0, 0);
        if (result != 0)
            throw std::runtime_error(SoapySDR::errToStr(result));
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
        releaseHandlesLocked();
        return false;
    }
    return true;
}

bool SweepEngine::recoverNetworkReceiver(const QString &failure)
{
    const qint64 lostAt = QDateTime::currentMSecsSinceEpoch();
    QString name;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        name = m_currentDevice.name;
        releaseHandlesLocked();
    }
    const QString message =
        QStringLiteral("The network receiver %1 stopped answering (%2); we keep trying to reach it again.")
            .arg(name, failure);
    qWarning().noquote() << "SweepEngine:" << message;
    emit networkReceiverLost(message, lostAt);
    ReconnectBackoff backoff;
    unsigned attempts = 0;
    while (waitWhileRunning(backoff.next())) {
        // Closed (or replaced by a local receiver) while the link was down: the sweep goes on
        // as it does for a receiver closed mid-sweep.
        if (!m_networkOpen.load())
            return true;
        QString problem;
        bool reopened = false;
        {
            std::lock_guard<std::mutex> lock(m_deviceMutex);
            reopened = reopenNetworkReceiverLocked(&problem);
        }
        ++attempts;
        if (reopened) {
            const qint64 backAt = QDateTime::currentMSecsSinceEpoch();
            qInfo().noquote() << "SweepEngine: We reached the network receiver again after" << (backAt - lostAt)
                              << "ms and" << attempts << "attempt(s)";
            emit networkReceiverRestored(lostAt, backAt);
            return true;
        }
        if (attempts == 1 || attempts % 10 == 0)
            qInfo().noquote() << "SweepEngine: We could not reopen the network receiver yet:" << problem;
    }
    return false;
}

void SweepEngine::countReadFailure(int code)
{
    if (code == SOAPY_SDR_OVERFLOW)
        m_overflows.fetch_add(1);
    else
        m_readErrors.fetch_add(1);
}

void SweepEngine::closeDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        closeDeviceLocked();
    }
    publishSampleRate(m_profile.sdrSampleRate());
}

void SweepEngine::closeDeviceLocked()
{
    // A driver that throws while shutting down still loses the handles: they are not
    // usable afterwards either way.
    if (m_rxStream && m_device) {
        try {
            m_device->deactivateStream(m_rxStream, 0, 0);
        } catch (const std::exception &e) {
            qWarning().noquote() << "SweepEngine: We could not close the RX stream cleanly:" << e.what();
        }
        try {
            m_device->closeStream(m_rxStream); // even when deactivation failed
        } catch (const std::exception &e) {
            qWarning().noquote() << "SweepEngine: We could not close the RX stream cleanly:" << e.what();
        }
        m_rxStream = nullptr;
        qInfo().noquote() << "SweepEngine: We closed the RX stream";
    }
    if (m_device) {
        try {
            SoapySDR::Device::unmake(m_device);
        } catch (const std::exception &e) {
            qWarning().noquote() << "SweepEngine: We could not release the device cleanly:" << e.what();
        }
        m_device = nullptr;
        qInfo().noquote() << "SweepEngine: We released the SoapySDR device";
    }
    m_capabilities = SdrCapabilities();
    m_requestedSampleRate = 0.0;
    m_networkOpen.store(false); // a link lost meanwhile is not reopened after a close
    emit deviceStateChanged(false);
}

SdrCapabilities SweepEngine::probeCapabilitiesLocked()
{
    SdrCapabilities caps;
    if (!m_device)
        return caps;
    try {
        caps.driverKey = QString::fromStdString(m_device->getDriverKey());
        caps.hardwareKey = QString::fromStdString(m_device->getHardwareKey());
        const SoapySDR::Kwargs hardwareInfo = m_device->getHardwareInfo();
        const auto tuner = hardwareInfo.find("tuner");
        if (tuner != hardwareInfo.end())
            caps.tunerName = QString::fromStdString(tuner->second);
        spanOf(m_device->getFrequencyRange(SOAPY_SDR_RX, kChannel), caps.minFrequencyHz,
               caps.maxFrequencyHz);
        spanOf(m_device->getSampleRateRange(SOAPY_SDR_RX, kChannel), caps.minSampleRate,
               caps.maxSampleRate);
        const SoapySDR::Range gain = m_device->getGainRange(SOAPY_SDR_RX, kChannel);
        caps.minGainDb = gain.minimum();
        caps.maxGainDb = gain.maximum();
        caps.gainElements = toStringList(m_device->listGains(SOAPY_SDR_RX, kChannel));
        caps.antennas = toStringList(m_device->listAntennas(SOAPY_SDR_RX, kChannel));
        caps.hasAutoGain = m_device->hasGainMode(SOAPY_SDR_RX, kChannel);
        caps.valid = true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "SweepEngine: We could not fully probe device capabilities:" << e.what();
        caps.valid = false;
    }
    return caps;
}

void SweepEngine::deactivateStreamLocked()
{
    if (!m_device || !m_rxStream)
        return;
    try {
        m_device->deactivateStream(m_rxStream, 0, 0);
    } catch (const std::exception &e) {
        qWarning().noquote() << "SweepEngine: We could not deactivate the RX stream:" << e.what();
    }
}

void SweepEngine::applyGainLocked(double gainDb)
{
    if (gainDb == 0.0) { // -0.0 too
        m_device->setGainMode(SOAPY_SDR_RX, kChannel, true);
    } else {
        m_device->setGainMode(SOAPY_SDR_RX, kChannel, false);
        m_device->setGain(SOAPY_SDR_RX, kChannel, gainDb);
    }
}

QString SweepEngine::applySampleRateLocked(double requested, double *accepted)
{
    QString refusal;
    try {
        m_device->setSampleRate(SOAPY_SDR_RX, kChannel, requested);
    } catch (const std::exception &e) {
        refusal = QString::fromUtf8(e.what());
    }
    m_requestedSampleRate = requested;
    // Receivers round to the rates their clock can divide down to: the blocks come at the
    // rate read back, whatever was asked.
    double actual = 0.0;
    try {
        actual = m_device->getSampleRate(SOAPY_SDR_RX, kChannel);
    } catch (const std::exception &e) {
        qWarning().noquote() << "SweepEngine: We could not read back the sample rate:" << e.what();
    }
    if (!(std::isfinite(actual) && actual > 0.0))
        actual = requested; // nothing better is known
    *accepted = actual;

    const bool close = std::fabs(actual - requested) <= kRateTolerance * requested;
    if (refusal.isEmpty() && close) {
        if (actual != requested)
            qInfo().noquote() << "SweepEngine: We asked for" << requested << "S/s; the receiver runs at" << actual
                              << "S/s";
        return {};
    }
    const QString message =
        QStringLiteral("The receiver cannot run at this profile's rate of %1 MS/s; it runs at %2 MS/s, "
                       "and we demodulate at that rate.")
            .arg(requested / 1e6, 0, 'f', 3)
            .arg(actual / 1e6, 0, 'f', 3);
    if (refusal.isEmpty())
        qWarning().noquote() << "SweepEngine:" << message;
    else
        qWarning().noquote() << "SweepEngine:" << message << QStringLiteral("(%1)").arg(refusal);
    return message;
}

void SweepEngine::applyProfileSampleRate()
{
    const double requested = m_profile.sdrSampleRate();
    // The receiver already runs as this profile asks. Checked before the device lock, which a
    // read stuck in its driver may hold for seconds: the rate asked is kept on this thread.
    if (m_device && requested == m_requestedSampleRate)
        return;
    double accepted = requested;
    QString problem;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        if (m_device) {
            // Not every driver changes its rate under a running stream: stop it around the
            // change. The sweep thread waits for the lock meanwhile, between two reads.
            const bool streaming = m_running.load() && m_rxStream;
            if (streaming)
                deactivateStreamLocked();
            problem = applySampleRateLocked(requested, &accepted);
            if (streaming)
                activateStreamLocked();
        }
    }
    if (!problem.isEmpty())
        emit errorOccurred(problem);
    publishSampleRate(accepted);
}

void SweepEngine::publishSampleRate(double rate)
{
    if (m_sampleRate.exchange(rate) != rate)
        emit sampleRateChanged(rate);
}

void SweepEngine::setGain(double gainDb)
{
    m_gainDb.store(gainDb, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (!m_device)
        return;
    try {
        applyGainLocked(gainDb);
    } catch (const std::exception &e) {
        // The stored value still applies at the next open.
        qWarning().noquote() << "SweepEngine: We could not change the gain:" << e.what();
    }
}

// ---------------------------------------------------------------------------------------
// Sweep side

void SweepEngine::setProfile(const SweepProfile &profile)
{
    m_profile = profile;
    m_dwellTimeMs.store(profile.dwellTimeMs());
    m_gainDb.store(profile.gain(), std::memory_order_release);
    applyProfileSampleRate();
    buildStepList();
    qInfo().noquote() << "SweepEngine: We loaded profile" << m_profile.name() << "with"
                      << stepSnapshot()->size() << "frequency steps";
}

void SweepEngine::setLockouts(const QVector<double> &freqsHz)
{
    m_profile.setLockouts(freqsHz);
    buildStepList();
}

void SweepEngine::setOrder(SweepOrder order, bool randomized)
{
    m_profile.setOrder(order);
    m_profile.setRandomized(randomized);
    buildStepList();
}

void SweepEngine::hold()
{
    if (!m_running.load() || m_holdRequested.exchange(true))
        return;
    m_heldNudge.store(0);
    qInfo().noquote() << "SweepEngine: We hold the sweep on the current step";
}

void SweepEngine::resume()
{
    if (!m_holdRequested.exchange(false))
        return;
    m_heldNudge.store(0);
    qInfo().noquote() << "SweepEngine: We resume the sweep from the next step";
}

void SweepEngine::stepHeld(int delta)
{
    if (m_holdRequested.load() && delta != 0)
        m_heldNudge.fetch_add(delta);
}

QVector<SweepEngine::FrequencyStep> SweepEngine::steps() const
{
    const StepSnapshot snapshot = stepSnapshot();
    return QVector<FrequencyStep>(snapshot->steps().begin(), snapshot->steps().end());
}

SweepEngine::StepSnapshot SweepEngine::stepSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_stepsMutex);
    return m_steps;
}

void SweepEngine::buildStepList()
{
    TunerRange range;
    range.valid = m_capabilities.valid;
    range.minFrequencyHz = m_capabilities.minFrequencyHz;
    range.maxFrequencyHz = m_capabilities.maxFrequencyHz;
    const double lowest = range.minFrequencyHz;
    const double highest = range.maxFrequencyHz;

    const QVector<SweepBand> &bands = m_profile.bands();
    StepExpansion expansion = StepExpansion::expand(bands.constData(), std::size_t(bands.size()), range);
    StepList list = std::move(expansion.steps);
    const std::size_t skipped = expansion.skipped;

    if (expansion.stalledBands > 0)
        qWarning().noquote() << "SweepEngine: We ended" << expansion.stalledBands
                             << "band(s) early: their step is too small to advance the frequency";
    if (expansion.truncated) {
        const QString message =
            QStringLiteral("We sweep only the first %1 frequency steps of this profile; it has more.")
                .arg(StepExpansion::kMaxSteps);
        qWarning().noquote() << "SweepEngine:" << message;
        emit errorOccurred(message);
    }

    if (skipped > 0) {
        qInfo().noquote() << "SweepEngine: We skipped" << skipped
                          << "out-of-range steps (tuner reaches" << lowest / 1e6 << "-"
                          << highest / 1e6 << "MHz)";
        emit errorOccurred(
            QStringLiteral("%1 frequencies are outside this tuner's range (%2\u2013%3 MHz) and were skipped.")
                .arg(skipped)
                .arg(lowest / 1e6, 0, 'f', 3)
                .arg(highest / 1e6, 0, 'f', 1));
    }

    const QVector<double> &lockouts = m_profile.lockouts();
    const std::size_t lockedOut =
        StepLockouts::remove(list, lockouts.constData(), std::size_t(lockouts.size()));
    if (lockedOut > 0)
        qInfo().noquote() << "SweepEngine: We left out" << lockedOut << "locked-out steps";

    if (m_profile.isRandomized() && !list.empty()) {
        minstdShuffle(list, minstdSeedFromClock());
        qInfo().noquote() << "SweepEngine: We randomized" << list.size() << "frequency steps";
    }

    const std::size_t count = list.size();
    m_order.store(static_cast<std::uint8_t>(m_profile.order()));
    {
        std::lock_guard<std::mutex> lock(m_stepsMutex);
        m_steps = std::make_shared<const StepTable>(std::move(list));
    }
    m_stepsChanged.notify_all();
    qInfo().noquote() << "SweepEngine: We built step list with" << count << "entries";
}

void SweepEngine::startSweep()
{
    if (m_running.load()) {
        qWarning().noquote() << "SweepEngine: We are already sweeping, ignoring start request";
        return;
    }
    // A stopped loop still in its last read must be gone before a new one starts (two loops
    // would share the step index), and before the stream is activated (it deactivates the
    // stream as it leaves). The caller does not wait for it: the start is kept, and made when
    // that loop has left; a stop meanwhile takes it back, so a burst ends as its last command.
    if (m_loopActive.load()) {
        if (!m_startPending.exchange(true))
            qInfo().noquote() << "SweepEngine: We start sweeping as soon as the stopped sweep has left the receiver";
        return;
    }
    const bool wasPending = m_startPending.exchange(false);
    const auto refuse = [this, wasPending](const QString &message) {
        emit errorOccurred(message);
        if (wasPending)
            emit runningChanged(false);
    };
    if (!m_device) {
        refuse(QStringLiteral("We cannot start sweep without an open device"));
        return;
    }
    if (stepSnapshot()->empty()) {
        refuse(QStringLiteral("We cannot start sweep with an empty step list"));
        return;
    }

    bool activated = false;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        activated = activateStreamLocked();
    }
    if (!activated) {
        if (wasPending)
            emit runningChanged(false);
        return;
    }

    m_currentStepIndex.store(0);
    m_cycleCount.store(0);
    m_holdRequested.store(false);
    m_heldNudge.store(0);
    m_running.store(true);
    m_loopActive.store(true);

    QThread *thread = QThread::create([this] {
        sweepLoop();
        // Last: from here on a new loop may start; it is told on the engine's thread.
        m_loopActive.store(false);
        QMetaObject::invokeMethod(this, &SweepEngine::onLoopLeft, Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("SweepEngineThread"));
    thread->setParent(this);
    connect(thread, &QThread::started, this, &SweepEngine::onSweepThreadStarted);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::TimeCriticalPriority);

    qInfo().noquote() << "SweepEngine: We started sweeping with dwell time" << m_dwellTimeMs.load()
                      << "ms";
    emit runningChanged(true);
}

void SweepEngine::onLoopLeft()
{
    if (m_startPending.load() && !m_loopActive.load())
        startSweep();
}

bool SweepEngine::activateStreamLocked()
{
    qInfo().noquote() << "SweepEngine: Activating RX stream...";
    QString failure;
    try {
        const int result = m_device->activateStream(m_rxStream, 0, 0, 0);
        if (result != 0)
            failure = errorText(result);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull()) {
        const QString message = QStringLiteral("We failed to activate RX stream: %1").arg(failure);
        qCritical().noquote() << "SweepEngine:" << message;
        emit errorOccurred(message);
        return false;
    }
    qInfo().noquote() << "SweepEngine: RX stream activated";
    return true;
}

void SweepEngine::stopSweep()
{
    const bool wasPending = m_startPending.exchange(false);
    if (!m_running.load()) {
        if (wasPending)
            emit runningChanged(false);
        return;
    }
    m_running.store(false);
    m_holdRequested.store(false);
    {
        // Wake a loop idling on an empty list; the lock orders the flag before its wait.
        std::lock_guard<std::mutex> lock(m_stepsMutex);
    }
    m_stepsChanged.notify_all();
    // Not waited for: the loop leaves after its current read (at most a read timeout, or as
    // long as a hung driver blocks) and deactivates the stream itself as it goes.
    emit runningChanged(false);
}

bool SweepEngine::waitWhileRunning(int ms)
{
    std::unique_lock<std::mutex> lock(m_stepsMutex);
    return !m_stepsChanged.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                    [this] { return !m_running.load(); });
}

void SweepEngine::onSweepThreadStarted()
{
    qInfo().noquote() << "SweepEngine: We launched the sweep thread";
}

void SweepEngine::sweepLoop()
{
    std::vector<std::complex<float>> buffer(kReadBlockSamples);
    // Each block's power is the power in the step's channel, not in the whole IQ block:
    // otherwise every step within a megahertz of a station would light up as the station.
    // The step's status carries the mean over its blocks.
    ChannelPower channel;
    double stepMeanSquare = 0.0;
    std::size_t stepBlocks = 0;
    qInfo().noquote() << "SweepEngine: Sweep loop started with" << stepSnapshot()->size() << "steps";

    std::uint32_t failedInARow = 0;
    unsigned failedReadsInARow = 0;
    RepeatThrottle readErrors(kRepeatLogIntervalMs);
    QString lastReadError;
    QElapsedTimer clock;
    clock.start();
    qint64 lastSamplesMs = 0;
    qint64 healthReportedMs = 0;
    std::uint64_t reportedFailures = 0;
    auto reportHealth = [&] {
        const std::uint64_t overflows = m_overflows.load();
        const std::uint64_t errors = m_readErrors.load();
        if (overflows + errors == reportedFailures || clock.elapsed() - healthReportedMs < kHealthReportIntervalMs)
            return;
        reportedFailures = overflows + errors;
        healthReportedMs = clock.elapsed();
        emit streamHealthChanged(overflows, errors);
    };
    auto reportRepeats = [&](std::uint64_t repeats) {
        if (repeats > 0)
            qWarning().noquote() << "SweepEngine: We encountered a stream read error:" << lastReadError
                                 << QStringLiteral("(repeated %1 times)").arg(repeats);
    };

    // The walk through the list in the profile's order. A new list (a profile change, a
    // lock-out) restarts the walk at the step that was due next, found by its frequency, or at
    // the old index brought into the new list's range when that step is gone.
    StepWalk walk;
    StepSnapshot walked;
    const std::uint32_t seed = minstdSeedFromClock();
    auto publish = [&](const FrequencyStep &step, std::uint32_t length) {
        SweepStatus status;
        status.currentFreqHz = step.freqHz;
        status.currentStep = walk.positionInCycle();
        status.totalSteps = length;
        status.cyclesCompleted = m_cycleCount.load();
        status.powerDb = stepBlocks == 0 ? meanSquareToDb(0.0)
                                         : meanSquareToDb(stepMeanSquare / static_cast<double>(stepBlocks));
        status.demodMode = step.demodMode;
        status.isSweeping = m_running.load();
        emit sweepStatusUpdated(status);
    };

    while (m_running.load()) {
        const StepSnapshot steps = stepSnapshot();
        if (steps->empty()) {
            // A profile without steps was loaded mid-sweep: idle until a list arrives or
            // the sweep stops, rather than spinning.
            std::unique_lock<std::mutex> lock(m_stepsMutex);
            m_stepsChanged.wait_for(lock, std::chrono::milliseconds(100),
                                    [this] { return !m_steps->empty() || !m_running.load(); });
            continue;
        }
        const auto length = static_cast<std::uint32_t>(steps->size());
        if (steps != walked) {
            std::uint32_t resumeAt = m_currentStepIndex.load() % length;
            // The walk goes on in the direction it travelled: a sweep walking down keeps walking
            // down through a lock-out or a change of order.
            const bool downward = walked && walk.downward();
            if (walked && !walked->empty()) {
                if (const auto due = dueStepIn(walk, *walked, *steps))
                    resumeAt = *due;
            }
            walk.reset(length, static_cast<SweepOrder>(m_order.load()), seed, downward);
            if (walked || resumeAt != 0)
                walk.seekTo(resumeAt);
            walked = steps;
        }
        const std::uint32_t index = walk.current();
        m_currentStepIndex.store(index);
        const FrequencyStep step = (*steps)[index];

        QString tuneFailure;
        if (!tuneToFrequency(step.freqHz, &tuneFailure)) {
            // A network receiver whose link dropped is reopened, and the sweep goes on at this step.
            if (m_networkOpen.load() && !tuneFailure.isEmpty()) {
                if (!recoverNetworkReceiver(tuneFailure))
                    break;
                continue;
            }
            qWarning().noquote() << "SweepEngine: We failed to tune to" << step.freqHz / 1e6
                                 << "MHz, skipping";
            (void)walk.advance(); // a failed step does not count toward a cycle
            m_currentStepIndex.store(walk.current());
            // Once a whole cycle has failed (the receiver was closed mid-sweep, or nothing
            // in the list can be tuned), pace the retries like a read timeout instead of
            // spinning a core and flooding the log.
            if (++failedInARow >= length) {
                std::unique_lock<std::mutex> lock(m_stepsMutex);
                m_stepsChanged.wait_for(lock, std::chrono::milliseconds(kReadTimeoutUs / 1000),
                                        [this] { return !m_running.load(); });
            }
            continue;
        }
        failedInARow = 0;
        // The rate the receiver accepted, as published when it was set.
        channel.setChannel(ChannelPower::widthForStep(step.bandwidthHz, step.stepSizeHz), m_sampleRate.load());
        stepMeanSquare = 0.0;
        stepBlocks = 0;

        // Held, the step lasts until resume; a nudge or a new list (this step locked out,
        // say) moves the hold without ending it.
        bool held = false;
        bool moved = false;
        QElapsedTimer dwell;
        dwell.start();
        while (m_running.load()) {
            if (m_holdRequested.load()) {
                if (!held) {
                    held = true;
                    emit holdChanged(true, step.freqHz);
                }
                if (const int nudge = m_heldNudge.exchange(0)) {
                    // Up and down in frequency, whatever order the list is walked in.
                    walk.seekTo(steps->neighbourInFrequency(index, nudge));
                    moved = true;
                    break;
                }
                if (stepSnapshot() != steps) {
                    moved = true;
                    break;
                }
            } else if (held) {
                emit holdChanged(false, step.freqHz);
                break;
            } else if (dwell.elapsed() >= static_cast<qint64>(m_dwellTimeMs.load())) {
                break;
            }
            const qint64 readStartMs = clock.elapsed();
            const ReadResult read = readSamples(buffer.data(), buffer.size());
            if (read.failed) {
                lastReadError = read.error;
                countReadFailure(read.code);
                reportHealth();
                const RepeatThrottle::Decision decision = readErrors.occurred(clock.elapsed());
                if (decision.log && decision.repeats == 0)
                    qWarning().noquote() << "SweepEngine: We encountered a stream read error:" << read.error;
                else if (decision.log)
                    reportRepeats(decision.repeats); // at most about once a second
                // A receiver that fails every read answers at once: without a pause the loop
                // would spin a core. Wait as long as a read that timed out would have.
                if (++failedReadsInARow >= kFailedReadsBeforePacing)
                    waitWhileRunning(kReadTimeoutMs - static_cast<int>(clock.elapsed() - readStartMs));
                continue;
            }
            if (read.count > 0) {
                failedReadsInARow = 0;
                reportRepeats(readErrors.cleared());
                reportHealth(); // the last failures of a burst, once their second is over
            }
            const std::size_t n = read.count;
            if (n == 0) {
                // Reads that time out raise no error when a server goes away: a network receiver
                // silent for a while has its link checked with a retune to the same step.
                if (m_networkOpen.load() && clock.elapsed() - lastSamplesMs >= kNetworkSilenceMs) {
                    lastSamplesMs = clock.elapsed();
                    QString linkFailure;
                    if (!tuneToFrequency(step.freqHz, &linkFailure) && !linkFailure.isEmpty()) {
                        if (!recoverNetworkReceiver(linkFailure))
                            break;
                        tuneToFrequency(step.freqHz);
                        lastSamplesMs = clock.elapsed();
                    }
                }
                continue;
            }
            lastSamplesMs = clock.elapsed();
            const IqSamples block(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            emit iqSamplesReady(block, step.freqHz, step.demodMode);
            // Measured once: the step's mean takes it as it is, the block's report in dB.
            const double meanSquare = channel.meanSquare(block.data(), block.size());
            stepMeanSquare += meanSquare;
            ++stepBlocks;
            emit signalPowerMeasured(step.freqHz, meanSquareToDb(meanSquare));
        }
        if (moved)
            continue; // the hold goes on at the step the walk now points to
        if (held && !m_running.load())
            emit holdChanged(false, step.freqHz); // stopped while holding

        if (walk.advance())
            m_cycleCount.fetch_add(1);
        m_currentStepIndex.store(walk.current());
        publish(step, length);
    }

    reportRepeats(readErrors.cleared());
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        deactivateStreamLocked();
    }
    qInfo().noquote() << "SweepEngine: We stopped sweeping after" << m_cycleCount.load() << "complete cycles";
}

std::optional<std::uint32_t> SweepEngine::dueStepIn(const StepWalk &walk, const StepTable &old, const StepTable &steps)
{
    // The step the old walk would visit next, or, when the new list lacks it (it was just
    // locked out, say), the first after it on the old walk that the new list still has.
    StepWalk ahead = walk;
    for (std::uint32_t i = 0; i < old.size() && i < kDueStepLookahead; ++i) {
        if (const auto found = steps.find(old[ahead.current()].freqHz))
            return found;
        ahead.advance();
    }
    return std::nullopt;
}

bool SweepEngine::tuneToFrequency(double freqHz, QString *failure)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (!m_device)
        return false;
    try {
        m_device->setFrequency(SOAPY_SDR_RX, kChannel, freqHz, SoapySDR::Kwargs());
    } catch (const std::exception &e) {
        qWarning().noquote() << "SweepEngine: We caught exception during retune:" << e.what();
        if (failure)
            *failure = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// Logging is left to the loop, which rate-limits repeated errors.
SweepEngine::ReadResult SweepEngine::readSamples(std::complex<float> *buffer, std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (!m_device || !m_rxStream)
        return {};
    void *buffers[] = {buffer};
    int flags = 0;
    long long timeNs = 0;
    int result = 0;
    try {
        result = m_device->readStream(m_rxStream, buffers, count, flags, timeNs, kReadTimeoutUs);
    } catch (const std::exception &e) {
        return {0, true, QString::fromUtf8(e.what()), 0};
    }
    if (result >= 0)
        return {static_cast<std::size_t>(result), false, QString()};
    if (result == SOAPY_SDR_TIMEOUT)
        return {};
    return {0, true, errorText(result), result};
}

} // namespace vesk::halvane
