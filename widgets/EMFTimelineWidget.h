#pragma once

#include <QHash>
#include <QMutex>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <deque>
#include <vector>

namespace vesk::halvane {

struct EMFDataPoint
{
    double timestamp = 0.0; // seconds, any origin: only differences are drawn
    double value = 0.0;     // mG
    bool isSpike = false;
};

// The recent EMF readings as a line against time, with a value scale that grows with the
// largest reading and red markers on spikes. Every spike gets its dot; spikes close
// together share one label, the largest one's, so that the values stay legible. Data calls
// only mark the widget dirty; the shared DisplayPacer repaints it once a frame.
class EMFTimelineWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::size_t kMaxPoints = 600;
    static constexpr double kInitialScaleMaximum = 10.0;

    explicit EMFTimelineWidget(QWidget *parent = nullptr);

    // For inspection; each takes the lock.
    double scaleMaximum() const;
    std::deque<EMFDataPoint> points() const;

    // A spike's value label as it would be drawn at the widget's current size.
    struct SpikeLabel
    {
        std::size_t pointIndex = 0; // into points()
        QRect rect;                 // the text's box
        QPoint baseline;            // where its text starts
    };
    std::vector<SpikeLabel> spikeLabels() const;

    // Which labels are drawn: the largest value first, then each next largest whose box
    // (grown by `gap` pixels) meets no box already chosen. Returns indices into `labels`.
    static std::vector<std::size_t> chooseLegibleLabels(const std::vector<QRect> &labels,
                                                        const std::vector<double> &values, int gap);

public slots:
    void addReading(double timestamp, double emfMilligauss, bool isSpike);
    void clear();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The candidates (every spike with a place on the plot) and the chosen labels; the
    // lock must be held.
    std::vector<SpikeLabel> layoutSpikeLabels(int width, int height) const;

    // A spike label's text and width, measured once per value: every frame places the
    // label of every spike held. The lock must be held.
    struct LabelText
    {
        QString text;
        int width = 0;
    };
    const LabelText &labelText(double value) const;

    std::deque<EMFDataPoint> m_points;
    mutable QHash<double, LabelText> m_labelTexts; // bounded: emptied when full
    QPixmap m_spikeDot;                            // painting only
    QPixmap m_backdrop;                            // painting only
    double m_backdropScale = 0.0;                  // the scale m_backdrop shows
    double m_scaleMaximum = kInitialScaleMaximum;
    mutable QMutex m_lock;
};

} // namespace vesk::halvane
