/*
 * Measures a recorded tone with one pass per quantity. The peak covers everything; the sounding
 * span runs from the first to the last sample above the threshold. The RMS covers the middle half
 * of that span, and pitch comes from rising zero crossings located by linear interpolation.
 * Silence returns early with only the peak set.
 */
#include "tests/support/ToneAnalysis.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::test {

ToneMeasurement measureTone(const std::vector<float> &samples, double sampleRate,
                            float threshold)
{
    ToneMeasurement result;
    for (float s : samples)
        result.peak = std::max(result.peak, std::fabs(s));
    const auto audible = [threshold](float s) { return std::fabs(s) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), audible);
    if (first == samples.end())
        return result;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), audible);
    const std::size_t begin = std::size_t(first - samples.begin());
    // One past the last audible sample: with 10 samples and the last audible one at index 7, last
    // - rbegin is 2 and end is 8.
    const std::size_t end = samples.size() - std::size_t(last - samples.rbegin());
    result.seconds = double(end - begin) / sampleRate;

    // A 100-sample span gives a quarter of 25 and an RMS over the 50 middle samples; spans under 4
    // samples give 0 and use everything.
    const std::size_t quarter = (end - begin) / 4;
    double sumSquares = 0.0;
    for (std::size_t i = begin + quarter; i < end - quarter; ++i)
        sumSquares += double(samples[i]) * double(samples[i]);
    result.rms = std::sqrt(sumSquares / double(end - begin - 2 * quarter));

    std::vector<double> crossings; // rising zero crossings, interpolated between samples
    for (std::size_t i = begin + 1; i < end; ++i) {
        const float a = samples[i - 1];
        const float b = samples[i];
        if (a < 0.0f && b >= 0.0f)
            crossings.push_back(double(i - 1) + double(a / (a - b)));
    }
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    if (!periods.empty()) {
        // Only the middle element is placed; for an even count it is the upper median.
        std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2),
                         periods.end());
        result.frequencyHz = sampleRate / periods[periods.size() / 2];
    }
    // One crossing sets neither frequency.
    if (crossings.size() >= 2)
        result.meanFrequencyHz = sampleRate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
    return result;
}

} // namespace vesk::halvane::test
