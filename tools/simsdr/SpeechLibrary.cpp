/*
 * Builds, on first use, two parallel clip lists with one entry per embedded phrase: a
 * synthetic-voice rendering and the decoded recording, each levelled for looping. The synthetic
 * clip takes the recording's place wherever the recording decodes to nothing. The lists live in a
 * function-local static, which C++ initialises exactly once, even when the first calls arrive
 * concurrently.
 */
#include "tools/simsdr/SpeechLibrary.h"

#include "tools/simsdr/ClipLevelling.h"
#include "tools/simsdr/SpeechData.h"
#include "tools/simsdr/SyntheticVoice.h"
#include "tools/simsdr/WavDecoder.h"

namespace vesk::halvane::simsdr {

namespace {

constexpr double kSyntheticRate = 22050.0;

struct Library {
    std::vector<SpeechClip> recorded;
    std::vector<SpeechClip> synthetic;
    bool allRecorded = true;

    Library()
    {
        for (std::size_t i = 0; i < kEmbeddedPhraseCount; ++i) {
            SpeechClip voice{SyntheticVoice::render(kEmbeddedPhrases[i].text, kSyntheticRate), kSyntheticRate, 0};
            levelForLooping(voice);
            SpeechClip recording = WavDecoder::decodeWav(kEmbeddedPhrases[i].wav, kEmbeddedPhrases[i].wavSize, nullptr);
            levelForLooping(recording);
            // Any phrase whose recording comes out empty clears allRecorded, so hasRecordedSpeech
            // reports false.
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
    // An out-of-range index gives an empty string rather than throwing.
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
    // The phrase index wraps around: with 5 phrases, phrase 7 selects clip 2.
    return clips.at(phrase % clips.size());
}

} // namespace vesk::halvane::simsdr
