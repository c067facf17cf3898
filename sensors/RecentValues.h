#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vesk::halvane {

// The last N values of one quantity, oldest dropped first: the recent past a sensor's new
// value is judged against. A plain value with its room fixed at compile time, so adding and
// taking the median never allocate.
template<std::size_t N>
class RecentValues
{
    static_assert(N > 0, "RecentValues needs room for one value");

public:
    static constexpr std::size_t kCapacity = N;

    void add(double value)
    {
        m_values[m_next] = value;
        m_next = (m_next + 1) % N;
        if (m_count < N)
            ++m_count;
    }

    void clear()
    {
        m_next = 0;
        m_count = 0;
    }

    std::size_t size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // The middle value (the mean of the two middle ones for an even count); NaN when empty.
    double median() const;
    // The direction the values point to on average, for angles in degrees: the mean of their
    // unit vectors, in [0, 360). NaN when empty or when they cancel out.
    double circularMeanDegrees() const;

private:
    std::array<double, N> m_values{};
    std::size_t m_next = 0;
    std::size_t m_count = 0;
};

template<std::size_t N>
double RecentValues<N>::median() const
{
    if (m_count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    std::array<double, N> sorted = m_values;
    const auto begin = sorted.begin();
    const auto end = begin + std::ptrdiff_t(m_count);
    const auto middle = begin + std::ptrdiff_t(m_count / 2);
    std::nth_element(begin, middle, end);
    if (m_count % 2 == 1)
        return *middle;
    // The largest of the lower half is the other middle value.
    return (*middle + *std::max_element(begin, middle)) / 2.0;
}

template<std::size_t N>
double RecentValues<N>::circularMeanDegrees() const
{
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    double x = 0.0;
    double y = 0.0;
    for (std::size_t i = 0; i < m_count; ++i) {
        x += std::cos(m_values[i] * kRadians);
        y += std::sin(m_values[i] * kRadians);
    }
    // Headings spread evenly round the dial have no mean direction.
    if (m_count == 0 || std::hypot(x, y) < 1e-9 * double(m_count))
        return std::numeric_limits<double>::quiet_NaN();
    const double mean = std::atan2(y, x) / kRadians;
    return mean < 0.0 ? mean + 360.0 : mean;
}

} // namespace vesk::halvane
