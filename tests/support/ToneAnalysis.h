#pragma once

// Measures a recorded tone, e.g. what PulseAudioSimulation recorded from the speaker:
//   const ToneMeasurement heard = measureTone(pulse.recordedSamples(),
//                                             PulseAudioSimulation::kSampleRate);
//   QVERIFY(std::fabs(heard.frequencyHz - 1000.0) < 10.0);

#include <vector>

namespace vesk::halvane::test {

struct ToneMeasurement
{
    double frequencyHz = 0.0; // from the median period, so a dropout does not skew it
    // From the number of periods between the first and the last rising zero crossing: the
    // pitch of a steady tone close to Nyquist, where single periods span two or three
    // samples and the median of their rounded lengths is off by several percent.
    double meanFrequencyHz = 0.0;
    double rms = 0.0;         // over the middle half of the sounding part
    double seconds = 0.0;     // from the first to the last sample above the threshold
    float peak = 0.0f;        // over the whole recording
};

// The sounding part is where |sample| exceeds `threshold`; silence gives zeros but `peak`.
ToneMeasurement measureTone(const std::vector<float> &samples, double sampleRate,
                            float threshold = 0.02f);

} // namespace vesk::halvane::test
