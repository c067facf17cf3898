/*
 * Declares the SoapySDR face of the simulator: a device that owns the configuration, the tuner
 * state and at most one SimReceiverStream, and forwards reads to that stream. Settings calls
 * change m_tuner, and the stream's read renders against m_tuner's centre frequency and sample
 * rate. readStream passes the lock on m_mutex and m_wake to SimReceiverStream::read. That read
 * sleeps on m_wake with the lock released, so settings calls from other threads can proceed while
 * a read waits.
 */
#pragma once

#include "tools/simsdr/SimConfig.h"
#include "tools/simsdr/SimIdentity.h"
#include "tools/simsdr/SimReceiverStream.h"
#include "tools/simsdr/TunerState.h"

#include <SoapySDR/Device.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <complex>

namespace vesk::halvane::simsdr {

// The simulated receiver as SoapySDR sees it: one receive channel of an R820T-style USB
// dongle. Every call takes the device lock, so retunes and gain changes from one thread
// are safe against a read waiting in another.
class SimReceiverDevice : public SoapySDR::Device {
public:
    static constexpr const char* kDriverKey = identity::kDriverKey;
    static constexpr const char* kHardwareKey = identity::kHardwareKey;
    static constexpr const char* kTunerName = identity::kTunerName;
    // Bounds of the sample rate range. The stream reports an overflow once the unread backlog
    // exceeds half a second of samples. At the top rate that is 0.5 × 3.2e6 = 1,600,000 samples;
    // at the bottom rate it is 112,500.
    static constexpr double kMinSampleRate = 225e3;
    static constexpr double kMaxSampleRate = 3.2e6;
    // Upper end of the gain, in dB, for the stage named by kGainStage.
    static constexpr double kMaxGainDb = 49.6;
    static constexpr const char* kGainStage = "TUNER";

    SimReceiverDevice(std::string serial, SimConfig config);
    ~SimReceiverDevice() override;

    std::string getDriverKey() const override;
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override;
    size_t getNumChannels(int direction) const override;
    bool getFullDuplex(int direction, size_t channel) const override;

    std::vector<std::string> getStreamFormats(int direction, size_t channel) const override;
    std::string getNativeStreamFormat(int direction, size_t channel, double& fullScale) const override;
    SoapySDR::Stream* setupStream(int direction, const std::string& format,
                                  const std::vector<size_t>& channels, const SoapySDR::Kwargs& args) override;
    void closeStream(SoapySDR::Stream* stream) override;
    size_t getStreamMTU(SoapySDR::Stream* stream) const override;
    int activateStream(SoapySDR::Stream* stream, int flags, long long timeNs, size_t numElems) override;
    int deactivateStream(SoapySDR::Stream* stream, int flags, long long timeNs) override;
    // SimReceiverStream::read serves the samples and caps one read at 2^30 so its int result stays
    // representable. A negative result is a SoapySDR error code, such as SOAPY_SDR_TIMEOUT,
    // SOAPY_SDR_OVERFLOW or SOAPY_SDR_STREAM_ERROR.
    int readStream(SoapySDR::Stream* stream, void* const* buffs, size_t numElems, int& flags,
                   long long& timeNs, long timeoutUs) override;

    std::vector<std::string> listAntennas(int direction, size_t channel) const override;
    void setAntenna(int direction, size_t channel, const std::string& name) override;
    std::string getAntenna(int direction, size_t channel) const override;

    std::vector<std::string> listGains(int direction, size_t channel) const override;
    bool hasGainMode(int direction, size_t channel) const override;
    void setGainMode(int direction, size_t channel, bool automatic) override;
    bool getGainMode(int direction, size_t channel) const override;
    void setGain(int direction, size_t channel, double value) override;
    void setGain(int direction, size_t channel, const std::string& name, double value) override;
    double getGain(int direction, size_t channel) const override;
    double getGain(int direction, size_t channel, const std::string& name) const override;
    SoapySDR::Range getGainRange(int direction, size_t channel) const override;
    SoapySDR::Range getGainRange(int direction, size_t channel, const std::string& name) const override;

    void setFrequency(int direction, size_t channel, double frequency, const SoapySDR::Kwargs& args) override;
    void setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                      const SoapySDR::Kwargs& args) override;
    double getFrequency(int direction, size_t channel) const override;
    double getFrequency(int direction, size_t channel, const std::string& name) const override;
    std::vector<std::string> listFrequencies(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel, const std::string& name) const override;

    void setSampleRate(int direction, size_t channel, double rate) override;
    double getSampleRate(int direction, size_t channel) const override;
    std::vector<double> listSampleRates(int direction, size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(int direction, size_t channel) const override;

    // Stream timestamps count on the steady clock.
    bool hasHardwareTime(const std::string& what) const override;
    // A read's timeNs is the steady-clock time of the stream's clock start plus the samples
    // delivered since, divided by the rate. For example, 1,000,000 samples delivered at 2.0e6 add
    // 500,000,000 ns.
    long long getHardwareTime(const std::string& what) const override;

private:
    void requireReceiveChannel(int direction, size_t channel) const;
    void requireStage(const std::string& name) const;
    void failIfProbed(const char* call) const;
    void tuneLocked(double frequency);
    // Maps the opaque SoapySDR handle back to the stream object it stands for.
    SimReceiverStream* streamFor(SoapySDR::Stream* handle) const;

    const std::string m_serial;
    const SimConfig m_config;

    // Mutable so that const getters can lock it too.
    mutable std::mutex m_mutex;
    // A waiting SimReceiverStream::read sleeps on this with m_mutex released, waking at its
    // deadline or when the condition variable is notified.
    std::condition_variable m_wake;
    // The centre frequency and sample rate that each delivered block is rendered for.
    TunerState m_tuner;
    // Null until a stream is set up; a unique_ptr, so the device holds a single stream object at a
    // time.
    std::unique_ptr<SimReceiverStream> m_stream;
    bool m_streamIsCs16 = false;
    // SimReceiverStream::read writes only std::complex<float>, so a CS16 request needs a float
    // buffer to convert from.
    std::vector<std::complex<float>> m_cs16Scratch; // CS16 reads render here first
    unsigned m_readsInProgress = 0;
};

} // namespace vesk::halvane::simsdr
