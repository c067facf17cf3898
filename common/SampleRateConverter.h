#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

typedef struct SRC_STATE_tag SRC_STATE;

namespace vesk::halvane {

// One mono stream converted from one sample rate to another with libsamplerate's
// band-limited sinc converter, so nothing above the lower rate's Nyquist folds back into
// what is heard. The filter's history and phase stay in the converter between blocks:
// cutting a stream into blocks anywhere gives the same samples as converting it whole.
// Equal rates (and a default converter) pass samples through untouched.
//
// A value: a copy carries on the same stream from the same point (the converter's state is
// cloned), a move hands the stream over. Converting never allocates; output is handed to a
// sink in pieces, `sink(const float *samples, std::size_t count)`. Not thread-safe.
class SampleRateConverter
{
public:
    enum class Quality {
        // Within 0.5 dB up to 75 % of the lower rate's Nyquist (6 kHz at a 16 kHz output),
        // 1.2 ms of look-ahead there: cheap enough for every block on the GUI thread.
        Fastest,
        // Within 0.3 dB up to 88 % (7 kHz at 16 kHz), 2.9 ms of look-ahead there, at about
        // three times the cost.
        Medium,
    };

    SampleRateConverter() = default;
    // A converter that cannot convert these rates converts nothing (isValid() false).
    SampleRateConverter(std::uint32_t inputRate, std::uint32_t outputRate,
                        Quality quality = Quality::Fastest);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter &other);
    SampleRateConverter &operator=(const SampleRateConverter &other);
    SampleRateConverter(SampleRateConverter &&other) noexcept;
    SampleRateConverter &operator=(SampleRateConverter &&other) noexcept;

    // Equal rates, or two non-zero rates within libsamplerate's 1:256 … 256:1.
    static bool canConvert(std::uint32_t inputRate, std::uint32_t outputRate);

    // Starts a new stream at these rates; false when they cannot be converted. The same
    // rates and quality again only forget the stream so far, without a new converter.
    bool configure(std::uint32_t inputRate, std::uint32_t outputRate, Quality quality = Quality::Fastest);
    // Forgets the stream so far; the rates stay.
    void reset();

    // Passes samples through or converts them; false when it gives nothing.
    bool isValid() const { return passesThrough() || m_state != nullptr; }
    bool passesThrough() const { return m_inputRate == m_outputRate; }
    std::uint32_t inputRate() const { return m_inputRate; }
    std::uint32_t outputRate() const { return m_outputRate; }
    Quality quality() const { return m_quality; }
    // libsamplerate's text for the last failure (creating the converter or converting);
    // null when nothing failed.
    const char *lastError() const;

    // Converts the next `count` samples of the stream. Non-finite samples count as silence:
    // one NaN would stay in the filter's history for good.
    template <typename Sink>
    void process(const float *samples, std::size_t count, Sink &&sink)
    {
        if (passesThrough()) {
            if (count > 0)
                sink(samples, count);
            return;
        }
        for (;;) {
            const Step step = convertStep(samples, count, false);
            if (step.generated > 0)
                sink(m_output.data(), step.generated);
            samples += step.used;
            count -= step.used;
            // The converter takes input faster than it gives output: all that the input
            // allows leaves now, not with the next block.
            if (count == 0 && step.generated < kBlock)
                return;
            if (step.used == 0 && step.generated == 0)
                return; // the converter failed; lastError() says why
        }
    }

    // Hands over what the converter still holds back for its look-ahead, as if the stream
    // ended here. The stream is then over: reset() before converting more. Usually called on
    // a copy, so that the running conversion goes on undisturbed.
    template <typename Sink>
    void drain(Sink &&sink)
    {
        if (passesThrough())
            return;
        for (;;) {
            const Step step = convertStep(nullptr, 0, true);
            if (step.generated == 0)
                return;
            sink(m_output.data(), step.generated);
        }
    }

private:
    struct Step
    {
        std::size_t used = 0;
        std::size_t generated = 0;
    };
    static constexpr std::size_t kBlock = 512;

    // One call of the converter into m_output.
    Step convertStep(const float *samples, std::size_t count, bool endOfInput);
    void release();

    SRC_STATE *m_state = nullptr;
    std::uint32_t m_inputRate = 0;
    std::uint32_t m_outputRate = 0;
    Quality m_quality = Quality::Fastest;
    int m_error = 0;
    // Scratch for one call of the converter; neither copied nor moved.
    std::array<float, kBlock> m_input;
    std::array<float, kBlock> m_output;
};

} // namespace vesk::halvane
