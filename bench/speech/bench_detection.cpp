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
// Usage: bench_detection [--quick] [--threshold-curve]
#include "speech/VoiceActivityDetector.h"
#include "tests/speech/VoiceCorpus.h"
#include "tests/speech/VoiceScoring.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

using namespace vesk::halvane;
using namespace vesk::halvane::voicecorpus;

namespace {

constexpr std::size_t kSweepBlock = 81;       // one 4096-sample read at 2.4 MS/s, at 48 kHz
constexpr double kGateSeconds = 0.004;        // the retune gate's silence ...
constexpr double kFadeSeconds = 0.002;        // ... and fade-in
constexpr int kDwells[] = {30, 100, 300};

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

struct EventRecord
{
    double timestamp = 0.0;
    double duration = 0.0;
    float confidence = 0.0f;
    qsizetype snippet = 0;
};

// Feeding: one programme's visits at one dwell, straight into a detector.
std::vector<VisitOutcome> sweepVisits(const Programme &programme, int dwellMs, int maxVisits, float threshold,
                                      std::vector<std::pair<float, bool>> *confidences)
{
    VoiceActivityDetector detector;
    detector.setSampleRate(kRadioRate);
    if (threshold >= 0.0f)
        detector.setConfidenceThreshold(threshold);
    std::vector<EventRecord> events;
    QObject::connect(&detector, &VoiceActivityDetector::voiceDetected, [&events](const VoiceDetectionEvent &e) {
        events.push_back({e.timestamp, e.durationSec, e.confidence, e.audioSnippet.size()});
    });

    const std::size_t visitLength = std::size_t(kRadioRate) * std::size_t(dwellMs) / 1000u;
    const std::size_t gate = std::size_t(kGateSeconds * kRadioRate);
    const std::size_t fade = std::size_t(kFadeSeconds * kRadioRate);
    const int visits = std::min<int>(maxVisits, int(programme.audio.size() / visitLength));
    std::vector<float> visit(visitLength);
    std::vector<float> block;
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
    feedVisit(0, 107.9e6, true); // the next step, silent: ends the last visit's episode

    std::vector<VisitOutcome> outcomes(static_cast<std::size_t>(visits));
    const double visitSeconds = double(visitLength) / kRadioRate;
    const std::size_t framesPerVisit = std::size_t(dwellMs) / 10;
    for (int k = 0; k < visits; ++k) {
        VisitOutcome &o = outcomes[std::size_t(k)];
        o.className = programme.className;
        o.speech = programme.speech;
        o.dwellMs = dwellMs;
        std::size_t on = 0;
        for (std::size_t f = std::size_t(k) * framesPerVisit; f < std::size_t(k + 1) * framesPerVisit; ++f)
            on += f < programme.onAir.size() && programme.onAir[f] ? 1 : 0;
        o.onAir = programme.speech && on * 2 >= framesPerVisit;
    }
    for (const EventRecord &e : events) {
        // The event's time is the end of its last voiced frame, within its visit.
        const int k = int(std::floor((e.timestamp - 0.002) / visitSeconds));
        if (k >= 0 && k < visits) {
            ++outcomes[std::size_t(k)].events;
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

Corpus buildCorpus(const QString &workDir, double nonSpeechSeconds)
{
    Corpus corpus;
    corpus.notSpeech = nonSpeechProgrammes(nonSpeechSeconds);
    std::vector<Programme> clean = syntheticSpeech(workDir, kRadioRate);
    for (Programme &p : realSpeech(kRadioRate))
        clean.push_back(std::move(p));
    std::uint32_t seed = 100;
    for (const Programme &p : clean) {
        corpus.speech.push_back(p);
        for (double snr : {20.0, 10.0})
            corpus.speech.push_back(withNoise(p, snr, seed++));
    }
    return corpus;
}

std::vector<VisitOutcome> sweepAll(const Corpus &corpus, int dwellMs, int maxVisits, float threshold,
                                   std::vector<std::pair<float, bool>> *confidences)
{
    std::vector<VisitOutcome> all;
    for (const auto *set : {&corpus.notSpeech, &corpus.speech})
        for (const Programme &p : *set) {
            const auto o = sweepVisits(p, dwellMs, maxVisits, threshold, confidences);
            all.insert(all.end(), o.begin(), o.end());
        }
    return all;
}

// Steps of the FM preset that carry nothing: all but one step per programme of the corpus.
int emptySteps(const Corpus &corpus)
{
    return kFmPresetSteps - int(corpus.notSpeech.size()) - 4;
}

void visitTables(const Corpus &corpus, int maxVisits, std::vector<std::pair<float, bool>> &confidences)
{
    print(QStringLiteral("\n## Sweep visits (detector fed directly, default settings)\n"));
    std::vector<VisitRow> rows;
    for (int dwell : kDwells) {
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
}

void thresholdCurve(const Corpus &corpus, int maxVisits)
{
    print(QStringLiteral("\n## Frame threshold against recall and false visits\n"));
    print(QStringLiteral("| dwell | threshold | speech (espeak) | speech (real) | speech in noise (10 dB) | false visits / 10 min |"));
    print(QStringLiteral("|---|---|---|---|---|---|"));
    for (int dwell : {30, 100}) {
        for (float threshold : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}) {
            const auto outcomes = sweepAll(corpus, dwell, maxVisits, threshold, nullptr);
            std::map<QString, std::pair<int, int>> recall; // flagged, visits
            for (const VisitOutcome &o : outcomes) {
                if (!o.speech || !o.onAir)
                    continue;
                const QString key = o.className.contains(QStringLiteral("10 dB")) ? QStringLiteral("noise10")
                                    : o.className.contains(QStringLiteral("SNR"))  ? QStringLiteral("noise20")
                                    : o.className;
                recall[key].first += o.events > 0 ? 1 : 0;
                recall[key].second += 1;
            }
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
    // Phrases without a pause of half a second inside, as a question's parts.
    std::vector<std::vector<float>> clips;
    for (const QString &file : realSpeechFiles())
        for (auto &phrase : splitIntoPhrases(readSpeechFile(file, false), kMicRate, 0.5))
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
        std::mt19937 random(42);
        std::uniform_real_distribution<double> inner(0.2, 0.4), between(1.0, 2.0);
        std::uniform_int_distribution<int> parts(2, 3);
        std::normal_distribution<float> room(0.0f, 0.0005f);
        std::vector<float> audio(kMicRate, 0.0f);
        std::vector<Span> questions;
        std::size_t next = 0;
        while (next < set->size()) {
            Span q;
            q.start = double(audio.size()) / kMicRate;
            const int n = parts(random);
            for (int i = 0; i < n && next < set->size(); ++i, ++next) {
                std::vector<float> clip = (*set)[next];
                double sum = 0.0;
                for (float s : clip)
                    sum += double(s) * s;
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
        for (float &s : audio)
            s += room(random);

        VoiceActivityDetector detector;
        detector.setSource(VoiceSource::Investigator);
        detector.setSampleRate(kMicRate);
        std::vector<Span> events;
        QObject::connect(&detector, &VoiceActivityDetector::voiceDetected, [&events](const VoiceDetectionEvent &e) {
            events.push_back({e.timestamp - e.durationSec, e.timestamp});
        });
        for (std::size_t at = 0; at < audio.size(); at += 320)
            detector.processAudio(std::vector<float>(audio.begin() + std::ptrdiff_t(at),
                                                     audio.begin() + std::ptrdiff_t(std::min(audio.size(), at + 320))),
                                  0.0, kMicRate);
        detector.finishEpisode();
        const UtteranceScore s = scoreUtterances(questions, events);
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.info=false");
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    QTemporaryDir work;
    QElapsedTimer timer;
    timer.start();
    const Corpus corpus = buildCorpus(work.path(), quick ? 20.0 : 60.0);
    print(QStringLiteral("# Voice detection on the corpus (%1 non-speech programmes, %2 speech programmes "
                         "incl. noisy copies; built in %3 s)")
              .arg(corpus.notSpeech.size())
              .arg(corpus.speech.size())
              .arg(timer.elapsed() / 1000.0, 0, 'f', 1));
    const int maxVisits = quick ? 300 : 2000;
    std::vector<std::pair<float, bool>> confidences;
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
