#pragma once

#include <QMetaType>

namespace vesk::halvane {

// Who is listening: the investigator's microphone with the sweep (Interactive), the sweep
// alone (Standalone), or the microphone alone (PassiveListen).
enum class CaptureMode {
    Interactive,
    Standalone,
    PassiveListen,
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::CaptureMode)
