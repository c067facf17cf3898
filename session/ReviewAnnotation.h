#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

namespace vesk::halvane {

// The investigator's judgement of what a stretch of a session holds.
enum class Verdict : quint8 {
    Clear,     // A: clear, anyone would hear the same words
    Disputed,  // B: listeners hear different things
    Faint,     // C: something is there, too faint to say what
    NotAVoice, // heard, and judged not to be a voice
};

inline constexpr int kVerdictCount = 4;

// One verdict as kept in annotations.jsonl: a stretch of the session (an event's moment has
// start == end), what was heard and a note. Texts are plain and bounded by the time they
// get here, whoever wrote the file.
struct ReviewAnnotation
{
    static constexpr qsizetype kMaxHeardChars = 300;
    static constexpr qsizetype kMaxNoteChars = 2000;

    Verdict verdict = Verdict::Faint;
    double startSec = 0.0;
    double endSec = 0.0;
    // The marked event, when an event was marked: its kind ("voice", "transcription", …) and
    // time, which find its row again whatever order the table is in.
    QString eventKind;
    double eventTime = 0.0;
    QString heard;
    QString note;
    QDateTime written; // UTC

    bool marksEvent() const { return !eventKind.isEmpty(); }
};

// "A", "B", "C", "N".
QString verdictLetter(Verdict verdict);
// "A: clear", "B: disputed", "C: faint", "Not a voice".
QString verdictName(Verdict verdict);
std::optional<Verdict> verdictFromLetter(QStringView letter);

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::ReviewAnnotation)
