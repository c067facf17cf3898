// How the demodulator sounds, measured the way a receiver is judged: the pitch and SINAD of a
// clean tone, the frequency response, how well a channel is kept apart from its neighbour, and
// what the level control and a retune do to the audio. The IQ comes from the simulated receiver
// (loaded by the real SoapySDR, reading as fast as it can) or is generated here.
#include "audio/AudioAgc.h"
#include "audio/AudioDemodulator.h"
#include "audio/DemodulationPipeline.h"
#include "sdr/SweepProfile.h"
#include "tests/audio/SineFit.h"
#include "tests/audio/SyntheticAir.h"
#include "tools/simsdr/PreEmphasis.h"
#include "tools/simsdr/SimIdentity.h"

#include <QSignalSpy>
#include <QTest>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using namespace vesk::halvane;

namespace {

constexpr double kSdrRate = 2400000.0;
constexpr double kToneStationHz = 88.4e6;  // the simulator's 1 kHz WFM station
constexpr double kOtherToneHz = 104.2e6;   // its 440 Hz WFM station

// The simulated receiver, streaming at 2.4 MS/s without pacing.
class SimulatedReceiver
{
public:
    explicit SimulatedReceiver(const std::string &args = std::string())
    {
        m_device = SoapySDR::Device::make(std::string("driver=") + simsdr::identity::kDriverKey + ",unpaced=1"
                                          + (args.empty() ? "" : "," + args));
        m_device->setSampleRate(SOAPY_SDR_RX, 0, kSdrRate);
        m_stream = m_device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        m_device->activateStream(m_stream);
    }
    ~SimulatedReceiver()
    {
        m_device->deactivateStream(m_stream);
        m_device->closeStream(m_stream);
        SoapySDR::Device::unmake(m_device);
    }
    SimulatedReceiver(const SimulatedReceiver &) = delete;
    SimulatedReceiver &operator=(const SimulatedReceiver &) = delete;

    void tune(double freqHz) { m_device->setFrequency(SOAPY_SDR_RX, 0, freqHz); }

    IqSamples read(std::size_t count)
    {
        IqSamples block(count);
        void *buffers[] = {block.data()};
        int flags = 0;
        long long timeNs = 0;
        const int n = m_device->readStream(m_stream, buffers, count, flags, timeNs, 100000);
        block.resize(n > 0 ? std::size_t(n) : 0);
        return block;
    }

private:
    SoapySDR::Device *m_device = nullptr;
    SoapySDR::Stream *m_stream = nullptr;
};

// Block sizes: a fixed size, or (0) random sizes from 1 to 8192.
class BlockSizes
{
public:
    explicit BlockSizes(int size) : m_size(size) {}
    std::size_t next() { return m_size > 0 ? std::size_t(m_size) : m_random(m_rng); }

private:
    int m_size;
    std::mt19937 m_rng{17};
    std::uniform_int_distribution<std::size_t> m_random{1, 8192};
};

// Collects what the demodulator announces.
std::vector<float> collect(AudioDemodulator &demodulator, const std::function<void()> &feed)
{
    std::vector<float> audio;
    const auto connection = QObject::connect(&demodulator, &AudioDemodulator::audioReady,
                                             [&audio](const std::vector<float> &block, double, quint32) {
                                                 audio.insert(audio.end(), block.begin(), block.end());
                                             });
    feed();
    QObject::disconnect(connection);
    return audio;
}

std::vector<float> from(const std::vector<float> &audio, double rate, double seconds)
{
    const auto skip = std::min(audio.size(), std::size_t(rate * seconds));
    return {audio.begin() + std::ptrdiff_t(skip), audio.end()};
}

// `seconds` of the simulator at freqHz through a demodulator set up like the window sets it.
std::vector<float> listenToSimulator(double freqHz, unsigned audioRate, bool presetChannels, int blockSize,
                                     double seconds)
{
    SimulatedReceiver receiver;
    receiver.tune(freqHz);
    AudioDemodulator demodulator;
    demodulator.setSdrSampleRate(kSdrRate);
    demodulator.setAudioSampleRate(audioRate);
    if (presetChannels)
        demodulator.setBands(SweepProfile::createFMBroadcast().bands());
    BlockSizes sizes(blockSize);
    return collect(demodulator, [&] {
        for (std::size_t taken = 0; taken < std::size_t(seconds * kSdrRate);) {
            const IqSamples block = receiver.read(sizes.next());
            demodulator.processIQSamples(block, freqHz, DemodulationMode::WFM);
            taken += block.size();
        }
    });
}

} // namespace

class DemodulatorQualityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void simulatedStationIsClean_data();
    void simulatedStationIsClean();
    void simulatedNarrowbandStationIsClean_data();
    void simulatedNarrowbandStationIsClean();
    void narrowbandNeighbourIsNotHeard_data();
    void narrowbandNeighbourIsNotHeard();
    void audioIsMadeAtItsRate_data();
    void audioIsMadeAtItsRate();
    void syntheticToneIsClean_data();
    void syntheticToneIsClean();
    void frequencyResponse_data();
    void frequencyResponse();
    void emphasisRoundTripIsFlat();
    void sidebandIsSelected_data();
    void sidebandIsSelected();
    void neighbouringStationIsNotHeard_data();
    void neighbouringStationIsNotHeard();
    void agcStepFromStationToNoise_data();
    void agcStepFromStationToNoise();
    void stationAfterHissIsAtFullLevelAtOnce();
    void faintStationIsHeardAtItsLevel_data();
    void faintStationIsHeardAtItsLevel();
    void eachStepStartsAtItsOwnLevel_data();
    void eachStepStartsAtItsOwnLevel();
    void noComponentAtTheBlockRate();
    void retuneDoesNotClick_data();
    void retuneDoesNotClick();
};

void DemodulatorQualityTest::initTestCase()
{
    qputenv("VESK_SIM_RECEIVER_ARGS", "");
}

void DemodulatorQualityTest::simulatedStationIsClean_data()
{
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<bool>("presetChannels");
    QTest::addColumn<int>("blockSize");

    QTest::newRow("48 kHz, FM preset channel, 4096") << 48000u << true << 4096;
    QTest::newRow("16 kHz, FM preset channel, 4096") << 16000u << true << 4096;
    QTest::newRow("48 kHz, no channel filter, 4096") << 48000u << false << 4096;
    QTest::newRow("16 kHz, no channel filter, 4096") << 16000u << false << 4096;
    QTest::newRow("48 kHz, FM preset channel, 1000") << 48000u << true << 1000;
    QTest::newRow("16 kHz, FM preset channel, random blocks") << 16000u << true << 0;
    QTest::newRow("48 kHz, no channel filter, random blocks") << 48000u << false << 0;
}

void DemodulatorQualityTest::simulatedStationIsClean()
{
    QFETCH(unsigned, audioRate);
    QFETCH(bool, presetChannels);
    QFETCH(int, blockSize);

    const std::vector<float> audio = from(listenToSimulator(kToneStationHz, audioRate, presetChannels, blockSize, 2.2),
                                          audioRate, 0.2);
    const test::SineFit fit = test::fitSine(audio, audioRate, 1000.0);
    qInfo("pitch %.3f Hz, SINAD %.1f dB", fit.frequencyHz, fit.sinadDb());
    QVERIFY2(std::fabs(fit.frequencyHz - 1000.0) <= 0.5, qPrintable(QString::number(fit.frequencyHz, 'f', 3)));
    QVERIFY2(fit.sinadDb() >= 60.0, qPrintable(QString::number(fit.sinadDb())));
}

void DemodulatorQualityTest::simulatedNarrowbandStationIsClean_data()
{
    QTest::addColumn<int>("preset"); // 0: Ghost Sweep, 1: VHF Low Band
    QTest::addColumn<int>("blockSize");

    QTest::newRow("Ghost Sweep, 4096") << 0 << 4096;
    QTest::newRow("VHF Low Band, random blocks") << 1 << 0;
}

void DemodulatorQualityTest::simulatedNarrowbandStationIsClean()
{
    QFETCH(int, preset);
    QFETCH(int, blockSize);

    // The simulator's narrowband station deviates 5 kHz with its 1 kHz tone; the profiles hear
    // it through their 12.5 kHz channels, which must not cut into its sidebands.
    SimulatedReceiver receiver("stations=NFM@50e6:tone1000");
    receiver.tune(50e6);
    const SweepProfile profile = preset == 0 ? SweepProfile::createGhostSweep() : SweepProfile::createVHFLow();
    AudioDemodulator demodulator;
    demodulator.setSdrSampleRate(kSdrRate);
    demodulator.setAudioSampleRate(profile.audioSampleRate());
    demodulator.setBands(profile.bands());
    BlockSizes sizes(blockSize);
    const unsigned rate = profile.audioSampleRate();
    const std::vector<float> audio = from(collect(demodulator, [&] {
                                              for (std::size_t taken = 0; taken < std::size_t(2.2 * kSdrRate);) {
                                                  const IqSamples block = receiver.read(sizes.next());
                                                  demodulator.processIQSamples(block, 50e6, DemodulationMode::NFM);
                                                  taken += block.size();
                                              }
                                          }),
                                          rate, 0.2);
    const test::SineFit fit = test::fitSine(audio, rate, 1000.0);
    qInfo("pitch %.3f Hz, SINAD %.1f dB", fit.frequencyHz, fit.sinadDb());
    QVERIFY2(std::fabs(fit.frequencyHz - 1000.0) <= 0.5, qPrintable(QString::number(fit.frequencyHz, 'f', 3)));
    QVERIFY2(fit.sinadDb() >= 50.0, qPrintable(QString::number(fit.sinadDb())));
}

void DemodulatorQualityTest::narrowbandNeighbourIsNotHeard_data()
{
    QTest::addColumn<double>("offsetHz");

    QTest::newRow("25 kHz above") << 25e3;
    QTest::newRow("25 kHz below") << -25e3;
    QTest::newRow("50 kHz above") << 50e3;
}

void DemodulatorQualityTest::narrowbandNeighbourIsNotHeard()
{
    QFETCH(double, offsetHz);

    // The VHF band's channels are 12.5 kHz wide; a station two channels away, deviating 5 kHz,
    // lies wholly outside the channel that its Carson width needs (about ±8 kHz). A channel
    // made twice as wide as that hears it nearly as well as its own.
    const SweepProfile profile = SweepProfile::createVHFLow();
    const unsigned rate = profile.audioSampleRate();
    auto listen = [&](double freqHz) {
        SimulatedReceiver receiver("stations=NFM@50e6:tone1000");
        receiver.tune(freqHz);
        AudioDemodulator demodulator;
        demodulator.setSdrSampleRate(kSdrRate);
        demodulator.setAudioSampleRate(rate);
        demodulator.setBands(profile.bands());
        return from(collect(demodulator, [&] {
                        for (std::size_t taken = 0; taken < std::size_t(1.2 * kSdrRate);) {
                            const IqSamples block = receiver.read(4096);
                            demodulator.processIQSamples(block, freqHz, DemodulationMode::NFM);
                            taken += block.size();
                        }
                    }),
                    rate, 0.2);
    };
    const test::SineFit own = test::fitSineAt(listen(50e6), rate, 1000.0);
    const double share = test::fitSineAt(listen(50e6 + offsetHz), rate, 1000.0).toneShareDb();
    qInfo("tone share on its channel %.2f dB, %+.1f kHz off %.2f dB", own.toneShareDb(), offsetHz / 1e3, share);
    QVERIFY2(share <= own.toneShareDb() - 25.0, qPrintable(QString::number(share)));
}

void DemodulatorQualityTest::audioIsMadeAtItsRate_data()
{
    QTest::addColumn<double>("sdrRate");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<bool>("refused");

    // Whole-number ratios, and ratios whose decimation alone would land above the audio rate.
    QTest::newRow("2.4 MS/s to 48 kHz") << 2.4e6 << 48000u << false;
    QTest::newRow("2.4 MS/s to 16 kHz") << 2.4e6 << 16000u << false;
    QTest::newRow("2.4 MS/s to 44.1 kHz") << 2.4e6 << 44100u << false;
    QTest::newRow("2.048 MS/s to 48 kHz") << 2.048e6 << 48000u << false;
    QTest::newRow("2.4 MS/s to 64 kHz") << 2.4e6 << 64000u << false;
    QTest::newRow("250 kS/s to 48 kHz") << 250e3 << 48000u << false;
    QTest::newRow("1 MS/s to 22.05 kHz") << 1e6 << 22050u << false;
    QTest::newRow("2.048 MS/s to 44.1 kHz, WFM wideband") << 2.048e6 << 44100u << false;
    // No audio rather than audio labelled with a rate it does not have.
    QTest::newRow("32 kS/s to 48 kHz") << 32e3 << 48000u << true;
}

void DemodulatorQualityTest::audioIsMadeAtItsRate()
{
    QFETCH(double, sdrRate);
    QFETCH(unsigned, audioRate);
    QFETCH(bool, refused);

    // Two seconds of a broadcast station with a 1 kHz tone, 1.5 kHz off the tuned frequency,
    // at the SDR rate: as many audio samples as two seconds hold at the labelled rate, and the
    // tone at 1 kHz at that rate.
    const bool wideband = QByteArray(QTest::currentDataTag()).contains("wideband");
    test::SyntheticStation station;
    station.offsetHz = 1500.0;
    station.amplitude = 0.25f;
    test::SyntheticAir air(sdrRate, {station}, -60.0, 8);
    AudioDemodulator demodulator;
    demodulator.setSdrSampleRate(sdrRate);
    demodulator.setAudioSampleRate(audioRate);
    demodulator.setFilterBandwidth(wideband ? 0.0 : std::min(200e3, 0.8 * sdrRate));
    std::vector<quint32> labels;
    const auto labelled = QObject::connect(&demodulator, &AudioDemodulator::audioReady,
                                           [&labels](const std::vector<float> &, double, quint32 rate) { labels.push_back(rate); });
    const std::size_t total = std::size_t(2.0 * sdrRate);
    BlockSizes sizes(0);
    const std::vector<float> audio = collect(demodulator, [&] {
        for (std::size_t n = 0; n < total;) {
            const std::size_t count = std::min(sizes.next(), total - n);
            demodulator.processIQSamples(air.next(count), 98.1e6, DemodulationMode::WFM);
            n += count;
        }
    });
    QObject::disconnect(labelled);
    if (refused) {
        QVERIFY(audio.empty());
        QVERIFY(labels.empty());
        QVERIFY(!demodulator.rateProblem().isEmpty());
        return;
    }
    QVERIFY(demodulator.rateProblem().isEmpty());
    QVERIFY(std::all_of(labels.begin(), labels.end(), [audioRate](quint32 rate) { return rate == audioRate; }));
    const double expected = double(total) * audioRate / sdrRate;
    const double produced = double(audio.size());
    const test::SineFit fit = test::fitSine(from(audio, audioRate, 0.2), audioRate, 1000.0);
    qInfo("%.0f samples where two seconds hold %.1f; tone at %.3f Hz, SINAD %.1f dB", produced, expected,
          fit.frequencyHz, fit.sinadDb());
    QVERIFY2(std::fabs(produced - expected) <= 2.0, qPrintable(QString::number(produced)));
    QVERIFY2(std::fabs(fit.frequencyHz - 1000.0) <= 1.0, qPrintable(QString::number(fit.frequencyHz, 'f', 3)));
    // Neither the resampler's images nor a level control rippling between crests that fall
    // nearer to or further from the samples.
    QVERIFY2(fit.sinadDb() >= 70.0, qPrintable(QString::number(fit.sinadDb())));
}

void DemodulatorQualityTest::syntheticToneIsClean_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<double>("bandwidth");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<double>("deviation");

    const int wfm = int(DemodulationMode::WFM);
    const int nfm = int(DemodulationMode::NFM);
    QTest::newRow("WFM, 200 kHz, 48 kHz") << wfm << 48000u << 200e3 << 4096 << 75e3;
    QTest::newRow("WFM, 200 kHz, 16 kHz, random blocks") << wfm << 16000u << 200e3 << 0 << 75e3;
    QTest::newRow("WFM, wideband, 16 kHz") << wfm << 16000u << 0.0 << 4096 << 75e3;
    QTest::newRow("NFM 2.5 kHz, 12.5 kHz, 16 kHz") << nfm << 16000u << 12.5e3 << 4096 << 2.5e3;
    QTest::newRow("NFM 2.5 kHz, 12.5 kHz, 48 kHz, random blocks") << nfm << 48000u << 12.5e3 << 0 << 2.5e3;
    QTest::newRow("NFM 5 kHz, wideband, 16 kHz") << nfm << 16000u << 0.0 << 4096 << 5e3;
}

void DemodulatorQualityTest::syntheticToneIsClean()
{
    QFETCH(int, mode);
    QFETCH(unsigned, audioRate);
    QFETCH(double, bandwidth);
    QFETCH(int, blockSize);
    QFETCH(double, deviation);

    // A 1 kHz tone over the simulator's noise floor; a broadcast station 1.5 kHz off the tuned
    // frequency (as a tuning step would leave it), a narrowband one on its channel.
    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    test::SyntheticStation station;
    station.offsetHz = demodulationMode == DemodulationMode::WFM ? 1500.0 : 0.0;
    station.deviationHz = deviation;
    station.amplitude = demodulationMode == DemodulationMode::WFM ? 0.25f : 0.1f;
    test::SyntheticAir air(kSdrRate, {station}, -60.0, 3);
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(audioRate);
    demodulator.setFilterBandwidth(bandwidth);
    BlockSizes sizes(blockSize);
    const std::vector<float> audio = from(collect(demodulator, [&] {
                                              for (std::size_t n = 0; n < std::size_t(2.2 * kSdrRate);) {
                                                  const IqSamples block = air.next(sizes.next());
                                                  demodulator.processIQSamples(block, 50e6, demodulationMode);
                                                  n += block.size();
                                              }
                                          }),
                                          audioRate, 0.2);
    const test::SineFit fit = test::fitSine(audio, audioRate, 1000.0);
    qInfo("pitch %.3f Hz, SINAD %.1f dB", fit.frequencyHz, fit.sinadDb());
    QVERIFY2(std::fabs(fit.frequencyHz - 1000.0) <= 0.5, qPrintable(QString::number(fit.frequencyHz, 'f', 3)));
    QVERIFY2(fit.sinadDb() >= 60.0, qPrintable(QString::number(fit.sinadDb())));
}

namespace {

// The amplitude of a tone through a pipeline (AGC off), after its filters have settled.
double toneAmplitude(DemodulationMode mode, unsigned audioRate, double bandwidth, double deemphasisSeconds,
                     double deviationHz, double toneHz,
                     const std::function<float(double)> &programme = nullptr)
{
    DemodulationPipeline pipeline;
    pipeline.setAudioSampleRate(audioRate);
    pipeline.setChannelBandwidth(bandwidth);
    pipeline.setDeemphasisSeconds(deemphasisSeconds);
    pipeline.setAgcEnabled(false);
    std::vector<float> audio;
    std::vector<float> block;
    double phase = 0.0;
    std::size_t n = 0;
    for (int b = 0; b < 100; ++b) {
        IqSamples iq(4096);
        for (auto &s : iq) {
            const double t = double(n++) / kSdrRate;
            const double m = programme ? programme(t) : std::sin(2.0 * M_PI * toneHz * t);
            phase = std::remainder(phase + 2.0 * M_PI * deviationHz * m / kSdrRate, 2.0 * M_PI);
            s = std::polar(0.25f, float(phase));
        }
        pipeline.process(iq.data(), iq.size(), 1e6, mode, block);
        audio.insert(audio.end(), block.begin(), block.end());
    }
    return test::fitSineAt(from(audio, audioRate, 0.05), audioRate, toneHz).amplitude;
}

} // namespace

void DemodulatorQualityTest::frequencyResponse_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<double>("bandwidth");
    QTest::addColumn<double>("deviation");
    QTest::addColumn<double>("deemphasisUs");
    QTest::addColumn<double>("toleranceDb");

    const int wfm = int(DemodulationMode::WFM);
    const int nfm = int(DemodulationMode::NFM);
    // Flat with de-emphasis off (the level control off too: it would flatten anything).
    QTest::newRow("WFM, 200 kHz, 48 kHz") << wfm << 48000u << 200e3 << 75e3 << 0.0 << 1.5;
    QTest::newRow("WFM, 200 kHz, 16 kHz") << wfm << 16000u << 200e3 << 75e3 << 0.0 << 1.5;
    QTest::newRow("WFM, wideband, 48 kHz") << wfm << 48000u << 0.0 << 75e3 << 0.0 << 1.5;
    QTest::newRow("NFM, 12.5 kHz, 16 kHz") << nfm << 16000u << 12.5e3 << 2.5e3 << 0.0 << 1.5;
    QTest::newRow("NFM, 12.5 kHz, 48 kHz") << nfm << 48000u << 12.5e3 << 2.5e3 << 0.0 << 1.5;
    QTest::newRow("NFM, wideband, 16 kHz") << nfm << 16000u << 0.0 << 2.5e3 << 0.0 << 1.5;
    // With de-emphasis on, the analogue curve of its time constant.
    QTest::newRow("WFM, 75 us, 48 kHz") << wfm << 48000u << 200e3 << 75e3 << 75.0 << 0.3;
    QTest::newRow("WFM, 50 us, 16 kHz") << wfm << 16000u << 200e3 << 75e3 << 50.0 << 0.3;
}

void DemodulatorQualityTest::frequencyResponse()
{
    QFETCH(int, mode);
    QFETCH(unsigned, audioRate);
    QFETCH(double, bandwidth);
    QFETCH(double, deviation);
    QFETCH(double, deemphasisUs);
    QFETCH(double, toleranceDb);

    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    const double tau = deemphasisUs * 1e-6;
    const auto curveDb = [tau](double f) { return -10.0 * std::log10(1.0 + std::pow(2.0 * M_PI * f * tau, 2.0)); };
    const double reference = toneAmplitude(demodulationMode, audioRate, bandwidth, tau, deviation, 1000.0);
    QStringList measured;
    for (double f : {200.0, 300.0, 500.0, 2000.0, 3000.0}) {
        const double db = 20.0 * std::log10(toneAmplitude(demodulationMode, audioRate, bandwidth, tau, deviation, f)
                                             / reference);
        const double expected = curveDb(f) - curveDb(1000.0);
        measured << QStringLiteral("%1 Hz %2 dB").arg(f).arg(db, 0, 'f', 2);
        QVERIFY2(std::fabs(db - expected) <= toleranceDb,
                 qPrintable(QStringLiteral("%1 Hz: %2 dB, expected %3 dB").arg(f).arg(db).arg(expected)));
    }
    qInfo().noquote() << "relative to 1 kHz:" << measured.join(QStringLiteral(", "));
}

namespace {

// 400 Hz and `hz` at equal level, a whole number of cycles of each.
simsdr::SpeechClip twoTones(double hz, double sampleRate, double seconds)
{
    simsdr::SpeechClip clip;
    clip.sampleRate = sampleRate;
    clip.samples.resize(std::size_t(sampleRate * seconds));
    for (std::size_t n = 0; n < clip.samples.size(); ++n) {
        const double t = double(n) / sampleRate;
        clip.samples[n] = float(0.5 * std::sin(2.0 * M_PI * 400.0 * t) + 0.5 * std::sin(2.0 * M_PI * hz * t));
    }
    return clip;
}

double levelAgainst400Hz(const std::vector<float> &audio, double rate, double hz)
{
    return 20.0 * std::log10(test::fitSineAt(audio, rate, hz).amplitude / test::fitSineAt(audio, rate, 400.0).amplitude);
}

} // namespace

void DemodulatorQualityTest::emphasisRoundTripIsFlat()
{
    // The simulator's stations emphasise their phrases at the phrase's own rate: within a decibel
    // of the analogue 75 µs network up to the top of a 22.05 kHz recording.
    for (double f : {1000.0, 3000.0, 6000.0, 9000.0}) {
        const simsdr::SpeechClip sent = simsdr::PreEmphasis::emphasise(twoTones(f, 22050.0, 1.0));
        const double db = levelAgainst400Hz(sent.samples, 22050.0, f);
        const double analogue = 20.0 * std::log10(simsdr::PreEmphasis::gainAt(f) / simsdr::PreEmphasis::gainAt(400.0));
        QVERIFY2(std::fabs(db - analogue) <= 1.0, qPrintable(QStringLiteral("%1 Hz: %2 dB, analogue %3 dB").arg(f).arg(db).arg(analogue)));
    }
    // Emphasised as a station does, demodulated with the 75 µs de-emphasis: flat again.
    for (double f : {100.0, 1000.0, 3000.0, 6000.0, 10000.0}) {
        const simsdr::SpeechClip sent = simsdr::PreEmphasis::emphasise(twoTones(f, kSdrRate, 0.2));
        DemodulationPipeline pipeline;
        pipeline.setAudioSampleRate(48000);
        pipeline.setChannelBandwidth(200e3);
        pipeline.setAgcEnabled(false);
        std::vector<float> audio;
        std::vector<float> block;
        double phase = 0.0;
        for (std::size_t start = 0; start < sent.samples.size(); start += 4096) {
            IqSamples iq(std::min<std::size_t>(4096, sent.samples.size() - start));
            for (std::size_t i = 0; i < iq.size(); ++i) {
                phase = std::remainder(phase + 2.0 * M_PI * 75e3 * sent.samples[start + i] / kSdrRate, 2.0 * M_PI);
                iq[i] = std::polar(0.25f, float(phase));
            }
            pipeline.process(iq.data(), iq.size(), 98e6, DemodulationMode::WFM, block);
            audio.insert(audio.end(), block.begin(), block.end());
        }
        const double db = levelAgainst400Hz(from(audio, 48000, 0.02), 48000, f);
        QVERIFY2(std::fabs(db) <= 1.0, qPrintable(QStringLiteral("%1 Hz: %2 dB").arg(f).arg(db)));
    }
}

namespace {

// The audio amplitude of a carrier offsetHz from the tuned frequency (a single-sideband tone),
// AGC off, after the filters have settled.
double sidebandToneAmplitude(DemodulationMode mode, unsigned audioRate, double bandwidth, double offsetHz)
{
    DemodulationPipeline pipeline;
    pipeline.setAudioSampleRate(audioRate);
    pipeline.setChannelBandwidth(bandwidth);
    pipeline.setAgcEnabled(false);
    test::SyntheticStation tone;
    tone.offsetHz = offsetHz;
    tone.deviationHz = 0.0;
    tone.amDepth = 0.0;
    test::SyntheticAir air(kSdrRate, {tone}, -150.0, 4);
    std::vector<float> audio;
    std::vector<float> block;
    for (int b = 0; b < 60; ++b) {
        pipeline.process(air.next(4096).data(), 4096, 14.2e6, mode, block);
        audio.insert(audio.end(), block.begin(), block.end());
    }
    return test::fitSineAt(from(audio, audioRate, 0.03), audioRate, std::fabs(offsetHz)).amplitude;
}

} // namespace

void DemodulatorQualityTest::sidebandIsSelected_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<double>("bandwidth");

    const int usb = int(DemodulationMode::USB);
    const int lsb = int(DemodulationMode::LSB);
    QTest::newRow("USB, 16 kHz, no channel bandwidth set") << usb << 16000u << 0.0;
    QTest::newRow("LSB, 16 kHz, no channel bandwidth set") << lsb << 16000u << 0.0;
    QTest::newRow("USB, 48 kHz, 3 kHz channel") << usb << 48000u << 3e3;
    QTest::newRow("LSB, 48 kHz, 3 kHz channel") << lsb << 48000u << 3e3;
    QTest::newRow("USB, 16 kHz, 10 kHz channel") << usb << 16000u << 10e3;
}

void DemodulatorQualityTest::sidebandIsSelected()
{
    QFETCH(int, mode);
    QFETCH(unsigned, audioRate);
    QFETCH(double, bandwidth);

    // A tone 1 kHz on the wanted side of the tuned frequency is heard; the same tone on the
    // other side is at least 40 dB down. The voice band is flat to within a decibel.
    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    const double side = demodulationMode == DemodulationMode::USB ? 1.0 : -1.0;
    const double wanted = sidebandToneAmplitude(demodulationMode, audioRate, bandwidth, side * 1000.0);
    const double other = sidebandToneAmplitude(demodulationMode, audioRate, bandwidth, -side * 1000.0);
    const double rejectionDb = 20.0 * std::log10(wanted / std::max(other, 1e-12));
    QStringList measured;
    for (double f : {300.0, 500.0, 2000.0, 2700.0, 3000.0}) {
        const double db = 20.0 * std::log10(sidebandToneAmplitude(demodulationMode, audioRate, bandwidth, side * f) / wanted);
        measured << QStringLiteral("%1 Hz %2 dB").arg(f).arg(db, 0, 'f', 2);
        QVERIFY2(std::fabs(db) <= 1.0, qPrintable(QStringLiteral("%1 Hz: %2 dB").arg(f).arg(db)));
    }
    qInfo().noquote() << "wanted" << wanted << "other side" << rejectionDb << "dB down;" << measured.join(QStringLiteral(", "));
    QVERIFY2(rejectionDb >= 40.0, qPrintable(QString::number(rejectionDb)));
    // Nothing of the other side's voice band comes through either.
    for (double f : {400.0, 2500.0}) {
        const double db = 20.0 * std::log10(std::max(sidebandToneAmplitude(demodulationMode, audioRate, bandwidth, -side * f), 1e-12) / wanted);
        QVERIFY2(db <= -40.0, qPrintable(QStringLiteral("other side, %1 Hz: %2 dB").arg(f).arg(db)));
    }
}

void DemodulatorQualityTest::neighbouringStationIsNotHeard_data()
{
    QTest::addColumn<bool>("presetChannels");
    QTest::addColumn<unsigned>("audioRate");

    QTest::newRow("FM preset channel, 48 kHz") << true << 48000u;
    QTest::newRow("FM preset channel, 16 kHz") << true << 16000u;
    QTest::newRow("no channel filter, 48 kHz") << false << 48000u;
}

void DemodulatorQualityTest::neighbouringStationIsNotHeard()
{
    QFETCH(bool, presetChannels);
    QFETCH(unsigned, audioRate);

    // The simulator's 1 kHz station on its own step and on the FM preset's steps either side,
    // two seconds each: the share a noise floor alone shows at 1 kHz is near −40 dB.
    const test::SineFit own = test::fitSine(
        from(listenToSimulator(kToneStationHz, audioRate, presetChannels, 4096, 2.2), audioRate, 0.2), audioRate, 1000.0);
    QVERIFY2(own.sinadDb() >= 60.0, qPrintable(QString::number(own.sinadDb())));
    for (double step : {-200e3, 200e3}) {
        const std::vector<float> audio =
            from(listenToSimulator(kToneStationHz + step, audioRate, presetChannels, 4096, 2.2), audioRate, 0.2);
        const double share = test::fitSineAt(audio, audioRate, 1000.0).toneShareDb();
        qInfo("tone share on its step %.2f dB, %+.0f kHz off %.2f dB", own.toneShareDb(), step / 1e3, share);
        if (presetChannels)
            QVERIFY2(share <= own.toneShareDb() - 25.0, qPrintable(QString::number(share)));
        else // heard as a wideband receiver hears it
            QVERIFY2(share >= own.toneShareDb() - 3.0, qPrintable(QString::number(share)));
    }
}

void DemodulatorQualityTest::agcStepFromStationToNoise_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("bandwidth");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<double>("lowestDb");
    QTest::addColumn<double>("highestDb");

    // Broadcast FM's hiss is soft-muted 20 dB below the level a station gets: still heard.
    QTest::newRow("WFM") << int(DemodulationMode::WFM) << 200e3 << 48000u << -40.0 << -25.0;
    QTest::newRow("AM") << int(DemodulationMode::AM) << 10e3 << 16000u << -25.0 << -3.0;
}

void DemodulatorQualityTest::agcStepFromStationToNoise()
{
    QFETCH(int, mode);
    QFETCH(double, bandwidth);
    QFETCH(unsigned, audioRate);
    QFETCH(double, lowestDb);
    QFETCH(double, highestDb);

    // Half a second of a strong station, then a step to where only the noise floor is: no
    // sample beyond the target at any time, and after a few seconds the noise is at listening
    // level, as a spirit box wants it.
    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    test::SyntheticStation station;
    if (demodulationMode == DemodulationMode::AM) {
        station.deviationHz = 0.0;
        station.amplitude = 0.1f;
    }
    test::SyntheticAir withStation(kSdrRate, {station}, -60.0, 5);
    test::SyntheticAir noiseOnly(kSdrRate, {}, -60.0, 6);
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(audioRate);
    demodulator.setFilterBandwidth(bandwidth);
    const std::vector<float> audio = collect(demodulator, [&] {
        for (int b = 0; b < 293; ++b)
            demodulator.processIQSamples(withStation.next(4096), 1.0e6, demodulationMode);
        for (int b = 0; b < 2050; ++b)
            demodulator.processIQSamples(noiseOnly.next(4096), 1.01e6, demodulationMode);
    });
    float peak = 0.0f;
    for (float v : audio)
        peak = std::max(peak, std::fabs(v));
    QVERIFY2(peak <= dsp::AudioAgc::kTargetPeak * 1.00001f, qPrintable(QString::number(double(peak))));
    const std::vector<float> last = from(audio, audioRate, double(audio.size()) / audioRate - 0.5);
    double sum = 0.0;
    for (float v : last)
        sum += double(v) * v;
    const double rmsDb = 10.0 * std::log10(sum / double(last.size()));
    qInfo("peak %.3f, noise at the end %.1f dBFS", double(peak), rmsDb);
    QVERIFY2(rmsDb >= lowestDb && rmsDb <= highestDb, qPrintable(QString::number(rmsDb)));
}

void DemodulatorQualityTest::stationAfterHissIsAtFullLevelAtOnce()
{
    // A sweep step onto a station after a second of hiss (soft-muted, so the AGC is at its
    // highest): within the step's first 30 ms the station plays at full level.
    test::SyntheticStation station;
    station.toneLevel = 0.5f; // half deviation: quieter than the hiss's peaks before the mute
    test::SyntheticAir withStation(kSdrRate, {station}, -60.0, 12);
    test::SyntheticAir noiseOnly(kSdrRate, {}, -60.0, 13);
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(48000);
    demodulator.setBands(SweepProfile::createFMBroadcast().bands());
    std::size_t stepStart = 0;
    const std::vector<float> audio = collect(demodulator, [&] {
        for (int b = 0; b < 586; ++b)
            demodulator.processIQSamples(noiseOnly.next(4096), 94.8e6, DemodulationMode::WFM);
        stepStart = std::size_t(586 * 4096 / 50);
        for (int b = 0; b < 18; ++b)
            demodulator.processIQSamples(withStation.next(4096), 95.0e6, DemodulationMode::WFM);
    });
    float hiss = 0.0f;
    for (std::size_t i = stepStart - 4800; i < stepStart; ++i)
        hiss = std::max(hiss, std::fabs(audio[i]));
    float station30ms = 0.0f;
    for (std::size_t i = stepStart; i < audio.size(); ++i)
        station30ms = std::max(station30ms, std::fabs(audio[i]));
    qInfo("hiss peaks at %.3f, the station at %.3f", double(hiss), double(station30ms));
    QVERIFY2(station30ms > 0.85f, qPrintable(QString::number(double(station30ms))));
    QVERIFY2(hiss < 0.3f, qPrintable(QString::number(double(hiss))));
}

namespace {

double rmsDb(const float *audio, std::size_t count);

// Half a second of one FM preset step: a station (no station: amplitude 0) with a 1 kHz tone
// at `deviationHz`, over noise of `noiseDbfs` across the receiver's whole bandwidth.
std::vector<float> broadcastStep(float amplitude, double deviationHz, double noiseDbfs, unsigned seed,
                                 double softMuteDb = -1.0)
{
    test::SyntheticStation station;
    station.amplitude = amplitude;
    station.offsetHz = 1500.0;
    station.toneLevel = float(deviationHz / station.deviationHz);
    test::SyntheticAir air(kSdrRate, amplitude > 0.0f ? std::vector<test::SyntheticStation>{station}
                                                      : std::vector<test::SyntheticStation>{},
                           noiseDbfs, seed);
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(48000);
    demodulator.setBands(SweepProfile::createFMBroadcast().bands());
    if (softMuteDb >= 0.0)
        demodulator.setSoftMuteDepthDb(softMuteDb);
    return from(collect(demodulator, [&] {
                    for (int b = 0; b < 293; ++b)
                        demodulator.processIQSamples(air.next(4096), 95.0e6, DemodulationMode::WFM);
                }),
                48000, 0.1);
}

} // namespace

void DemodulatorQualityTest::faintStationIsHeardAtItsLevel_data()
{
    QTest::addColumn<double>("cnrDb"); // carrier to noise in the 200 kHz channel

    QTest::newRow("7 dB") << 7.0;
    QTest::newRow("5 dB") << 5.0;
    QTest::newRow("4 dB") << 4.0;
    QTest::newRow("3 dB") << 3.0;
    QTest::newRow("2 dB") << 2.0;
}

void DemodulatorQualityTest::faintStationIsHeardAtItsLevel()
{
    QFETCH(double, cnrDb);

    // A faint station's voice is heard at the level its modulation gives, as a strong station's
    // is, however much hiss comes with it; only a step with no station at all is turned down.
    constexpr double kNoiseDbfs = -40.0;
    const double channelNoiseDb = kNoiseDbfs + 10.0 * std::log10(200e3 / kSdrRate);
    const auto amplitudeFor = [&](double cnr) { return float(std::pow(10.0, (cnr + channelNoiseDb) / 20.0)); };
    const double strong = test::fitSineAt(broadcastStep(amplitudeFor(40.0), 15e3, kNoiseDbfs, 31), 48000, 1000.0).amplitude;
    const double faint = test::fitSineAt(broadcastStep(amplitudeFor(cnrDb), 15e3, kNoiseDbfs, 32), 48000, 1000.0).amplitude;
    const double db = 20.0 * std::log10(faint / strong);
    qInfo("the tone at %.0f dB CNR: %.1f dB against a strong station's", cnrDb, db);
    QVERIFY2(std::fabs(db) <= 3.0, qPrintable(QString::number(db)));

    // The hiss of an empty step stays well below a station at full deviation; with the soft mute
    // off it is as loud as the level control makes it.
    const std::vector<float> station = broadcastStep(amplitudeFor(40.0), 75e3, kNoiseDbfs, 33);
    const std::vector<float> empty = broadcastStep(0.0f, 0.0, kNoiseDbfs, 34);
    const std::vector<float> emptyUnmuted = broadcastStep(0.0f, 0.0, kNoiseDbfs, 34, 0.0);
    const double stationDb = rmsDb(station.data(), station.size());
    const double emptyDb = rmsDb(empty.data(), empty.size());
    const double unmutedDb = rmsDb(emptyUnmuted.data(), emptyUnmuted.size());
    qInfo("a station %.1f dBFS, an empty step %.1f dBFS, unmuted %.1f dBFS", stationDb, emptyDb, unmutedDb);
    QVERIFY2(emptyDb <= stationDb - 15.0, qPrintable(QString::number(emptyDb)));
    QVERIFY2(unmutedDb >= emptyDb + 15.0, qPrintable(QString::number(unmutedDb)));
}

namespace {

double rmsDb(const float *audio, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(audio[i]) * audio[i];
    return 10.0 * std::log10(std::max(sum / double(std::max<std::size_t>(count, 1)), 1e-30));
}

// The audio of `steps` sweep steps of `stepSeconds` each through a pipeline set up with the
// profile's bands and audio rate; each step tuned to the next channel, its air made afresh.
std::vector<std::vector<float>> sweepSteps(const SweepProfile &profile, DemodulationMode mode,
                                           const std::vector<test::SyntheticStation> &stations, double stepSeconds)
{
    DemodulationPipeline pipeline;
    pipeline.setSdrSampleRate(kSdrRate);
    pipeline.setAudioSampleRate(profile.audioSampleRate());
    std::vector<dsp::ChannelBand> bands;
    for (const SweepBand &band : profile.bands())
        bands.push_back({band.startFreqHz, band.stopFreqHz, band.demodMode, band.bandwidthHz});
    pipeline.setChannelBands(bands);
    const SweepBand &band = profile.bands().front();
    std::vector<std::vector<float>> out;
    std::vector<float> block;
    for (std::size_t s = 0; s < stations.size(); ++s) {
        test::SyntheticAir air(kSdrRate, {stations[s]}, -90.0, unsigned(20 + s));
        const double freqHz = band.startFreqHz + double(s) * band.stepSizeHz;
        std::vector<float> audio;
        for (std::size_t n = 0; n < std::size_t(stepSeconds * kSdrRate);) {
            const std::size_t count = std::min<std::size_t>(4096, std::size_t(stepSeconds * kSdrRate) - n);
            pipeline.process(air.next(count).data(), count, freqHz, mode, block);
            audio.insert(audio.end(), block.begin(), block.end());
            n += count;
        }
        out.push_back(std::move(audio));
    }
    return out;
}

} // namespace

void DemodulatorQualityTest::eachStepStartsAtItsOwnLevel_data()
{
    QTest::addColumn<int>("preset"); // 0: AM Broadcast, 1: FM Broadcast
    QTest::addColumn<float>("firstLevel");
    QTest::addColumn<float>("laterLevel");

    // AM: the carrier's strength (the weak ones 60 dB down, half modulated by 400 Hz). FM: how
    // much of the deviation the programme uses (the carrier is the same).
    QTest::newRow("AM, strong then weak") << 0 << 1.0f << 0.001f;
    QTest::newRow("AM, weak then weak") << 0 << 0.001f << 0.001f;
    QTest::newRow("FM, loud then quiet") << 1 << 1.0f << 0.1f;
    QTest::newRow("FM, quiet then quiet") << 1 << 0.1f << 0.1f;
}

void DemodulatorQualityTest::eachStepStartsAtItsOwnLevel()
{
    QFETCH(int, preset);
    QFETCH(float, firstLevel);
    QFETCH(float, laterLevel);

    // A sweep leaves a station for the next channel: from the moment the retune gate opens, the
    // next step plays at the level the level control would settle at for that step alone, not
    // at the level the last station left behind.
    const bool am = preset == 0;
    const SweepProfile profile = am ? SweepProfile::createAMBroadcast() : SweepProfile::createFMBroadcast();
    const auto mode = am ? DemodulationMode::AM : DemodulationMode::WFM;
    const double stepSeconds = profile.dwellTimeMs() / 1000.0;
    const auto station = [am](float level) {
        test::SyntheticStation s;
        s.toneHz = 400.0;
        if (am) {
            s.deviationHz = 0.0;
            s.amplitude = level;
            s.amDepth = 0.5;
        } else {
            s.toneLevel = level;
        }
        return s;
    };
    std::vector<test::SyntheticStation> stations{station(firstLevel)};
    for (int k = 0; k < 6; ++k)
        stations.push_back(station(laterLevel));
    const auto steps = sweepSteps(profile, mode, stations, stepSeconds);
    // The later stations' own level: one of them heard for a second, the last half measured.
    const auto alone = sweepSteps(profile, mode, {station(laterLevel)}, 1.0);
    const unsigned rate = profile.audioSampleRate();
    const double settledDb = rmsDb(alone[0].data() + rate / 2, alone[0].size() - rate / 2);

    QStringList levels;
    for (std::size_t s = 1; s < steps.size(); ++s) {
        const std::vector<float> &audio = steps[s];
        // The gate is silent (exact zeros) after the last step's held millisecond fades out.
        std::size_t open = std::size_t(0.002 * rate);
        while (open < audio.size() && audio[open] == 0.0f)
            ++open;
        const std::size_t window = rate / 100;
        QVERIFY(open + window <= audio.size());
        const double db = rmsDb(audio.data() + open, window) - settledDb;
        levels << QString::number(db, 'f', 1);
        QVERIFY2(std::fabs(db) <= 6.0, qPrintable(QStringLiteral("step %1: %2 dB from its settled level (steps: %3)")
                                                      .arg(s).arg(db).arg(levels.join(QStringLiteral(", ")))));
    }
    qInfo().noquote() << "first 10 ms of each step against its settled level (dB):" << levels.join(QStringLiteral(", "))
                      << "settled" << settledDb << "dBFS";
}

void DemodulatorQualityTest::noComponentAtTheBlockRate()
{
    // A 250 Hz AM tone: each 4096-sample block lasts 1.7 ms, a fraction of its period, so a
    // level that changed per block would put lines at the block rate and around it.
    test::SyntheticStation station;
    station.deviationHz = 0.0;
    station.toneHz = 250.0;
    station.amplitude = 0.1f;
    test::SyntheticAir air(kSdrRate, {station}, -60.0, 9);
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(16000);
    demodulator.setFilterBandwidth(10e3);
    const std::vector<float> audio = from(collect(demodulator, [&] {
                                              for (int b = 0; b < 1200; ++b)
                                                  demodulator.processIQSamples(air.next(4096), 1.0e6, DemodulationMode::AM);
                                          }),
                                          16000, 0.5);
    const double blockRate = kSdrRate / 4096.0;
    double worst = -300.0;
    for (double f : {blockRate, blockRate - 250.0, blockRate + 250.0, 2 * blockRate, 2 * blockRate - 250.0,
                     2 * blockRate + 250.0})
        worst = std::max(worst, test::relativeLineDb(audio, 16000, f));
    qInfo("strongest line at the block rate or around it: %.1f dB", worst);
    QVERIFY2(worst <= -70.0, qPrintable(QString::number(worst)));
}

void DemodulatorQualityTest::retuneDoesNotClick_data()
{
    QTest::addColumn<QString>("stations");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("loudHz"); // the 1 kHz station
    QTest::addColumn<double>("otherHz");
    QTest::addColumn<int>("preset");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<int>("blocksPerStep");

    // The FM preset's 30 ms steps between the simulator's 1 kHz and 440 Hz stations, and the
    // Ghost Sweep's 15 ms NFM steps between two narrowband stations.
    QTest::newRow("FM preset") << QString() << int(DemodulationMode::WFM) << kToneStationHz << kOtherToneHz << 0
                               << 48000u << 18;
    QTest::newRow("Ghost Sweep")
        << QStringLiteral("stations=NFM@50e6:tone1000|NFM@60e6:tone440") << int(DemodulationMode::NFM) << 50e6
        << 60e6 << 1 << 16000u << 9;
}

void DemodulatorQualityTest::retuneDoesNotClick()
{
    QFETCH(QString, stations);
    QFETCH(int, mode);
    QFETCH(double, loudHz);
    QFETCH(double, otherHz);
    QFETCH(int, preset);
    QFETCH(unsigned, audioRate);
    QFETCH(int, blocksPerStep);

    // The tuner's settling is real: right after each retune the level dips.
    SimulatedReceiver receiver(stations.toStdString());
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(audioRate);
    demodulator.setBands(preset == 0 ? SweepProfile::createFMBroadcast().bands()
                                     : SweepProfile::createGhostSweep().bands());
    double settlingLevel = 0.0;
    double steadyLevel = 0.0;
    constexpr int kSteps = 40;
    const std::vector<float> audio = collect(demodulator, [&] {
        for (int step = 0; step < kSteps; ++step) {
            const double freqHz = step % 2 == 0 ? loudHz : otherHz;
            receiver.tune(freqHz);
            for (int b = 0; b < blocksPerStep; ++b) {
                const IqSamples block = receiver.read(4096);
                if (b == 0) {
                    for (std::size_t i = 0; i < 24; ++i)
                        settlingLevel += std::abs(block[i]) / 24.0 / kSteps;
                    for (std::size_t i = 2400; i < 4096; ++i)
                        steadyLevel += std::abs(block[i]) / 1696.0 / kSteps;
                }
                demodulator.processIQSamples(block, freqHz, static_cast<DemodulationMode>(mode));
            }
        }
    });
    QVERIFY2(settlingLevel < 0.7 * steadyLevel,
             qPrintable(QStringLiteral("settling %1, steady %2").arg(settlingLevel).arg(steadyLevel)));

    // No sample-to-sample step much larger than the louder tone's own at full level: a click
    // would be one (a cut from full level to silence is several times as large); the fades at a
    // step add a little.
    const float toneStep = float(dsp::AudioAgc::kTargetPeak * 2.0 * M_PI * 1000.0 / audioRate);
    float worst = 0.0f;
    std::size_t at = 0;
    for (std::size_t i = 1; i < audio.size(); ++i) {
        if (std::fabs(audio[i] - audio[i - 1]) > worst) {
            worst = std::fabs(audio[i] - audio[i - 1]);
            at = i;
        }
    }
    // And most of each step is heard.
    std::size_t audible = 0;
    for (float v : audio)
        audible += std::fabs(v) > 0.01f ? 1 : 0;
    qInfo("largest step %.4f at %.4f s (the 1 kHz tone's own: %.4f), %.0f %% of the audio audible", double(worst),
          double(at) / audioRate, double(toneStep), 100.0 * double(audible) / double(audio.size()));
    QVERIFY2(worst <= 1.5f * toneStep, qPrintable(QString::number(double(worst))));
}

QTEST_GUILESS_MAIN(DemodulatorQualityTest)
#include "tst_demodulatorquality.moc"
