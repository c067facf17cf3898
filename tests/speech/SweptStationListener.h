#pragma once

// A simulated station heard the way a sweep hears it: the simulated receiver (loaded by the real
// SoapySDR, reading as fast as it can) is tuned to the station's step for one dwell, then to an
// empty neighbouring step for one dwell, and so on; every IQ block goes through the
// demodulator set up from a sweep profile, and its audio into the radio voice detector. Shared
// by the chain-level detection test and bench_detection's chain mode.

#include "sdr/SweepProfile.h"

#include <QString>

#include <string>
#include <vector>

namespace vesk::halvane::voicecorpus {

// One visit of the station's step.
struct StationVisit
{
    double streamStart = 0.0; // seconds of the receiver's stream time (the programme's clock)
    double streamEnd = 0.0;
    int events = 0;           // events announced on the station's frequency for this visit
    // Per event: seconds of audio from the voice's first voiced frame, and from the visit's
    // start, until the event was announced.
    std::vector<double> fromVoiceStart;
    std::vector<double> fromVisitStart;
};

struct ListeningResult
{
    std::vector<StationVisit> visits;
    int neighbourEvents = 0; // events on the empty neighbouring step
    QString error;           // the receiver could not be made or read
};

class SweptStationListener
{
public:
    static constexpr double kSdrRate = 2400000.0;

    // `stations` is the simulated receiver's station list (e.g. "WFM@98e6:tone1000"), empty for
    // none. The profile gives the demodulator's mode per band, bandwidth, de-emphasis, soft mute
    // and audio rate; its dwell is not used.
    SweptStationListener(SweepProfile profile, double stationHz, double neighbourHz, std::string stations);

    // `visits` visits of dwellMs each, each followed by a visit of the neighbouring step.
    ListeningResult listen(int visits, int dwellMs) const;

private:
    SweepProfile m_profile;
    double m_stationHz;
    double m_neighbourHz;
    std::string m_stations;
};

} // namespace vesk::halvane::voicecorpus
