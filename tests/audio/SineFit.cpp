/*
 * Fits a sine plus a constant to audio by linear least squares and measures a single windowed DFT
 * bin against the audio's power. fitSineAt sums the normal equations with a rotating phasor at one
 * fixed frequency and solves them by Cramer's rule. fitSine calls it many times: first on a grid
 * around the guess, then by golden-section search inside the best grid cell. The powers it stores
 * are per sample, so sinadDb and toneShareDb can divide them directly. relativeLineDb is separate
 * from the fit.
 */
#include "tests/audio/SineFit.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::test {

double SineFit::sinadDb() const
{
    // The floor stops a perfect fit (zero residual) from dividing by zero: a residual of 0 with
    // total power 0.125 reads about 2991 dB instead of infinity.
    return 10.0 * std::log10(totalPower / std::max(residualPower, 1e-300));
}

double SineFit::toneShareDb() const
{
    // Both sides are floored, so silent audio (tone and total both 0) reads 1e-300/1e-300, which
    // is 0 dB.
    return 10.0 * std::log10(std::max(tonePower, 1e-300) / std::max(totalPower, 1e-300));
}

SineFit fitSineAt(const std::vector<float> &audio, double sampleRate, double frequencyHz)
{
    // Normal equations of x ≈ a·cos + b·sin + c, in double precision.
    const std::size_t n = audio.size();
    SineFit fit;
    fit.frequencyHz = frequencyHz;
    // Three unknowns need at least three samples; below that the fit comes back with only
    // frequencyHz set and every power at zero.
    if (n < 3)
        return fit;
    double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, xc = 0, xs = 0, x1 = 0, xx = 0;
    // Radians per sample: 1000 Hz at 48000 Hz gives 2π/48 ≈ 0.1309.
    const double w = 2.0 * M_PI * frequencyHz / sampleRate;
    // The phasor turns by recurrence; renormalised now and then so rounding does not drift.
    const double stepC = std::cos(w), stepS = std::sin(w);
    // The phasor starts at angle 0, so sample i uses cos(w·i) and sin(w·i).
    double pc = 1.0, ps = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = audio[i];
        cc += pc * pc;
        ss += ps * ps;
        cs += pc * ps;
        c1 += pc;
        s1 += ps;
        xc += x * pc;
        xs += x * ps;
        x1 += x;
        xx += x * x;
        // nc holds the new cosine because the sine update on the next line still needs the old pc.
        const double nc = pc * stepC - ps * stepS;
        ps = pc * stepS + ps * stepC;
        pc = nc;
        // Every 1024 samples the phasor's length is reset to 1; only its magnitude is corrected,
        // not its angle.
        if ((i & 1023) == 1023) {
            const double r = 1.0 / std::hypot(pc, ps);
            pc *= r;
            ps *= r;
        }
    }
    const double N = double(n);
    // Solve [cc cs c1; cs ss s1; c1 s1 N] [a b c] = [xc xs x1] by Cramer's rule.
    const double m[3][3] = {{cc, cs, c1}, {cs, ss, s1}, {c1, s1, N}};
    const double r[3] = {xc, xs, x1};
    const auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
               - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
               + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det3(m);
    double solution[3] = {0, 0, 0};
    // At 0 Hz every ps is 0, so the second row is all zero and d is 0. The solution then stays
    // zero: amplitude 0 and residual equal to xx.
    if (std::fabs(d) > 0) {
        for (int k = 0; k < 3; ++k) {
            double mk[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    mk[i][j] = j == k ? r[i] : m[i][j];
            // Cramer's rule: column k is replaced by the right-hand side.
            solution[k] = det3(mk) / d;
        }
    }
    const double a = solution[0], b = solution[1], c = solution[2];
    // Residual sum of squares of a least-squares fit: Σx² − θ·(Xᵀx).
    const double residual = std::max(0.0, xx - (a * xc + b * xs + c * x1));
    const double mean = x1 / N;
    fit.amplitude = std::hypot(a, b);
    fit.tonePower = fit.amplitude * fit.amplitude / 2.0;
    // Population variance, so it shares the per-sample scale of residualPower below.
    fit.totalPower = std::max(0.0, xx / N - mean * mean);
    fit.residualPower = residual / N;
    return fit;
}

SineFit fitSine(const std::vector<float> &audio, double sampleRate, double guessHz, double searchHz)
{
    // A coarse scan finds the valley (its width is about 1 / duration), golden sections its floor.
    const double duration = double(audio.size()) / sampleRate;
    // With 1 s of audio and the default 15 Hz search the step is min(0.25, 3.75) = 0.25 Hz, about
    // 121 grid fits. The 1e-3 floor keeps empty audio from dividing by zero.
    const double step = std::min(0.25 / std::max(duration, 1e-3), searchHz / 4.0);
    double best = guessHz;
    // The guess is the baseline, so a grid point must beat it strictly to replace it.
    double bestResidual = fitSineAt(audio, sampleRate, guessHz).residualPower;
    for (double f = guessHz - searchHz; f <= guessHz + searchHz; f += step) {
        const double residual = fitSineAt(audio, sampleRate, f).residualPower;
        if (residual < bestResidual) {
            bestResidual = residual;
            best = f;
        }
    }
    // The bracket spans one grid step on each side of the best grid point.
    double lo = best - step, hi = best + step;
    // g ≈ 0.618. Each step keeps one old probe and computes only one new fit.
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = fitSineAt(audio, sampleRate, x1).residualPower;
    double f2 = fitSineAt(audio, sampleRate, x2).residualPower;
    // 40 steps shrink the bracket by 0.618^40 ≈ 4.4e-9, so a 0.5 Hz bracket ends about 2e-9 Hz
    // wide.
    for (int i = 0; i < 40; ++i) {
        if (f1 < f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = fitSineAt(audio, sampleRate, x1).residualPower;
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = fitSineAt(audio, sampleRate, x2).residualPower;
        }
    }
    return fitSineAt(audio, sampleRate, (lo + hi) / 2.0);
}

double relativeLineDb(const std::vector<float> &audio, double sampleRate, double frequencyHz)
{
    const std::size_t n = audio.size();
    // Below two samples the Hann denominator n − 1 would be zero; −300 dB is returned instead.
    if (n < 2)
        return -300.0;
    // The mean is removed so DC neither leaks into the bin nor counts in total.
    double mean = 0.0;
    for (float x : audio)
        mean += x;
    mean /= double(n);
    double re = 0.0, im = 0.0, total = 0.0, sumWindow = 0.0;
    const double w = 2.0 * M_PI * frequencyHz / sampleRate;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1));
        const double x = audio[i] - mean;
        re += hann * x * std::cos(w * double(i));
        im -= hann * x * std::sin(w * double(i));
        total += x * x;
        sumWindow += hann;
    }
    // Scaled so that a pure sine at frequencyHz reads 0 dB.
    const double linePower = 2.0 * (re * re + im * im) / (sumWindow * sumWindow);
    return 10.0 * std::log10(std::max(linePower, 1e-300) / std::max(total / double(n), 1e-300));
}

} // namespace vesk::halvane::test
