#pragma once

#include <QMutex>
#include <QWidget>
#include <deque>

namespace vesk::halvane {

struct EMFDataPoint
{
    double timestamp = 0.0; // seconds, any origin: only differences are drawn
    double value = 0.0;     // mG
    bool isSpike = false;
};

// The recent EMF readings as a line against time, with a value scale that grows with the
// largest reading and red markers on spikes. Data calls only mark the widget dirty; the
// shared DisplayPacer repaints it once a frame.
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

public slots:
    void addReading(double timestamp, double emfMilligauss, bool isSpike);
    void clear();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::deque<EMFDataPoint> m_points;
    double m_scaleMaximum = kInitialScaleMaximum;
    mutable QMutex m_lock;
};

} // namespace vesk::halvane
