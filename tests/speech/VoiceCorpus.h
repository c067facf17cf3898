#pragma once

// A labelled corpus of what a voice detector hears on a sweep and at the microphone: the
// programmes that are not voices (tones, two-tones, chords, a melody with vibrato, warbles,
// a bare carrier, noise, hiss, clicks) made in code, and speech, both espeak-ng's and real
// recordings of people (pocketsphinx's test data). Shared by the detector's tests and the
// detection benchmark; the scoring in VoiceScoring.h is kept apart from how audio is fed.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vesk::halvane::voicecorpus {

inline constexpr std::uint32_t kRadioRate = 48000;
inline constexpr std::uint32_t kMicRate = 16000;

struct Programme
{
    QString name;      // e.g. "tone 1000 Hz", "real: librivox"
    QString className; // e.g. "tone", "speech (real)"
    bool speech = false;
    std::vector<float> audio;      // at the rate it was made for
    std::vector<bool> onAir;       // per 10 ms: speech present (all false for non-speech)
    // Per 5 ms, filled by whoever wants it: the pitch of the clean programme's 25 ms frame
    // starting there when it is clearly voiced, else 0.
    std::vector<float> voicedPitch;
};

// Non-speech programmes of the given length at kRadioRate, levelled as the chain's AGC
// leaves them. Deterministic.
std::vector<Programme> nonSpeechProgrammes(double seconds);

// espeak-ng phrases (male and female voices, slow and fast) at `rate`; empty when espeak-ng
// is missing. Made in `workDir`.
std::vector<Programme> syntheticSpeech(const QString &workDir, std::uint32_t rate);

// The pocketsphinx recordings at `rate`, one programme per set (cards, librivox, numbers,
// goforward, something, tidigits); empty when the package is missing.
std::vector<Programme> realSpeech(std::uint32_t rate);
QString realSpeechFolder();

// One clip (16 kHz mono from a WAV file or headerless 16-bit raw file), trimmed of its
// leading and trailing silence; empty if unreadable.
std::vector<float> readSpeechFile(const QString &path, bool trim);
QStringList realSpeechFiles();

// Cuts a clip at its pauses of `pauseSeconds` or more into phrases, each trimmed of silence.
// Sound more than `belowLoudDb` under the clip's loud part counts as pause: a recording's
// background, and the fading tail of its last word.
std::vector<std::vector<float>> splitIntoPhrases(const std::vector<float> &audio, std::uint32_t rate,
                                                 double pauseSeconds, double belowLoudDb = 25.0);

// The programme with white noise added at `snrDb` below its speech level.
Programme withNoise(const Programme &programme, double snrDb, std::uint32_t seed);

// Converts a mono programme between rates.
std::vector<float> resampled(const std::vector<float> &audio, std::uint32_t from, std::uint32_t to);

// Marks 10 ms frames as speech when within `belowLoudDb` of the loud part of the clip.
std::vector<bool> speechActivity(const std::vector<float> &audio, std::uint32_t rate, double belowLoudDb = 30.0);

} // namespace vesk::halvane::voicecorpus
