/*
 * A single-producer, single-consumer float queue over a power-of-two array. The read and write
 * indices only grow and are masked into storage, and their difference is the fill level, so it
 * stays right even after the size_t values wrap. Each side keeps a private cached copy of the
 * other side's index. It reloads that copy with acquire only when the cache shows too little room
 * or data, and each release store publishes the copied samples before the new index.
 */
#include "audio/AudioRingBuffer.h"

#include <algorithm>

namespace vesk::halvane {

// Capacity is rounded up to a power of two so a mask replaces the modulo; for example, 100000
// gives 131072 slots and mask 131071. Storage starts zeroed.
AudioRingBuffer::AudioRingBuffer(std::size_t capacity)
    : m_storage(new float[nextPowerOfTwo(capacity)]()), m_mask(nextPowerOfTwo(capacity) - 1)
{
}

std::size_t AudioRingBuffer::nextPowerOfTwo(std::size_t n)
{
    // The top bit of size_t; stopping there keeps the shift from overflowing to zero. An n of 0 or
    // 1 gives 1.
    constexpr std::size_t largest = ~(~std::size_t{0} >> 1);
    std::size_t power = 1;
    while (power < n && power < largest)
        power <<= 1;
    return power;
}

std::size_t AudioRingBuffer::availableRead() const
{
    const std::size_t written = m_writeIndex.load(std::memory_order_acquire);
    const std::size_t read = m_readIndex.load(std::memory_order_acquire);
    return written - read;
}

std::size_t AudioRingBuffer::availableWrite() const
{
    return capacity() - availableRead();
}

std::size_t AudioRingBuffer::write(const float *data, std::size_t count)
{
    const std::size_t written = m_writeIndex.load(std::memory_order_relaxed);
    // With 8 slots, written 6, cached read 2 and count 5, the cache shows only 4 free slots, so
    // the real read index is fetched. If it is still 2, 4 samples are written: two at slots 6–7,
    // then two at slots 0–1.
    if (capacity() - (written - m_producerReadIndex) < count)
        m_producerReadIndex = m_readIndex.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, capacity() - (written - m_producerReadIndex));
    if (n == 0)
        return 0;
    // At most two contiguous pieces: up to the end of storage, then from its start.
    const std::size_t start = written & m_mask;
    const std::size_t first = std::min(n, capacity() - start);
    std::copy(data, data + first, m_storage.get() + start);
    if (first < n)
        std::copy(data + first, data + n, m_storage.get());
    m_writeIndex.store(written + n, std::memory_order_release);
    return n;
}

std::size_t AudioRingBuffer::write(const std::vector<float> &data)
{
    return write(data.data(), data.size());
}

std::size_t AudioRingBuffer::copyOut(std::size_t from, float *out, std::size_t count) const
{
    // Mirrors write: the cached write index is reloaded only when it shows fewer than count
    // samples.
    if (m_consumerWriteIndex - from < count)
        m_consumerWriteIndex = m_writeIndex.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, m_consumerWriteIndex - from);
    if (n == 0)
        return 0;
    const std::size_t start = from & m_mask;
    const std::size_t first = std::min(n, capacity() - start);
    std::copy(m_storage.get() + start, m_storage.get() + start + first, out);
    if (first < n)
        std::copy(m_storage.get(), m_storage.get() + (n - first), out + first);
    return n;
}

std::size_t AudioRingBuffer::read(float *out, std::size_t count)
{
    const std::size_t from = m_readIndex.load(std::memory_order_relaxed);
    const std::size_t n = copyOut(from, out, count);
    if (n > 0)
        m_readIndex.store(from + n, std::memory_order_release);
    return n;
}

std::size_t AudioRingBuffer::read(std::vector<float> &out, std::size_t count)
{
    out.resize(count);
    const std::size_t n = read(out.data(), count);
    out.resize(n);
    return n;
}

std::size_t AudioRingBuffer::peek(float *out, std::size_t count) const
{
    // Copies as read does but leaves the read index unchanged, so the same samples come out again
    // on the next read.
    return copyOut(m_readIndex.load(std::memory_order_relaxed), out, count);
}

void AudioRingBuffer::clear()
{
    // Rewinds every index, the cached ones too, so neither side may be reading or writing while it
    // runs.
    m_readIndex.store(0, std::memory_order_release);
    m_writeIndex.store(0, std::memory_order_release);
    m_producerReadIndex = 0;
    m_consumerWriteIndex = 0;
}

} // namespace vesk::halvane
