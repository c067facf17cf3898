#pragma once

#include "common/ReviewSelection.h"
#include "session/StepFrequencies.h"
#include "widgets/SpectrogramPalette.h"
#include "widgets/SpectrogramTile.h"

#include <QImage>
#include <QSet>
#include <QWidget>

#include <vector>

namespace vesk::halvane {

class SpectrogramTileSource;

// The spectrogram of a recording on the session's time axis, drawn from tiles computed off the
// GUI thread: only what the screen shows is computed, at the detail one pixel needs, and while
// a tile is on its way a coarser one already cached stands in. The step frequencies heard are
// marked along the top; a drag selects a stretch, a click chooses a moment, the wheel zooms.
class SpectrogramWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kMinimumSpanSeconds = 0.005;
    static constexpr int kClickSlopPixels = 4;
    static constexpr int kAxisWidth = 48; // frequency labels
    static constexpr int kMarkBand = 16;  // step marks and their labels
    static constexpr int kLevelsOfStandIns = 8;

    explicit SpectrogramWidget(QWidget *parent = nullptr);
    ~SpectrogramWidget() override;

    // The WAV to show (empty: none) and where its first frame sits on the session axis.
    void setSource(const QString &wavPath, double sessionTimeOfFileStart = 0.0);
    QString sourcePath() const;
    double sourceOffset() const { return m_offset; }
    SpectrogramTileSource *tiles() const { return m_tiles; }

    // The visible part of the session axis, at least kMinimumSpanSeconds wide.
    void setVisibleRange(double from, double to);
    double visibleFrom() const { return m_from; }
    double visibleTo() const { return m_to; }
    // The longest stretch the wheel may zoom out to; the recording's length when 0.
    void setSessionLength(double seconds);

    void setCursorTime(double sessionTime); // negative hides the line
    double cursorTime() const { return m_cursor; }
    void setStepMarks(std::vector<StepMark> marks);
    void setSelection(const ReviewSelection &selection);
    ReviewSelection selection() const { return m_selection; }

    void setColourScale(SpectrogramPalette::Scale scale);
    void setDbRange(float floorDb, float ceilingDb);
    const SpectrogramPalette &colours() const { return m_palette; }
    // The highest frequency shown; half the sample rate when 0.
    void setTopFrequency(double hz);
    double topFrequency() const;

    // Where the spectrum is drawn, and the mapping between it and time and frequency. The
    // margins line the spectrum up under another view's plot; the left one is at least
    // kAxisWidth, room for the frequency labels.
    void setHorizontalMargins(int left, int right);
    QRect plotRect() const;
    double timeAt(double x) const;
    double xAt(double sessionTime) const;
    double frequencyAt(int y) const;

    // Renders the view into image() and asks for the tiles it lacks; the number it still
    // waits for at the view's own level. paintEvent calls it when something changed.
    int renderView();
    const QImage &image() const { return m_image; }
    bool isComplete() const { return m_ready && !m_dirty && m_missing == 0; }

signals:
    void selectionChanged(const vesk::halvane::ReviewSelection &selection);
    void momentChosen(double sessionTime);
    // Only for the user's wheel, so that linked views do not echo each other.
    void visibleRangeChanged(double from, double to);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void invalidate();
    double length() const;
    void paintFrequencyAxis(QPainter &painter, const QRect &plot) const;
    void paintStepMarks(QPainter &painter, const QRect &plot) const;

    SpectrogramTileSource *m_tiles = nullptr;
    SpectrogramPalette m_palette;
    QImage m_image;
    QSet<SpectrogramTileKey> m_wanted; // reused by each render
    std::vector<StepMark> m_marks;
    ReviewSelection m_selection;
    double m_offset = 0.0;
    double m_sessionLength = 0.0;
    double m_from = 0.0;
    double m_to = 1.0;
    double m_cursor = -1.0;
    double m_topHz = 0.0;
    int m_leftMargin = kAxisWidth;
    int m_rightMargin = 0;
    bool m_ready = false;
    bool m_dirty = true;
    int m_missing = 0;
    bool m_pressed = false;
    bool m_selecting = false;
    QPoint m_pressPos;
    double m_pressTime = 0.0;
};

} // namespace vesk::halvane
