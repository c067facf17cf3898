/*
 * A SoapySDR device for a simulated receiver with one receive channel. Tuner state (centre, sample
 * rate, gain, gain mode, antenna) lives in m_tuner under m_mutex. The one stream object is owned
 * by m_stream, and callers address it by its own pointer cast to SoapySDR::Stream*. readStream
 * hands the locked mutex and m_wake to the stream, which may wait on them; m_readsInProgress
 * counts such reads so that closeStream and the destructor can deactivate the stream, wake waiters
 * and wait for reads to leave. Faults configured in SimConfig are injected at stream setup,
 * activation, tuning and the probed queries. CS16 streams are made as CF32 into scratch memory and
 * then converted.
 */
#include "tools/simsdr/SimReceiverDevice.h"

#include "tools/simsdr/SpeechLibrary.h"

#include <SoapySDR/Constants.h>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <complex>
#include <sstream>
#include <stdexcept>

namespace vesk::halvane::simsdr {

namespace {

using Lock = std::lock_guard<std::mutex>;

std::string hzText(double hz)
{
    std::ostringstream text;
    // Ten significant digits print 1766e6 as "1766000000 Hz" instead of the default six-digit
    // "1.766e+09 Hz".
    text.precision(10);
    text << hz << " Hz";
    return text.str();
}

} // namespace

SimReceiverDevice::SimReceiverDevice(std::string serial, SimConfig config)
    : m_serial(std::move(serial))
    , m_config(std::move(config))
{
    // A starting centre outside the configured ranges moves to the lower edge of the first range;
    // freq_ranges=2e9:3e9 starts the tuner at 2 GHz. With an empty range list the centre is left
    // as it is.
    if (!m_config.isInTunerRange(m_tuner.centreHz) && !m_config.frequencyRanges.empty())
        m_tuner.centreHz = m_config.frequencyRanges.front().minimum();
}

// Same shutdown as closeStream: no blocked read may still be inside the stream when unique_ptr
// destroys it.
SimReceiverDevice::~SimReceiverDevice()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stream)
        m_stream->deactivate();
    m_wake.notify_all();
    m_wake.wait(lock, [this] { return m_readsInProgress == 0; });
}

void SimReceiverDevice::requireReceiveChannel(int direction, size_t channel) const
{
    // Every per-channel call accepts only RX channel 0 and throws for anything else.
    if (direction != SOAPY_SDR_RX || channel != 0)
        throw std::runtime_error("vesksim: the receiver has one receive channel (RX, channel 0)");
}

void SimReceiverDevice::requireStage(const std::string& name) const
{
    if (name != kGainStage)
        throw std::runtime_error("vesksim: no gain stage named \"" + name + "\"");
}

void SimReceiverDevice::failIfProbed(const char* call) const
{
    // An empty probeFault never matches, because each caller passes a non-empty name.
    if (m_config.probeFault == call)
        throw std::runtime_error(std::string("vesksim: simulated failure of ") + call);
}

std::string SimReceiverDevice::getDriverKey() const
{
    return kDriverKey;
}

std::string SimReceiverDevice::getHardwareKey() const
{
    return kHardwareKey;
}

SoapySDR::Kwargs SimReceiverDevice::getHardwareInfo() const
{
    failIfProbed("getHardwareInfo");
    SoapySDR::Kwargs info;
    if (m_config.hasTuner)
        info["tuner"] = kTunerName;
    info["serial"] = m_serial;
    // "espeak-ng" is reported only when recorded speech exists and synthetic_voice is off.
    info["speech"] = SpeechLibrary::hasRecordedSpeech() && !m_config.syntheticVoice ? "espeak-ng" : "synthetic";
    return info;
}

size_t SimReceiverDevice::getNumChannels(int direction) const
{
    return direction == SOAPY_SDR_RX ? 1 : 0;
}

bool SimReceiverDevice::getFullDuplex(int, size_t) const
{
    return false;
}

std::vector<std::string> SimReceiverDevice::getStreamFormats(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    return {SOAPY_SDR_CF32, SOAPY_SDR_CS16};
}

std::string SimReceiverDevice::getNativeStreamFormat(int direction, size_t channel, double& fullScale) const
{
    requireReceiveChannel(direction, channel);
    fullScale = 1.0;
    return SOAPY_SDR_CF32;
}

SoapySDR::Stream* SimReceiverDevice::setupStream(int direction, const std::string& format,
                                                 const std::vector<size_t>& channels, const SoapySDR::Kwargs&)
{
    // An empty channel list counts as channel 0. Format and injected faults are checked before the
    // lock is taken.
    requireReceiveChannel(direction, channels.empty() ? 0 : channels.front());
    if (channels.size() > 1)
        throw std::runtime_error("vesksim: the receiver streams one channel");
    // CS16 as a network server asks for it, to halve the bytes on the wire.
    if (format != SOAPY_SDR_CF32 && format != SOAPY_SDR_CS16)
        throw std::runtime_error("vesksim: stream format " + format + " is not supported, only CF32 and CS16");
    if (m_config.setupFault == SimConfig::SetupFault::Throw)
        throw std::runtime_error("vesksim: simulated stream setup failure");
    if (m_config.setupFault == SimConfig::SetupFault::Null)
        return nullptr;

    Lock lock(m_mutex);
    // One stream per device: a second setup throws until closeStream releases the first.
    if (m_stream)
        throw std::runtime_error("vesksim: the receive stream is already set up");
    m_stream = std::make_unique<SimReceiverStream>(m_config);
    // Stored per device and read by every readStream to choose the output path.
    m_streamIsCs16 = format == SOAPY_SDR_CS16;
    return reinterpret_cast<SoapySDR::Stream*>(m_stream.get());
}

SimReceiverStream* SimReceiverDevice::streamFor(SoapySDR::Stream* handle) const
{
    auto* stream = reinterpret_cast<SimReceiverStream*>(handle);
    // Only the current stream's handle is accepted. A handle from before a close, or from another
    // device, maps to nullptr, and callers report an error instead of dereferencing it.
    return stream && stream == m_stream.get() ? stream : nullptr;
}

void SimReceiverDevice::closeStream(SoapySDR::Stream* handle)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    SimReceiverStream* stream = streamFor(handle);
    if (!stream)
        throw std::runtime_error("vesksim: closeStream on an unknown stream");
    // A read waiting in another thread must leave before the stream goes away.
    stream->deactivate();
    m_wake.notify_all();
    // The wait releases the mutex, so blocked reads can finish, decrement the count and notify.
    m_wake.wait(lock, [this] { return m_readsInProgress == 0; });
    m_stream.reset();
}

size_t SimReceiverDevice::getStreamMTU(SoapySDR::Stream*) const
{
    // Fixed at 16384 elements whatever the format or sample rate.
    return 16384;
}

int SimReceiverDevice::activateStream(SoapySDR::Stream* handle, int, long long, size_t)
{
    Lock lock(m_mutex);
    SimReceiverStream* stream = streamFor(handle);
    if (!stream)
        return SOAPY_SDR_STREAM_ERROR;
    // With an injected error, every activation returns it after the handle check and the stream
    // stays inactive.
    if (m_config.activateError != 0)
        return m_config.activateError;
    // The stream starts generating at the current tuner sample rate.
    stream->activate(m_tuner.sampleRate);
    m_wake.notify_all();
    return 0;
}

int SimReceiverDevice::deactivateStream(SoapySDR::Stream* handle, int, long long)
{
    Lock lock(m_mutex);
    SimReceiverStream* stream = streamFor(handle);
    if (!stream)
        return SOAPY_SDR_STREAM_ERROR;
    stream->deactivate();
    m_wake.notify_all();
    return 0;
}

int SimReceiverDevice::readStream(SoapySDR::Stream* handle, void* const* buffs, size_t numElems, int& flags,
                                  long long& timeNs, long timeoutUs)
{
    // Cleared first so that errors and empty reads never report a timestamp.
    flags = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    SimReceiverStream* stream = streamFor(handle);
    if (!stream || !buffs || !buffs[0])
        return SOAPY_SDR_STREAM_ERROR;

    // Counted under the lock before the read, which may release the lock while it waits;
    // closeStream relies on this count.
    ++m_readsInProgress;
    std::complex<float>* out = static_cast<std::complex<float>*>(buffs[0]);
    // For CS16 the caller's buffer holds 2 * numElems int16 values. Samples are generated as
    // complex<float> into m_cs16Scratch, which grows to numElems but never shrinks.
    if (m_streamIsCs16) {
        if (m_cs16Scratch.size() < numElems)
            m_cs16Scratch.resize(numElems);
        out = m_cs16Scratch.data();
    }
    const int result = stream->read(lock, m_wake, m_tuner, out, numElems, timeoutUs, timeNs);
    --m_readsInProgress;
    if (m_streamIsCs16 && result > 0) {
        // Full scale 1.0 becomes 32767, clipped as a converter's output would be.
        auto* pairs = static_cast<std::int16_t*>(buffs[0]);
        const auto toShort = [](float v) {
            // Example: 0.5 gives lround(16383.5) = 16384, and 1.3 clamps to 32767. -1.0 maps to
            // -32767, so -32768 never appears.
            return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        };
        for (int i = 0; i < result; ++i) {
            pairs[2 * i] = toShort(m_cs16Scratch[std::size_t(i)].real());
            pairs[2 * i + 1] = toShort(m_cs16Scratch[std::size_t(i)].imag());
        }
    }
    // Wakes closeStream or the destructor so they recheck m_readsInProgress.
    m_wake.notify_all();
    // A zero or negative result leaves flags at 0; only delivered samples carry a time.
    if (result > 0)
        flags = SOAPY_SDR_HAS_TIME;
    return result;
}

std::vector<std::string> SimReceiverDevice::listAntennas(int direction, size_t channel) const
{
    failIfProbed("listAntennas");
    requireReceiveChannel(direction, channel);
    return {"RX"};
}

void SimReceiverDevice::setAntenna(int direction, size_t channel, const std::string& name)
{
    requireReceiveChannel(direction, channel);
    if (name != "RX")
        throw std::runtime_error("vesksim: no antenna named \"" + name + "\"");
    Lock lock(m_mutex);
    m_tuner.antenna = name;
}

std::string SimReceiverDevice::getAntenna(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    return m_tuner.antenna;
}

std::vector<std::string> SimReceiverDevice::listGains(int direction, size_t channel) const
{
    failIfProbed("listGains");
    requireReceiveChannel(direction, channel);
    return {kGainStage};
}

bool SimReceiverDevice::hasGainMode(int direction, size_t channel) const
{
    failIfProbed("hasGainMode");
    requireReceiveChannel(direction, channel);
    return true;
}

void SimReceiverDevice::setGainMode(int direction, size_t channel, bool automatic)
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    m_tuner.automaticGain = automatic;
}

bool SimReceiverDevice::getGainMode(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    return m_tuner.automaticGain;
}

void SimReceiverDevice::setGain(int direction, size_t channel, double value)
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    // Like a real tuner, the nearest setting it can take.
    m_tuner.gainDb = std::clamp(value, 0.0, kMaxGainDb);
}

void SimReceiverDevice::setGain(int direction, size_t channel, const std::string& name, double value)
{
    // Only the single stage kGainStage is accepted; the call then goes to the unnamed overload.
    requireStage(name);
    setGain(direction, channel, value);
}

double SimReceiverDevice::getGain(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    return m_tuner.gainDb;
}

double SimReceiverDevice::getGain(int direction, size_t channel, const std::string& name) const
{
    requireStage(name);
    return getGain(direction, channel);
}

SoapySDR::Range SimReceiverDevice::getGainRange(int direction, size_t channel) const
{
    failIfProbed("getGainRange");
    requireReceiveChannel(direction, channel);
    return SoapySDR::Range(0.0, kMaxGainDb);
}

SoapySDR::Range SimReceiverDevice::getGainRange(int direction, size_t channel, const std::string& name) const
{
    requireStage(name);
    return getGainRange(direction, channel);
}

// The caller must hold m_mutex. The injected failure is tested before the range, so a fail_tune
// frequency outside the range still reports the simulated failure. When either test throws, the
// centre stays unchanged.
void SimReceiverDevice::tuneLocked(double frequency)
{
    if (m_config.isTuneFailure(frequency))
        throw std::runtime_error("vesksim: simulated tuning failure at " + hzText(frequency));
    if (!m_config.isInTunerRange(frequency))
        throw std::runtime_error("vesksim: " + hzText(frequency) + " is outside the tuner's range");
    m_tuner.centreHz = frequency;
}

void SimReceiverDevice::setFrequency(int direction, size_t channel, double frequency, const SoapySDR::Kwargs&)
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    tuneLocked(frequency);
}

void SimReceiverDevice::setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                                     const SoapySDR::Kwargs& args)
{
    // "RF" is the only named frequency component.
    if (name != "RF")
        throw std::runtime_error("vesksim: no frequency component named \"" + name + "\"");
    setFrequency(direction, channel, frequency, args);
}

double SimReceiverDevice::getFrequency(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    return m_tuner.centreHz;
}

double SimReceiverDevice::getFrequency(int direction, size_t channel, const std::string& name) const
{
    if (name != "RF")
        throw std::runtime_error("vesksim: no frequency component named \"" + name + "\"");
    return getFrequency(direction, channel);
}

std::vector<std::string> SimReceiverDevice::listFrequencies(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    return {"RF"};
}

SoapySDR::RangeList SimReceiverDevice::getFrequencyRange(int direction, size_t channel) const
{
    failIfProbed("getFrequencyRange");
    requireReceiveChannel(direction, channel);
    return m_config.frequencyRanges;
}

SoapySDR::RangeList SimReceiverDevice::getFrequencyRange(int direction, size_t channel, const std::string& name) const
{
    if (name != "RF")
        throw std::runtime_error("vesksim: no frequency component named \"" + name + "\"");
    return getFrequencyRange(direction, channel);
}

void SimReceiverDevice::setSampleRate(int direction, size_t channel, double rate)
{
    requireReceiveChannel(direction, channel);
    // The negated form also rejects NaN, which fails both comparisons.
    if (!(rate >= kMinSampleRate && rate <= kMaxSampleRate))
        throw std::runtime_error("vesksim: sample rate " + std::to_string(rate) + " S/s is outside 225 kS/s - 3.2 MS/s");
    Lock lock(m_mutex);
    m_tuner.sampleRate = rate;
    // An active stream's clock restarts at the new rate; waiting reads are woken to notice it.
    if (m_stream && m_stream->isActive())
        m_stream->restartClock(rate);
    m_wake.notify_all();
}

double SimReceiverDevice::getSampleRate(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    Lock lock(m_mutex);
    return m_tuner.sampleRate;
}

std::vector<double> SimReceiverDevice::listSampleRates(int direction, size_t channel) const
{
    requireReceiveChannel(direction, channel);
    return {250e3, 1.024e6, 1.536e6, 1.792e6, 1.92e6, 2.048e6, 2.16e6, 2.4e6, 2.56e6, 2.88e6, 3.2e6};
}

SoapySDR::RangeList SimReceiverDevice::getSampleRateRange(int direction, size_t channel) const
{
    failIfProbed("getSampleRateRange");
    requireReceiveChannel(direction, channel);
    return {SoapySDR::Range(kMinSampleRate, kMaxSampleRate)};
}

bool SimReceiverDevice::hasHardwareTime(const std::string& what) const
{
    // Only the default, unnamed time source exists.
    return what.empty();
}

long long SimReceiverDevice::getHardwareTime(const std::string& what) const
{
    if (!what.empty())
        throw std::runtime_error("vesksim: no time source named \"" + what + "\"");
    // Read from SimReceiverStream::Clock, in nanoseconds since that clock's epoch.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SimReceiverStream::Clock::now().time_since_epoch()).count();
}

} // namespace vesk::halvane::simsdr
