#include "audio/AudioDemodulator.h"

#include <QDebug>

namespace vesk::halvane {

AudioDemodulator::AudioDemodulator(QObject *parent) : QObject(parent)
{
    qInfo() << "AudioDemodulator: We initialized the demodulation pipeline";
}

void AudioDemodulator::setSdrSampleRate(double rate)
{
    m_pipeline.setSdrSampleRate(rate);
}

double AudioDemodulator::sdrSampleRate() const
{
    return m_pipeline.sdrSampleRate();
}

void AudioDemodulator::setAudioSampleRate(unsigned int rate)
{
    m_pipeline.setAudioSampleRate(rate);
}

unsigned int AudioDemodulator::audioSampleRate() const
{
    return m_pipeline.audioSampleRate();
}

void AudioDemodulator::setFilterBandwidth(double bandwidthHz)
{
    m_pipeline.setChannelBandwidth(bandwidthHz);
}

double AudioDemodulator::filterBandwidth() const
{
    return m_pipeline.channelBandwidth();
}

void AudioDemodulator::setBands(const QVector<SweepBand> &bands)
{
    std::vector<dsp::ChannelBand> channels;
    channels.reserve(std::size_t(bands.size()));
    for (const SweepBand &band : bands)
        channels.push_back({band.startFreqHz, band.stopFreqHz, band.demodMode, band.bandwidthHz});
    m_pipeline.setChannelBands(std::move(channels));
}

void AudioDemodulator::setDeemphasisUs(double microseconds)
{
    m_pipeline.setDeemphasisSeconds(microseconds * 1e-6);
}

double AudioDemodulator::deemphasisUs() const
{
    return m_pipeline.deemphasisSeconds() * 1e6;
}

void AudioDemodulator::processIQSamples(const IqSamples &samples, double freqHz,
                                        DemodulationMode mode)
{
    std::vector<float> audio;
    if (!m_pipeline.process(samples.data(), samples.size(), freqHz, mode, audio))
        return;
    emit audioReady(audio, freqHz, m_pipeline.audioSampleRate());
}

} // namespace vesk::halvane
