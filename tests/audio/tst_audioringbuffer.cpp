/*
 * Qt Test cases for AudioRingBuffer, a fixed-capacity float queue whose requested size is rounded
 * up to a power of two. Each test fills it with ramps of consecutive values, so that comparing the
 * output with a ramp checks both the count and the order. A write accepts only as many samples as
 * there is room for and drops the rest. A read or peek returns at most what is queued. The last
 * case runs a producer thread against the consumer on the test thread and checks that every sample
 * arrives once and in order.
 */
#include "audio/AudioRingBuffer.h"

#include <QTest>

#include <numeric>
#include <random>
#include <thread>

using namespace vesk::halvane;

namespace {

// Returns count consecutive floats from first, e.g. ramp(3, 5.0f) gives {5, 6, 7}; each value is
// its own sequence number.
std::vector<float> ramp(std::size_t count, float first = 0.0f)
{
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

} // namespace

class AudioRingBufferTest : public QObject
{
    Q_OBJECT

private slots:
    void capacityIsPowerOfTwo_data();
    void capacityIsPowerOfTwo();
    void overfillKeepsQueuedSamples();
    void wrapsAroundInOrder_data();
    void wrapsAroundInOrder();
    void peekLeavesSamplesQueued();
    void readIntoVectorShrinksToWhatWasRead();
    void clearEmpties();
    void twoThreadsKeepOrder();
};

// Each exact power stays as it is; any other request goes up to the next one, e.g. 3 gives 4, 1000
// gives 1024 and 131073 (2^17 + 1) gives 262144 (2^18).
void AudioRingBufferTest::capacityIsPowerOfTwo_data()
{
    QTest::addColumn<qulonglong>("requested");
    QTest::addColumn<qulonglong>("capacity");

    QTest::newRow("1") << 1ull << 1ull;
    QTest::newRow("2") << 2ull << 2ull;
    QTest::newRow("3") << 3ull << 4ull;
    QTest::newRow("1000") << 1000ull << 1024ull;
    QTest::newRow("1024") << 1024ull << 1024ull;
    QTest::newRow("131072") << 131072ull << 131072ull;
    QTest::newRow("131073") << 131073ull << 262144ull;
}

void AudioRingBufferTest::capacityIsPowerOfTwo()
{
    QFETCH(qulonglong, requested);
    QFETCH(qulonglong, capacity);

    QCOMPARE(AudioRingBuffer::nextPowerOfTwo(requested), capacity);
    AudioRingBuffer buffer(requested);
    QCOMPARE(buffer.capacity(), capacity);
    QCOMPARE(buffer.availableWrite(), capacity);
    QVERIFY(buffer.isEmpty());
    // Every slot is usable.
    QCOMPARE(buffer.write(ramp(capacity + 1)), capacity);
    QVERIFY(buffer.isFull());
}

// A full buffer refuses new samples rather than overwriting old ones: of 1500 offered, the first
// 1024 are kept, and a later write of 10 is refused entirely.
void AudioRingBufferTest::overfillKeepsQueuedSamples()
{
    AudioRingBuffer buffer(1024);
    QCOMPARE(buffer.write(ramp(1500)), std::size_t{1024});
    QVERIFY(buffer.isFull());
    QCOMPARE(buffer.availableWrite(), std::size_t{0});
    QCOMPARE(buffer.write(ramp(10, 5000.0f)), std::size_t{0});

    std::vector<float> out;
    QCOMPARE(buffer.read(out, 2000), std::size_t{1024});
    QCOMPARE(out, ramp(1024)); // the newest samples were dropped, the first ones kept
    QVERIFY(buffer.isEmpty());
}

// The first write and read move both positions forward, and the second write then starts at slot
// firstWrite mod 1024. After 1000 in and 1000 out, 24 more end exactly at the last slot and 25
// wrap by one.
void AudioRingBufferTest::wrapsAroundInOrder_data()
{
    QTest::addColumn<int>("firstWrite");
    QTest::addColumn<int>("firstRead");
    QTest::addColumn<int>("secondWrite");

    QTest::newRow("full, then 1000 across the end") << 1024 << 1000 << 1000;
    QTest::newRow("ends exactly at the end") << 1000 << 1000 << 24;
    QTest::newRow("one past the end") << 1000 << 1000 << 25;
    QTest::newRow("all slots again") << 1 << 1 << 1024;
}

void AudioRingBufferTest::wrapsAroundInOrder()
{
    QFETCH(int, firstWrite);
    QFETCH(int, firstRead);
    QFETCH(int, secondWrite);

    AudioRingBuffer buffer(1024);
    QCOMPARE(buffer.write(ramp(firstWrite)), std::size_t(firstWrite));
    std::vector<float> out;
    QCOMPARE(buffer.read(out, firstRead), std::size_t(firstRead));
    QCOMPARE(out, ramp(firstRead));
    // The second ramp continues from firstWrite, so the whole stream stays one unbroken sequence.
    QCOMPARE(buffer.write(ramp(secondWrite, float(firstWrite))), std::size_t(secondWrite));

    // E.g. the first row: 1024 − 1000 + 1000 = 1024 still queued, starting at value 1000.
    const int remaining = firstWrite - firstRead + secondWrite;
    QCOMPARE(buffer.availableRead(), std::size_t(remaining));
    QCOMPARE(buffer.read(out, 4096), std::size_t(remaining));
    QCOMPARE(out, ramp(remaining, float(firstRead)));
}

// Peek copies without consuming: after 10 are read, only 2 remain, and a peek of 10 returns 2
// starting at value 10.
void AudioRingBufferTest::peekLeavesSamplesQueued()
{
    AudioRingBuffer buffer(16);
    buffer.write(ramp(12));
    std::vector<float> peeked(10), read(10);
    QCOMPARE(buffer.peek(peeked.data(), 10), std::size_t{10});
    QCOMPARE(buffer.availableRead(), std::size_t{12});
    QCOMPARE(buffer.read(read.data(), 10), std::size_t{10});
    QCOMPARE(buffer.availableRead(), std::size_t{2});
    QCOMPARE(peeked, read);
    QCOMPARE(buffer.peek(peeked.data(), 10), std::size_t{2});
    QCOMPARE(peeked[0], 10.0f);
}

// Reading into a vector resizes it to the count read, discarding its old 500 entries; an empty
// read leaves it empty.
void AudioRingBufferTest::readIntoVectorShrinksToWhatWasRead()
{
    AudioRingBuffer buffer(1024);
    buffer.write(ramp(30));
    std::vector<float> out(500, -1.0f);
    QCOMPARE(buffer.read(out, 100), std::size_t{30});
    QCOMPARE(out, ramp(30));
    QCOMPARE(buffer.read(out, 100), std::size_t{0});
    QVERIFY(out.empty());
}

// After clear, all 8 slots are writable again, and the next read returns only the new values.
void AudioRingBufferTest::clearEmpties()
{
    AudioRingBuffer buffer(8);
    buffer.write(ramp(6));
    buffer.clear();
    QVERIFY(buffer.isEmpty());
    QCOMPARE(buffer.availableWrite(), std::size_t{8});
    buffer.write(ramp(8, 100.0f));
    std::vector<float> out;
    buffer.read(out, 8);
    QCOMPARE(out, ramp(8, 100.0f));
}

void AudioRingBufferTest::twoThreadsKeepOrder()
{
    // A producer of irregular blocks against a consumer of 512-sample reads, through a
    // small buffer so that it fills, empties and wraps many times: every sample must arrive
    // once and in order.
    constexpr std::size_t total = 1 << 22; // float counts stay exact below 2^24
    // 1000 rounds up to 1024, below the largest producer block of 1500, so many writes are
    // accepted only in part.
    AudioRingBuffer buffer(1000);
    std::thread producer([&buffer] {
        std::mt19937 rng(3);
        std::uniform_int_distribution<std::size_t> blockSize(1, 1500);
        std::vector<float> block;
        std::size_t next = 0;
        while (next < total) {
            block = ramp(std::min(blockSize(rng), total - next), float(next));
            std::size_t offset = 0;
            while (offset < block.size()) {
                // write returns how many it accepted; the rest of the block is offered again after
                // a yield until the consumer makes room.
                offset += buffer.write(block.data() + offset, block.size() - offset);
                if (offset < block.size())
                    std::this_thread::yield();
            }
            next += block.size();
        }
    });

    std::vector<float> out(512);
    std::size_t received = 0;
    std::size_t misordered = 0;
    while (received < total) {
        const std::size_t n = buffer.read(out.data(), out.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Misplaced samples are counted here and asserted once after the join, so the producer
            // is never left running while a failed check returns.
            if (out[i] != float(received + i))
                ++misordered;
        }
        received += n;
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    QCOMPARE(misordered, std::size_t{0});
    QVERIFY(buffer.isEmpty());
}

QTEST_GUILESS_MAIN(AudioRingBufferTest)
#include "tst_audioringbuffer.moc"
