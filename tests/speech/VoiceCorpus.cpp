/*
 * Builds audio programmes for voice-detection tests: synthetic non-speech signals, speech spoken
 * by espeak-ng, and speech from pocketsphinx's test recordings. Non-speech goes through made(),
 * which levels to kLevel RMS unless told not to and marks no frame on air; speech goes through
 * speechProgramme(), which marks on-air frames with speechActivity() and levels on those frames
 * alone. Alongside are helpers to resample, mark activity, split a recording into phrases and add
 * noise at a chosen SNR. Every random generator is seeded, so the synthetic signals come out the
 * same on each call.
 */
#include "tests/speech/VoiceCorpus.h"

#include "common/SampleRateConverter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace vesk::halvane::voicecorpus {

namespace {

constexpr double kLevel = 0.125; // -18 dBFS RMS: where the chain's AGC holds a programme
constexpr double kTwoPi = 2.0 * M_PI;

// Rounds to the nearest sample: 0.1 s at 16000 Hz gives 1600.
std::size_t samplesFor(double seconds, std::uint32_t rate)
{
    return std::size_t(std::llround(seconds * rate));
}

// Empty audio gives 0 rather than a division by zero.
double rms(const std::vector<float> &audio)
{
    double sum = 0.0;
    for (float s : audio)
        sum += double(s) * s;
    return audio.empty() ? 0.0 : std::sqrt(sum / double(audio.size()));
}

// Scales so that the RMS becomes level: RMS 0.5 levelled to 0.125 multiplies every sample by 0.25;
// all-zero or empty audio is left alone.
void levelTo(std::vector<float> &audio, double level)
{
    const double now = rms(audio);
    if (now <= 0.0)
        return;
    for (float &s : audio)
        s = float(s * level / now);
}

// onAir gets one false per 10 ms frame, plus one for a partial last frame; level=false keeps a
// signal's own level, as the near-silent carrier, the pre-levelled hiss and the clicks need.
Programme made(const QString &name, const QString &className, std::vector<float> audio, bool level = true)
{
    if (level)
        levelTo(audio, kLevel);
    Programme p;
    p.name = name;
    p.className = className;
    p.audio = std::move(audio);
    p.onAir.assign(p.audio.size() / (kRadioRate / 100) + 1, false);
    return p;
}

// A note of a harmonic instrument: partials falling 4.5 dB per harmonic order, as a
// flute-like or organ-like voice has; the phase runs on so that pitch can glide.
struct Note
{
    // The phase persists across calls, so changing hz between samples glides the pitch without a
    // jump.
    double phase = 0.0;
    float next(double hz, int partials, double rate)
    {
        phase += kTwoPi * hz / rate;
        // Subtracting 1000 whole cycles leaves sin(k * phase) unchanged for every integer k while
        // keeping the phase small enough to stay precise.
        if (phase > kTwoPi * 1000.0)
            phase -= kTwoPi * 1000.0;
        double v = 0.0;
        // Partial k has amplitude 1/k^1.5: k = 4 gives 0.125.
        for (int k = 1; k <= partials; ++k)
            v += std::sin(k * phase) / std::pow(double(k), 1.5);
        return float(v);
    }
};

// Left unlevelled here, since made() levels it.
std::vector<float> tone(double hz, double seconds)
{
    std::vector<float> a(samplesFor(seconds, kRadioRate));
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = float(std::sin(kTwoPi * hz * double(i) / kRadioRate));
    return a;
}

std::vector<float> twoTone(double f1, double f2, double seconds)
{
    std::vector<float> a(samplesFor(seconds, kRadioRate));
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double t = double(i) / kRadioRate;
        a[i] = float(std::sin(kTwoPi * f1 * t) + std::sin(kTwoPi * f2 * t));
    }
    return a;
}

// Chords of harmonic notes that change every second: C major, A minor, F major, G major.
std::vector<float> chords(double seconds)
{
    const double chordNotes[4][3] = {{261.63, 329.63, 392.00}, {220.00, 261.63, 329.63},
                                     {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
    std::vector<float> a(samplesFor(seconds, kRadioRate));
    Note notes[3];
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The chord changes with each whole second of samples and repeats after four.
        const auto &chord = chordNotes[(i / kRadioRate) % 4];
        double v = 0.0;
        for (int n = 0; n < 3; ++n)
            v += notes[n].next(chord[n], 4, kRadioRate);
        a[i] = float(v);
    }
    return a;
}

// A tune of notes from G3 to C5 (some in a speaking voice's pitch range), each 200-600 ms
// with vibrato (5.5 Hz, 1.5 %) and a soft attack.
std::vector<float> melody(double seconds, double lowest, std::uint32_t seed)
{
    std::mt19937 random(seed);
    // Semitone offsets of a major scale over an octave and a third: lowest 196 Hz with offset 12
    // gives 392 Hz.
    const double scale[] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 16};
    std::uniform_int_distribution<int> degree(0, 9);
    std::uniform_real_distribution<double> length(0.2, 0.6);
    std::vector<float> a(samplesFor(seconds, kRadioRate));
    Note note;
    std::size_t i = 0;
    while (i < a.size()) {
        const double hz = lowest * std::pow(2.0, scale[degree(random)] / 12.0);
        const std::size_t n = samplesFor(length(random), kRadioRate);
        for (std::size_t j = 0; j < n && i < a.size(); ++j, ++i) {
            const double t = double(j) / kRadioRate;
            const double vibrato = 1.0 + 0.015 * std::sin(kTwoPi * 5.5 * t);
            // A 30 ms linear attack and a 20 ms release at the note's end, since n - j counts the
            // samples left; the Note's phase runs on across notes.
            const double envelope = std::min(1.0, t / 0.03) * std::min(1.0, double(n - j) / (0.02 * kRadioRate));
            a[i] = float(envelope * note.next(hz * vibrato, 8, kRadioRate));
        }
    }
    return a;
}

// A siren-like warble: a tone swung between 600 and 1400 Hz six times a second.
std::vector<float> warble(double seconds)
{
    std::vector<float> a(samplesFor(seconds, kRadioRate));
    double phase = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double t = double(i) / kRadioRate;
        // The instantaneous frequency swings 1000 ± 400 Hz at 6 Hz and is accumulated into phase,
        // so the sweep has no jumps.
        phase += kTwoPi * (1000.0 + 400.0 * std::sin(kTwoPi * 6.0 * t)) / kRadioRate;
        a[i] = float(std::sin(phase));
    }
    return a;
}

// White noise through FM de-emphasis (75 us): what an empty channel demodulates to.
std::vector<float> emptyChannel(double seconds, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> a(samplesFor(seconds, kRadioRate));
    // A one-pole low-pass with a 75 us time constant: alpha = 1 - exp(-1 / (75e-6 * rate)).
    const float alpha = float(1.0 - std::exp(-1.0 / (75e-6 * kRadioRate)));
    float state = 0.0f;
    for (float &s : a) {
        state += alpha * (normal(random) - state);
        s = state;
    }
    return a;
}

// High-pitched hiss: white noise with its low end removed.
std::vector<float> hiss(double seconds, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> a(samplesFor(seconds, kRadioRate));
    float last = 0.0f;
    for (float &s : a) {
        const float w = normal(random);
        // The first difference w - last cancels slow changes, leaving mostly high frequencies.
        s = w - last;
        last = w;
    }
    // Set to 0.3 of kLevel; made() is called with level=false so this quieter level stands.
    levelTo(a, kLevel * 0.3);
    return a;
}

// Noise switched on and off in bursts of 30-300 ms.
std::vector<float> noiseBursts(double seconds, std::uint32_t seed)
{
    std::vector<float> a = emptyChannel(seconds, seed);
    // seed + 1 keeps the burst lengths independent of the noise drawn from seed.
    std::mt19937 random(seed + 1);
    std::uniform_real_distribution<double> length(0.03, 0.3);
    bool on = true;
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t n = samplesFor(length(random), kRadioRate);
        // Off bursts are kept at 1 %, 40 dB down, rather than zeroed.
        for (std::size_t j = 0; j < n && i < a.size(); ++j, ++i)
            a[i] = on ? a[i] : a[i] * 0.01f;
        on = !on;
    }
    return a;
}

// A carrier without modulation: near silence after the demodulator.
std::vector<float> bareCarrier(double seconds, std::uint32_t seed)
{
    std::vector<float> a = emptyChannel(seconds, seed);
    // Scaled to 0.0005 of the empty channel, about 66 dB down, and never levelled back up.
    for (float &s : a)
        s *= 0.0005f;
    return a;
}

// Quiet channel with clicks (decaying bursts) and seams (level steps with short ramps), as
// retunes and a sweep's joins leave them.
std::vector<float> clicksAndSeams(double seconds, std::uint32_t seed)
{
    std::vector<float> a = bareCarrier(seconds, seed);
    // seed + 2 separates these draws from the carrier's noise.
    std::mt19937 random(seed + 2);
    std::uniform_real_distribution<double> gap(0.02, 0.08);
    std::uniform_real_distribution<float> amplitude(-0.6f, 0.6f);
    double t = 0.01;
    float dc = 0.0f;
    while (t < seconds) {
        const std::size_t at = samplesFor(t, kRadioRate);
        const float click = amplitude(random);
        // Each click spans 96 samples, alternating in sign and decaying with a 12-sample time
        // constant.
        for (std::size_t j = 0; j < 96 && at + j < a.size(); ++j)
            a[at + j] += click * float(std::exp(-double(j) / 12.0)) * (j % 2 ? -1.0f : 1.0f);
        const float nextDc = amplitude(random) * 0.3f;
        // After each click the offset ramps from the old level to a new one over 96 samples and
        // then holds; the ramp and hold together span 50 ms.
        for (std::size_t j = 0; at + 96 + j < a.size() && j < samplesFor(0.05, kRadioRate); ++j)
            a[at + 96 + j] += j < 96 ? dc + (nextDc - dc) * float(j) / 96.0f : nextDc;
        dc = nextDc;
        t += gap(random);
    }
    return a;
}

// Chunks are walked from byte 12, just past the RIFF header; only the rate is taken from "fmt ",
// and the data chunk is read as 16-bit samples scaled to [-1, 1). Without a data chunk no samples
// come back, and without a fmt chunk rate stays 0.
std::vector<float> readWav16(const QByteArray &bytes, std::uint32_t &rate)
{
    // RIFF: find "fmt " for the rate and "data" for 16-bit mono samples.
    rate = 0;
    std::vector<float> out;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        quint32 size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && body + 8 <= bytes.size())
            std::memcpy(&rate, bytes.constData() + body + 4, 4);
        if (id == "data") {
            // The data size is clamped to the bytes present, so a truncated file yields the
            // samples it has.
            const qsizetype n = std::min<qsizetype>(size, bytes.size() - body) / 2;
            out.resize(std::size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                qint16 v = 0;
                std::memcpy(&v, bytes.constData() + body + 2 * i, 2);
                out[std::size_t(i)] = float(v) / 32768.0f;
            }
            return out;
        }
        // RIFF pads an odd-sized chunk with one byte, hence size & 1.
        at = body + qsizetype(size) + (size & 1);
    }
    return out;
}

std::vector<float> readRaw16(const QByteArray &bytes)
{
    // An odd trailing byte is dropped.
    std::vector<float> out(std::size_t(bytes.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i) {
        qint16 v = 0;
        std::memcpy(&v, bytes.constData() + 2 * i, 2);
        out[i] = float(v) / 32768.0f;
    }
    return out;
}

// Keeps the audio from 50 ms before the first active frame to 50 ms past the end of the last one;
// with no active frame the result is empty. Worked at 16000 Hz, frames of 160: active frames 20 to
// 80 keep samples 2400 to 13760.
std::vector<float> trimmed(const std::vector<float> &audio, std::uint32_t rate)
{
    const std::vector<bool> active = speechActivity(audio, rate);
    const std::size_t frame = rate / 100;
    std::size_t first = active.size(), last = 0;
    for (std::size_t i = 0; i < active.size(); ++i) {
        if (active[i]) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= active.size())
        return {};
    // 50 ms kept either side: the edges of the first and last sounds.
    const std::size_t from = first > 5 ? (first - 5) * frame : 0;
    const std::size_t to = std::min(audio.size(), (last + 6) * frame);
    return std::vector<float>(audio.begin() + std::ptrdiff_t(from), audio.begin() + std::ptrdiff_t(to));
}

// onAir marks 10 ms frames with speechActivity() at its default threshold.
Programme speechProgramme(const QString &name, const QString &className, std::vector<float> audio,
                          std::uint32_t rate)
{
    Programme p;
    p.name = name;
    p.className = className;
    p.speech = true;
    p.onAir = speechActivity(audio, rate);
    // Levelled on the speech itself, not on the pauses between.
    double sum = 0.0;
    std::size_t count = 0;
    const std::size_t frame = rate / 100;
    for (std::size_t i = 0; i < p.onAir.size(); ++i) {
        if (!p.onAir[i])
            continue;
        for (std::size_t j = i * frame; j < std::min(audio.size(), (i + 1) * frame); ++j, ++count)
            sum += double(audio[j]) * audio[j];
    }
    // With no active frame the level falls back to 1.0, so the audio is only scaled by kLevel.
    const double level = count ? std::sqrt(sum / double(count)) : 1.0;
    for (float &s : audio)
        s = float(s * kLevel / level);
    p.audio = std::move(audio);
    return p;
}

// Appends the clip followed by silence zero samples.
void append(std::vector<float> &to, const std::vector<float> &from, std::size_t silence)
{
    to.insert(to.end(), from.begin(), from.end());
    to.insert(to.end(), silence, 0.0f);
}

} // namespace

// Converts between rates through SampleRateConverter, and equal rates return a plain copy; drain()
// follows process() so the converter's remaining output also reaches out.
std::vector<float> resampled(const std::vector<float> &audio, std::uint32_t from, std::uint32_t to)
{
    if (from == to)
        return audio;
    std::vector<float> out;
    // Reserves the expected length plus a little slack.
    out.reserve(std::size_t(double(audio.size()) * to / from) + 64);
    SampleRateConverter converter(from, to, SampleRateConverter::Quality::Medium);
    auto sink = [&out](const float *s, std::size_t n) { out.insert(out.end(), s, s + n); };
    converter.process(audio.data(), audio.size(), sink);
    converter.drain(sink);
    return out;
}

// Splits audio into 10 ms frames, the last possibly partial, and takes each frame's RMS in dB,
// -180 for a silent frame. The 95th percentile of those levels is the loud reference, and a frame
// is active when its level exceeds the reference minus belowLoudDb. Worked: 100 frames take
// sorted[95]; at -20 dB with belowLoudDb 30, frames above -50 dB are active.
std::vector<bool> speechActivity(const std::vector<float> &audio, std::uint32_t rate, double belowLoudDb)
{
    const std::size_t frame = rate / 100;
    std::vector<double> db(audio.size() / frame + (audio.size() % frame ? 1 : 0), -120.0);
    for (std::size_t i = 0; i < db.size(); ++i) {
        double sum = 0.0;
        const std::size_t end = std::min(audio.size(), (i + 1) * frame);
        for (std::size_t j = i * frame; j < end; ++j)
            sum += double(audio[j]) * audio[j];
        const double r = std::sqrt(sum / double(end - i * frame));
        db[i] = r > 1e-9 ? 20.0 * std::log10(r) : -180.0;
    }
    std::vector<double> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted.empty() ? 0.0 : sorted[sorted.size() * 95 / 100];
    std::vector<bool> active(db.size());
    for (std::size_t i = 0; i < db.size(); ++i)
        active[i] = db[i] > loud - belowLoudDb;
    return active;
}

std::vector<std::vector<float>> splitIntoPhrases(const std::vector<float> &audio, std::uint32_t rate,
                                                 double pauseSeconds, double belowLoudDb)
{
    // Stricter than the on-air marks: a recording's own background is no phrase.
    const std::vector<bool> active = speechActivity(audio, rate, belowLoudDb);
    const std::size_t frame = rate / 100;
    // pauseSeconds in 10 ms frames: 0.3 s gives 30.
    const std::size_t pauseFrames = std::size_t(pauseSeconds * 100.0);
    std::vector<std::vector<float>> phrases;
    std::size_t first = 0, quiet = 0;
    bool inPhrase = false;
    // close() pads 50 ms on each side, as trimmed() does, and drops any phrase of a quarter second
    // or less.
    auto close = [&](std::size_t lastActive) {
        const std::size_t from = first > 5 ? (first - 5) * frame : 0;
        const std::size_t to = std::min(audio.size(), (lastActive + 6) * frame);
        if (to > from + rate / 4)
            phrases.emplace_back(audio.begin() + std::ptrdiff_t(from), audio.begin() + std::ptrdiff_t(to));
    };
    for (std::size_t i = 0; i < active.size(); ++i) {
        if (active[i]) {
            if (!inPhrase)
                first = i;
            inPhrase = true;
            quiet = 0;
        } else if (inPhrase && ++quiet >= pauseFrames) {
            // Worked: with pauseFrames 30, after active frame 99 the quiet frames 100 to 129 close
            // the phrase at i = 129 with lastActive 129 - 30 = 99.
            close(i - quiet);
            inPhrase = false;
        }
    }
    // A phrase still open at the end closes at its last active frame, size - 1 - quiet.
    if (inPhrase)
        close(active.size() - 1 - quiet);
    return phrases;
}

// Fourteen programmes from fixed seeds; the carrier, the hiss and the clicks keep their own
// levels, and all the others are levelled to kLevel.
std::vector<Programme> nonSpeechProgrammes(double seconds)
{
    std::vector<Programme> all;
    all.push_back(made(QStringLiteral("tone 1000 Hz"), QStringLiteral("tone"), tone(1000.0, seconds)));
    all.push_back(made(QStringLiteral("tone 440 Hz"), QStringLiteral("tone"), tone(440.0, seconds)));
    all.push_back(made(QStringLiteral("tone 150 Hz"), QStringLiteral("tone"), tone(150.0, seconds)));
    all.push_back(made(QStringLiteral("two-tone 350+440 Hz"), QStringLiteral("two-tone"),
                       twoTone(350.0, 440.0, seconds)));
    all.push_back(made(QStringLiteral("two-tone 697+1209 Hz"), QStringLiteral("two-tone"),
                       twoTone(697.0, 1209.0, seconds)));
    all.push_back(made(QStringLiteral("chords"), QStringLiteral("chord"), chords(seconds)));
    all.push_back(made(QStringLiteral("melody G3-C5 with vibrato"), QStringLiteral("melody"),
                       melody(seconds, 196.0, 3)));
    all.push_back(made(QStringLiteral("melody C4-E5 with vibrato"), QStringLiteral("melody"),
                       melody(seconds, 261.63, 4)));
    all.push_back(made(QStringLiteral("warble 600-1400 Hz"), QStringLiteral("warble"), warble(seconds)));
    all.push_back(made(QStringLiteral("bare carrier"), QStringLiteral("carrier"), bareCarrier(seconds, 5), false));
    all.push_back(made(QStringLiteral("noise bursts"), QStringLiteral("noise bursts"), noiseBursts(seconds, 6)));
    all.push_back(made(QStringLiteral("hiss"), QStringLiteral("hiss"), hiss(seconds, 7), false));
    all.push_back(made(QStringLiteral("empty step"), QStringLiteral("empty step"), emptyChannel(seconds, 8)));
    all.push_back(made(QStringLiteral("clicks and seams"), QStringLiteral("clicks/seams"),
                       clicksAndSeams(seconds, 9), false));
    return all;
}

// If espeak-ng is not on the path, or any phrase cannot be made or read, the whole result is
// empty. Each voice's seven phrases are spoken into WAV files in workDir, named by voice and
// phrase index and reused when present, then trimmed, joined with half a second of silence and
// resampled from the WAV rate to rate.
std::vector<Programme> syntheticSpeech(const QString &workDir, std::uint32_t rate)
{
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (espeak.isEmpty())
        return {};
    const QStringList phrases = {
        QStringLiteral("Is anyone here?"),
        QStringLiteral("We can hear you."),
        QStringLiteral("Give us a sign."),
        QStringLiteral("Who is speaking?"),
        QStringLiteral("Is anybody here with us tonight? Tell us your name, and knock twice."),
        QStringLiteral("What year is it where you are? Can you show us where you are standing?"),
        QStringLiteral("The old house on the hill has been empty for many years."),
    };
    struct Voice
    {
        const char *name;
        const char *voice;
        int speed;
    };
    // The name for files and programme, the espeak-ng voice, and the speed passed with -s.
    const Voice voices[] = {{"male", "en", 160}, {"female", "en+f3", 160}, {"fast", "en+m3", 240},
                            {"slow", "en+f4", 110}};
    std::vector<Programme> all;
    for (const Voice &v : voices) {
        std::vector<float> audio;
        std::uint32_t clipRate = 0;
        for (qsizetype i = 0; i < phrases.size(); ++i) {
            const QString wav = QDir(workDir).filePath(QStringLiteral("espeak-%1-%2.wav").arg(QLatin1String(v.name)).arg(i));
            if (!QFileInfo::exists(wav)
                && QProcess::execute(espeak, {QStringLiteral("-v"), QLatin1String(v.voice), QStringLiteral("-s"),
                                              QString::number(v.speed), QStringLiteral("-w"), wav, phrases[i]})
                       != 0)
                return {};
            QFile file(wav);
            if (!file.open(QIODevice::ReadOnly))
                return {};
            std::vector<float> clip = trimmed(readWav16(file.readAll(), clipRate), 22050);
            append(audio, clip, clipRate / 2);
        }
        all.push_back(speechProgramme(QStringLiteral("espeak %1").arg(QLatin1String(v.name)),
                                      QStringLiteral("speech (espeak)"), resampled(audio, clipRate, rate), rate));
    }
    return all;
}

QString realSpeechFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/test/data");
}

// Lists cards, librivox, the three raw files and tidigits in that order, each folder sorted by
// name; paths that do not exist are dropped.
QStringList realSpeechFiles()
{
    QStringList files;
    const QDir root(realSpeechFolder());
    for (const QString &name : QDir(root.filePath(QStringLiteral("cards"))).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
        files << root.filePath(QStringLiteral("cards/") + name);
    for (const QString &name : QDir(root.filePath(QStringLiteral("librivox"))).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
        files << root.filePath(QStringLiteral("librivox/") + name);
    for (const char *name : {"numbers.raw", "goforward.raw", "something.raw"})
        files << root.filePath(QLatin1String(name));
    for (const QString &name : QDir(root.filePath(QStringLiteral("tidigits"))).entryList({QStringLiteral("*.raw")}, QDir::Files, QDir::Name))
        files << root.filePath(QStringLiteral("tidigits/") + name);
    files.erase(std::remove_if(files.begin(), files.end(), [](const QString &f) { return !QFileInfo::exists(f); }),
                files.end());
    return files;
}

// A .wav takes its rate from the file, and anything else is read as raw 16-bit at kMicRate; other
// rates are resampled to kMicRate. A file that cannot be opened gives no audio.
std::vector<float> readSpeechFile(const QString &path, bool trim)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::uint32_t rate = kMicRate;
    std::vector<float> audio = path.endsWith(QStringLiteral(".wav")) ? readWav16(bytes, rate) : readRaw16(bytes);
    if (rate != kMicRate)
        audio = resampled(audio, rate, kMicRate);
    return trim ? trimmed(audio, kMicRate) : audio;
}

std::vector<Programme> realSpeech(std::uint32_t rate)
{
    std::vector<Programme> all;
    const QStringList files = realSpeechFiles();
    // Files are grouped by a substring of their path, in this order; each file is followed by a
    // quarter second of silence, and a group with no files is skipped. The slash is removed for
    // the name, giving "real: cards".
    for (const char *set : {"cards/", "librivox/", "numbers", "goforward", "something", "tidigits/"}) {
        std::vector<float> audio;
        for (const QString &file : files) {
            if (!file.contains(QLatin1String(set)))
                continue;
            append(audio, readSpeechFile(file, false), kMicRate / 4);
        }
        if (audio.empty())
            continue;
        QString name = QLatin1String(set);
        name.remove(QLatin1Char('/'));
        all.push_back(speechProgramme(QStringLiteral("real: ") + name, QStringLiteral("speech (real)"),
                                      resampled(audio, kMicRate, rate), rate));
    }
    return all;
}

// Adds Gaussian noise with standard deviation kLevel / 10^(snrDb / 20): 20 dB gives 0.0125, so the
// SNR is taken relative to the programme's kLevel level; the on-air marks are copied unchanged.
Programme withNoise(const Programme &programme, double snrDb, std::uint32_t seed)
{
    Programme noisy = programme;
    noisy.name += QStringLiteral(" + noise %1 dB").arg(snrDb);
    noisy.className += QStringLiteral(", SNR %1 dB").arg(snrDb);
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, float(kLevel / std::pow(10.0, snrDb / 20.0)));
    for (float &s : noisy.audio)
        s += normal(random);
    return noisy;
}

} // namespace vesk::halvane::voicecorpus
