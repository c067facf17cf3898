#pragma once

#include <string>

namespace vesk::halvane::simsdr {

// What the receiver is set to; owned by the device, read by the stream under the device lock.
struct TunerState {
    double centreHz = 100e6;
    double sampleRate = 2.4e6;
    double gainDb = 0.0;
    bool automaticGain = false;
    std::string antenna = "RX";
};

} // namespace vesk::halvane::simsdr
