#pragma once

#include <QMutex>
#include <QWidget>

#include <array>
#include <cstddef>
#include <vector>

namespace vesk::halvane {

// The newest 4096 audio samples as an oscilloscope trace, a level (VU) meter over the
// same samples, a meter for the voice detector's confidence and a "Conf: N%" readout.
// Data calls only mark the widget dirty; the shared DisplayPacer repaints it once a frame.
class AudioWaveformWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSampleCount = 4096;

    explicit AudioWaveformWidget(QWidget *parent = nullptr);

    // For inspection; each takes what it reads under the lock where one guards it.
    // The samples oldest first, always kSampleCount of them.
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
    float sampleAt(std::size_t i) const { return m_ring[(m_oldest + i) % kSampleCount]; }
    void requestRepaint();

    // A fixed ring: a block costs a copy, not a shift of the whole window. m_oldest is the
    // index of the oldest sample, which the next sample overwrites.
    std::array<float, kSampleCount> m_ring{};
    std::size_t m_oldest = 0;
    float m_confidence = 0.0f;
    float m_energy = 0.0f;
    float m_zcr = 0.0f;
    float m_flatness = 0.0f;
    mutable QMutex m_lock;
};

} // namespace vesk::halvane
