// The review player's WAV reader on whole, killed and damaged files.
#include "session/WavLayout.h"

#include <QtEndian>
#include <QTest>

#include <cmath>

using namespace vesk::halvane;

namespace {

// Writes v as 4 little-endian bytes; for example, 16 becomes 10 00 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A 24-byte chunk with a 16-byte body. For 16-bit mono at 16000 Hz, the byte rate is 16000*1*16/8
// = 32000 and the block align is 2.
QByteArray fmtChunk(quint16 format, quint16 channels, quint32 rate, quint16 bits)
{
    return "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8)
        + le16(quint16(channels * bits / 8)) + le16(bits);
}

// A RIFF file of `chunks`; the RIFF size is right, whatever the chunks claim.
QByteArray riff(const QByteArray &chunks)
{
    // The RIFF size counts "WAVE" plus the chunks, so the 12-byte header comes before the first
    // chunk.
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

QByteArray dataChunk(quint32 claimed, const QByteArray &bytes)
{
    // The claimed size is written as given, so it can differ from the bytes that actually follow.
    return "data" + le32(claimed) + bytes;
}

} // namespace

class WavLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void layouts_data();
    void layouts();
    void decodesToUnitRange();
};

void WavLayoutTest::layouts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("frames");
    QTest::addColumn<quint64>("dataOffset");

    // 200 bytes make 100 frames of 16-bit mono.
    const QByteArray hundred(200, '\x01');
    const QByteArray pcm = fmtChunk(1, 1, 16000, 16);
    // The data offset is 44: a 12-byte RIFF header, the 24-byte fmt chunk and the 8-byte data
    // header.
    QTest::newRow("canonical") << riff(pcm + dataChunk(200, hundred)) << true << quint64(100) << quint64(44);
    // Frames come from the bytes present, not from the claimed size of 0.
    QTest::newRow("killed: sizes never patched") << riff(pcm + dataChunk(0, hundred)) << true << quint64(100)
                                                 << quint64(44);
    QTest::newRow("claims more than the file") << riff(pcm + dataChunk(1000000, hundred)) << true << quint64(100)
                                               << quint64(44);
    // 201 bytes give 100 whole frames; the odd byte is not counted.
    QTest::newRow("half a frame at the end") << riff(pcm + dataChunk(201, hundred + 'x')) << true << quint64(100)
                                             << quint64(44);
    // The LIST chunk is 8 + 3 bytes plus one pad byte, which moves the data to 44 + 12 = 56.
    QTest::newRow("odd chunk before the data") << riff(pcm + "LIST" + le32(3) + "abc" + '\0' + dataChunk(200, hundred))
                                               << true << quint64(100) << quint64(56);
    // 32-bit float stereo uses 8 bytes per frame: 160 / 8 = 20.
    QTest::newRow("float stereo") << riff(fmtChunk(3, 2, 48000, 32) + dataChunk(160, QByteArray(160, '\0'))) << true
                                  << quint64(20) << quint64(44);
    QTest::newRow("8-bit") << riff(fmtChunk(1, 1, 16000, 8) + dataChunk(100, hundred)) << false << quint64(0)
                           << quint64(0);
    QTest::newRow("no channels") << riff(fmtChunk(1, 0, 16000, 16) + dataChunk(200, hundred)) << false << quint64(0)
                                 << quint64(0);
    QTest::newRow("rate of 0") << riff(fmtChunk(1, 1, 0, 16) + dataChunk(200, hundred)) << false << quint64(0)
                               << quint64(0);
    QTest::newRow("data before format") << riff(dataChunk(200, hundred) + pcm) << false << quint64(0) << quint64(0);
    // This LIST chunk claims far more than the file holds.
    QTest::newRow("chunk runs past the end") << riff(pcm + "LIST" + le32(0xfffffff0u) + hundred) << false
                                             << quint64(0) << quint64(0);
    // Cut off at 30 bytes, inside the fmt chunk.
    QTest::newRow("cut inside the header") << riff(pcm + dataChunk(200, hundred)).left(30) << false << quint64(0)
                                           << quint64(0);
    QTest::newRow("not RIFF") << QByteArray("RIFX") + riff(pcm).mid(4) << false << quint64(0) << quint64(0);
    QTest::newRow("empty") << QByteArray() << false << quint64(0) << quint64(0);
}

void WavLayoutTest::layouts()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, ok);
    QFETCH(quint64, frames);
    QFETCH(quint64, dataOffset);
    WavLayout layout;
    // The bytes at hand and the file size are passed separately; here they are the same.
    QCOMPARE(parseWavLayout(reinterpret_cast<const unsigned char *>(file.constData()), std::size_t(file.size()),
                            std::uint64_t(file.size()), layout),
             ok);
    if (!ok)
        return;
    QCOMPARE(quint64(layout.frames()), frames);
    QCOMPARE(quint64(layout.dataOffset), dataOffset);
    // A layout that is accepted never points past the end of the file.
    QVERIFY(layout.dataOffset + layout.dataBytes <= quint64(file.size()));
}

void WavLayoutTest::decodesToUnitRange()
{
    // 32767 decodes to just under 1, 0x8000 to exactly -1, and 0 to 0, within the 1e-4 allowed for
    // the first.
    const QByteArray pcm = le16(32767) + le16(0x8000) + le16(0);
    WavLayout layout;
    layout.channels = 1;
    layout.bitsPerSample = 16;
    float out[3];
    decodeWavFrames(reinterpret_cast<const unsigned char *>(pcm.constData()), 3, layout, out);
    QVERIFY(std::abs(out[0] - 1.0f) < 1e-4f);
    QCOMPARE(out[1], -1.0f);
    QCOMPARE(out[2], 0.0f);

    // Float frames of two channels: the first channel, NaN as silence, clipped to ±1.
    const float values[6] = {0.25f, 9.0f, std::nanf(""), 0.0f, -3.0f, 0.0f};
    layout.channels = 2;
    layout.bitsPerSample = 32;
    layout.isFloat = true;
    // The three frames are (0.25, 9), (NaN, 0) and (-3, 0). Only the first channel of each is
    // read, giving 0.25, 0 and -1.
    decodeWavFrames(reinterpret_cast<const unsigned char *>(values), 3, layout, out);
    QCOMPARE(out[0], 0.25f);
    QCOMPARE(out[1], 0.0f);
    QCOMPARE(out[2], -1.0f);
}

QTEST_MAIN(WavLayoutTest)
#include "tst_wavlayout.moc"
