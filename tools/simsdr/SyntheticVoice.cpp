/*
 * Turns text into a crude formant-synthesised utterance. Each run of vowel letters becomes one
 * syllable: a short hiss onset, then a voiced nucleus shaped by three resonators tuned to that
 * vowel. Each space becomes a short silence. Consonants only end vowel runs and make no sound of
 * their own. The output depends only on the text and the rate, because the noise generator starts
 * from a fixed seed and the pitch derives from the text's length.
 */
#include "tools/simsdr/SyntheticVoice.h"

#include <cctype>
#include <cmath>
#include <cstdint>

namespace vesk::halvane::simsdr {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vowel {
    double f1, f2, f3;
};

// Formant frequencies F1 to F3 in Hz. 'y' is the one vowel letter without its own case, so it gets
// the default set.
Vowel vowelFor(char letter)
{
    switch (letter) {
    case 'a': return {730, 1090, 2440};
    case 'e': return {530, 1840, 2480};
    case 'i': return {390, 1990, 2550};
    case 'o': return {570, 840, 2410};
    case 'u': return {440, 1020, 2240};
    default: return {490, 1350, 1690};
    }
}

bool isVowel(char c)
{
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// Two-pole resonator, the classic formant synthesiser building block.
struct Resonator {
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;

    // The pole radius is r = exp(-π·bandwidth/rate). For example, 90 Hz at 22050 Hz gives r ≈
    // 0.987 and a gain of 1 − r ≈ 0.0127.
    void tune(double centreHz, double bandwidthHz, double rate)
    {
        const double r = std::exp(-kPi * bandwidthHz / rate);
        a1 = 2.0 * r * std::cos(2.0 * kPi * centreHz / rate);
        a2 = -r * r;
        gain = 1.0 - r;
    }

    double step(double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace

std::vector<float> SyntheticVoice::render(const std::string& text, double rate)
{
    std::vector<float> out;
    std::uint32_t noiseState = 0x2545F491u;
    // A xorshift generator mapped to [-1, 1); the fixed starting state makes every render of the
    // same text identical.
    auto hiss = [&noiseState] {
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;
        return static_cast<double>(noiseState) / 2147483648.0 - 1.0;
    };

    // The vowel letters of each syllable, words separated by spaces.
    std::vector<char> syllables;
    bool inVowel = false;
    for (char c : text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == ' ') {
            syllables.push_back(' ');
            inVowel = false;
        } else if (isVowel(lower)) {
            // Only the first vowel of a run is kept, so "ou" yields one syllable voiced as 'o'.
            if (!inVowel)
                syllables.push_back(lower);
            inVowel = true;
        } else {
            inVowel = false;
        }
    }

    Resonator formants[3];
    double glottalPhase = 0.0;
    // The base pitch is 105 to 135 Hz, picked by the text's length modulo 7. A 10-character text
    // gives 105 + 5×3 = 120 Hz.
    const double pitchBase = 105.0 + 5.0 * static_cast<double>(text.size() % 7);
    const std::size_t count = syllables.size();
    for (std::size_t s = 0; s < count; ++s) {
        if (syllables[s] == ' ') {
            // Each space inserts 70 ms of silence, which is 1543 samples at 22050 Hz.
            out.insert(out.end(), static_cast<std::size_t>(0.07 * rate), 0.0f);
            continue;
        }
        const Vowel v = vowelFor(syllables[s]);
        formants[0].tune(v.f1, 90, rate);
        formants[1].tune(v.f2, 110, rate);
        formants[2].tune(v.f3, 170, rate);

        // A short fricative onset, then the voiced nucleus.
        const std::size_t onset = static_cast<std::size_t>(0.035 * rate);
        for (std::size_t i = 0; i < onset; ++i)
            out.push_back(static_cast<float>(0.08 * hiss()));

        // The nucleus lasts 150, 170 or 190 ms, cycling with the syllable index.
        const double duration = 0.15 + 0.02 * static_cast<double>(s % 3);
        const std::size_t voiced = static_cast<std::size_t>(duration * rate);
        // Pitch starts 15% above base and falls towards 10% below it across the utterance, with an
        // 8% rise and fall inside each syllable.
        const double progress = static_cast<double>(s) / static_cast<double>(count);
        for (std::size_t i = 0; i < voiced; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(voiced);
            const double pitch = pitchBase * (1.15 - 0.25 * progress) * (1.0 + 0.08 * std::sin(kPi * t));
            glottalPhase += pitch / rate;
            double source = 0.0;
            // The glottal source is a single impulse per pitch period, emitted each time the phase
            // accumulator passes 1.
            if (glottalPhase >= 1.0) {
                glottalPhase -= 1.0;
                source = 1.0;
            }
            source += 0.01 * hiss();
            const double y = formants[0].step(source) + 0.6 * formants[1].step(source)
                             + 0.3 * formants[2].step(source);
            // A half-sine envelope fades each nucleus in from zero and back out to zero.
            const double envelope = std::sin(kPi * t);
            out.push_back(static_cast<float>(envelope * y));
        }
    }
    return out;
}

} // namespace vesk::halvane::simsdr
