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
    m_filterBandwidth = bandwidthHz;
}

double AudioDemodulator::filterBandwidth() const
{
    return m_filterBandwidth;
}

void AudioDemodulator::processIQSamples(const IqSamples &samples, double freqHz,
                                        DemodulationMode mode)
{
    std::vector<float> audio;
    if (!m_pipeline.process(samples.data(), samples.size(), mode, audio))
        return;
    emit audioReady(audio, freqHz, m_pipeline.audioSampleRate());
}

} // namespace vesk::halvane
