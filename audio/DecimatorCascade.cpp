/*
 * Chooses how to split a whole decimation factor over up to three FIR stages, then runs the chain.
 * planDecimation scores each split with planCost, which builds each stage's spec through stageSpec
 * and counts taps per input sample. configure designs the chosen stages and spreads a timing carry
 * across them. process feeds chunks through each stage into the next.
 */
#include "audio/DecimatorCascade.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::halvane::dsp {

namespace {

LowPassSpec stageSpec(double stageInputRate, int stageFactor, bool last, double passHz, double stopHz,
                      double attenuationDb)
{
    LowPassSpec spec;
    spec.sampleRate = stageInputRate;
    spec.passHz = passHz;
    // A middle stage only has to clear what folds onto [0, stopHz] at its output rate. For
    // example, 2.4 MS/s by 10 gives 240 kS/s, so with stopHz 6500 its stop edge is 233500 Hz.
    spec.stopHz = last ? stopHz : stageInputRate / stageFactor - stopHz;
    spec.attenuationDb = attenuationDb;
    return spec;
}

// Estimated multiplications per input sample of a plan; infinity when a stage cannot work.
double planCost(double inputRate, const std::vector<int> &factors, double passHz, double stopHz,
                double attenuationDb)
{
    double rate = inputRate;
    double decimated = 1.0;
    double cost = 0.0;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        const LowPassSpec spec = stageSpec(rate, factors[i], i + 1 == factors.size(), passHz, stopHz,
                                           attenuationDb);
        // A stop edge at or below the pass edge, or NaN, means the band cannot survive this stage,
        // so the whole plan is ruled out.
        if (!(spec.stopHz > spec.passHz))
            return std::numeric_limits<double>::infinity();
        decimated *= factors[i];
        // A stage's taps run once per output, so per original input its work is its length over
        // the product of the factors so far.
        cost += double(lowPassLength(spec)) / decimated;
        rate /= factors[i];
    }
    return cost;
}

std::vector<int> divisors(int n)
{
    std::vector<int> out;
    // Gives only proper divisors, with 1 and n left out. For 12 this gives 2, 3, 4, 6; for a prime
    // it gives none.
    for (long long d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            out.push_back(int(d));
            if (d * d != n)
                out.push_back(int(n / d));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

std::vector<int> planDecimation(double inputRate, int factor, double passHz, double stopHz,
                                double attenuationDb)
{
    std::vector<int> best{std::max(factor, 1)};
    // Factors up to 3 stay in one stage, and a factor of 0 or less becomes 1.
    if (factor <= 3)
        return best;
    double bestCost = planCost(inputRate, best, passHz, stopHz, attenuationDb);
    const auto consider = [&](const std::vector<int> &plan) {
        const double cost = planCost(inputRate, plan, passHz, stopHz, attenuationDb);
        if (cost < bestCost) {
            bestCost = cost;
            best = plan;
        }
    };
    // Only a strictly lower cost replaces the best, so on a tie the earlier plan stays, starting
    // with the single stage.
    for (int first : divisors(factor)) {
        const int rest = factor / first;
        consider({first, rest});
        for (int second : divisors(rest))
            consider({first, second, rest / second});
    }
    return best;
}

std::vector<LowPassSpec> decimationStageSpecs(double inputRate, const std::vector<int> &factors, double passHz,
                                              double stopHz, double attenuationDb)
{
    std::vector<LowPassSpec> specs;
    double rate = inputRate;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        specs.push_back(stageSpec(rate, factors[i], i + 1 == factors.size(), passHz, stopHz, attenuationDb));
        rate /= factors[i];
    }
    return specs;
}

template <typename T>
void DecimatorCascade<T>::configure(double inputRate, int factor, double passHz, double stopHz,
                                    double attenuationDb, double gain, long long carry)
{
    m_factor = std::max(factor, 1);
    const std::vector<int> plan = planDecimation(inputRate, m_factor, passHz, stopHz, attenuationDb);
    m_stageCount = std::min(plan.size(), kMaxStages);
    const std::vector<LowPassSpec> specs = decimationStageSpecs(inputRate, plan, passHz, stopHz, attenuationDb);
    // With plan {10, 5}, a carry of 23 gives the first stage phase 3 and the second phase 2, which
    // carry() rebuilds as 3 + 10 × 2.
    carry = std::clamp<long long>(carry, 0, m_factor - 1);
    double rate = inputRate;
    m_settlingSeconds = 0.0;
    m_cost = 0.0;
    double decimated = 1.0;
    for (std::size_t i = 0; i < m_stageCount; ++i) {
        const bool last = i + 1 == m_stageCount;
        // Only the last stage carries the requested gain; the earlier stages are designed at
        // unity.
        const std::vector<float> taps = designLowPass(specs[i], last ? gain : 1.0);
        // The carry in mixed radix: the first stage holds the units.
        m_stages[i].configure(taps, plan[i], int(carry % plan[i]));
        carry /= plan[i];
        m_settlingSeconds += double(taps.size()) / rate;
        decimated *= plan[i];
        m_cost += double(taps.size()) / decimated;
        rate /= plan[i];
    }
    for (std::size_t i = 0; i + 1 < m_stageCount; ++i)
        m_between[i].assign(FirDecimator<T>::kChunk, T{});
}

template <typename T> void DecimatorCascade<T>::clearHistory()
{
    for (std::size_t i = 0; i < m_stageCount; ++i)
        m_stages[i].clearHistory();
}

template <typename T> long long DecimatorCascade<T>::carry() const
{
    long long carry = 0;
    long long weight = 1;
    for (std::size_t i = 0; i < m_stageCount; ++i) {
        carry += weight * m_stages[i].phase();
        weight *= m_stages[i].factor();
    }
    return carry;
}

template <typename T> std::size_t DecimatorCascade<T>::process(const T *in, std::size_t count, T *out)
{
    // Unconfigured, it sets itself up as a single low-pass stage of factor 1, so every input still
    // gives one output.
    if (m_stageCount == 0)
        configure(1.0, 1, 0.25, 0.5, 20.0, 1.0);
    std::size_t written = 0;
    // In chunks, so that every stage's output fits its buffer.
    while (count > 0) {
        const std::size_t n = std::min(count, FirDecimator<T>::kChunk);
        const T *source = in;
        std::size_t available = n;
        for (std::size_t i = 0; i + 1 < m_stageCount; ++i) {
            available = m_stages[i].process(source, available, m_between[i].data());
            source = m_between[i].data();
        }
        // The middle stages fill their m_between buffers; only the last stage writes to out, at
        // the running count.
        written += m_stages[m_stageCount - 1].process(source, available, out + written);
        in += n;
        count -= n;
    }
    return written;
}

// These instantiations match the header's extern declarations, so other files use the member
// definitions compiled here.
template class DecimatorCascade<float>;
template class DecimatorCascade<std::complex<float>>;

} // namespace vesk::halvane::dsp
