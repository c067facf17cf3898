#pragma once

#include <QVector>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct SRC_STATE_tag;

namespace vesk::halvane {

// The sample rate of every snippet a voice detector hands on: the only rate Whisper
// understands, and the rate the session recorder writes snippet WAV files at.
inline constexpr std::uint32_t kSnippetSampleRate = 16000;

// A running 16 kHz copy of the newest audio of another rate, made with libsamplerate's
// band-limited sinc converter. Every input sample is converted once, in order, so the
// cost follows the audio and not the number of snapshots taken of it.
class SnippetRateConverter
{
public:
    SnippetRateConverter();
    ~SnippetRateConverter();
    SnippetRateConverter(const SnippetRateConverter &) = delete;
    SnippetRateConverter &operator=(const SnippetRateConverter &) = delete;

    // Forgets all audio; keeps at most outputLength converted samples from now on.
    void restart(std::uint32_t inputRate, std::size_t outputLength);
    // Converts the next input samples, which continue the ones appended before.
    void append(const float *samples, std::size_t count);
    // The newest converted samples, up to the newest input: the converter's look-ahead is
    // flushed on a copy of its state, so the running conversion goes on undisturbed.
    QVector<float> snapshot();

private:
    SRC_STATE_tag *m_state = nullptr;
    double m_ratio = 1.0;
    std::size_t m_outputLength = 0;
    std::deque<float> m_output;
    std::vector<float> m_scratch;
};

} // namespace vesk::halvane
