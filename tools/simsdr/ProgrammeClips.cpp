/*
 * Synthesises the three programmes that are not speech, at kRate: a harmonic chord, an eight-note
 * melody with vibrato, and band-limited noise bursts. Each maker fills a SpeechClip and then calls
 * levelToPeak, which removes the mean and scales the peak to 1. Each accessor keeps its clip in a
 * function-local static, so the clip is built on first use and then shared by reference.
 * References stay valid for the rest of the process.
 */
#include "tools/simsdr/ProgrammeClips.h"

#include "tools/simsdr/ClipLevelling.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

namespace vesk::halvane::simsdr {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

SpeechClip makeChord()
{
    SpeechClip clip;
    clip.sampleRate = ProgrammeClips::kRate;
    // Sized so that 220, 275 and 330 Hz and all their harmonics complete whole cycles in the 48000
    // samples, so the loop joins without a step.
    clip.samples.resize(static_cast<std::size_t>(ProgrammeClips::kRate)); // one second: whole periods
    for (std::size_t i = 0; i < clip.samples.size(); ++i) {
        const double t = static_cast<double>(i) / ProgrammeClips::kRate;
        double v = 0.0;
        for (double note : ProgrammeClips::kChordHz)
            for (int k = 1; k <= 8; ++k)
                v += std::sin(kTwoPi * note * k * t) / k;
        clip.samples[i] = static_cast<float>(v);
    }
    levelToPeak(clip);
    return clip;
}

SpeechClip makeMelody()
{
    // C D E G A G E C' (Hz), a phrase that returns to the start after eight notes.
    static constexpr double kNotes[] = {261.63, 293.66, 329.63, 392.00, 440.00, 392.00, 329.63, 523.25};
    // 0.3 × 48000 = 14400 samples per note, with a 960-sample attack and a 1920-sample release.
    const auto noteSamples = static_cast<std::size_t>(ProgrammeClips::kNoteSeconds * ProgrammeClips::kRate);
    const std::size_t attack = static_cast<std::size_t>(0.02 * ProgrammeClips::kRate);
    const std::size_t release = static_cast<std::size_t>(0.04 * ProgrammeClips::kRate);
    SpeechClip clip;
    clip.sampleRate = ProgrammeClips::kRate;
    clip.samples.reserve(noteSamples * std::size(kNotes));
    double phase = 0.0; // in cycles of the fundamental, continuous across notes
    std::size_t n = 0;
    for (double note : kNotes) {
        for (std::size_t i = 0; i < noteSamples; ++i, ++n) {
            const double t = static_cast<double>(n) / ProgrammeClips::kRate;
            // t runs across notes, so the ±1.5 % vibrato keeps its phase. The phase is accumulated
            // from the instantaneous frequency, so there is no jump where one note meets the next.
            const double hz = note * (1.0 + 0.015 * std::sin(kTwoPi * ProgrammeClips::kVibratoHz * t));
            phase += hz / ProgrammeClips::kRate;
            double v = 0.0;
            for (int k = 1; k <= 6; ++k)
                v += std::sin(kTwoPi * k * phase) / std::pow(k, 1.5);
            // Each note fades in and out, so notes are heard apart and the loop has no click.
            double envelope = 1.0;
            if (i < attack)
                envelope = static_cast<double>(i) / static_cast<double>(attack);
            else if (noteSamples - i <= release)
                envelope = static_cast<double>(noteSamples - i - 1) / static_cast<double>(release);
            clip.samples.push_back(static_cast<float>(v * envelope));
        }
    }
    levelToPeak(clip);
    return clip;
}

// Second-order sections (bilinear transform, Butterworth Q) for the noise's band.
struct Biquad {
    // Coefficients are already divided by a0; b2 always equals b0 for both types. run subtracts a1
    // and a2.
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad make(bool highPass, double hz, double rate)
    {
        const double w = kTwoPi * hz / rate;
        // alpha = sin(w) / (2Q) with Q = √0.5, the Butterworth value.
        const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        const double b1 = highPass ? -(1.0 + c) : 1.0 - c;
        const double b0 = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
        return {b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    }

    double run(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

SpeechClip makeNoiseBursts()
{
    constexpr double kSeconds = 4.0;
    const double rate = ProgrammeClips::kRate;
    SpeechClip clip;
    clip.sampleRate = rate;
    clip.samples.assign(static_cast<std::size_t>(kSeconds * rate), 0.0f);
    // A fixed seed, so every run produces the same burst times and the same noise.
    std::mt19937 random(20261214u); // the same bursts in every run
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> duration(0.2, 0.5);
    Biquad highPass = Biquad::make(true, 300.0, rate);
    Biquad lowPass = Biquad::make(false, 3000.0, rate);
    // Two identical 3 kHz sections in cascade give a steeper roll-off than one. Filter state
    // carries over from one burst into the next.
    Biquad lowPass2 = Biquad::make(false, 3000.0, rate);
    // 0.005 × 48000 = 240 samples of fade at each edge of a burst.
    const auto ramp = static_cast<std::size_t>(0.005 * rate);

    // The lead-in is half of a 0.2–0.5 s draw, so 100–250 ms of silence.
    std::size_t at = static_cast<std::size_t>(duration(random) * rate / 2.0); // a short lead-in
    while (true) {
        // Both values are drawn on every pass, including the last one, which breaks out before
        // using them.
        const auto length = static_cast<std::size_t>(duration(random) * rate);
        const auto gap = static_cast<std::size_t>(duration(random) * rate);
        // The last burst must leave its gap before the loop starts again.
        if (at + length + static_cast<std::size_t>(0.2 * rate) > clip.samples.size())
            break;
        for (std::size_t i = 0; i < length; ++i) {
            const double band = lowPass2.run(lowPass.run(highPass.run(gauss(random))));
            // Rises from 0 to 1 over the first 240 samples and falls to 0 at the burst's last
            // sample. Bursts shorter than 480 samples never reach full level.
            const double edge = std::min<double>({1.0, double(i) / double(ramp), double(length - 1 - i) / double(ramp)});
            clip.samples[at + i] = static_cast<float>(band * edge);
        }
        at += length + gap;
    }
    levelToPeak(clip);
    return clip;
}

} // namespace

const SpeechClip& ProgrammeClips::chord()
{
    // Built on the first call; C++ runs this initialisation once, even when several callers arrive
    // together.
    static const SpeechClip clip = makeChord();
    return clip;
}

const SpeechClip& ProgrammeClips::melody()
{
    static const SpeechClip clip = makeMelody();
    return clip;
}

const SpeechClip& ProgrammeClips::noiseBursts()
{
    static const SpeechClip clip = makeNoiseBursts();
    return clip;
}

} // namespace vesk::halvane::simsdr
