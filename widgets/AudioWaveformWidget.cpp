#include "widgets/AudioWaveformWidget.h"

#include "widgets/DisplayPacer.h"

#include <QFont>
#include <QFontMetrics>
#include <QMutexLocker>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

namespace {

QColor levelColour(float level)
{
    if (level > 0.8f)
        return QColor(255, 60, 60);
    if (level > 0.5f)
        return QColor(255, 200, 0);
    return QColor(0, 200, 130);
}

QColor confidenceColour(float confidence)
{
    if (confidence > 0.7f)
        return QColor(76, 175, 80);
    if (confidence > 0.3f)
        return QColor(255, 193, 7);
    return QColor(80, 80, 100);
}

// What the meter and readout show: the nearest bound for a confidence outside 0 … 1 and 0
// for one that is not a number, so that neither reaches the integer conversions of the bar
// width and the percentage.
float shownConfidence(float confidence)
{
    return std::isnan(confidence) ? 0.0f : std::clamp(confidence, 0.0f, 1.0f);
}

} // namespace

AudioWaveformWidget::AudioWaveformWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(300, 120);
    // Every paint fills the whole widget: what lies behind it is never painted for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setStyleSheet(QStringLiteral("background-color: #0a0a1a;"));
}

std::vector<float> AudioWaveformWidget::samples() const
{
    QMutexLocker lock(&m_lock);
    std::vector<float> ordered(kSampleCount);
    for (std::size_t i = 0; i < ordered.size(); ++i)
        ordered[i] = sampleAt(i);
    return ordered;
}

void AudioWaveformWidget::addAudioSamples(const std::vector<float> &samples)
{
    // A block longer than the window leaves only its own newest samples.
    const std::size_t skip = samples.size() > kSampleCount ? samples.size() - kSampleCount : 0;
    QMutexLocker lock(&m_lock);
    for (std::size_t i = skip; i < samples.size(); ++i) {
        // A sample that is not a number (or infinite) is kept as silence, so neither the
        // trace nor the level meter meets it.
        const float s = samples[i];
        m_ring[m_oldest] = std::isfinite(s) ? s : 0.0f;
        m_oldest = (m_oldest + 1) % kSampleCount;
    }
    requestRepaint();
}

void AudioWaveformWidget::setVADConfidence(float confidence)
{
    m_confidence = confidence;
    requestRepaint();
}

void AudioWaveformWidget::setVADMetrics(float energy, float zcr, float flatness, float confidence)
{
    m_energy = energy;
    m_zcr = zcr;
    m_flatness = flatness;
    m_confidence = confidence;
    requestRepaint();
}

void AudioWaveformWidget::clear()
{
    QMutexLocker lock(&m_lock);
    m_ring.fill(0.0f);
    m_confidence = 0.0f;
    requestRepaint();
}

void AudioWaveformWidget::requestRepaint()
{
    DisplayPacer::shared()->requestRepaint(this);
}

void AudioWaveformWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const int w = width();
    const int h = height();
    const int plotWidth = w - 16;
    const int plotHeight = h - 56;
    const int centreY = 24 + plotHeight / 2;

    painter.fillRect(rect(), QColor(10, 10, 26));

    painter.setPen(QColor(180, 200, 200));
    painter.setFont(QFont(QStringLiteral("Monospace"), 10, QFont::Bold));
    painter.drawText(8, 16, QStringLiteral("Audio Waveform"));

    painter.setPen(QPen(QColor(40, 40, 60), 1.0, Qt::DashLine));
    painter.drawLine(8, centreY, w - 8, centreY);

    QMutexLocker lock(&m_lock);

    const std::size_t count = kSampleCount;
    if (w >= 18 && count > 0) {
        painter.setPen(QPen(QColor(0, 200, 160), 1.0, Qt::SolidLine));
        // One sample per pixel column, no envelope.
        const float perColumn = static_cast<float>(count) / static_cast<float>(plotWidth);
        const float halfHeight = static_cast<float>(plotHeight) * 0.5f;
        // A sample far beyond full scale is drawn off the widget, at a distance that still
        // converts to an integer.
        const float reach = 4.0f * static_cast<float>(std::max(h, 1));
        const auto offset = [&](float sample) {
            return static_cast<int>(std::clamp(sample * halfHeight, -reach, reach));
        };
        for (int m = 0; m <= plotWidth - 2; ++m) {
            const auto i0 = static_cast<std::size_t>(static_cast<float>(m) * perColumn);
            const auto i1 = static_cast<std::size_t>(static_cast<float>(m + 1) * perColumn);
            if (i0 >= count || i1 >= count)
                break;
            const int y0 = centreY - offset(sampleAt(i0));
            const int y1 = centreY - offset(sampleAt(i1));
            painter.drawLine(8 + m, y0, 9 + m, y1);
        }
    }

    float sumSquares = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float s = sampleAt(i);
        sumSquares += s * s; // oldest first, as the sum has always been taken
    }
    const float rms = count > 0 ? std::sqrt(sumSquares / static_cast<float>(count)) : 0.0f;
    const float level = std::clamp(rms * 10.0f, 0.0f, 1.0f);
    painter.fillRect(8, h - 28, plotWidth, 12, QColor(20, 20, 30));
    painter.fillRect(8, h - 28, static_cast<int>(level * static_cast<float>(plotWidth)), 12, levelColour(level));

    const float confidence = shownConfidence(m_confidence);
    painter.fillRect(8, h - 14, plotWidth, 10, QColor(20, 20, 30));
    painter.fillRect(8, h - 14, static_cast<int>(confidence * static_cast<float>(plotWidth)), 10,
                     confidenceColour(confidence));

    // The tracks reach almost to the right edge, so each label sits at the right end of its
    // own track, ringed in the background colour so that it reads over a full bar. A track
    // too short to hold its label whole gets none.
    const QFont labelFont(QStringLiteral("Monospace"), 8);
    painter.setFont(labelFont);
    const QFontMetrics metrics(labelFont);
    auto drawLabel = [&](const QString &text, int baseline) {
        const int textWidth = metrics.horizontalAdvance(text);
        if (plotWidth < textWidth + 8)
            return;
        const int x = w - 12 - textWidth;
        painter.setPen(QColor(10, 10, 26));
        for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
            painter.drawText(QPoint(x, baseline) + offset, text);
        painter.setPen(QColor(140, 160, 150));
        painter.drawText(x, baseline, text);
    };
    drawLabel(QStringLiteral("VU"), h - 18);
    drawLabel(QStringLiteral("VAD"), h - 5);

    painter.setPen(confidence > 0.5f ? QColor(0, 220, 130) : QColor(100, 100, 120));
    painter.drawText(w - 80, 16, QStringLiteral("Conf: %1%").arg(static_cast<int>(confidence * 100.0f)));
}

} // namespace vesk::halvane
