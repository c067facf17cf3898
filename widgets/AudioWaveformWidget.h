#pragma once

#include <QFont>
#include <QMutex>
#include <QPixmap>
#include <QPolygon>
#include <QWidget>

#include <array>
#include <cstddef>
#include <vector>

class QPainter;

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

    // What each frame draws alike, rendered once (again after a resize): the backdrop,
    // the track labels and the readout's glyphs.
    class Decor
    {
    public:
        Decor();
        int labelAscent() const { return m_labelAscent; }
        const QPixmap &backdrop(const QSize &size, qreal ratio);
        const QPixmap &trackLabel(const QString &text, qreal ratio);
        // "Conf: N%" with its text's baseline starting at `baseline`.
        void drawReadout(QPainter &painter, QPoint baseline, int percent, bool bright, qreal ratio);

    private:
        struct Glyphs
        {
            qreal ratio = 0.0; // none drawn yet
            QPixmap prefix;
            int prefixAdvance = 0;
            std::array<QPixmap, 11> chars; // the digits, then "%"
            std::array<int, 11> advances{};
        };

        QFont m_labelFont;
        int m_labelAscent;
        QPixmap m_backdrop;
        QPixmap m_vuLabel;
        QPixmap m_vadLabel;
        std::array<Glyphs, 2> m_readoutGlyphs; // dim, bright
    };

    Decor m_decor;   // painting only
    QPolygon m_trace; // painting only; kept to spare an allocation a frame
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
