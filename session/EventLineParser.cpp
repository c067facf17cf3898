#include "session/EventLineParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace vesk::halvane {

namespace {

// A key that may be absent; when present it must be a finite number.
bool optionalNumber(const QJsonObject &object, QLatin1StringView key, double &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return false;
    out = value.toDouble();
    return true;
}

bool optionalTime(const QJsonObject &object, QLatin1StringView key, double &out, bool &present)
{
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
    return value.isUndefined() || value.isBool();
}

} // namespace

std::optional<EventLine> parseEventLine(QByteArrayView line)
{
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue type = object.value(QLatin1StringView("type"));
    if (!type.isString())
        return std::nullopt;

    EventLine out;
    if (!optionalTime(object, QLatin1StringView("session_time"), out.sessionTime, out.hasSessionTime)
        || !optionalTime(object, QLatin1StringView("timestamp"), out.timestamp, out.hasTimestamp)
        || (!out.hasSessionTime && !out.hasTimestamp))
        return std::nullopt;

    const QString typeName = type.toString();
    double ignored = 0.0;
    if (typeName == QLatin1StringView("voice_detected")) {
        out.kind = RecordedEventKind::Voice;
        if (!optionalNumber(object, QLatin1StringView("confidence"), out.score)
            || !optionalNumber(object, QLatin1StringView("frequency_hz"), out.frequencyHz)
            || !optionalNumber(object, QLatin1StringView("energy_db"), ignored)
            || !optionalNumber(object, QLatin1StringView("zcr"), ignored)
            || !optionalNumber(object, QLatin1StringView("spectral_flatness"), ignored)
            || !optionalString(object, QLatin1StringView("snippet_file"), out.snippetFile))
            return std::nullopt;
    } else if (typeName == QLatin1StringView("transcription")) {
        out.kind = RecordedEventKind::Transcription;
        QString source;
        if (!optionalNumber(object, QLatin1StringView("frequency_hz"), out.frequencyHz)
            || !optionalString(object, QLatin1StringView("text"), out.text)
            || !optionalString(object, QLatin1StringView("source"), source))
            return std::nullopt;
    } else if (typeName == QLatin1StringView("correlated_event")) {
        out.kind = RecordedEventKind::Correlated;
        if (!optionalNumber(object, QLatin1StringView("correlation_score"), out.score)
            || !optionalNumber(object, QLatin1StringView("voice_frequency_hz"), out.frequencyHz)
            || !optionalNumber(object, QLatin1StringView("emf_milligauss"), ignored)
            || !optionalNumber(object, QLatin1StringView("time_delta_ms"), ignored)
            || !optionalBool(object, QLatin1StringView("has_transcription"))
            || !optionalString(object, QLatin1StringView("transcription_text"), out.text))
            return std::nullopt;
        double number = 0.0;
        if (!optionalNumber(object, QLatin1StringView("event_number"), number) || number < 0.0 || number > 1e15
            || number != std::floor(number))
            return std::nullopt;
        out.eventNumber = quint64(number);
    } else if (typeName == QLatin1StringView("multi_sensor_anomaly")) {
        out.kind = RecordedEventKind::MultiSensor;
        if (!optionalNumber(object, QLatin1StringView("aggregate_score"), out.score)
            || !optionalNumber(object, QLatin1StringView("sensor_count"), ignored)
            || !optionalString(object, QLatin1StringView("summary"), out.text))
            return std::nullopt;
    } else if (typeName == QLatin1StringView("sensor_reading") || typeName == QLatin1StringView("anomaly")
               || typeName == QLatin1StringView("settings_changed")) {
        out.isMarker = false;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(out.frequencyHz) || out.frequencyHz < 0.0)
        return std::nullopt;
    return out;
}

} // namespace vesk::halvane
