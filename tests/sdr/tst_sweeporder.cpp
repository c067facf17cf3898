// The pure parts of the investigator's own sweeps: the order each cycle walks the step list
// in, lock-outs, and the strict reader and store for profile files.
#include "sdr/ProfileStore.h"
#include "sdr/StepLockouts.h"
#include "sdr/StepTable.h"
#include "sdr/StepWalk.h"
#include "sdr/SweepProfileReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <numeric>
#include <sys/stat.h>

using namespace vesk::halvane;

using Visits = std::vector<std::uint32_t>;
// Registers the vector of step indices with Qt's meta-type system, so QTest data columns and
// QFETCH can carry it; the SweepOrder enum gets the same treatment on the next line.
Q_DECLARE_METATYPE(Visits)
Q_DECLARE_METATYPE(vesk::halvane::SweepOrder)

namespace {

// Gives the indices 0 to n-1 in ascending order; range(4) is {0, 1, 2, 3}. This is what a cycle
// must equal once it is sorted.
Visits range(std::uint32_t n)
{
    Visits v(n);
    std::iota(v.begin(), v.end(), 0u);
    return v;
}

// Takes its argument by value, so sorting never disturbs the caller's cycle, which stays in visit
// order.
Visits sorted(Visits v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Gives a WFM step 200 kHz wide at the given frequency; only the frequency varies between the
// tests that use it.
FrequencyStep step(double hz)
{
    return FrequencyStep{hz, DemodulationMode::WFM, 200000.0};
}

// Builds one valid profile with a single band from 88 to 89 MHz in 200 kHz steps. The damaged-file
// rows start from it, so the key they change is the only thing wrong with the file.
SweepProfile soundProfile()
{
    SweepProfile profile(QStringLiteral("Mine"));
    SweepBand band;
    band.startFreqHz = 88e6;
    band.stopFreqHz = 89e6;
    band.stepSizeHz = 200e3;
    band.demodMode = DemodulationMode::WFM;
    band.bandwidthHz = 200e3;
    profile.addBand(band);
    return profile;
}

// Serialises the valid profile with one top-level key set to the given value; QJsonObject::insert
// replaces a key that is already there.
QByteArray withKey(const char *key, const QJsonValue &value)
{
    QJsonObject json = soundProfile().toJson();
    json.insert(QString::fromLatin1(key), value);
    return QJsonDocument(json).toJson();
}

// Same as withKey but for a key of the first band; an undefined value removes the key instead,
// which is how a missing band field is built.
QByteArray withBandKey(const char *key, const QJsonValue &value)
{
    QJsonObject json = soundProfile().toJson();
    QJsonArray bands = json.value(QStringLiteral("bands")).toArray();
    QJsonObject band = bands.at(0).toObject();
    if (value.isUndefined())
        band.remove(QString::fromLatin1(key));
    else
        band.insert(QString::fromLatin1(key), value);
    // QJsonArray and QJsonObject hand out copies, so the edited band must be written back into the
    // array and the array back into the object, or the bytes would be unchanged.
    bands[0] = band;
    json.insert(QStringLiteral("bands"), bands);
    return QJsonDocument(json).toJson();
}

} // namespace

// Each slot ending in _data fills the table of rows for the slot of the same name without the
// suffix, which QtTest then runs once per row.
class TestSweepOrder : public QObject
{
    Q_OBJECT

private slots:
    void orderExpansion_data();
    void orderExpansion();
    void everyOrderVisitsEveryStepOncePerCycle_data();
    void everyOrderVisitsEveryStepOncePerCycle();
    void randomOrderChangesEveryCycle();
    void seekKeepsTheRestOfTheCycle_data();
    void seekKeepsTheRestOfTheCycle();
    void heldStepsMoveByFrequency_data();
    void heldStepsMoveByFrequency();
    void stepsAreFoundByFrequency();
    void walkStartsInTheDirectionItIsGiven();
    void lockoutsRemoveExactlyTheirSteps_data();
    void lockoutsRemoveExactlyTheirSteps();
    void profileLockoutRules();
    void orderAndLockoutsRoundTrip_data();
    void orderAndLockoutsRoundTrip();
    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();
    void presetsPassTheStrictChecks();
    void storeListsSavesAndRemoves();
};

void TestSweepOrder::orderExpansion_data()
{
    QTest::addColumn<SweepOrder>("order");
    QTest::addColumn<int>("length");
    QTest::addColumn<Visits>("visits"); // the first cycles, concatenated
    // The number of entries here also sets how many cycles orderExpansion asks for.
    QTest::addColumn<Visits>("cycleLengths");

    QTest::newRow("forward") << SweepOrder::Forward << 4 << Visits{0, 1, 2, 3, 0, 1, 2, 3} << Visits{4, 4};
    QTest::newRow("reverse") << SweepOrder::Reverse << 4 << Visits{3, 2, 1, 0, 3, 2, 1, 0} << Visits{4, 4};
    // With four steps the first cycle is 0,1,2,3; after that the turning end is not visited again,
    // so each later cycle has three visits: 2,1,0 then 1,2,3 then 2,1,0.
    QTest::newRow("back and forth") << SweepOrder::BackAndForth << 4
                                    << Visits{0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0} << Visits{4, 3, 3, 3};
    // Two steps: 0,1 first, then each later cycle holds only the opposite end, giving lengths 2,
    // 1, 1.
    QTest::newRow("back and forth, two steps") << SweepOrder::BackAndForth << 2 << Visits{0, 1, 0, 1}
                                               << Visits{2, 1, 1};
    // A single step has nowhere to turn, so each cycle is just step 0.
    QTest::newRow("back and forth, one step") << SweepOrder::BackAndForth << 1 << Visits{0, 0, 0}
                                              << Visits{1, 1, 1};
    QTest::newRow("forward, one step") << SweepOrder::Forward << 1 << Visits{0, 0} << Visits{1, 1};
}

void TestSweepOrder::orderExpansion()
{
    QFETCH(SweepOrder, order);
    QFETCH(int, length);
    QFETCH(Visits, visits);
    QFETCH(Visits, cycleLengths);
    // The cycle count passed in is the number of expected cycle lengths.
    const auto cycles = expandVisits(std::uint32_t(length), order, std::uint32_t(cycleLengths.size()));
    Visits all;
    Visits lengths;
    // Flattens the cycles for the order check but keeps each length, so a wrong split between
    // cycles fails even when the overall sequence is right.
    for (const Visits &c : cycles) {
        all.insert(all.end(), c.begin(), c.end());
        lengths.push_back(std::uint32_t(c.size()));
    }
    QCOMPARE(all, visits);
    QCOMPARE(lengths, cycleLengths);
}

void TestSweepOrder::everyOrderVisitsEveryStepOncePerCycle_data()
{
    QTest::addColumn<SweepOrder>("order");
    QTest::addColumn<int>("length");
    // Covers a single step, the shortest list that turns, an odd count and a longer list.
    for (const int n : {1, 2, 7, 101}) {
        QTest::addRow("forward %d", n) << SweepOrder::Forward << n;
        QTest::addRow("reverse %d", n) << SweepOrder::Reverse << n;
        QTest::addRow("back and forth %d", n) << SweepOrder::BackAndForth << n;
        QTest::addRow("random %d", n) << SweepOrder::Random << n;
    }
}

void TestSweepOrder::everyOrderVisitsEveryStepOncePerCycle()
{
    QFETCH(SweepOrder, order);
    QFETCH(int, length);
    const auto n = std::uint32_t(length);
    // Asks for six cycles with seed 12345, so the random rows are repeatable.
    const auto cycles = expandVisits(n, order, 6, 12345);
    QCOMPARE(cycles.size(), std::size_t(6));
    // n is no valid index, so the first cycle has no previous step to match.
    std::uint32_t previous = n; // none
    for (std::size_t c = 0; c < cycles.size(); ++c) {
        // A copy, because the turning end may be appended to it below.
        Visits cycle = cycles[c];
        // Back and forth counts the end it turned at into the cycle that leaves it.
        if (order == SweepOrder::BackAndForth && c > 0 && n > 1)
            cycle.push_back(previous);
        // Every cycle must hold each index exactly once; for four steps back and forth, cycle
        // 2,1,0 plus the turning end 3 sorts to 0,1,2,3.
        QCOMPARE(sorted(cycle), range(n));
        if (order == SweepOrder::BackAndForth && n > 1) // never the same step twice in a row
            QVERIFY(cycles[c].front() != previous);
        // Taken from the unmodified cycle, so it is the last step actually visited.
        previous = cycles[c].back();
    }
}

void TestSweepOrder::randomOrderChangesEveryCycle()
{
    // Fifty steps, four cycles, seed 7: consecutive cycles must differ and the first must not be
    // plain ascending order.
    const auto cycles = expandVisits(50, SweepOrder::Random, 4, 7);
    QVERIFY(cycles[0] != cycles[1]);
    QVERIFY(cycles[1] != cycles[2]);
    QVERIFY(cycles[0] != range(50));
    // The same seed gives the same sequence of orders.
    QCOMPARE(expandVisits(50, SweepOrder::Random, 4, 7), cycles);
}

void TestSweepOrder::seekKeepsTheRestOfTheCycle_data()
{
    QTest::addColumn<SweepOrder>("order");
    QTest::addColumn<int>("visitsBefore");
    QTest::addColumn<int>("seekTo");
    QTest::addColumn<Visits>("then");
    // Five steps: seeking to 3 then runs 3, 4 and wraps to 0, 1, finishing the cycle from the new
    // place.
    QTest::newRow("forward") << SweepOrder::Forward << 1 << 3 << Visits{3, 4, 0, 1};
    QTest::newRow("reverse") << SweepOrder::Reverse << 1 << 1 << Visits{1, 0, 4, 3};
    // After one advance the walk is at 1 heading up, so from 3 it reaches 4 and turns back through
    // 3, 2.
    QTest::newRow("back and forth, upward") << SweepOrder::BackAndForth << 1 << 3 << Visits{3, 4, 3, 2};
    // Six advances go 0,1,2,3,4,3,2, leaving the walk heading down; from 3 it continues 3,2,1,0
    // and turns up to 1.
    QTest::newRow("back and forth, downward") << SweepOrder::BackAndForth << 6 << 3 << Visits{3, 2, 1, 0, 1};
}

void TestSweepOrder::seekKeepsTheRestOfTheCycle()
{
    QFETCH(SweepOrder, order);
    QFETCH(int, visitsBefore);
    QFETCH(int, seekTo);
    QFETCH(Visits, then);
    StepWalk walk;
    // The walk covers five steps; after a seek the visits that follow are collected and compared
    // with the row.
    walk.reset(5, order, 1);
    for (int i = 0; i < visitsBefore; ++i)
        walk.advance();
    walk.seekTo(std::uint32_t(seekTo));
    Visits got;
    for (std::size_t i = 0; i < then.size(); ++i) {
        got.push_back(walk.current());
        // The position within the cycle must stay below the step count after a seek.
        QVERIFY(walk.positionInCycle() < 5);
        walk.advance();
    }
    QCOMPARE(got, then);
}

void TestSweepOrder::heldStepsMoveByFrequency_data()
{
    QTest::addColumn<int>("from");  // list index
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("to");    // list index
    // The shuffled list 512.8, 394.4, 1222.9, 88.0, 512.9, 88.0 MHz: in frequency order the
    // indices run 3, 5, 1, 0, 4, 2 (the two 88.0 MHz steps in list order).
    QTest::newRow("one up") << 0 << 1 << 4;
    // Index 0 (512.8 MHz) stands fourth in frequency order; one below it is index 1 at 394.4 MHz.
    QTest::newRow("one down") << 0 << -1 << 1;
    QTest::newRow("up past the top wraps to the bottom") << 2 << 1 << 3;
    QTest::newRow("down past the bottom wraps to the top") << 3 << -1 << 2;
    QTest::newRow("equal frequencies in list order") << 3 << 1 << 5;
    // Index 1 stands third in frequency order; three places up is the sixth, index 2 at 1222.9
    // MHz.
    QTest::newRow("several at once") << 1 << 3 << 2;
    // Index 0 stands fourth of six; 13 places is two full turns plus one, landing fifth on index
    // 4.
    QTest::newRow("more than the list") << 0 << 13 << 4;
    QTest::newRow("no move") << 4 << 0 << 4;
}

// ▲/▼ on a held step: the neighbour in frequency, whatever order the list is in.
void TestSweepOrder::heldStepsMoveByFrequency()
{
    QFETCH(int, from);
    QFETCH(int, delta);
    QFETCH(int, to);
    // The table is built in the shuffled list order, so frequency neighbours are not list
    // neighbours.
    const StepTable table({step(512.8e6), step(394.4e6), step(1222.9e6), step(88.0e6), step(512.9e6), step(88.0e6)});
    QCOMPARE(int(table.neighbourInFrequency(std::uint32_t(from), delta)), to);
}

void TestSweepOrder::stepsAreFoundByFrequency()
{
    // Two steps sit half a hertz apart near 88 MHz, at indices 1 and 3, so a lookup there matches
    // both.
    const StepTable table({step(512.8e6), step(88.0e6), step(94.6e6), step(88.0e6 + 0.5)});
    QCOMPARE(table.find(94.6e6), std::optional<std::uint32_t>(2));
    QCOMPARE(table.find(94.6e6 + 0.9), std::optional<std::uint32_t>(2)); // within a hertz
    // Both index 1 and index 3 lie within a hertz; the earlier one in the list wins.
    QCOMPARE(table.find(88.0e6), std::optional<std::uint32_t>(1));       // the first in list order
    QCOMPARE(table.find(94.6e6 + 2.0), std::nullopt);
    // An empty table finds nothing rather than returning an index.
    QCOMPARE(StepTable().find(94.6e6), std::nullopt);
}

// A walk handed a new list goes on in the direction it travelled.
void TestSweepOrder::walkStartsInTheDirectionItIsGiven()
{
    StepWalk walk;
    // The fourth argument asks the walk to start heading down, which back and forth honours.
    walk.reset(5, SweepOrder::BackAndForth, 1, true);
    QVERIFY(walk.downward());
    walk.seekTo(3);
    Visits got;
    for (int i = 0; i < 5; ++i) {
        got.push_back(walk.current());
        walk.advance();
    }
    // From 3 heading down: 3, 2, 1, 0, then the turn back up to 1.
    QCOMPARE(got, (Visits{3, 2, 1, 0, 1}));

    // For Reverse and Forward the order alone sets the direction: Reverse reports downward without
    // the flag, Forward ignores it.
    walk.reset(5, SweepOrder::Reverse, 1);
    QVERIFY(walk.downward());
    walk.reset(5, SweepOrder::Forward, 1, true);
    QVERIFY(!walk.downward());
    // With a single step the only possible current step is 0, whatever direction is asked for.
    walk.reset(1, SweepOrder::BackAndForth, 1, true); // one step has no direction
    QCOMPARE(walk.current(), 0u);
}

void TestSweepOrder::lockoutsRemoveExactlyTheirSteps_data()
{
    QTest::addColumn<QVector<double>>("lockouts");
    QTest::addColumn<QVector<double>>("left");
    // The four step frequencies the loop below produces.
    const QVector<double> all{88.0e6, 88.2e6, 88.4e6, 88.6e6};
    QTest::newRow("none") << QVector<double>{} << all;
    QTest::newRow("one") << QVector<double>{88.2e6} << QVector<double>{88.0e6, 88.4e6, 88.6e6};
    // 0.9 Hz off still removes 88.4 MHz; 2 Hz off removes nothing, so the match tolerance lies
    // between the two.
    QTest::newRow("within a hertz") << QVector<double>{88.4e6 + 0.9} << QVector<double>{88.0e6, 88.2e6, 88.6e6};
    QTest::newRow("two hertz off") << QVector<double>{88.4e6 + 2.0} << all;
    // A lock-out between two steps removes neither: matching is to a frequency, not a range.
    QTest::newRow("between steps") << QVector<double>{88.1e6} << all;
    QTest::newRow("every step") << all << QVector<double>{};
    // Order does not matter, and the repeated 88.6 MHz takes away only its one step.
    QTest::newRow("unsorted, repeated") << QVector<double>{88.6e6, 88.0e6, 88.6e6} << QVector<double>{88.2e6, 88.4e6};
}

void TestSweepOrder::lockoutsRemoveExactlyTheirSteps()
{
    QFETCH(QVector<double>, lockouts);
    QFETCH(QVector<double>, left);
    // Steps made by repeated addition, as the expansion makes them.
    std::vector<FrequencyStep> steps;
    // The loop gives 88.0, 88.2, 88.4 and 88.6 MHz; the extra hertz on the bound keeps the last
    // step should the summed value land slightly above 88.6 MHz.
    for (double f = 88.0e6; f <= 88.6e6 + 1; f += 200e3)
        steps.push_back(step(f));
    const std::size_t before = steps.size();
    const std::size_t removed = StepLockouts::remove(steps, lockouts.constData(), std::size_t(lockouts.size()));
    // The returned count must equal the steps actually dropped, so a repeated lock-out is not
    // counted twice.
    QCOMPARE(removed, before - steps.size());
    QCOMPARE(int(steps.size()), left.size());
    // Survivors are compared position by position, so they must also keep their original order.
    for (int i = 0; i < left.size(); ++i)
        QVERIFY(std::fabs(steps[std::size_t(i)].freqHz - left[i]) < 1e-3);
}

void TestSweepOrder::profileLockoutRules()
{
    SweepProfile profile = soundProfile();
    QVERIFY(profile.addLockout(88.2e6));
    // Half a hertz from an existing lock-out counts as the same one.
    QVERIFY(!profile.addLockout(88.2e6 + 0.5)); // already listed
    // Zero, negative, NaN and infinite values are not frequencies and are refused.
    QVERIFY(!profile.addLockout(0.0));
    QVERIFY(!profile.addLockout(-1.0));
    QVERIFY(!profile.addLockout(std::numeric_limits<double>::quiet_NaN()));
    QVERIFY(!profile.addLockout(std::numeric_limits<double>::infinity()));
    QVERIFY(profile.isLockedOut(88.2e6));
    QVERIFY(profile.removeLockout(88.2e6));
    QVERIFY(!profile.removeLockout(88.2e6));
    // The list is empty again after the removal, and spacing the new entries 10 Hz apart keeps
    // each from matching another, so all kMaxLockouts are accepted.
    for (int i = 0; i < SweepProfile::kMaxLockouts; ++i)
        QVERIFY(profile.addLockout(100e6 + i * 10.0));
    QVERIFY(!profile.addLockout(50e6)); // the list is full
    QCOMPARE(profile.lockouts().size(), SweepProfile::kMaxLockouts);
}

void TestSweepOrder::orderAndLockoutsRoundTrip_data()
{
    QTest::addColumn<SweepOrder>("order");
    QTest::addColumn<bool>("randomized");
    QTest::newRow("forward") << SweepOrder::Forward << false;
    QTest::newRow("reverse") << SweepOrder::Reverse << false;
    QTest::newRow("back and forth") << SweepOrder::BackAndForth << false;
    QTest::newRow("random") << SweepOrder::Random << false;
    QTest::newRow("one fixed shuffle") << SweepOrder::Forward << true;
}

void TestSweepOrder::orderAndLockoutsRoundTrip()
{
    QFETCH(SweepOrder, order);
    QFETCH(bool, randomized);
    SweepProfile profile = soundProfile();
    profile.setOrder(order);
    profile.setRandomized(randomized);
    profile.setLockouts({88.2e6, 88.6e6});
    QString problem;
    // Writes the profile to bytes and reads it back through the strict reader; on failure the
    // reason is printed.
    const auto again = SweepProfileReader::read(QJsonDocument(profile.toJson()).toJson(), &problem);
    QVERIFY2(again, qPrintable(problem));
    QCOMPARE(again->order(), order);
    QCOMPARE(again->isRandomized(), randomized);
    // Bidirectional is not stored separately here: it must be true exactly for back and forth.
    QCOMPARE(again->isBidirectional(), order == SweepOrder::BackAndForth);
    QCOMPARE(again->lockouts(), (QVector<double>{88.2e6, 88.6e6}));
    // The re-read profile serialises to the same JSON, so the round trip neither loses nor adds a
    // key.
    QCOMPARE(again->toJson(), profile.toJson());
}

void TestSweepOrder::damagedFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Matched with startsWith, so each row fixes only the beginning of the message.
    QTest::addColumn<QString>("reason"); // the start of the reason given

    QTest::newRow("empty file") << QByteArray() << "it is not JSON";
    // Cut after 40 bytes, the JSON is incomplete.
    QTest::newRow("truncated") << QJsonDocument(soundProfile().toJson()).toJson().left(40) << "it is not JSON";
    QTest::newRow("array") << QByteArray("[1,2]") << "it is not a JSON object";
    // One byte over the limit; spaces alone would also not be JSON, so this reason shows the size
    // is checked before parsing.
    QTest::newRow("too large") << QByteArray(SweepProfileReader::kMaxFileBytes + 1, ' ') << "it is larger than";
    QTest::newRow("no name") << QByteArray(R"({"bands":[]})") << "it has no \"name\"";
    QTest::newRow("name a number") << withKey("name", 3) << "\"name\" has the wrong type";
    // A name of only spaces counts as no name.
    QTest::newRow("empty name") << withKey("name", QStringLiteral("  ")) << "the profile needs a name";
    // The escape character in the middle is a control character, so the name is refused.
    QTest::newRow("control characters in name") << withKey("name", QStringLiteral("a\x1b[2Jb"))
                                                << "the name contains control characters";
    // 101 characters is over the limit.
    QTest::newRow("name too long") << withKey("name", QString(101, QLatin1Char('x'))) << "the name is longer";
    QTest::newRow("dwell a string") << withKey("dwell_time_ms", QStringLiteral("50")) << "\"dwell_time_ms\" has the wrong type";
    // A fraction is refused even though the type is right.
    QTest::newRow("dwell a fraction") << withKey("dwell_time_ms", 40.5) << "\"dwell_time_ms\" is not a whole number";
    QTest::newRow("dwell too long") << withKey("dwell_time_ms", 60001) << "the dwell time must be";
    QTest::newRow("dwell negative") << withKey("dwell_time_ms", -1) << "the dwell time must be";
    QTest::newRow("audio rate too low") << withKey("audio_sample_rate", 100) << "the audio rate must be";
    QTest::newRow("sdr rate huge") << withKey("sdr_sample_rate", 1e12) << "the SDR rate is out of range";
    QTest::newRow("gain negative") << withKey("gain", -5) << "the gain must be";
    QTest::newRow("de-emphasis too long") << withKey("deemphasis_us", 5000) << "the de-emphasis must be between 0 (off) and 1000";
    QTest::newRow("de-emphasis negative") << withKey("deemphasis_us", -50) << "the de-emphasis must be between";
    QTest::newRow("de-emphasis a string") << withKey("deemphasis_us", QStringLiteral("50"))
                                          << "\"deemphasis_us\" has the wrong type";
    QTest::newRow("soft mute too deep") << withKey("soft_mute_db", 61) << "the soft mute must be between 0 (off) and 60 dB";
    QTest::newRow("soft mute negative") << withKey("soft_mute_db", -1) << "the soft mute must be between";
    QTest::newRow("soft mute a string") << withKey("soft_mute_db", QStringLiteral("20"))
                                        << "\"soft_mute_db\" has the wrong type";
    // Builds a profile whose SDR rate is below its audio rate; the message quotes both values.
    QTest::newRow("sdr rate below the audio rate") << [] {
        QJsonObject json = soundProfile().toJson();
        json.insert(QStringLiteral("audio_sample_rate"), 48000);
        json.insert(QStringLiteral("sdr_sample_rate"), 32000);
        return QJsonDocument(json).toJson();
    }() << "the audio rate (48000 Hz) must not be above the SDR rate (32000 samples per second)";
    QTest::newRow("order unknown") << withKey("order", QStringLiteral("sideways")) << "the sweep order";
    QTest::newRow("order a number") << withKey("order", 2) << "\"order\" has the wrong type";
    QTest::newRow("randomized a string") << withKey("randomized", QStringLiteral("yes")) << "\"randomized\" has the wrong type";
    QTest::newRow("bands an object") << withKey("bands", QJsonObject()) << "\"bands\" has the wrong type";
    QTest::newRow("no bands") << withKey("bands", QJsonArray()) << "the profile needs at least one band";
    // Bands are counted from 1 in messages.
    QTest::newRow("band not an object") << withKey("bands", QJsonArray{1}) << "band 1 is not an object";
    QTest::newRow("band start missing") << withBandKey("start_freq_hz", QJsonValue::Undefined)
                                        << "band 1: \"start_freq_hz\" is missing";
    QTest::newRow("band step zero") << withBandKey("step_size_hz", 0) << "band 1: the step must be above 0 Hz";
    // 80 MHz lies below the band's 88 MHz start.
    QTest::newRow("band stop below start") << withBandKey("stop_freq_hz", 80e6) << "band 1: the stop (80.000 MHz)";
    QTest::newRow("band step too small") << withBandKey("step_size_hz", 1e-9) << "band 1: the step is too small";
    QTest::newRow("band mode unknown") << withBandKey("demod_mode", 7) << "band 1: the demodulator 7 is unknown";
    QTest::newRow("band mode fraction") << withBandKey("demod_mode", 1.5) << "band 1: the demodulator 1.5";
    // All three band limits set near the double maximum at once; they meet the same 100 GHz cap as
    // a single oversized value.
    QTest::newRow("band start, stop and step 1e308") << [] {
        QJsonObject json = soundProfile().toJson();
        QJsonObject band = json.value(QStringLiteral("bands")).toArray().first().toObject();
        for (const char *key : {"start_freq_hz", "stop_freq_hz", "step_size_hz"})
            band.insert(QLatin1String(key), 1e308);
        json.insert(QStringLiteral("bands"), QJsonArray{band});
        return QJsonDocument(json).toJson();
    }() << "band 1: the start, stop and step must be at most 100 GHz";
    // 2e11 Hz is 200 GHz, twice the cap.
    QTest::newRow("band stop above every tuner") << withBandKey("stop_freq_hz", 2e11)
                                                 << "band 1: the start, stop and step must be at most 100 GHz";
    QTest::newRow("band step 1e308") << withBandKey("step_size_hz", 1e308)
                                     << "band 1: the start, stop and step must be at most 100 GHz";
    QTest::newRow("band bandwidth 1e308") << withBandKey("bandwidth_hz", 1e308)
                                          << "band 1: the bandwidth must be at most 250 MHz";
    // Band fields give one message for absent and wrong-typed values, unlike top-level keys.
    QTest::newRow("band bandwidth a string") << withBandKey("bandwidth_hz", QStringLiteral("wide"))
                                             << "band 1: \"bandwidth_hz\" is missing or not a number";
    QTest::newRow("de-emphasis a word") << withKey("deemphasis_us", QStringLiteral("x"))
                                        << "\"deemphasis_us\" has the wrong type";
    // A 0.5 Hz step across the 1 MHz band makes 2,000,000 steps, twice the cap.
    QTest::newRow("too many steps") << withBandKey("step_size_hz", 0.5) << "the profile has more than 1000000 steps";
    // 257 copies of the valid band, one more than the limit.
    QTest::newRow("too many bands") << withKey("bands", [] {
        QJsonArray a;
        for (int i = 0; i < 257; ++i)
            a.append(soundProfile().bands().first().toJson());
        return a;
    }()) << "it has more than 256 bands";
    QTest::newRow("lock-out a string") << withKey("lockouts", QJsonArray{QStringLiteral("88.2")})
                                       << "a lock-out is not a frequency";
    QTest::newRow("lock-out negative") << withKey("lockouts", QJsonArray{-3}) << "a lock-out is not a frequency";
    // The loop runs while i is at most kMaxLockouts, so it writes one entry more than the limit.
    QTest::newRow("too many lock-outs") << withKey("lockouts", [] {
        QJsonArray a;
        for (int i = 0; i <= SweepProfile::kMaxLockouts; ++i)
            a.append(100e6 + i);
        return a;
    }()) << "it has more than 4096 lock-outs";
    // Five thousand unclosed brackets must be refused as not JSON rather than parsed.
    QTest::newRow("deeply nested") << QByteArray(5000, '[') << "it is not JSON";
}

void TestSweepOrder::damagedFilesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QString problem;
    // A refused file gives an empty result, and the problem must begin with the row's reason.
    const auto profile = SweepProfileReader::read(bytes, &problem);
    QVERIFY(!profile);
    QVERIFY2(problem.startsWith(reason), qPrintable(problem));
}

void TestSweepOrder::presetsPassTheStrictChecks()
{
    // Each preset must show no problems when checked directly and must also survive a write and
    // strict read.
    for (const SweepProfile &p : {SweepProfile::createAMBroadcast(), SweepProfile::createFMBroadcast(),
                                  SweepProfile::createAMFMBroadcast(), SweepProfile::createVHFLow(),
                                  SweepProfile::createGhostSweep(), SweepProfile::createFullSpectrum()}) {
        QVERIFY2(SweepProfileReader::problems(p).isEmpty(), qPrintable(p.name()));
        QString problem;
        QVERIFY2(SweepProfileReader::read(QJsonDocument(p.toJson()).toJson(), &problem), qPrintable(problem));
    }
    // The edges of the ranges are accepted.
    QString problem;
    // The ends of both ranges are accepted, so the bounds in the messages are inclusive.
    for (const QByteArray &bytes : {withKey("deemphasis_us", 0), withKey("deemphasis_us", 1000), withKey("soft_mute_db", 0),
                                    withKey("soft_mute_db", 60)})
        QVERIFY2(SweepProfileReader::read(bytes, &problem), qPrintable(problem));
    // Equal rates pass: only an audio rate above the SDR rate is refused.
    SweepProfile equalRates = soundProfile();
    equalRates.setAudioSampleRate(48000);
    equalRates.setSdrSampleRate(48000);
    QVERIFY(SweepProfileReader::problems(equalRates).isEmpty());
    // Keys the reader does not know are left alone: settings added later keep files usable.
    QVERIFY(SweepProfileReader::read(withKey("a_later_setting", 3), &problem));
}

void TestSweepOrder::storeListsSavesAndRemoves()
{
    QTemporaryDir dir;
    // The store's folder does not exist yet, and listing it gives an empty list rather than an
    // error.
    const ProfileStore store(dir.path() + QStringLiteral("/profiles"));
    QVERIFY(store.list().isEmpty()); // no folder yet

    QString error;
    // With no file name given, the name comes from the profile's name "Mine"; saving again picks
    // "mine-2.json" instead of overwriting.
    const QString first = store.save(soundProfile(), QString(), &error);
    QCOMPARE(first, QStringLiteral("mine.json"));
    QCOMPARE(store.save(soundProfile(), QString(), &error), QStringLiteral("mine-2.json"));
    SweepProfile unnamed = soundProfile();
    unnamed.setName(QString());
    // A profile without a name is not saved: the result is empty and the error says why.
    QVERIFY(store.save(unnamed, QString(), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("The profile needs a name."));
    // A file name that climbs out of the folder is refused.
    QVERIFY(store.save(soundProfile(), QStringLiteral("../escape.json"), &error).isEmpty());

    // Damage of every kind in the folder: each is listed, unusable, with its reason.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        // Writes raw bytes straight into the store's folder, bypassing save and its checks.
        QFile f(store.pathOf(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write("broken.json", "{\"name\": \"half");
    // 1e300 for the dwell time, which the listing must still report with a reason.
    write("hostile.json", withKey("dwell_time_ms", 1e300));
    // Not a .json file, so the listing leaves it out.
    write("ignored.txt", "not a profile");
    // A named pipe with a .json name; opening one for reading blocks until a writer appears, so
    // the listing must refuse it by its file type.
    QVERIFY(::mkfifo(QFile::encodeName(store.pathOf(QStringLiteral("fifo.json"))).constData(), 0600) == 0);

    const QVector<ProfileStore::Entry> entries = store.list();
    QStringList names;
    for (const auto &e : entries)
        names << e.fileName;
    // Sorted by file name, with every .json file present whether usable or not, and the .txt file
    // absent.
    QCOMPARE(names, (QStringList{"broken.json", "fifo.json", "hostile.json", "mine-2.json", "mine.json"}));
    QVERIFY(entries[0].problem.startsWith(QStringLiteral("it is not JSON")));
    QCOMPARE(entries[1].problem, QStringLiteral("it is not a regular file"));
    // The oversized dwell time is refused as not a whole number.
    QCOMPARE(entries[2].problem, QStringLiteral("\"dwell_time_ms\" is not a whole number"));
    // Index 4 is mine.json, the first save, which must read back unchanged.
    QVERIFY(entries[4].usable());
    QCOMPARE(entries[4].profile->toJson(), soundProfile().toJson());

    // Saving over a file replaces it whole; removing takes it away.
    SweepProfile renamed = soundProfile();
    renamed.setName(QStringLiteral("Renamed"));
    // Saving under an existing file name returns that name and replaces the file's contents.
    QCOMPARE(store.save(renamed, first, &error), first);
    QCOMPARE(store.load(first, &error)->name(), QStringLiteral("Renamed"));
    QVERIFY(store.remove(first, &error));
    QVERIFY(!QFile::exists(store.pathOf(first)));
    // Removal refuses a name outside the folder just as saving does.
    QVERIFY(!store.remove(QStringLiteral("../x.json"), &error));

    // Export and import through any path.
    const QString exported = dir.path() + QStringLiteral("/out.json");
    // Export and import are static and work on any path, not just the store's folder.
    QVERIFY(ProfileStore::writeFile(renamed, exported, &error));
    QCOMPARE(ProfileStore::importFile(exported, &error)->name(), QStringLiteral("Renamed"));
    QVERIFY(!ProfileStore::writeFile(renamed, QStringLiteral("/nonexistent/dir/out.json"), &error));
    // The failure message starts with the path that could not be written.
    QVERIFY(error.startsWith(QStringLiteral("We could not save the profile to /nonexistent/dir/out.json")));
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSweepOrder)
#include "tst_sweeporder.moc"
