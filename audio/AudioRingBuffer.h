#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace vesk::halvane {

// Lock-free single-producer/single-consumer queue of float samples between the GUI thread
// and the audio callback. The indices are free-running counts, so every slot is usable and
// a full buffer holds exactly capacity() samples.
class AudioRingBuffer
{
public:
    // `capacity` (at least 1) is rounded up to a power of two.
    explicit AudioRingBuffer(std::size_t capacity);
    AudioRingBuffer(const AudioRingBuffer &) = delete;
    AudioRingBuffer &operator=(const AudioRingBuffer &) = delete;

    // Smallest power of two not below n; 0 counts as 1.
    static std::size_t nextPowerOfTwo(std::size_t n);

    // Producer side. Stores as much of the block as fits; the rest is dropped.
    std::size_t write(const float *data, std::size_t count);
    std::size_t write(const std::vector<float> &data);

    // Consumer side.
    std::size_t read(float *out, std::size_t count);
    // Leaves `out` holding exactly the samples read.
    std::size_t read(std::vector<float> &out, std::size_t count);
    // Like read, without consuming.
    std::size_t peek(float *out, std::size_t count) const;

    std::size_t availableRead() const;
    std::size_t availableWrite() const;
    // Samples consumed since construction or the last clear(), a free-running count; any
    // thread may watch it, e.g. to time when a given sample left the buffer.
    std::size_t readPosition() const { return m_readIndex.load(std::memory_order_acquire); }
    // Only while neither the producer nor the consumer is active.
    void clear();
    std::size_t capacity() const { return m_mask + 1; }
    bool isEmpty() const { return availableRead() == 0; }
    bool isFull() const { return availableRead() == capacity(); }

private:
    std::size_t copyOut(std::size_t from, float *out, std::size_t count) const;

    std::unique_ptr<float[]> m_storage;
    std::size_t m_mask;
    // Each index on its own cache line, so producer and consumer do not falsely share.
    alignas(64) std::atomic<std::size_t> m_writeIndex{0};
    alignas(64) std::atomic<std::size_t> m_readIndex{0};
    // Each side's last view of the other's index, refreshed only when it seems to say
    // "full" or "empty": most calls then touch no cache line the other side writes.
    alignas(64) std::size_t m_producerReadIndex = 0;
    alignas(64) mutable std::size_t m_consumerWriteIndex = 0;
};

} // namespace vesk::halvane
