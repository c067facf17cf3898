#include "widgets/AudioWaveformWidget.h"

#include "widgets/DisplayPacer.h"

#include <QFont>
#include <QFontMetrics>
#include <QMutexLocker>
#include <QPainter>
#include <QPen>
#include <QPixmap>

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

AudioWaveformWidget::Decor::Decor()
    : m_labelFont(QStringLiteral("Monospace"), 9), m_labelAscent(QFontMetrics(m_labelFont).ascent())
{
}

const QPixmap &AudioWaveformWidget::Decor::backdrop(const QSize &size, qreal ratio)
{
    if (m_backdrop.size() == size * ratio && m_backdrop.devicePixelRatio() == ratio)
        return m_backdrop;
    m_backdrop = QPixmap(size * ratio);
    m_backdrop.setDevicePixelRatio(ratio);
    const int w = size.width();
    const int h = size.height();
    const int centreY = 24 + (h - 56) / 2;
    QPainter painter(&m_backdrop);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(10, 10, 26));
    painter.setPen(QColor(180, 200, 200));
    painter.setFont(QFont(QStringLiteral("Monospace"), 10, QFont::Bold));
    painter.drawText(8, 16, QStringLiteral("Audio Waveform"));
    painter.setPen(QPen(QColor(40, 40, 60), 1.0, Qt::DashLine));
    painter.drawLine(8, centreY, w - 8, centreY);
    return m_backdrop;
}

const QPixmap &AudioWaveformWidget::Decor::trackLabel(const QString &text, qreal ratio)
{
    QPixmap &label = text == QLatin1String("VU") ? m_vuLabel : m_vadLabel;
    if (!label.isNull() && label.devicePixelRatio() == ratio)
        return label;
    // The label ringed in the background colour, so that it reads over a full bar.
    const QFont &font = m_labelFont;
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 2, metrics.height() + 2);
    label = QPixmap(size * ratio);
    label.setDevicePixelRatio(ratio);
    label.fill(Qt::transparent);
    QPainter painter(&label);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    const QPoint baseline(1, 1 + metrics.ascent());
    painter.setPen(QColor(10, 10, 26));
    for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        painter.drawText(baseline + offset, text);
    painter.setPen(QColor(140, 160, 150));
    painter.drawText(baseline, text);
    return label;
}

void AudioWaveformWidget::Decor::drawReadout(QPainter &painter, QPoint baseline, int percent, bool bright,
                                              qreal ratio)
{
    // The readout changes nearly every frame: it is stamped from glyphs drawn once, since
    // laying out its text anew each frame costs more than the rest of the widget together.
    Glyphs &glyphs = m_readoutGlyphs[bright ? 1 : 0];
    if (glyphs.ratio != ratio) {
        const QFontMetrics metrics(m_labelFont);
        // Both readable on the plot's near-black: the dim one still at a contrast above 4.5.
        const QColor colour = bright ? QColor(0, 220, 130) : QColor(150, 150, 170);
        const auto render = [&](const QString &text, QPixmap &pixmap, int &advance) {
            advance = metrics.horizontalAdvance(text);
            pixmap = QPixmap(QSize(advance + 2, metrics.height()) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter glyph(&pixmap);
            glyph.setFont(m_labelFont);
            glyph.setPen(colour);
            glyph.drawText(QPoint(0, metrics.ascent()), text);
        };
        render(QStringLiteral("Conf: "), glyphs.prefix, glyphs.prefixAdvance);
        for (int i = 0; i < 11; ++i)
            render(i < 10 ? QString(QChar(u'0' + i)) : QStringLiteral("%"), glyphs.chars[i], glyphs.advances[i]);
        glyphs.ratio = ratio;
    }
    QPoint at(baseline.x(), baseline.y() - m_labelAscent);
    painter.drawPixmap(at, glyphs.prefix);
    at.rx() += glyphs.prefixAdvance;
    for (const QChar c : QString::number(percent) + QLatin1Char('%')) {
        const int i = c == u'%' ? 10 : c.digitValue();
        if (i < 0)
            continue; // a sign: the readout is never negative
        painter.drawPixmap(at, glyphs.chars[i]);
        at.rx() += glyphs.advances[i];
    }
}

void AudioWaveformWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);

    const int w = width();
    const int h = height();
    const int plotWidth = w - 16;
    const int plotHeight = h - 56;
    const int centreY = 24 + plotHeight / 2;
    const qreal ratio = devicePixelRatioF();

    // What does not change between frames (background, title, centre line) is drawn once
    // a size.
    painter.drawPixmap(0, 0, m_decor.backdrop(size(), ratio));

    QMutexLocker lock(&m_lock);

    const std::size_t count = kSampleCount;
    if (w >= 18 && count > 0) {
        // One sample per pixel column, no envelope, joined column to column. A trace of
        // single pixel steps gains nothing from antialiasing and costs a lot with it.
        const float perColumn = static_cast<float>(count) / static_cast<float>(plotWidth);
        const float halfHeight = static_cast<float>(plotHeight) * 0.5f;
        // A sample far beyond full scale is drawn off the widget, at a distance that still
        // converts to an integer.
        const float reach = 4.0f * static_cast<float>(std::max(h, 1));
        const auto offset = [&](float sample) {
            return static_cast<int>(std::clamp(sample * halfHeight, -reach, reach));
        };
        m_trace.clear();
        for (int m = 0; m <= plotWidth - 1; ++m) {
            const auto i = static_cast<std::size_t>(static_cast<float>(m) * perColumn);
            if (i >= count)
                break;
            m_trace.append(QPoint(8 + m, centreY - offset(sampleAt(i))));
        }
        painter.setPen(QPen(QColor(0, 200, 160), 1.0, Qt::SolidLine));
        painter.drawPolyline(m_trace.constData(), int(m_trace.size()));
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
    // own track. A track too short to hold its label whole gets none.
    const int ascent = m_decor.labelAscent();
    auto drawLabel = [&](const QString &text, int baseline) {
        const QPixmap &label = m_decor.trackLabel(text, ratio);
        const int textWidth = static_cast<int>(label.deviceIndependentSize().width()) - 2;
        if (plotWidth < textWidth + 8)
            return;
        painter.drawPixmap(w - 12 - textWidth - 1, baseline - ascent - 1, label);
    };
    drawLabel(QStringLiteral("VU"), h - 18);
    drawLabel(QStringLiteral("VAD"), h - 5);

    m_decor.drawReadout(painter, QPoint(w - 80, 16), static_cast<int>(confidence * 100.0f), confidence > 0.5f,
                        ratio);
}

} // namespace vesk::halvane
