#pragma once

#include <QMutex>
#include <QWidget>
#include <vector>

namespace vesk::halvane {

// The newest 4096 audio samples as an oscilloscope trace, a level (VU) meter over the
// same samples, a meter for the voice detector's confidence and a "Conf: N%" readout.
class AudioWaveformWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSampleCount = 4096;

    explicit AudioWaveformWidget(QWidget *parent = nullptr);

    // For inspection; each takes what it reads under the lock where one guards it.
    std::vector<float> samples() const;
    float confidence() const { return m_confidence; }
    float energy() const { return m_energy; }
    float zeroCrossingRate() const { return m_zcr; }
    float flatness() const { return m_flatness; }

public slots:
    void addAudioSamples(const std::vector<float> &samples);
    void setVADConfidence(float confidence);
    void setVADMetrics(float energy, float zcr, float flatness, float confidence);
    void clear();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<float> m_samples;
    float m_confidence = 0.0f;
    float m_energy = 0.0f;
    float m_zcr = 0.0f;
    float m_flatness = 0.0f;
    mutable QMutex m_lock;
};

} // namespace vesk::halvane
