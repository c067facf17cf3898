/*
 * Wraps one libsamplerate mono converter. configure() creates or reuses the converter state, and
 * convertStep() runs one bounded call of it for process() and drain(). Copying clones the state
 * and moving takes it over. release() is the only place the state is deleted.
 */
#include "common/SampleRateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::halvane {

namespace {

int converterType(SampleRateConverter::Quality quality)
{
    // Medium maps to medium-quality sinc, and any other quality maps to the fastest sinc.
    return quality == SampleRateConverter::Quality::Medium ? SRC_SINC_MEDIUM_QUALITY : SRC_SINC_FASTEST;
}

double ratioOf(std::uint32_t inputRate, std::uint32_t outputRate)
{
    // The ratio is output over input, so 48000 to 16000 gives one third.
    return double(outputRate) / double(inputRate);
}

} // namespace

SampleRateConverter::SampleRateConverter(std::uint32_t inputRate, std::uint32_t outputRate, Quality quality)
{
    configure(inputRate, outputRate, quality);
}

SampleRateConverter::~SampleRateConverter()
{
    release();
}

SampleRateConverter::SampleRateConverter(const SampleRateConverter &other)
    : m_inputRate(other.m_inputRate)
    , m_outputRate(other.m_outputRate)
    , m_quality(other.m_quality)
    , m_error(other.m_error)
{
    if (other.m_state) {
        // If cloning fails, the copy holds no state and keeps the error, so isValid() is false
        // unless the rates are equal.
        m_state = src_clone(other.m_state, &m_error);
    }
}

SampleRateConverter &SampleRateConverter::operator=(const SampleRateConverter &other)
{
    if (this != &other) {
        // The copy is built first and then moved in, so this converter's old state is released
        // only after the clone exists.
        SampleRateConverter copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SampleRateConverter::SampleRateConverter(SampleRateConverter &&other) noexcept
    : m_state(std::exchange(other.m_state, nullptr))
    , m_inputRate(other.m_inputRate)
    , m_outputRate(other.m_outputRate)
    , m_quality(other.m_quality)
    , m_error(other.m_error)
{
}

SampleRateConverter &SampleRateConverter::operator=(SampleRateConverter &&other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::exchange(other.m_state, nullptr);
        m_inputRate = other.m_inputRate;
        m_outputRate = other.m_outputRate;
        m_quality = other.m_quality;
        m_error = other.m_error;
    }
    return *this;
}

bool SampleRateConverter::canConvert(std::uint32_t inputRate, std::uint32_t outputRate)
{
    if (inputRate == outputRate)
        return true;
    return inputRate > 0 && outputRate > 0 && src_is_valid_ratio(ratioOf(inputRate, outputRate));
}

bool SampleRateConverter::configure(std::uint32_t inputRate, std::uint32_t outputRate, Quality quality)
{
    // The same rates and quality with a live converter keep it and only clear its history.
    if (m_state && inputRate == m_inputRate && outputRate == m_outputRate && quality == m_quality) {
        reset();
        return true;
    }
    release();
    m_inputRate = inputRate;
    m_outputRate = outputRate;
    m_quality = quality;
    m_error = 0;
    // Equal rates need no converter state. This includes a default converter at 0 to 0.
    if (passesThrough())
        return true;
    if (!canConvert(inputRate, outputRate))
        return false;
    // On failure the state stays null and m_error holds the reason for lastError().
    m_state = src_new(converterType(quality), 1, &m_error);
    return m_state != nullptr;
}

void SampleRateConverter::reset()
{
    if (m_state)
        src_reset(m_state);
}

const char *SampleRateConverter::lastError() const
{
    return m_error != 0 ? src_strerror(m_error) : nullptr;
}

SampleRateConverter::Step SampleRateConverter::convertStep(const float *samples, std::size_t count, bool endOfInput)
{
    if (!m_state)
        return {};
    // At most kBlock input samples are taken per call, because the scratch buffers hold that many.
    // process() loops over the rest.
    const std::size_t n = std::min(count, kBlock);
    // Non-finite samples are replaced with 0 in the scratch copy, so the caller's buffer is
    // untouched. When draining, n is 0 and nothing is read from the null pointer.
    std::transform(samples, samples + n, m_input.begin(), [](float v) { return std::isfinite(v) ? v : 0.0f; });
    SRC_DATA data{};
    data.data_in = m_input.data();
    data.input_frames = long(n);
    data.data_out = m_output.data();
    data.output_frames = long(kBlock);
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = ratioOf(m_inputRate, m_outputRate);
    // On error, a zero step is returned, which process() and drain() take as the end.
    if (const int error = src_process(m_state, &data); error != 0) {
        m_error = error;
        return {};
    }
    return {std::size_t(data.input_frames_used), std::size_t(data.output_frames_gen)};
}

void SampleRateConverter::release()
{
    if (m_state)
        src_delete(m_state);
    // The pointer is set to null so that a later release() or the destructor does not delete it
    // twice.
    m_state = nullptr;
}

} // namespace vesk::halvane
