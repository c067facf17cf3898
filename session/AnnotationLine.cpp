/*
 * Turns a ReviewAnnotation into one compact JSON line and reads such a line back. Writing stores
 * the verdict as a one-letter "class", the start and end times, event fields only when the
 * annotation marks an event, and texts cleaned by plainAnnotationText. Reading rejects the whole
 * line on any wrong shape or time, and cleans and bounds every text again with the same limits. A
 * line written here therefore reads back with the same texts.
 */
#include "session/AnnotationLine.h"

#include "session/EventLineParser.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

namespace {

constexpr QLatin1StringView kType("type");
constexpr QLatin1StringView kVerdictType("verdict");
constexpr QLatin1StringView kClass("class");
constexpr QLatin1StringView kStart("start");
constexpr QLatin1StringView kEnd("end");
constexpr QLatin1StringView kEventKind("event_kind");
constexpr QLatin1StringView kEventTime("event_time");
constexpr QLatin1StringView kHeard("heard");
constexpr QLatin1StringView kNote("note");
constexpr QLatin1StringView kWritten("written");
constexpr qsizetype kMaxKindChars = 32;

// Covers the Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and
// overrides U+202A–U+202E, and the isolates U+2066–U+2069.
bool isBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2066 && c <= 0x2069);
}

// Only a JSON number passes, so the string "3" is refused. A finite value between 0 and
// kLargestSessionSeconds passes; -1 or infinity does not. `out` is written even when the value is
// refused.
bool sessionTime(const QJsonValue &value, double &out)
{
    if (!value.isDouble())
        return false;
    out = value.toDouble();
    return std::isfinite(out) && out >= 0.0 && out <= kLargestSessionSeconds;
}

} // namespace

QString verdictLetter(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Clear: return QStringLiteral("A");
    case Verdict::Disputed: return QStringLiteral("B");
    case Verdict::Faint: return QStringLiteral("C");
    case Verdict::NotAVoice: return QStringLiteral("N");
    }
    // Reached only for a value outside the four enumerators.
    return QStringLiteral("C");
}

QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Clear: return QStringLiteral("A: clear");
    case Verdict::Disputed: return QStringLiteral("B: disputed");
    case Verdict::Faint: return QStringLiteral("C: faint");
    case Verdict::NotAVoice: return QStringLiteral("Not a voice");
    }
    return QString();
}

// Matches against verdictLetter itself, so the two mappings cannot drift apart. The comparison is
// case-sensitive: "a" gives no verdict.
std::optional<Verdict> verdictFromLetter(QStringView letter)
{
    for (Verdict v : {Verdict::Clear, Verdict::Disputed, Verdict::Faint, Verdict::NotAVoice}) {
        if (letter == verdictLetter(v))
            return v;
    }
    return std::nullopt;
}

QString plainAnnotationText(const QString &text, qsizetype maxChars, bool keepLineBreaks)
{
    QString plain;
    plain.reserve(std::min(text.size(), maxChars));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        qsizetype width = 1;
        // A high surrogate counts only with a low one right after it; the pair is then copied
        // whole with width 2. A lone surrogate of either kind is dropped.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                continue;
            width = 2;
        } else if (QChar::isLowSurrogate(c)) {
            continue;
        }
        const bool lineBreak = c == u'\n';
        // Drops C0 controls (a line break only when kept), DEL and the C1 range, bidi controls,
        // the line and paragraph separators and U+FEFF. Carriage return is always dropped, so
        // "a\r\nb" with line breaks kept becomes "a\nb".
        if ((c < 0x20 && !(lineBreak && keepLineBreaks)) || (c >= 0x7F && c < 0xA0) || isBidiControl(c)
            || c == 0x2028 || c == 0x2029 || c == 0xFEFF)
            continue;
        // Dropped characters do not count toward the limit. The loop stops at the first character
        // that no longer fits rather than skipping it: with maxChars 3, "ab😀c" gives "ab".
        if (plain.size() + width > maxChars)
            break;
        plain.append(text.mid(i, width));
        // Steps over the low surrogate just copied.
        i += width - 1;
    }
    return plain;
}

QByteArray annotationLine(const ReviewAnnotation &annotation)
{
    QJsonObject object;
    object.insert(kType, kVerdictType);
    object.insert(kClass, verdictLetter(annotation.verdict));
    object.insert(kStart, annotation.startSec);
    object.insert(kEnd, annotation.endSec);
    if (annotation.marksEvent()) {
        object.insert(kEventKind, plainAnnotationText(annotation.eventKind, kMaxKindChars, false));
        object.insert(kEventTime, annotation.eventTime);
    }
    object.insert(kHeard, plainAnnotationText(annotation.heard, ReviewAnnotation::kMaxHeardChars, false));
    object.insert(kNote, plainAnnotationText(annotation.note, ReviewAnnotation::kMaxNoteChars, true));
    // An invalid time leaves the key out, and the reader then keeps an invalid written time.
    if (annotation.written.isValid())
        object.insert(kWritten, annotation.written.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ReviewAnnotation> parseAnnotationLine(QByteArrayView line)
{
    // Oversized input is refused before any JSON parsing is done.
    if (line.size() > kMaxAnnotationLineBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    // A missing "type" reads as an empty string and is refused.
    if (object.value(kType).toString() != kVerdictType)
        return std::nullopt;
    const QJsonValue letter = object.value(kClass);
    const std::optional<Verdict> verdict = letter.isString() ? verdictFromLetter(letter.toString()) : std::nullopt;
    if (!verdict)
        return std::nullopt;
    ReviewAnnotation out;
    out.verdict = *verdict;
    // A start equal to the end passes, so a zero-length stretch is kept.
    if (!sessionTime(object.value(kStart), out.startSec) || !sessionTime(object.value(kEnd), out.endSec)
        || out.endSec < out.startSec)
        return std::nullopt;
    const QJsonValue kind = object.value(kEventKind);
    // event_time is checked only when event_kind is present. An event_time without a kind is
    // ignored.
    if (!kind.isUndefined()) {
        if (!kind.isString() || !sessionTime(object.value(kEventTime), out.eventTime))
            return std::nullopt;
        out.eventKind = plainAnnotationText(kind.toString(), kMaxKindChars, false);
    }
    const QJsonValue heard = object.value(kHeard);
    const QJsonValue note = object.value(kNote);
    // An absent heard or note reads as empty text. Any other type refuses the line.
    if ((!heard.isUndefined() && !heard.isString()) || (!note.isUndefined() && !note.isString()))
        return std::nullopt;
    out.heard = plainAnnotationText(heard.toString(), ReviewAnnotation::kMaxHeardChars, false);
    out.note = plainAnnotationText(note.toString(), ReviewAnnotation::kMaxNoteChars, true);
    const QJsonValue written = object.value(kWritten);
    // Bounded before parsing. A string that does not parse leaves an invalid time, and a
    // non-string "written" value is ignored rather than refusing the line.
    if (written.isString())
        out.written = QDateTime::fromString(written.toString().left(40), Qt::ISODateWithMs).toUTC();
    return out;
}

} // namespace vesk::halvane
