#pragma once

// Measures a demodulated tone the way a receiver is judged: a least-squares sine (with DC)
// fitted at the frequency that leaves the least residual gives the pitch, and what the sine
// does not explain is noise and distortion.
//   const SineFit fit = fitSine(audio, 48000.0, 1000.0);
//   QVERIFY(std::fabs(fit.frequencyHz - 1000.0) < 0.5 && fit.sinadDb() >= 60.0);

#include <cstddef>
#include <vector>

namespace vesk::halvane::test {

struct SineFit
{
    double frequencyHz = 0.0;
    double amplitude = 0.0; // peak of the fitted sine
    double tonePower = 0.0; // amplitude² / 2
    double totalPower = 0.0; // variance of the audio (DC removed)
    double residualPower = 0.0; // mean square of what the sine and DC leave

    // Signal to noise and distortion: everything over what is not the tone.
    double sinadDb() const;
    // The tone's share of the audio's power (0 dB: nothing else is heard).
    double toneShareDb() const;
};

// Searches ± searchHz around guessHz for the best-fitting frequency.
SineFit fitSine(const std::vector<float> &audio, double sampleRate, double guessHz,
                double searchHz = 15.0);

// The fit at exactly frequencyHz, no search.
SineFit fitSineAt(const std::vector<float> &audio, double sampleRate, double frequencyHz);

// Power of the audio at one frequency (a single DFT bin of the whole record, Hann-windowed),
// relative to the audio's total power, in dB.
double relativeLineDb(const std::vector<float> &audio, double sampleRate, double frequencyHz);

} // namespace vesk::halvane::test
