#pragma once

#include <chrono>

namespace vesk::halvane {

// Seconds on the process-wide steady clock. Every producer whose records are paired in time
// (voice detector, EMF meter reader, correlator) stamps them with this one function, so the
// pairing cannot drift between two copies of "now".
inline double steadyClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace vesk::halvane
