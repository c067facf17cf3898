#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace vesk::halvane {

// What the default audio input device offers; feeds the device capabilities report.
struct MicCapabilities
{
    bool available = false; // a default input device exists
    QString description;    // the device's human-readable name
    int preferredSampleRate = 0;
    int minSampleRate = 0;
    int maxSampleRate = 0;
    int minChannels = 0;
    int maxChannels = 0;
    // "UInt8", "Int16", "Int32", "Float" in the device's order; other formats are left out.
    QStringList sampleFormats;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::MicCapabilities)
