#pragma once

#include <QString>

namespace vesk::halvane {

struct EmfCapabilities;
struct MicCapabilities;
struct SdrCapabilities;

// The HTML of the device capabilities report: what the receiver, the microphone and the meter
// can do, each section a table or, when the device is missing, one red line saying so.
// Device-supplied texts are escaped: a tuner name is shown, never interpreted as markup.
QString deviceReportHtml(const SdrCapabilities &sdr, const MicCapabilities &mic, const EmfCapabilities &emf);

} // namespace vesk::halvane
