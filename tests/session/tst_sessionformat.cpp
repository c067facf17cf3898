// The pure pieces of the session files: PCM conversion, the WAV header, the summary text
// and the stream resampler.
#include "common/SampleRateConverter.h"
#include "session/JsonArrayText.h"
#include "session/PcmFormat.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace vesk::halvane;

// Tests pure functions and small classes: no process, and files only in temporary folders.
class TestSessionFormat : public QObject
{
    Q_OBJECT

private slots:
    void pcmConversion_data();
    void pcmConversion();
    void headerFields_data();
    void headerFields();
    void summaryTextMatchesQt_data();
    void summaryTextMatchesQt();
    void summaryIsBounded();
    void summaryFileGrowsByItsNewEntries_data();
    void summaryFileGrowsByItsNewEntries();
    void summaryFileChangedElsewhereIsWrittenWhole();
    void summaryEntryReplaced_data();
    void summaryEntryReplaced();
    void resamplerKeepsDuration_data();
    void resamplerKeepsDuration();
};

// The rows show the scaling: 32767 times the sample, cut toward zero, so 0.5 gives 16383. It is
// clamped symmetrically, so -1.0 gives -32767, not -32768. NaN gives 0.
void TestSessionFormat::pcmConversion_data()
{
    QTest::addColumn<float>("in");
    QTest::addColumn<int>("out");
    QTest::newRow("above full scale") << 1.5f << 32767;
    QTest::newRow("below full scale") << -1.5f << -32767;
    QTest::newRow("half") << 0.5f << 16383;
    QTest::newRow("minus half") << -0.5f << -16383;
    QTest::newRow("minus one") << -1.0f << -32767;
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 32767;
}

void TestSessionFormat::pcmConversion()
{
    QFETCH(float, in);
    QFETCH(int, out);
    QCOMPARE(int(pcm16FromFloat(in)), out);
    std::int16_t block[2] = {1, 1};
    const float input[2] = {in, in};
    // The block conversion must agree with the single-sample one. The block starts at 1 so that a
    // missing write shows.
    convertToPcm16(input, 2, block);
    QCOMPARE(int(block[1]), out);
}

// riff is always data + 36. The largest data size that fits is 4294967295 - 36 = 4294967259.
// Anything beyond is clamped to those two values and flagged as clamped.
void TestSessionFormat::headerFields_data()
{
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<quint64>("dataBytes");
    QTest::addColumn<quint32>("riff");
    QTest::addColumn<quint32>("data");
    QTest::addColumn<bool>("clamped");
    QTest::newRow("empty 16 kHz") << 16000u << quint64(0) << 36u << 0u << false;
    QTest::newRow("one second 48 kHz") << 48000u << quint64(96000) << 96036u << 96000u << false;
    QTest::newRow("largest that fits") << 48000u << quint64(4294967259ull) << 4294967295u << 4294967259u << false;
    QTest::newRow("beyond 4 GiB") << 48000u << quint64(5000000000ull) << 4294967295u << 4294967259u << true;
}

void TestSessionFormat::headerFields()
{
    QFETCH(quint32, rate);
    QFETCH(quint64, dataBytes);
    QFETCH(quint32, riff);
    QFETCH(quint32, data);
    QFETCH(bool, clamped);
    const WavSizeFields sizes = wavSizeFields(dataBytes);
    QCOMPARE(sizes.clamped, clamped);
    const auto h = wavHeader(rate, 16, sizes);
    // Reads little-endian fields at the byte offsets of the standard 44-byte PCM WAV header.
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(h.data() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(h.data() + at); };
    QCOMPARE(QByteArray(h.data(), 4), QByteArray("RIFF"));
    QCOMPARE(u32(4), riff);
    QCOMPARE(QByteArray(h.data() + 8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(u32(16), 16u);
    QCOMPARE(u16(20), quint16(1));
    QCOMPARE(u16(22), quint16(1));
    QCOMPARE(u32(24), rate);
    // Byte rate and block align follow from mono 16-bit: rate times 2, and 2.
    QCOMPARE(u32(28), rate * 2);
    QCOMPARE(u16(32), quint16(2));
    QCOMPARE(u16(34), quint16(16));
    QCOMPARE(QByteArray(h.data() + 36, 4), QByteArray("data"));
    QCOMPARE(u32(40), data);
}

void TestSessionFormat::summaryTextMatchesQt_data()
{
    QTest::addColumn<QJsonArray>("entries");
    // Quotes, a newline and nested and empty arrays exercise escaping and indentation.
    const QJsonObject plain{{"text", "hello \"there\"\nline"}, {"timestamp", 12.25}, {"score", 1}};
    const QJsonObject nested{{"readings", QJsonArray{QJsonObject{{"a", 1}}, QJsonObject{}}},
                             {"empty", QJsonArray{}}, {"flag", true}};
    QTest::newRow("empty") << QJsonArray{};
    QTest::newRow("one") << QJsonArray{plain};
    QTest::newRow("several, nested") << QJsonArray{plain, nested, plain};
}

void TestSessionFormat::summaryTextMatchesQt()
{
    QFETCH(QJsonArray, entries);
    JsonArrayText text;
    for (const QJsonValue &entry : entries)
        QVERIFY(text.append(entry.toObject()));
    // Entries are appended one at a time, yet the text must equal Qt's indented output byte for
    // byte.
    QCOMPARE(text.toJson(), QJsonDocument(entries).toJson(QJsonDocument::Indented));
}

void TestSessionFormat::summaryIsBounded()
{
    // A capacity of 2: the third append returns false and leaves the array at two entries.
    JsonArrayText text(2);
    QVERIFY(text.append(QJsonObject{{"n", 1}}));
    QVERIFY(text.append(QJsonObject{{"n", 2}}));
    QVERIFY(!text.append(QJsonObject{{"n", 3}}));
    QCOMPARE(QJsonDocument::fromJson(text.toJson()).array().size(), 2);
}

using SaveKind = JsonArrayText::SaveKind;
// Lets SaveKind, and lists of it, travel through test data columns.
Q_DECLARE_METATYPE(SaveKind)

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // Returns empty when the file cannot be opened, so a missing file fails the comparison rather
    // than the helper.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject entryNumber(int n)
{
    // The quote, the newline and the nested array need escaping and deeper indentation, so
    // appended text must match Qt's exactly.
    return QJsonObject{{"n", n}, {"text", QStringLiteral("entry \"%1\"\nline").arg(n)}, {"nested", QJsonArray{n}}};
}

} // namespace

void TestSessionFormat::summaryFileGrowsByItsNewEntries_data()
{
    // Entries added before each save, and how that save reaches the disk.
    QTest::addColumn<QList<int>>("added");
    QTest::addColumn<QList<SaveKind>>("kinds");
    // The first save is always written whole, even when it is empty. A save with nothing new
    // leaves the file unchanged. New entries are appended.
    QTest::newRow("empty first, then one at a time")
        << QList<int>{0, 1, 1, 0, 1} << QList<SaveKind>{SaveKind::Whole, SaveKind::Appended, SaveKind::Appended,
                                                        SaveKind::Unchanged, SaveKind::Appended};
    QTest::newRow("several at once") << QList<int>{3, 5, 2}
                                     << QList<SaveKind>{SaveKind::Whole, SaveKind::Appended, SaveKind::Appended};
    QTest::newRow("nothing, ever") << QList<int>{0, 0} << QList<SaveKind>{SaveKind::Whole, SaveKind::Unchanged};
}

void TestSessionFormat::summaryFileGrowsByItsNewEntries()
{
    QFETCH(QList<int>, added);
    QFETCH(QList<SaveKind>, kinds);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("summary.json");
    JsonArrayText text;
    QJsonArray expected;
    for (int step = 0; step < added.size(); ++step) {
        for (int i = 0; i < added.at(step); ++i) {
            const QJsonObject entry = entryNumber(expected.size());
            QVERIFY(text.append(entry));
            expected.append(entry);
        }
        QString error;
        QVERIFY2(text.save(path, &error), qPrintable(error));
        QCOMPARE(text.lastSaveKind(), kinds.at(step));
        // Byte for byte what Qt writes for the whole array, after every save.
        QCOMPARE(fileBytes(path), QJsonDocument(expected).toJson(QJsonDocument::Indented));
    }
}

void TestSessionFormat::summaryEntryReplaced_data()
{
    // Entries before the first save, after it, which one is replaced, and how the next
    // save reaches the disk.
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("unsaved");
    QTest::addColumn<int>("index");
    QTest::addColumn<SaveKind>("kind");
    // Replacing an entry already on disk forces a whole write. Replacing one still unsaved keeps
    // the save an append. For example, with 2 saved and 3 unsaved, index 3 lies among entries 2 to
    // 4, which are not yet written.
    QTest::newRow("the only entry, saved") << 1 << 0 << 0 << SaveKind::Whole;
    QTest::newRow("first of several, saved") << 3 << 0 << 0 << SaveKind::Whole;
    QTest::newRow("middle, saved, with unsaved after it") << 3 << 2 << 1 << SaveKind::Whole;
    QTest::newRow("last saved, unsaved after it") << 3 << 2 << 2 << SaveKind::Whole;
    QTest::newRow("unsaved, in the middle") << 2 << 3 << 3 << SaveKind::Appended;
    QTest::newRow("unsaved, the last") << 2 << 3 << 4 << SaveKind::Appended;
}

void TestSessionFormat::summaryEntryReplaced()
{
    QFETCH(int, saved);
    QFETCH(int, unsaved);
    QFETCH(int, index);
    QFETCH(SaveKind, kind);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("summary.json");
    JsonArrayText text;
    QJsonArray expected;
    QString error;
    for (int i = 0; i < saved + unsaved; ++i) {
        QVERIFY(text.append(entryNumber(i)));
        expected.append(entryNumber(i));
        // The first save happens right after the saved-th entry, so the file holds exactly that
        // many entries.
        if (i + 1 == saved)
            QVERIFY2(text.save(path, &error), qPrintable(error));
    }
    // Longer than it was, so that every entry after it moves.
    QJsonObject longer = entryNumber(index);
    longer.insert("text", QStringLiteral("a transcription that came later, much longer than the entry was"));
    QVERIFY(text.replace(index, longer));
    expected.replace(index, longer);
    // Indices one past the end and -1 are both refused, and the size does not change.
    QVERIFY(!text.replace(saved + unsaved, longer));
    QVERIFY(!text.replace(-1, longer));
    QCOMPARE(text.size(), saved + unsaved);
    QCOMPARE(text.toJson(), QJsonDocument(expected).toJson(QJsonDocument::Indented));

    QVERIFY2(text.save(path, &error), qPrintable(error));
    QCOMPARE(text.lastSaveKind(), kind);
    QCOMPARE(fileBytes(path), QJsonDocument(expected).toJson(QJsonDocument::Indented));
    // Later entries still go on at the end.
    QVERIFY(text.append(entryNumber(99)));
    expected.append(entryNumber(99));
    QVERIFY2(text.save(path, &error), qPrintable(error));
    QCOMPARE(text.lastSaveKind(), SaveKind::Appended);
    QCOMPARE(fileBytes(path), QJsonDocument(expected).toJson(QJsonDocument::Indented));
}

void TestSessionFormat::summaryFileChangedElsewhereIsWrittenWhole()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("summary.json");
    JsonArrayText text;
    QString error;
    QVERIFY(text.append(entryNumber(0)));
    QVERIFY(text.save(path, &error));

    // Someone else replaced the file: appending to it would make nonsense.
    QFile other(path + ".new");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("[\n]\n");
    other.close();
    // The file is swapped for another one after the save. The next save writes whole, matching the
    // text, instead of appending to a file it no longer knows.
    QVERIFY(QFile::remove(path) && QFile::rename(path + ".new", path));
    QVERIFY(text.append(entryNumber(1)));
    QVERIFY(text.save(path, &error));
    QCOMPARE(text.lastSaveKind(), SaveKind::Whole);
    QCOMPARE(fileBytes(path), text.toJson());

    // Another path, and a released file, are written whole too.
    QVERIFY(text.save(tmp.filePath("elsewhere.json"), &error));
    QCOMPARE(text.lastSaveKind(), SaveKind::Whole);
    // After release, or after saving to another path, the next save to path is whole again.
    text.releaseFile();
    QVERIFY(text.append(entryNumber(2)));
    QVERIFY(text.save(path, &error));
    QCOMPARE(text.lastSaveKind(), SaveKind::Whole);
    QCOMPARE(QJsonDocument::fromJson(fileBytes(path)).array().size(), 3);

    // A new start forgets the old file.
    text.clear();
    QVERIFY(text.save(path, &error));
    QCOMPARE(text.lastSaveKind(), SaveKind::Whole);
    QCOMPARE(fileBytes(path), QByteArray("[\n]\n"));
}

void TestSessionFormat::resamplerKeepsDuration_data()
{
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::newRow("16 kHz into 48 kHz") << 16000u << 48000u;
    QTest::newRow("48 kHz into 16 kHz") << 48000u << 16000u;
    // 22050 to 48000 has no whole-number ratio.
    QTest::newRow("22050 Hz into 48 kHz") << 22050u << 48000u;
}

void TestSessionFormat::resamplerKeepsDuration()
{
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    SampleRateConverter resampler;
    QVERIFY(resampler.configure(from, to));
    // A tenth of the input rate is 100 ms: 1600, 4800 or 2205 samples. Fifty blocks make five
    // seconds.
    const std::size_t block = from / 10; // 100 ms
    std::vector<float> input(block);
    std::size_t produced = 0;
    float peak = 0.0f;
    for (int b = 0; b < 50; ++b) {
        for (std::size_t i = 0; i < block; ++i)
            input[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(b * block + i) / from));
        resampler.process(input.data(), input.size(), [&](const float *out, std::size_t n) {
            produced += n;
            for (std::size_t i = 0; i < n; ++i)
                peak = std::max(peak, std::abs(out[i]));
        });
    }
    // Five seconds in, five seconds out, short by no more than the converter's look-ahead.
    QVERIFY2(std::abs(double(produced) - 5.0 * to) < 0.01 * to, qPrintable(QString::number(produced)));
    // A 0.5 amplitude in must come out near 0.5. For 48000 Hz out, produced must lie within 480 of
    // 240000.
    QVERIFY(peak > 0.45f && peak < 0.55f);
}

QTEST_GUILESS_MAIN(TestSessionFormat)
#include "tst_sessionformat.moc"
