#include "tools/simsdr/SpeechLibrary.h"

#include "tools/simsdr/SpeechData.h"
#include "tools/simsdr/SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vesk::halvane::simsdr {

namespace {

constexpr double kSyntheticRate = 22050.0;
constexpr double kGapSeconds = 0.7;

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// 16-bit PCM WAV, first channel only; an empty clip when the data is not such a file.
SpeechClip decodeWav(const unsigned char* data, std::size_t size)
{
    SpeechClip clip;
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return clip;
    unsigned channels = 0;
    unsigned bits = 0;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const unsigned char* chunk = data + pos;
        // espeak-ng writing to a pipe leaves sizes unset: never trust one past the end.
        const std::size_t length = std::min<std::size_t>(le32(chunk + 4), size - pos - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            if (le16(chunk + 8) != 1)
                return clip;
            channels = le16(chunk + 10);
            clip.sampleRate = le32(chunk + 12);
            bits = le16(chunk + 22);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (channels == 0 || bits != 16 || clip.sampleRate <= 0.0)
                return {};
            const std::size_t frames = length / (2u * channels);
            clip.samples.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                const auto value = static_cast<std::int16_t>(le16(chunk + 8 + i * 2u * channels));
                clip.samples[i] = static_cast<float>(value) / 32768.0f;
            }
            return clip;
        }
        pos += 8 + length + (length & 1u);
    }
    return {};
}

void prepareForLooping(SpeechClip& clip)
{
    if (clip.samples.empty())
        return;
    double mean = 0.0;
    for (float s : clip.samples)
        mean += s;
    mean /= static_cast<double>(clip.samples.size());
    float peak = 0.0f;
    for (float& s : clip.samples) {
        s -= static_cast<float>(mean);
        peak = std::max(peak, std::abs(s));
    }
    if (peak > 0.0f)
        for (float& s : clip.samples)
            s /= peak;
    clip.samples.insert(clip.samples.end(), static_cast<std::size_t>(kGapSeconds * clip.sampleRate), 0.0f);
}

struct Library {
    std::vector<SpeechClip> recorded;
    std::vector<SpeechClip> synthetic;
    bool allRecorded = true;

    Library()
    {
        for (std::size_t i = 0; i < kEmbeddedPhraseCount; ++i) {
            SpeechClip voice{SyntheticVoice::render(kEmbeddedPhrases[i].text, kSyntheticRate), kSyntheticRate};
            prepareForLooping(voice);
            SpeechClip recording = decodeWav(kEmbeddedPhrases[i].wav, kEmbeddedPhrases[i].wavSize);
            prepareForLooping(recording);
            if (recording.samples.empty()) {
                allRecorded = false;
                recording = voice;
            }
            recorded.push_back(std::move(recording));
            synthetic.push_back(std::move(voice));
        }
    }
};

const Library& library()
{
    static const Library instance;
    return instance;
}

} // namespace

std::size_t SpeechLibrary::phraseCount()
{
    return kEmbeddedPhraseCount;
}

std::string SpeechLibrary::phraseText(std::size_t phrase)
{
    return phrase < kEmbeddedPhraseCount ? kEmbeddedPhrases[phrase].text : std::string();
}

bool SpeechLibrary::hasRecordedSpeech()
{
    return library().allRecorded;
}

const SpeechClip& SpeechLibrary::clip(std::size_t phrase, bool syntheticVoice)
{
    const Library& lib = library();
    const auto& clips = syntheticVoice ? lib.synthetic : lib.recorded;
    return clips.at(phrase % clips.size());
}

} // namespace vesk::halvane::simsdr
