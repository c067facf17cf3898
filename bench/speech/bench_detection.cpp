// How well the voice detector tells voices from what is not a voice, on the labelled corpus
// of tests/speech/VoiceCorpus.h: for each programme class and dwell, the share of sweep visits
// flagged, events per flagged visit and transcription requests per minute of sweep; the
// false visits in ten minutes of the FM preset's sweep; a curve over the frame threshold at
// short dwells; the microphone's questions found, split and merged; the confidence against
// the share of events that were speech.
//
// Audio reaches the detector directly here ("detector" mode): each visit is the programme's
// next dwell of audio at 48 kHz, with the retune gate's silence and fade at its start, in the
// 81-sample blocks one sweep read demodulates to, on a frequency of its own. Scoring
// (VoiceScoring.h) does not depend on this feeding, so the same tables can be made from
// audio fed through the receiver chain.
//
// With --chain, the audio comes through the receiver chain instead: each programme on a station
// of the simulated receiver (loaded by the real SoapySDR, unpaced), visited for one dwell and
// left for an empty neighbouring step for one dwell, demodulated as the FM preset, an NFM band
// and the Ghost Sweep set it up, into the radio detector (SweptStationListener.h); speech
// visits are labelled by the clean programme's activity (OnAirLabels.h). Needs
// SOAPY_SDR_PLUGIN_PATH pointing at the module and SOAPY_SDR_ROOT=/nonexistent.
//
// Usage: bench_detection [--quick] [--threshold-curve] [--chain]
#include "speech/VoiceActivityDetector.h"
#include "speech/VoiceFrameAnalyser.h"
#include "tests/speech/VoiceCorpus.h"
#include "tests/speech/VoiceScoring.h"
#ifdef VESK_BENCH_CHAIN
#include "tests/speech/OnAirLabels.h"
#include "tests/speech/SweptStationListener.h"
#include "tools/simsdr/ProgrammeClips.h"
#include "tools/simsdr/ProgrammeFile.h"
#include "tools/simsdr/SpeechLibrary.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

using namespace vesk::halvane;
using namespace vesk::halvane::voicecorpus;

namespace {

// Worked out: 4096 samples at 2.4 MS/s last about 1.71 ms, which is 81.92 samples at 48 kHz,
// truncated to 81.
constexpr std::size_t kSweepBlock = 81;       // one 4096-sample read at 2.4 MS/s, at 48 kHz
// At 48 kHz the gate is 192 zeroed samples and the fade a 96-sample linear ramp (see feedVisit).
constexpr double kGateSeconds = 0.004;        // the retune gate's silence ...
constexpr double kFadeSeconds = 0.002;        // ... and fade-in
// Dwells in milliseconds; every direct-feeding table is run once for each of them.
constexpr int kDwells[] = {30, 100, 300};

void print(const QString &line)
{
    // Flushed after every line, so the tables appear as each is produced, even when output is
    // piped.
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// One emitted detection; the scoring below uses only its timestamp and confidence, while snippet
// holds the sample count of the event's audio snippet.
struct EventRecord
{
    double timestamp = 0.0;
    double duration = 0.0;
    float confidence = 0.0f;
    qsizetype snippet = 0;
};

// When a speech visit counts as having speech on air.
enum class Labelling {
    HalfActive, // at least half of its 10 ms frames are active speech (within 30 dB of the
                // clean programme's loud part)
    AnyActive,  // at least 20 ms of them are
    Voiced,     // the clean programme has two clearly voiced 25 ms frames, 5 ms or more apart
                // with a gliding pitch, inside the visit: a voice can be heard in it at all
};

constexpr double kVoicedStepSeconds = 0.005;
constexpr float kClearlyVoiced = 0.45f; // periodicity: the lowest the detector counts at all

// The clean programme's voicing per 5 ms, from 25 ms frames at 16 kHz.
std::vector<float> voicedPitchOf(const std::vector<float> &audio48k)
{
    // Resampled to the microphone rate, so at 16 kHz the hop is 80 samples: entry i describes the
    // frame starting i × 5 ms into the programme, and 0 means not voiced. Frames that would run
    // past the end are never analysed, so the vector is slightly shorter than the audio.
    const std::vector<float> audio = resampled(audio48k, kRadioRate, kMicRate);
    VoiceFrameAnalyser analyser;
    const std::size_t hop = std::size_t(kVoicedStepSeconds * kMicRate);
    std::vector<float> pitch;
    for (std::size_t at = 0; at + VoiceFrameAnalyser::kFrameLength <= audio.size(); at += hop) {
        const VoiceFrameFeatures f = analyser.analyse(audio.data() + at);
        // Voiced only if loud enough, at least the detector's lowest periodicity, and with a pitch
        // between 75 and 400 Hz; anything else is stored as 0.
        const bool voiced = f.energyDb > -50.0f && f.periodicity >= kClearlyVoiced && f.pitchHz >= 75.0f
            && f.pitchHz <= 400.0f;
        pitch.push_back(voiced ? f.pitchHz : 0.0f);
    }
    return pitch;
}

bool voicedWithin(const std::vector<float> &pitch, double start, double end)
{
    // True when two neighbouring entries are both voiced and their pitches differ by at most a
    // sixth of an octave (a ratio of about 1.12), with both frames wholly inside [start, end].
    // Example at a 30 ms dwell and 25 ms frames: the visit 0.10–0.13 s gives first = 20, and the
    // loop only allows i + 1 ≤ 21, so only the pair 20/21 can qualify. The 1e-9 tolerances keep a
    // boundary such as 0.1 / 0.005 from rounding to the wrong index.
    const double frame = double(VoiceFrameAnalyser::kFrameLength) / kMicRate;
    const auto first = std::size_t(std::ceil(start / kVoicedStepSeconds - 1e-9));
    for (std::size_t i = first; i + 1 < pitch.size() && double(i + 1) * kVoicedStepSeconds + frame <= end + 1e-9; ++i) {
        if (pitch[i] > 0.0f && pitch[i + 1] > 0.0f && std::fabs(std::log2(pitch[i + 1] / pitch[i])) <= 1.0 / 6.0)
            return true;
    }
    return false;
}

// Feeding: one programme's visits at one dwell, straight into a detector.
std::vector<VisitOutcome> sweepVisits(const Programme &programme, int dwellMs, int maxVisits, float threshold,
                                      std::vector<std::pair<float, bool>> *confidences,
                                      Labelling labelling = Labelling::HalfActive)
{
    // A fresh detector per programme and dwell, so no episode or state carries over between runs.
    VoiceActivityDetector detector;
    detector.setSampleRate(kRadioRate);
    // A negative threshold leaves the detector's own default; the tables pass -1 for that.
    if (threshold >= 0.0f)
        detector.setConfidenceThreshold(threshold);
    std::vector<EventRecord> events;
    // Events are collected into a local list as the signal is emitted; only events collected
    // before the outcome loop below are counted.
    QObject::connect(&detector, &VoiceActivityDetector::voiceDetected, [&events](const VoiceDetectionEvent &e) {
        events.push_back({e.timestamp, e.durationSec, e.confidence, e.audioSnippet.size()});
    });

    // For example 48 000 × 30 / 1000 = 1440 samples per 30 ms visit; visits are whole slices of
    // the programme, so a trailing partial visit is dropped and at most maxVisits are fed.
    const std::size_t visitLength = std::size_t(kRadioRate) * std::size_t(dwellMs) / 1000u;
    const std::size_t gate = std::size_t(kGateSeconds * kRadioRate);
    const std::size_t fade = std::size_t(kFadeSeconds * kRadioRate);
    const int visits = std::min<int>(maxVisits, int(programme.audio.size() / visitLength));
    std::vector<float> visit(visitLength);
    std::vector<float> block;
    // Visit k is slice k of the programme with its first 192 samples zeroed and the next 96 faded
    // in; it is then cut into 81-sample blocks, the last one shorter (1440 samples give 17 full
    // blocks and one of 63).
    auto feedVisit = [&](int k, double freqHz, bool silent) {
        for (std::size_t i = 0; i < visitLength; ++i) {
            const float s = silent ? 0.0f : programme.audio[std::size_t(k) * visitLength + i];
            visit[i] = i < gate ? 0.0f : i < gate + fade ? s * float(i - gate) / float(fade) : s;
        }
        for (std::size_t at = 0; at < visitLength; at += kSweepBlock) {
            block.assign(visit.begin() + std::ptrdiff_t(at),
                         visit.begin() + std::ptrdiff_t(std::min(visitLength, at + kSweepBlock)));
            detector.processAudio(block, freqHz, kRadioRate);
        }
    };
    for (int k = 0; k < visits; ++k)
        feedVisit(k, k % 2 ? 88.3e6 : 88.1e6, false);
    // A silent visit on a third frequency; its audio is never read, and any event it produces
    // falls past the last visit and is discarded below.
    feedVisit(0, 107.9e6, true); // the next step, silent: ends the last visit's episode

    std::vector<VisitOutcome> outcomes(static_cast<std::size_t>(visits));
    const double visitSeconds = double(visitLength) / kRadioRate;
    // The programme's on-air flags are per 10 ms, so a 30 ms visit covers 3 of them; flags past
    // the end of the vector count as off.
    const std::size_t framesPerVisit = std::size_t(dwellMs) / 10;
    for (int k = 0; k < visits; ++k) {
        VisitOutcome &o = outcomes[std::size_t(k)];
        o.className = programme.className;
        o.speech = programme.speech;
        o.dwellMs = dwellMs;
        std::size_t on = 0;
        for (std::size_t f = std::size_t(k) * framesPerVisit; f < std::size_t(k + 1) * framesPerVisit; ++f)
            on += f < programme.onAir.size() && programme.onAir[f] ? 1 : 0;
        switch (labelling) {
        case Labelling::HalfActive:
            // Half of the frames: with 3 frames this needs at least 2 (2 × 2 ≥ 3). Non-speech
            // programmes are never on air under any labelling.
            o.onAir = programme.speech && on * 2 >= framesPerVisit;
            break;
        case Labelling::AnyActive:
            // Two 10 ms frames, i.e. at least 20 ms of active speech in the visit.
            o.onAir = programme.speech && on >= 2;
            break;
        case Labelling::Voiced:
            o.onAir = programme.speech && voicedWithin(programme.voicedPitch, k * visitSeconds, (k + 1) * visitSeconds);
            break;
        }
    }
    for (const EventRecord &e : events) {
        // The event's time is the end of its last voiced frame, within its visit.
        const int k = int(std::floor((e.timestamp - 0.002) / visitSeconds));
        if (k >= 0 && k < visits) {
            ++outcomes[std::size_t(k)].events;
            // Confidences are paired with whether the programme is speech, not with the visit's
            // on-air label, and only for events that were counted.
            if (confidences)
                confidences->push_back({e.confidence, programme.speech});
        }
    }
    return outcomes;
}

struct Corpus
{
    std::vector<Programme> notSpeech;
    std::vector<Programme> speech; // clean and in noise
};

// Each clean speech programme is followed by a 20 dB and a 10 dB noisy copy, with seeds 100, 101,
// 102 and on, so every clean programme yields three speech entries. Its voiced pitch is computed
// on the clean audio before the noisy copies are made from it.
Corpus buildCorpus(const QString &workDir, double nonSpeechSeconds)
{
    Corpus corpus;
    corpus.notSpeech = nonSpeechProgrammes(nonSpeechSeconds);
    std::vector<Programme> clean = syntheticSpeech(workDir, kRadioRate);
    for (Programme &p : realSpeech(kRadioRate))
        clean.push_back(std::move(p));
    std::uint32_t seed = 100;
    for (Programme &p : clean) {
        p.voicedPitch = voicedPitchOf(p.audio);
        corpus.speech.push_back(p);
        for (double snr : {20.0, 10.0})
            corpus.speech.push_back(withNoise(p, snr, seed++));
    }
    return corpus;
}

std::vector<VisitOutcome> sweepAll(const Corpus &corpus, int dwellMs, int maxVisits, float threshold,
                                   std::vector<std::pair<float, bool>> *confidences,
                                   Labelling labelling = Labelling::HalfActive)
{
    // Non-speech programmes first, then speech; outcomes are concatenated and confidences
    // accumulate across every programme.
    std::vector<VisitOutcome> all;
    for (const auto *set : {&corpus.notSpeech, &corpus.speech})
        for (const Programme &p : *set) {
            const auto o = sweepVisits(p, dwellMs, maxVisits, threshold, confidences, labelling);
            all.insert(all.end(), o.begin(), o.end());
        }
    return all;
}

// Steps of the FM preset that carry nothing: all but one step per programme of the corpus.
int emptySteps(const Corpus &corpus)
{
    // The step count of the FM preset less one step per non-speech programme and four more; this
    // feeds the false-visit rate of every table.
    return kFmPresetSteps - int(corpus.notSpeech.size()) - 4;
}

void visitTables(const Corpus &corpus, int maxVisits, std::vector<std::pair<float, bool>> &confidences)
{
    print(QStringLiteral("\n## Sweep visits (detector fed directly, default settings)\n"));
    std::vector<VisitRow> rows;
    for (int dwell : kDwells) {
        // Confidences are gathered at all three dwells into one list, which is what the
        // calibration table bins.
        const auto outcomes = sweepAll(corpus, dwell, maxVisits, -1.0f, &confidences);
        auto r = visitRows(outcomes);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    for (const QString &line : formatVisitRows(rows))
        print(line);
    print(QStringLiteral("\nFalse visits in 10 minutes of the FM preset's sweep (101 steps: one step per "
                         "non-speech programme, %1 empty steps):")
              .arg(emptySteps(corpus)));
    for (int dwell : kDwells)
        print(QStringLiteral("- dwell %1 ms: %2").arg(dwell).arg(falseVisitsPer10Minutes(rows, dwell, emptySteps(corpus)), 0, 'f', 2));

    // Labelling is applied inside sweepVisits, so each of these labellings runs the whole sweep
    // again.
    const std::pair<Labelling, QString> labellings[] = {
        {Labelling::AnyActive, QStringLiteral("labelled by 20 ms of active speech in the visit")},
        {Labelling::Voiced, QStringLiteral("labelled by voiced speech in the visit (two clearly voiced frames of the "
                                           "clean programme, as the detector needs)")},
    };
    for (const auto &[labelling, title] : labellings) {
        print(QStringLiteral("\n## Speech visits %1 (detector fed directly)\n").arg(title));
        std::vector<VisitRow> speechRows;
        for (int dwell : kDwells) {
            const auto outcomes = sweepAll(corpus, dwell, maxVisits, -1.0f, nullptr, labelling);
            // Only speech rows are kept: non-speech visits are never on air, so their rows would
            // repeat the first table.
            for (const VisitRow &r : visitRows(outcomes))
                if (r.className.startsWith(QStringLiteral("speech")))
                    speechRows.push_back(r);
        }
        for (const QString &line : formatVisitRows(speechRows))
            print(line);
    }
}

void thresholdCurve(const Corpus &corpus, int maxVisits)
{
    print(QStringLiteral("\n## Frame threshold against recall and false visits\n"));
    print(QStringLiteral("| dwell | threshold | speech (espeak) | speech (real) | speech in noise (10 dB) | false visits / 10 min |"));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    for (int dwell : {30, 100}) {
        for (float threshold : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}) {
            // Only speech visits labelled on air count towards recall here; a visit is flagged
            // when it received at least one event.
            const auto outcomes = sweepAll(corpus, dwell, maxVisits, threshold, nullptr);
            std::map<QString, std::pair<int, int>> recall; // flagged, visits
            for (const VisitOutcome &o : outcomes) {
                if (!o.speech || !o.onAir)
                    continue;
                // Class names with "10 dB" go to noise10, other names with "SNR" to noise20, the
                // rest stay as they are; noise20 is tallied but not printed.
                const QString key = o.className.contains(QStringLiteral("10 dB")) ? QStringLiteral("noise10")
                                    : o.className.contains(QStringLiteral("SNR"))  ? QStringLiteral("noise20")
                                    : o.className;
                recall[key].first += o.events > 0 ? 1 : 0;
                recall[key].second += 1;
            }
            // Prints "-" when a class had no on-air visits; operator[] adds an empty entry for a
            // missing key, which does not change the output.
            auto share = [&](const QString &k) {
                const auto &p = recall[k];
                return p.second ? QStringLiteral("%1 %").arg(100.0 * p.first / p.second, 0, 'f', 1) : QStringLiteral("-");
            };
            const auto rows = visitRows(outcomes);
            print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                      .arg(dwell)
                      .arg(threshold, 0, 'f', 1)
                      .arg(share(QStringLiteral("speech (espeak)")), share(QStringLiteral("speech (real)")),
                           share(QStringLiteral("noise10")))
                      .arg(falseVisitsPer10Minutes(rows, dwell, emptySteps(corpus)), 0, 'f', 2));
        }
    }
}

void calibrationTable(const std::vector<std::pair<float, bool>> &confidences)
{
    print(QStringLiteral("\n## Confidence against the share of events that were speech\n"));
    print(QStringLiteral("| confidence | events | speech |"));
    print(QStringLiteral("|---|---|---|"));
    for (int bin = 0; bin < 20; ++bin) {
        int n = 0, speech = 0;
        for (const auto &[c, s] : confidences) {
            // Twenty bins of width 0.05: a confidence of 0.73 gives 14.6, truncated to bin 14
            // (0.70–0.75); 1.0 is clamped into the last bin. Bins without events are not printed.
            if (int(std::min(19.0f, c * 20.0f)) == bin) {
                ++n;
                speech += s ? 1 : 0;
            }
        }
        if (n)
            print(QStringLiteral("| %1-%2 | %3 | %4 % |").arg(bin / 20.0, 0, 'f', 2).arg((bin + 1) / 20.0, 0, 'f', 2).arg(n)
                      .arg(100.0 * speech / n, 0, 'f', 1));
    }
}

// The microphone: questions of two or three recordings joined by short pauses, a longer
// pause between questions.
void microphoneTable(const QString &workDir)
{
    // Phrases without a pause of half a second inside, as a question's parts. Trimmed to
    // their words (20 dB under the loud part): a recording's fading tail and the background
    // before its first word would otherwise lengthen the pause laid between two parts past
    // what ends a question.
    std::vector<std::vector<float>> clips;
    // Real recordings are split at pauses of 0.5 s or more and trimmed 20 dB under their loud
    // part; the espeak ones below are split at 0.45 s without that trim argument.
    for (const QString &file : realSpeechFiles())
        for (auto &phrase : splitIntoPhrases(readSpeechFile(file, false), kMicRate, 0.5, 20.0))
            clips.push_back(std::move(phrase));
    std::vector<std::vector<float>> synthetic;
    for (const Programme &p : syntheticSpeech(workDir, kMicRate))
        for (auto &phrase : splitIntoPhrases(p.audio, kMicRate, 0.45))
            synthetic.push_back(std::move(phrase));
    print(QStringLiteral("\n## Microphone questions (16 kHz, 20 ms blocks)\n"));
    print(QStringLiteral("%1 real phrases, %2 espeak phrases").arg(clips.size()).arg(synthetic.size()));
    print(QStringLiteral("| speech | questions | one event each | split | merged | missed | stray events |"));
    print(QStringLiteral("|---|---|---|---|---|---|---|"));
    for (const auto &[name, set] : {std::make_pair(QStringLiteral("real"), &clips),
                                    std::make_pair(QStringLiteral("espeak"), &synthetic)}) {
        // Both sets use the same seed, so their pause lengths and part counts follow the same
        // sequence from run to run.
        std::mt19937 random(42);
        std::uniform_real_distribution<double> inner(0.2, 0.4), between(1.0, 2.0);
        std::uniform_int_distribution<int> parts(2, 3);
        std::normal_distribution<float> room(0.0f, 0.0005f);
        // The stream starts with one second of silence before the first question.
        std::vector<float> audio(kMicRate, 0.0f);
        std::vector<Span> questions;
        std::size_t next = 0;
        while (next < set->size()) {
            Span q;
            q.start = double(audio.size()) / kMicRate;
            const int n = parts(random);
            // Two or three phrases per question, joined by 0.2–0.4 s pauses; no pause follows a
            // question's last part or the set's last clip, so each span runs from its first word
            // to its last sample.
            for (int i = 0; i < n && next < set->size(); ++i, ++next) {
                std::vector<float> clip = (*set)[next];
                double sum = 0.0;
                for (float s : clip)
                    sum += double(s) * s;
                // Each phrase is scaled to an RMS of 0.05; the max with 1 keeps the sample count
                // in the division above zero.
                const float gain = float(0.05 / std::sqrt(sum / std::max<std::size_t>(1, clip.size())));
                for (float s : clip)
                    audio.push_back(s * gain);
                if (i + 1 < n && next + 1 < set->size())
                    audio.insert(audio.end(), std::size_t(inner(random) * kMicRate), 0.0f);
            }
            q.end = double(audio.size()) / kMicRate;
            questions.push_back(q);
            audio.insert(audio.end(), std::size_t(between(random) * kMicRate), 0.0f);
        }
        // Low room noise (standard deviation 0.0005) is added everywhere, the pauses included.
        for (float &s : audio)
            s += room(random);

        VoiceActivityDetector detector;
        detector.setSource(VoiceSource::Investigator);
        detector.setSampleRate(kMicRate);
        std::vector<Span> events;
        QObject::connect(&detector, &VoiceActivityDetector::voiceDetected, [&events](const VoiceDetectionEvent &e) {
            // An event's span runs from its timestamp minus its duration to its timestamp.
            events.push_back({e.timestamp - e.durationSec, e.timestamp});
        });
        // Blocks of 320 samples, 20 ms at 16 kHz, with no frequency since the source is the
        // microphone.
        for (std::size_t at = 0; at < audio.size(); at += 320)
            detector.processAudio(std::vector<float>(audio.begin() + std::ptrdiff_t(at),
                                                     audio.begin() + std::ptrdiff_t(std::min(audio.size(), at + 320))),
                                  0.0, kMicRate);
        // Closes any episode still open when the audio runs out, so the last question can still be
        // matched.
        detector.finishEpisode();
        const UtteranceScore s = scoreUtterances(questions, events);
        // With VESK_BENCH_VERBOSE set, every question and event span is listed before the score
        // row.
        if (qEnvironmentVariableIsSet("VESK_BENCH_VERBOSE")) {
            for (const Span &q : questions)
                print(QStringLiteral("question %1-%2").arg(q.start, 0, 'f', 2).arg(q.end, 0, 'f', 2));
            for (const Span &e : events)
                print(QStringLiteral("event %1-%2").arg(e.start, 0, 'f', 2).arg(e.end, 0, 'f', 2));
        }
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
                  .arg(name)
                  .arg(s.spoken)
                  .arg(s.foundOnce)
                  .arg(s.split)
                  .arg(s.merged)
                  .arg(s.missed)
                  .arg(s.stray));
    }
}

#ifdef VESK_BENCH_CHAIN
// The receiver chain: each programme on a simulated station, visited as a sweep visits it.
struct ChainPreset
{
    QString name;
    SweepProfile profile;
    QString mode; // of the simulated station
    // The station's frequency and its empty neighbouring step, which every visit is followed by.
    double stationHz;
    double neighbourHz;
};

struct ChainProgramme
{
    QString className;
    QString content; // empty: no station
    // Present only for spoken programmes; it marks the programme as speech and supplies its on-air
    // labels.
    std::optional<simsdr::SpeechClip> clip;
};

std::vector<ChainProgramme> chainProgrammes()
{
    // Nine non-speech programmes and one empty step with no station, then every espeak phrase,
    // then the picked real recordings.
    std::vector<ChainProgramme> all = {
        {QStringLiteral("tone"), QStringLiteral("tone1000"), {}},
        {QStringLiteral("tone"), QStringLiteral("tone440"), {}},
        {QStringLiteral("two-tone"), QStringLiteral("twotone700x1900"), {}},
        {QStringLiteral("two-tone"), QStringLiteral("twotone350x440"), {}},
        {QStringLiteral("chord"), QStringLiteral("chord"), {}},
        {QStringLiteral("melody"), QStringLiteral("melody"), {}},
        {QStringLiteral("warble"), QStringLiteral("warble"), {}},
        {QStringLiteral("carrier"), QStringLiteral("carrier"), {}},
        {QStringLiteral("noise bursts"), QStringLiteral("noise"), {}},
        {QStringLiteral("empty step"), QString(), {}},
    };
    for (std::size_t n = 0; n < simsdr::SpeechLibrary::phraseCount(); ++n)
        all.push_back({QStringLiteral("speech (espeak)"), QStringLiteral("speech%1").arg(n),
                       simsdr::SpeechLibrary::clip(n, false)});
    const QStringList files = realSpeechFiles();
    QStringList picked;
    // Files are picked by suffix; a suffix matching several files picks each of them.
    for (const char *name : {"cards/001.wav", "librivox/sense_and_sensibility_01_austen_64kb-0870.wav", "numbers.raw",
                             "goforward.raw", "something.raw"})
        for (const QString &f : files)
            if (f.endsWith(QLatin1String(name)))
                picked << f;
    // With fewer than three matches, the first five files are used instead (fewer if fewer exist).
    if (picked.size() < 3) // other file names: the first few
        picked = files.mid(0, 5);
    for (const QString &f : picked)
        all.push_back({QStringLiteral("speech (real)"), QStringLiteral("file:") + f,
                       simsdr::ProgrammeFile::load(f.toStdString())});
    return all;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void chainTables(bool quick)
{
    const ChainPreset presets[] = {
        {QStringLiteral("FM preset (WFM, 200 kHz, 48 kHz audio)"), SweepProfile::createFMBroadcast(),
         QStringLiteral("WFM"), 98.0e6, 98.2e6},
        {QStringLiteral("NFM (VHF Low Band: 12.5 kHz, 16 kHz audio)"), SweepProfile::createVHFLow(),
         QStringLiteral("NFM"), 46.5e6, 46.525e6},
        {QStringLiteral("Ghost Sweep (NFM, 12.5 kHz, 16 kHz audio; its dwell is 15 ms)"), SweepProfile::createGhostSweep(),
         QStringLiteral("NFM"), 46.5e6, 46.6e6},
    };
    const std::vector<ChainProgramme> programmes = chainProgrammes();
    const double stationSeconds = quick ? 4.0 : 12.0;
    for (const ChainPreset &preset : presets) {
        print(QStringLiteral("\n## Through the receiver chain: %1\n").arg(preset.name));
        std::vector<VisitRow> proper, old;
        QStringList latencies, neighbourNotes;
        // Per spoken programme and dwell: speech visits flagged, speech visits.
        std::map<QString, std::map<int, std::pair<int, int>>> perProgramme;
        // The 15 ms dwell is run only for the Ghost Sweep preset.
        for (int dwell : {15, 30, 100, 300}) {
            if (dwell == 15 && !preset.name.startsWith(QStringLiteral("Ghost")))
                continue;
            std::vector<VisitOutcome> properOutcomes, oldOutcomes;
            std::vector<double> fromVoice, fromVisit;
            int strayNeighbour = 0;
            for (const ChainProgramme &p : programmes) {
                // The station is described as mode@frequency:content; the empty step gets an empty
                // description, i.e. no station.
                const std::string stations = p.content.isEmpty()
                    ? std::string()
                    : QStringLiteral("%1@%2:%3").arg(preset.mode).arg(preset.stationHz, 0, 'f', 0).arg(p.content).toStdString();
                // At least ten visits: 12 s at 100 ms gives 120, at 300 ms 40, and the quick 4 s
                // at 300 ms gives 13.
                const int visits = std::max(10, int(stationSeconds * 1000.0 / dwell));
                const ListeningResult r =
                    SweptStationListener(preset.profile, preset.stationHz, preset.neighbourHz, stations).listen(visits, dwell);
                // A programme whose listening fails is printed with its error and left out of
                // every table.
                if (!r.error.isEmpty()) {
                    print(QStringLiteral("%1: %2").arg(p.content, r.error));
                    continue;
                }
                strayNeighbour += r.neighbourEvents;
                if (r.neighbourEvents)
                    neighbourNotes << QStringLiteral("%1 ms, %2: %3").arg(dwell).arg(p.content.section(QLatin1Char('/'), -1)).arg(r.neighbourEvents);
                const std::optional<OnAirLabels> labels =
                    p.clip ? std::optional<OnAirLabels>(OnAirLabels(*p.clip)) : std::nullopt;
                // Each visit is scored twice: proper by active speech within its stream span, old
                // by whether it lies mostly in the clip's spoken part; the same outcome is reused
                // with only onAir changed.
                for (const StationVisit &v : r.visits) {
                    VisitOutcome o;
                    o.className = p.className;
                    o.speech = bool(p.clip);
                    o.dwellMs = dwell;
                    o.events = v.events;
                    o.onAir = labels && labels->hasActiveSpeech(v.streamStart, v.streamEnd);
                    properOutcomes.push_back(o);
                    if (o.onAir) {
                        // Keyed by the content's last path component, so a real recording appears
                        // by its file name.
                        auto &cell = perProgramme[p.content.section(QLatin1Char('/'), -1)][dwell];
                        cell.first += v.events > 0 ? 1 : 0;
                        ++cell.second;
                    }
                    o.onAir = labels && labels->mostlyInSpokenPart(v.streamStart, v.streamEnd);
                    oldOutcomes.push_back(o);
                    // Latencies come from every spoken programme's visit with events, whether or
                    // not the visit was labelled on air.
                    if (labels && v.events) {
                        fromVoice.insert(fromVoice.end(), v.fromVoiceStart.begin(), v.fromVoiceStart.end());
                        fromVisit.insert(fromVisit.end(), v.fromVisitStart.begin(), v.fromVisitStart.end());
                    }
                }
            }
            for (const VisitRow &row : visitRows(properOutcomes))
                proper.push_back(row);
            for (const VisitRow &row : visitRows(oldOutcomes))
                if (row.className.startsWith(QStringLiteral("speech")))
                    old.push_back(row);
            // One row per dwell; the neighbour count is the total over all programmes at that
            // dwell, and empty latency lists print as NaN.
            latencies << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                             .arg(dwell)
                             .arg(fromVoice.size())
                             .arg(1000.0 * percentile(fromVoice, 0.5), 0, 'f', 0)
                             .arg(1000.0 * percentile(fromVoice, 0.95), 0, 'f', 0)
                             .arg(1000.0 * percentile(fromVisit, 0.5), 0, 'f', 0)
                             .arg(strayNeighbour);
        }
        print(QStringLiteral("Speech visits: at least 20 ms of active speech of the clean programme in the visit.\n"));
        for (const QString &line : formatVisitRows(proper))
            print(line);
        print(QStringLiteral("\nSpeech visits by the clip's timing alone (at least half the visit in its spoken part):\n"));
        for (const QString &line : formatVisitRows(old))
            print(line);
        print(QStringLiteral("\nLatency of speech events (audio time until the event is announced):\n"));
        print(QStringLiteral("| dwell | events | from voice start, median ms | p95 ms | from visit start, median ms | events on the empty neighbour |"));
        print(QStringLiteral("|---|---|---|---|---|---|"));
        for (const QString &line : latencies)
            print(line);
        print(QStringLiteral("\nSpeech visits flagged per spoken programme (labelled by 20 ms of active speech):\n"));
        print(QStringLiteral("| programme | 30 ms | 100 ms | 300 ms |"));
        print(QStringLiteral("|---|---|---|---|"));
        // Only the 30, 100 and 300 ms columns are printed, so Ghost Sweep's 15 ms cells never
        // appear here.
        for (const auto &[name, cells] : perProgramme) {
            QStringList row{name};
            for (int dwell : {30, 100, 300}) {
                const auto it = cells.find(dwell);
                row << (it == cells.end() ? QStringLiteral("-")
                                          : QStringLiteral("%1 of %2").arg(it->second.first).arg(it->second.second));
            }
            print(QStringLiteral("| %1 |").arg(row.join(QStringLiteral(" | "))));
        }
        if (!neighbourNotes.isEmpty())
            print(QStringLiteral("\nEvents on the empty neighbouring step, by the station's programme: %1").arg(neighbourNotes.join(QStringLiteral("; "))));
    }
}

// The simulator's steady chord fed to the detector directly (no receiver), to tell the
// detector's part from the chain's.
void simChordDirect()
{
    const simsdr::SpeechClip &clip = simsdr::ProgrammeClips::chord();
    Programme p;
    p.name = QStringLiteral("simulator chord (direct)");
    p.className = QStringLiteral("simulator chord, direct");
    // Twelve repeats of the clip, scaled to an RMS of 0.125; its on-air flags, one per 480
    // samples, are all false.
    for (int i = 0; i < 12; ++i)
        p.audio.insert(p.audio.end(), clip.samples.begin(), clip.samples.end());
    double sum = 0.0;
    for (float v : p.audio)
        sum += double(v) * v;
    const float gain = float(0.125 / std::sqrt(sum / double(p.audio.size())));
    for (float &v : p.audio)
        v *= gain;
    p.onAir.assign(p.audio.size() / 480 + 1, false);
    print(QStringLiteral("\n## The simulator's chord (220/275/330 Hz, 8 harmonics) fed directly\n"));
    std::vector<VisitRow> rows;
    for (int dwell : kDwells)
        for (const VisitRow &r : visitRows(sweepVisits(p, dwell, 1000, -1.0f, nullptr)))
            rows.push_back(r);
    for (const QString &line : formatVisitRows(rows))
        print(line);
}

#endif

} // namespace

int main(int argc, char **argv)
{
    // Info logging is switched off before the application object exists, so only the tables are
    // printed.
    qputenv("QT_LOGGING_RULES", "*.info=false");
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    QTemporaryDir work;
    QElapsedTimer timer;
    timer.start();
    // The corpus is built in every mode, chain mode included, and its build time is reported in
    // the header.
    const Corpus corpus = buildCorpus(work.path(), quick ? 20.0 : 60.0);
    print(QStringLiteral("# Voice detection on the corpus (%1 non-speech programmes, %2 speech programmes "
                         "incl. noisy copies; built in %3 s)")
              .arg(corpus.notSpeech.size())
              .arg(corpus.speech.size())
              .arg(timer.elapsed() / 1000.0, 0, 'f', 1));
    // Chain mode prints its own tables and returns; a build without the simulated receiver reports
    // that and exits with 1.
    if (args.contains(QStringLiteral("--chain"))) {
#ifdef VESK_BENCH_CHAIN
        simChordDirect();
        chainTables(quick);
        print(QStringLiteral("\n(%1 s in all)").arg(timer.elapsed() / 1000.0, 0, 'f', 1));
        return 0;
#else
        print(QStringLiteral("This build has no simulated receiver: no chain mode."));
        return 1;
#endif
    }
    const int maxVisits = quick ? 300 : 2000;
    std::vector<std::pair<float, bool>> confidences;
    // --microphone-only skips the visit and calibration tables; the microphone table always runs,
    // and the threshold curve comes last when asked for.
    if (!args.contains(QStringLiteral("--microphone-only"))) {
        visitTables(corpus, maxVisits, confidences);
        calibrationTable(confidences);
    }
    microphoneTable(work.path());
    if (args.contains(QStringLiteral("--threshold-curve")))
        thresholdCurve(corpus, maxVisits);
    print(QStringLiteral("\n(%1 s in all)").arg(timer.elapsed() / 1000.0, 0, 'f', 1));
    return 0;
}
