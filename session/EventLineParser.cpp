/*
 * Checks one events.jsonl line against the keys its type may carry and keeps the fields the review
 * shows. The line must be a JSON object with at least one valid clock, then the type string picks
 * which keys are checked. Keys read into `ignored` are checked only for their JSON type. Absent
 * keys keep EventLine's defaults, so a voice line without a confidence scores 0.
 */
#include "session/EventLineParser.h"

#include "common/SessionKeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace vesk::halvane {

namespace {

using namespace sessionfiles;

// A key that may be absent; when present it must be a finite number.
bool optionalNumber(const QJsonObject &object, QLatin1StringView key, double &out)
{
    const QJsonValue value = object.value(key);
    // An absent key is accepted and leaves `out` at its prior value; a present null or string is
    // refused because isDouble is false for both.
    if (value.isUndefined())
        return true;
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return false;
    out = value.toDouble();
    return true;
}

bool optionalTime(const QJsonObject &object, QLatin1StringView key, double &out, bool &present)
{
    // contains counts a present null as present, so optionalNumber then refuses it.
    present = object.contains(key);
    if (!present)
        return true;
    return optionalNumber(object, key, out) && out >= 0.0 && out <= kLargestSessionSeconds;
}

bool optionalString(const QJsonObject &object, QLatin1StringView key, QString &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool optionalBool(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // Only the JSON type is checked; the value is not kept.
    return value.isUndefined() || value.isBool();
}

} // namespace

std::optional<EventLine> parseEventLine(QByteArrayView line)
{
    QJsonParseError error{};
    // fromRawData wraps the line's bytes without copying them, so the view only has to live until
    // parsing returns.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue type = object.value(kType);
    if (!type.isString())
        return std::nullopt;

    EventLine out;
    // Each clock that is present must lie between 0 and kLargestSessionSeconds, and a line with
    // neither is refused.
    if (!optionalTime(object, kSessionTime, out.sessionTime, out.hasSessionTime)
        || !optionalTime(object, kTimestamp, out.timestamp, out.hasTimestamp)
        || (!out.hasSessionTime && !out.hasTimestamp))
        return std::nullopt;

    const QString typeName = type.toString();
    double ignored = 0.0;
    if (typeName == kVoiceDetectedType) {
        out.kind = RecordedEventKind::Voice;
        if (!optionalNumber(object, kConfidence, out.score)
            || !optionalNumber(object, kFrequencyHz, out.frequencyHz)
            || !optionalNumber(object, kEnergyDb, ignored)
            || !optionalNumber(object, kZcr, ignored)
            || !optionalNumber(object, kSpectralFlatness, ignored)
            || !optionalString(object, kSnippetFile, out.snippetFile))
            return std::nullopt;
    } else if (typeName == kTranscriptionType) {
        out.kind = RecordedEventKind::Transcription;
        QString source;
        if (!optionalNumber(object, kFrequencyHz, out.frequencyHz)
            || !optionalString(object, kText, out.text)
            || !optionalString(object, kSource, source))
            return std::nullopt;
    } else if (typeName == kCorrelatedEventType) {
        out.kind = RecordedEventKind::Correlated;
        if (!optionalNumber(object, kCorrelationScore, out.score)
            || !optionalNumber(object, kVoiceFrequencyHz, out.frequencyHz)
            || !optionalNumber(object, kEmfMilligauss, ignored)
            || !optionalNumber(object, kTimeDeltaMs, ignored)
            || !optionalBool(object, kHasTranscription)
            || !optionalString(object, kTranscriptionText, out.text))
            return std::nullopt;
        double number = 0.0;
        // When present, event_number must be a whole number from 0 to 1e15; 1e15 is below 2^53, so
        // any such double is exact and the cast keeps it. An absent key leaves 0, which passes.
        if (!optionalNumber(object, kEventNumber, number) || number < 0.0 || number > 1e15
            || number != std::floor(number))
            return std::nullopt;
        out.eventNumber = quint64(number);
    } else if (typeName == kMultiSensorAnomalyType) {
        out.kind = RecordedEventKind::MultiSensor;
        if (!optionalNumber(object, kAggregateScore, out.score)
            || !optionalNumber(object, kSensorCount, ignored)
            || !optionalString(object, kSummary, out.text))
            return std::nullopt;
    } else if (typeName == kSensorReadingType || typeName == kAnomalyType
               || typeName == kSettingsChangedType || typeName == kReceiverGapType) {
        // These known types are accepted without any of their keys being checked.
        out.isMarker = false;
    } else {
        return std::nullopt;
    }
    // This check covers every branch: a frequency left at its default 0 passes, and a negative one
    // is refused whatever the type.
    if (!std::isfinite(out.frequencyHz) || out.frequencyHz < 0.0)
        return std::nullopt;
    return out;
}

} // namespace vesk::halvane
