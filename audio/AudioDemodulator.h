#pragma once

#include "audio/DemodulationPipeline.h"
#include "sdr/DemodulationMode.h"
#include "sdr/IqSamples.h"
#include "sdr/SweepBand.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <vector>

namespace vesk::halvane {

// Turns each swept IQ block into a short block of audio at the profile's audio rate.
// The arithmetic lives in DemodulationPipeline; this object only carries it to signals.
class AudioDemodulator : public QObject
{
    Q_OBJECT

public:
    explicit AudioDemodulator(QObject *parent = nullptr);

    void setSdrSampleRate(double rate);
    double sdrSampleRate() const;
    void setAudioSampleRate(unsigned int rate);
    unsigned int audioSampleRate() const;
    // Why the present rates give no audio, as a sentence; empty when they do. While it is not
    // empty, no block is announced.
    QString rateProblem() const;
    // The channel bandwidth for frequencies in none of the bands below; 0 (the default)
    // hears the receiver's whole bandwidth, as a wideband scanner does.
    void setFilterBandwidth(double bandwidthHz);
    double filterBandwidth() const;
    // The swept bands: each block is heard through the bandwidth of the band its frequency
    // and mode belong to, the way a radio's IF filter selects one channel.
    void setBands(const QVector<SweepBand> &bands);
    // How far broadcast FM is turned down on a step with no station (hiss alone), in dB;
    // 0 turns the soft mute off.
    void setSoftMuteDepthDb(double db);
    double softMuteDepthDb() const;
    // WFM de-emphasis time constant in microseconds (75 or 50); 0 turns it off.
    void setDeemphasisUs(double microseconds);
    double deemphasisUs() const;

public slots:
    void processIQSamples(const vesk::halvane::IqSamples &samples, double freqHz,
                          vesk::halvane::DemodulationMode mode);

signals:
    void audioReady(const std::vector<float> &audioSamples, double freqHz, quint32 sampleRate);

private:
    DemodulationPipeline m_pipeline;
    // The rates last refused, so the log says it once per pair.
    double m_refusedSdrRate = -1.0;
    unsigned int m_refusedAudioRate = 0;
};

} // namespace vesk::halvane
