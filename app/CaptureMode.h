#pragma once

#include <QMetaType>
#include <QString>

namespace vesk::halvane {

// Who is listening: the investigator's microphone with the sweep (Interactive), the sweep
// alone (Standalone), or the microphone alone (PassiveListen).
enum class CaptureMode {
    Interactive,
    Standalone,
    PassiveListen,
};

// The name a mode is shown and recorded under; an unknown value reads as Standalone.
inline QString captureModeName(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::Interactive:
        return QStringLiteral("Interactive");
    case CaptureMode::PassiveListen:
        return QStringLiteral("Passive Listen");
    default:
        return QStringLiteral("Standalone");
    }
}

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::CaptureMode)
