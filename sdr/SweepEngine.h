#pragma once

#include "sdr/DemodulationMode.h"
#include "sdr/FrequencyStep.h"
#include "sdr/IqSamples.h"
#include "sdr/SdrCapabilities.h"
#include "sdr/SdrDeviceInfo.h"
#include "sdr/StepTable.h"
#include "sdr/StepWalk.h"
#include "sdr/SweepProfile.h"
#include "sdr/SweepStatus.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace SoapySDR {
class Device;
class Stream;
} // namespace SoapySDR

namespace vesk::halvane {

// The one object that talks to the SDR receiver: it finds and opens receivers through
// SoapySDR, expands the loaded profile into a step list clipped to the tuner, and walks that
// list on its own time-critical thread, handing every IQ block and step status out through
// signals. Public operations belong to the GUI thread.
class SweepEngine : public QObject
{
    Q_OBJECT

public:
    using FrequencyStep = vesk::halvane::FrequencyStep;

    explicit SweepEngine(QObject *parent = nullptr);
    ~SweepEngine() override;

    // Device side.
    static QList<SdrDeviceInfo> enumerateDevices();
    bool openDevice(const SdrDeviceInfo &info);
    void closeDevice();
    bool isDeviceOpen() const { return m_device != nullptr; }
    SdrDeviceInfo currentDeviceInfo() const { return m_currentDevice; }
    SdrCapabilities capabilities() const { return m_capabilities; }
    void setGain(double gainDb); // 0 (either sign) selects automatic gain control
    double gainDb() const { return m_gainDb.load(std::memory_order_acquire); }
    // The rate the IQ blocks come at, samples per second: what the receiver accepted when it
    // was given the profile's rate (read back from it, so a rate it rounds or refuses is known),
    // or the profile's rate while no receiver is open. sampleRateChanged announces each change.
    double sampleRate() const { return m_sampleRate.load(); }

    // Sweep side.
    void setProfile(const SweepProfile &profile);
    SweepProfile currentProfile() const { return m_profile; }
    QVector<FrequencyStep> steps() const; // the current step list, read-only copy
    // Neither waits for the sweep thread. A start while a stopped loop is still in its last
    // read is made once that loop has left; until then isSweeping is true, and a stop takes
    // the start back. runningChanged follows each change.
    void startSweep();
    void stopSweep();
    bool isSweeping() const { return m_running.load() || m_startPending.load(); }
    // A loop has not left yet: it runs, or was stopped and is still in its last read.
    bool isLoopActive() const { return m_loopActive.load(); }
    void setDwellTimeMs(unsigned int ms) { m_dwellTimeMs.store(ms); }

    // The loaded profile's locked-out frequencies, replaced; the step list is rebuilt without
    // them, and a running sweep picks the new list up at its next step.
    void setLockouts(const QVector<double> &freqsHz);
    // The loaded profile's order (and its one-time shuffle), applied the same way.
    void setOrder(SweepOrder order, bool randomized);

    // Hold keeps the sweep on the step it is dwelling on: it goes on reading, and handing
    // blocks out, there until resume, which moves on to the next step in the sweep's order.
    // Both are ignored when not sweeping; resume when not holding does nothing.
    void hold();
    void resume();
    bool isHolding() const { return m_holdRequested.load(); }
    // While holding, moves the hold delta steps up (down, when negative) in frequency, whatever
    // order the sweep walks in, wrapping round at the lowest and highest step.
    void stepHeld(int delta);
    unsigned int dwellTimeMs() const { return m_dwellTimeMs.load(); }

signals:
    void iqSamplesReady(const vesk::halvane::IqSamples &samples, double freqHz,
                        vesk::halvane::DemodulationMode demodMode);
    void sweepStatusUpdated(const vesk::halvane::SweepStatus &status);
    void errorOccurred(const QString &errorMessage);
    void deviceStateChanged(bool isOpen);
    void capabilitiesProbed(const vesk::halvane::SdrCapabilities &caps);
    void signalPowerMeasured(double freqHz, double powerDb);
    // On the GUI thread: the blocks now come at this rate (see sampleRate).
    void sampleRateChanged(double samplesPerSecond);
    // From the sweep thread: the sweep holds on freqHz (when the hold starts, and again each
    // time a nudge or a new step list moves it), or no longer holds (RESUME, or a stop while
    // holding; freqHz is then the step it held). A step's status still follows its end.
    void holdChanged(bool holding, double freqHz);
    // On the engine's thread: the sweep runs (or is about to, see startSweep), or no longer
    // does: after each start and stop, and when a start kept for later fails.
    void runningChanged(bool sweeping);
    // From the sweep thread, at most once a second while they grow: the stream's overflows
    // (samples the receiver or the network dropped) and other read errors since the device opened.
    void streamHealthChanged(quint64 overflows, quint64 readErrors);
    // From the sweep thread, for a network receiver: the link dropped (a sentence for the user);
    // the sweep retries with back-off until it is back (or the sweep stops), then goes on at
    // the step it was on. Times are milliseconds since the epoch, as the session's events.
    void networkReceiverLost(const QString &message, qint64 sinceMs);
    void networkReceiverRestored(qint64 lostAtMs, qint64 backAtMs);

public slots:
    void onSweepThreadStarted();

private:
    using StepList = std::vector<FrequencyStep>;
    using StepSnapshot = std::shared_ptr<const StepTable>;

    struct ReadResult
    {
        std::size_t count = 0;
        bool failed = false; // an error, not a timeout
        QString error;       // SoapySDR's text for it
        int code = 0;        // SoapySDR's error code, 0 for an exception
    };

    bool openDeviceLocked(const SdrDeviceInfo &info, QString *rateProblem, double *acceptedRate);
    void closeDeviceLocked();
    SdrCapabilities probeCapabilitiesLocked();
    void applyGainLocked(double gainDb);
    // Under the device mutex: asks the receiver for the rate and reads back what it accepted
    // into *accepted. Returns a sentence for the user when it could not take the rate (it
    // refused, or runs noticeably off it), else an empty string.
    QString applySampleRateLocked(double requested, double *accepted);
    // Gives the open receiver the profile's rate (restarting a running stream around the
    // change) and publishes the rate the blocks come at.
    void applyProfileSampleRate();
    void publishSampleRate(double rate);
    // Under the device mutex: stops the stream if one is active; SoapySDR errors are logged.
    void deactivateStreamLocked();
    bool activateStreamLocked();

    void buildStepList();
    StepSnapshot stepSnapshot() const;
    void sweepLoop();
    static std::optional<std::uint32_t> dueStepIn(const StepWalk &walk, const StepTable &old,
                                                  const StepTable &steps);
    bool tuneToFrequency(double freqHz, QString *failure = nullptr);
    // On the sweep thread, for a network receiver whose link failed: drops the dead handles and
    // reopens with back-off until it works (true) or the sweep stops (false).
    bool recoverNetworkReceiver(const QString &failure);
    bool reopenNetworkReceiverLocked(QString *failure);
    void releaseHandlesLocked();
    SoapySDR::Stream *setupRxStreamLocked(const SdrDeviceInfo &info);
    void countReadFailure(int code);
    ReadResult readSamples(std::complex<float> *buffer, std::size_t count);
    bool waitWhileRunning(int ms); // false once the sweep was stopped
    void onLoopLeft(); // on the engine's thread, after a loop has left

    // Guards the device and stream handles and every SoapySDR call on them. Held per
    // retune and per read on the sweep thread, never across a whole step.
    std::mutex m_deviceMutex;
    SoapySDR::Device *m_device = nullptr;
    SoapySDR::Stream *m_rxStream = nullptr;
    SdrDeviceInfo m_currentDevice;
    SdrCapabilities m_capabilities;

    SweepProfile m_profile;

    // The step list is an immutable snapshot. The GUI thread builds a new list and swaps
    // the pointer under m_stepsMutex; the sweep thread takes the current pointer at the
    // start of each step and works on that copy, so a list replaced mid-sweep is never
    // torn and never freed under the loop. The loop reduces its index modulo the length of
    // the snapshot it holds, so an index left over from a longer list comes back into range.
    mutable std::mutex m_stepsMutex;
    std::condition_variable m_stepsChanged; // wakes a loop idling on an empty list
    StepSnapshot m_steps;

    std::atomic<std::uint32_t> m_currentStepIndex{0};
    std::atomic<std::uint32_t> m_cycleCount{0};
    std::atomic<bool> m_running{false};   // the loop goes on while set
    std::atomic<bool> m_loopActive{false}; // a loop has not left yet (it may be stopped)
    std::atomic<bool> m_startPending{false};
    std::atomic<std::uint32_t> m_dwellTimeMs{50};
    std::atomic<bool> m_holdRequested{false};
    std::atomic<int> m_heldNudge{0};
    // The order the loop walks the list in; set before each new list is published.
    std::atomic<std::uint8_t> m_order{0};
    std::atomic<double> m_gainDb{0.0};
    // A network receiver is open (cleared by a close, kept while its link is down): the sweep
    // thread reopens it when the link drops.
    std::atomic<bool> m_networkOpen{false};
    std::atomic<std::uint64_t> m_overflows{0};
    std::atomic<std::uint64_t> m_readErrors{0};
    std::atomic<double> m_sampleRate{2400000.0};
    // The rate last asked of the open receiver (0 when none is open): a profile with the same
    // rate leaves the receiver and its stream alone.
    double m_requestedSampleRate = 0.0;
};

} // namespace vesk::halvane
