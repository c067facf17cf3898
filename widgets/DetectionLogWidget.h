#pragma once

#include "widgets/PacedDisplay.h"

#include <QString>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QMenu;
class QTextEdit;
class QTimer;

namespace vesk::halvane {

// The scrolling, colour-coded list of findings: voice detections, transcriptions,
// EMF/voice correlations, EMF spikes and multi-sensor anomalies, each kind shown or hidden by
// a check box. From one frame to the next the view sheds the lines of dropped entries, so it
// never shows more than kMaxEntries lines. Its controls carry object names:
// "detectionLogVoiceFilter", "detectionLogTranscriptionFilter", "detectionLogCorrelationFilter",
// "detectionLogEmfFilter", "detectionLogMultiSensorFilter" and "detectionLogView".
class DetectionLogWidget : public QWidget, public PacedDisplay
{
    Q_OBJECT

public:
    struct LogEntry
    {
        QString html;
        QString kind; // "voice", "transcription", "correlation", "emf" or "multisensor"
        double timestamp = 0.0;
        double freqHz = 0.0; // the radio frequency of a "voice" entry; 0 for the other kinds
    };

    static constexpr int kMaxEntries = 1000;

    explicit DetectionLogWidget(QWidget *parent = nullptr);

    // Shows the lines added since the last showing: done with the displays' frame, so that
    // it shares their repaint.
    void repaintChangedArea() override;

    const QVector<LogEntry> &entries() const { return m_entries; }

    // The entry whose line is at a point of the view's viewport; null where there is none.
    const LogEntry *entryAt(const QPoint &viewportPos) const;
    // The view's context menu at that point: the text view's own actions, and on a VOICE line
    // first "Skip this frequency" (object name "skipFrequencyAction"), which emits
    // skipFrequencyRequested. The caller owns the menu.
    QMenu *createContextMenu(const QPoint &viewportPos);

signals:
    // "Skip this frequency" on a VOICE line: the frequency it was heard on, in Hz.
    void skipFrequencyRequested(double freqHz);

public slots:
    void addVoiceEvent(double timestamp, double freqHz, float confidence);
    void addTranscription(double timestamp, const QString &text, float confidence);
    void addCorrelation(double timestamp, const QString &description);
    void addEMFSpike(double timestamp, double emfMilligauss);
    // Anomalous readings of several sensors at once, as the sensor hub summed them up.
    void addMultiSensorAnomaly(double timestamp, const QString &summary);
    void clear();

private:
    void rebuildFilter();
    void appendEntry(const QString &html);
    void addEntry(const QString &html, const QString &kind, double timestamp, double freqHz = 0.0);
    bool isShown(const QString &kind) const;

    QTextEdit *m_view = nullptr;
    QCheckBox *m_voiceBox = nullptr;
    QCheckBox *m_transcriptionBox = nullptr;
    QCheckBox *m_correlationBox = nullptr;
    QCheckBox *m_emfBox = nullptr;
    QCheckBox *m_multiSensorBox = nullptr;
    QVector<LogEntry> m_entries;
    // Beside each entry: whether its line is in the view. The view's lines are these
    // entries, in the same order, after m_droppedLines lines of entries already dropped.
    QVector<bool> m_inView;
    int m_droppedLines = 0;
    // Removing lines from the top lays the whole view out anew, and scrolling lays it out
    // too: both wait for the next showing and are done once for any number of lines. New
    // lines are in the view at once but shown at most kShowIntervalMs apart: a log that
    // gains a line ten times a second is repainted five times a second, not ten.
    static constexpr int kShowIntervalMs = 200;
    QTimer *m_frameTimer = nullptr;
};

} // namespace vesk::halvane
