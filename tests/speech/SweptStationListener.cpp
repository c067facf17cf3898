/*
 * Drives the simulated receiver through alternating dwells on the station and its neighbour, feeds
 * every block through the demodulator and the voice detector, and files each detector event under
 * the visit it belongs to. listen() makes the device, wires the demodulator's audio both to an
 * audio clock and to the detector, runs the visits, flushes the last episode and tears the device
 * down. The handlers share audioClock, visitAudioStart and result by reference, so they are only
 * valid within listen().
 */
#include "tests/speech/SweptStationListener.h"

#include "audio/AudioDemodulator.h"
#include "speech/VoiceActivityDetector.h"
#include "tools/simsdr/SimIdentity.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>

#include <exception>
#include <utility>

namespace vesk::halvane::voicecorpus {

namespace {

constexpr std::size_t kReadBlock = 4096; // the sweep engine's read

// The first band containing freqHz, ends included, gives the mode; a frequency outside every band
// falls back to the first band's mode, and a profile without bands falls back to WFM.
DemodulationMode modeAt(const SweepProfile &profile, double freqHz)
{
    for (const SweepBand &band : profile.bands())
        if (freqHz >= band.startFreqHz && freqHz <= band.stopFreqHz)
            return band.demodMode;
    return profile.bands().isEmpty() ? DemodulationMode::WFM : profile.bands().first().demodMode;
}

} // namespace

SweptStationListener::SweptStationListener(SweepProfile profile, double stationHz, double neighbourHz,
                                           std::string stations)
    : m_profile(std::move(profile)), m_stationHz(stationHz), m_neighbourHz(neighbourHz),
      m_stations(std::move(stations))
{
}

ListeningResult SweptStationListener::listen(int visits, int dwellMs) const
{
    ListeningResult result;
    SoapySDR::Device *device = nullptr;
    SoapySDR::Stream *stream = nullptr;
    // Any exception from making or starting the device is kept as the result's error; the null
    // checks below catch a device or stream that was never made.
    try {
        device = SoapySDR::Device::make(std::string("driver=") + simsdr::identity::kDriverKey
                                        + ",unpaced=1,stations=" + m_stations);
        device->setSampleRate(SOAPY_SDR_RX, 0, kSdrRate);
        stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        device->activateStream(stream);
    } catch (const std::exception &e) {
        result.error = QString::fromStdString(e.what());
    }
    if (!device || !stream) {
        if (result.error.isEmpty())
            result.error = QStringLiteral("no simulated receiver");
        // A device made before a later step failed is released here.
        if (device)
            SoapySDR::Device::unmake(device);
        return result;
    }

    // Set up as the signal chain sets them up from a profile.
    AudioDemodulator demodulator;
    demodulator.setSdrSampleRate(kSdrRate);
    demodulator.setAudioSampleRate(m_profile.audioSampleRate());
    demodulator.setBands(m_profile.bands());
    demodulator.setDeemphasisUs(m_profile.deemphasisUs());
    demodulator.setSoftMuteDepthDb(m_profile.softMuteDb());
    VoiceActivityDetector detector;
    detector.setSampleRate(m_profile.audioSampleRate());
    const double audioRate = double(m_profile.audioSampleRate());
    double audioClock = 0.0;     // audio seconds handed to the detector, this block included
    double visitAudioStart = 0.0;
    // Connected before the detector, so that, with Qt calling slots in connection order,
    // audioClock already includes a block when the detector announces events from it.
    QObject::connect(&demodulator, &AudioDemodulator::audioReady,
                     [&audioClock, audioRate](const std::vector<float> &audio, double, quint32) {
                         audioClock += double(audio.size()) / audioRate;
                     });
    QObject::connect(&demodulator, &AudioDemodulator::audioReady, &detector, &VoiceActivityDetector::processAudio);
    // Announced while the block that ended the episode (the next step's first, a pause, the
    // cap) is analysed: every episode of the station's frequency belongs to its newest visit.
    QObject::connect(&detector, &VoiceActivityDetector::voiceDetected, [&](const VoiceDetectionEvent &e) {
        // Events on any other frequency, or before the first visit exists, count as neighbour
        // events.
        if (e.freqHz != m_stationHz || result.visits.empty()) {
            ++result.neighbourEvents;
            return;
        }
        StationVisit &visit = result.visits.back();
        ++visit.events;
        // Worked: an audioClock of 3.2 s with timestamp 3.0 and duration 0.5 gives 0.7 s.
        visit.fromVoiceStart.push_back(audioClock - (e.timestamp - e.durationSec));
        visit.fromVisitStart.push_back(audioClock - visitAudioStart);
    });

    // Worked: 2.4 MHz and a 250 ms dwell give 600000 samples; with full 4096-sample reads the loop
    // ends after 147 reads, at 602112 samples, slightly past the dwell.
    const std::size_t perVisit = std::size_t(kSdrRate * dwellMs / 1000.0);
    IqSamples block(kReadBlock);
    std::size_t streamSamples = 0;
    auto dwellOn = [&](double freqHz) {
        device->setFrequency(SOAPY_SDR_RX, 0, freqHz);
        const DemodulationMode mode = modeAt(m_profile, freqHz);
        // Whole reads until the dwell is over, as the sweep engine reads.
        for (std::size_t taken = 0; taken < perVisit;) {
            // A short read shrank the block, so it is grown back to full size before each read.
            block.resize(kReadBlock);
            void *buffers[] = {block.data()};
            int flags = 0;
            long long timeNs = 0;
            // The last argument is the timeout in microseconds; a zero or negative return ends the
            // run with an error.
            const int n = device->readStream(stream, buffers, kReadBlock, flags, timeNs, 100000);
            if (n <= 0) {
                result.error = QStringLiteral("read failed: %1").arg(n);
                return false;
            }
            block.resize(std::size_t(n));
            demodulator.processIQSamples(block, freqHz, mode);
            taken += std::size_t(n);
            // streamSamples counts the samples of both steps, which makes it the receiver's stream
            // clock.
            streamSamples += std::size_t(n);
        }
        return true;
    };
    for (int k = 0; k < visits && result.error.isEmpty(); ++k) {
        StationVisit visit;
        visit.streamStart = double(streamSamples) / kSdrRate;
        // The visit is pushed before its dwell so that events announced during the dwell attach to
        // it; only the station dwell sets streamEnd, so the neighbour dwell lies outside every
        // visit's span.
        result.visits.push_back(visit);
        visitAudioStart = audioClock;
        if (!dwellOn(m_stationHz))
            break;
        result.visits.back().streamEnd = double(streamSamples) / kSdrRate;
        if (!dwellOn(m_neighbourHz))
            break;
    }
    // Closes an episode still open at the end so that its event is announced, attributed to the
    // last visit if it is on the station frequency.
    detector.finishEpisode();

    device->deactivateStream(stream);
    device->closeStream(stream);
    SoapySDR::Device::unmake(device);
    return result;
}

} // namespace vesk::halvane::voicecorpus
