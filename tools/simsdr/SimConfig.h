#pragma once

#include "tools/simsdr/StationDefinition.h"

#include <SoapySDR/Types.hpp>

#include <string>
#include <vector>

namespace vesk::halvane::simsdr {

// Everything a device argument string can change about the simulated receiver, read once
// when the device is made. Malformed values throw std::invalid_argument so that a test
// with a typo fails loudly instead of running against the defaults.
struct SimConfig {
    enum class MakeFault { None, Throw, Null };
    enum class SetupFault { None, Throw, Null };

    SoapySDR::RangeList frequencyRanges;
    std::vector<StationDefinition> stations;
    double noiseDbfs = -60.0;
    bool unpaced = false;
    bool hasTuner = true;
    bool syntheticVoice = false;

    MakeFault makeFault = MakeFault::None;
    SetupFault setupFault = SetupFault::None;
    int activateError = 0;
    std::vector<double> tuneFailuresHz;
    unsigned readErrorEvery = 0;
    unsigned readTimeoutEvery = 0; // every n-th read waits out its timeout with nothing due
    unsigned readStallMs = 0;      // reads block this long whatever their timeout (a hung driver)
    unsigned readStallCount = 0;   // only the first n reads stall; 0: every read
    std::string probeFault;

    static SimConfig fromArgs(const SoapySDR::Kwargs& args);
    static SoapySDR::RangeList defaultFrequencyRanges();
    static std::vector<StationDefinition> defaultStations();
    static const std::vector<std::string>& probeCallNames();

    bool isInTunerRange(double hz) const;
    bool isTuneFailure(double hz) const;
};

} // namespace vesk::halvane::simsdr
