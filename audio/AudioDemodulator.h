#pragma once

#include "audio/DemodulationPipeline.h"
#include "sdr/DemodulationMode.h"
#include "sdr/IqSamples.h"

#include <QObject>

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
    // Stored for the profile's sake; no stage reads it.
    void setFilterBandwidth(double bandwidthHz);
    double filterBandwidth() const;

public slots:
    void processIQSamples(const vesk::halvane::IqSamples &samples, double freqHz,
                          vesk::halvane::DemodulationMode mode);

signals:
    void audioReady(const std::vector<float> &audioSamples, double freqHz, quint32 sampleRate);

private:
    double m_filterBandwidth = 10000.0;
    DemodulationPipeline m_pipeline;
};

} // namespace vesk::halvane
