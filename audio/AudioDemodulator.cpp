/*
 * Wraps a DemodulationPipeline in a Qt object. The setters and getters pass rates, bandwidths,
 * bands, soft-mute depth and de-emphasis straight through to the pipeline. processIQSamples runs
 * one IQ block through it and emits audioReady with the block's frequency and the pipeline's audio
 * rate. When the pipeline refuses a block, nothing is emitted, and the reason is logged once for
 * each pair of rates.
 */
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

QString AudioDemodulator::rateProblem() const
{
    const dsp::RateProblem problem = m_pipeline.rateProblem();
    // The sentence is built only when the pipeline reports a problem, and the IQ rate is printed
    // with no decimals.
    if (problem == dsp::RateProblem::None)
        return QString();
    return QStringLiteral("We make no audio at %1 Hz from IQ at %2 samples/s: %3")
        .arg(m_pipeline.audioSampleRate())
        .arg(m_pipeline.sdrSampleRate(), 0, 'f', 0)
        .arg(QString::fromUtf8(dsp::describe(problem)));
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
    // Only each band's range, mode and bandwidth reach the pipeline, in that field order.
    for (const SweepBand &band : bands)
        channels.push_back({band.startFreqHz, band.stopFreqHz, band.demodMode, band.bandwidthHz});
    m_pipeline.setChannelBands(std::move(channels));
}

void AudioDemodulator::setSoftMuteDepthDb(double db)
{
    m_pipeline.setSoftMuteDepthDb(db);
}

double AudioDemodulator::softMuteDepthDb() const
{
    return m_pipeline.softMuteDepthDb();
}

void AudioDemodulator::setDeemphasisUs(double microseconds)
{
    // The pipeline keeps seconds, so 75 µs becomes 7.5e-5 s here and is multiplied back by the
    // getter.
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
    if (!m_pipeline.process(samples.data(), samples.size(), freqHz, mode, audio)) {
        // Compared with the rates last logged, so a run of refused blocks at one pair of rates
        // warns once, and changing either rate arms the warning again. An empty block, or a
        // refusal with no rate problem, logs nothing and keeps the remembered pair.
        const bool sameRates = m_refusedSdrRate == m_pipeline.sdrSampleRate()
                               && m_refusedAudioRate == m_pipeline.audioSampleRate();
        if (!samples.empty() && !sameRates && m_pipeline.rateProblem() != dsp::RateProblem::None) {
            m_refusedSdrRate = m_pipeline.sdrSampleRate();
            m_refusedAudioRate = m_pipeline.audioSampleRate();
            qWarning().noquote() << "AudioDemodulator:" << rateProblem();
        }
        return;
    }
    emit audioReady(audio, freqHz, m_pipeline.audioSampleRate());
}

} // namespace vesk::halvane
