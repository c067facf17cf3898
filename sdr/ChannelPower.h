#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <memory>

namespace vesk::halvane {

// The power a receiver tuned to the block's centre would hear in its channel: the IQ block
// is windowed (Blackman–Harris), transformed, and the bins within ±width/2 of the centre
// are summed, so a station lights its own step and not the steps a few hundred kHz away
// that still have it inside their 2.4 MHz block.
//
// Blocks of 4096 samples or more are measured in 4096-point segments (the last one aligned
// to the block's end, so every sample counts), shorter ones in the largest power-of-two
// segment that fits (at least 64 points; below that the whole block is measured). The
// segments' powers are averaged. A channel at least as wide as the sample rate, or none,
// measures the whole block exactly as blockPowerDb does.
//
// Same conventions as blockPowerDb: full scale is amplitude 1.0, the floor is -120 dB, and
// samples with an Inf or NaN part are left out (the rest of their segment is scaled up to
// make up for them), so the result is always finite.
//
// The FFT plans for every segment size are made once, in the constructor (FFTW's planner
// is not re-entrant: plan creation and destruction are serialised process-wide); measuring
// allocates nothing. One instance per thread.
class ChannelPower
{
public:
    static constexpr std::size_t kMaxSegment = 4096;
    static constexpr std::size_t kMinSegment = 64;

    ChannelPower();
    ~ChannelPower();
    ChannelPower(const ChannelPower &) = delete;
    ChannelPower &operator=(const ChannelPower &) = delete;

    // The width a step's channel has: the band's bandwidth, or else its step spacing, or
    // else 0 (the whole block).
    static double widthForStep(double bandwidthHz, double stepSizeHz);

    // Which part of each block is measured from now on; a width ≤ 0, not finite, or not
    // below the sample rate (or a rate ≤ 0) means the whole block.
    void setChannel(double widthHz, double sampleRate);
    bool measuresWholeBlock() const { return m_wholeBlock; }
    // The bandwidth actually summed for a full-size segment: a whole number of bins.
    double noiseBandwidthHz() const;

    // Mean square (linear, full scale 1.0) of the channel's part of the block; 0 for an
    // empty block or one of nothing but non-finite samples.
    double meanSquare(const std::complex<float> *samples, std::size_t count);
    // The same in dB, floored at -120.
    double powerDb(const std::complex<float> *samples, std::size_t count);

private:
    static constexpr std::size_t kSizes = 7; // 64 … 4096

    double segmentMeanSquare(const std::complex<float> *segment, std::size_t sizeIndex);

    struct Plans;
    std::unique_ptr<Plans> m_plans;
    bool m_wholeBlock = true;
    double m_sampleRate = 0.0;
    // Bins summed on each side of the centre bin, per segment size.
    std::array<std::size_t, kSizes> m_halfBins{};
};

} // namespace vesk::halvane
