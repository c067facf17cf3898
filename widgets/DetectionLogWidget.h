#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QTextEdit;
class QTimer;

namespace vesk::halvane {

// The scrolling, colour-coded list of findings: voice detections, transcriptions,
// EMF/voice correlations and EMF spikes, each kind shown or hidden by a check box.
// The view never holds a line whose entry has been dropped, so it never holds more than
// kMaxEntries lines. Its controls carry object names: "detectionLogVoiceFilter",
// "detectionLogTranscriptionFilter", "detectionLogCorrelationFilter", "detectionLogEmfFilter"
// and "detectionLogView".
class DetectionLogWidget : public QWidget
{
    Q_OBJECT

public:
    struct LogEntry
    {
        QString html;
        QString kind; // "voice", "transcription", "correlation" or "emf"
        double timestamp = 0.0;
    };

    static constexpr int kMaxEntries = 1000;

    explicit DetectionLogWidget(QWidget *parent = nullptr);

    const QVector<LogEntry> &entries() const { return m_entries; }

public slots:
    void addVoiceEvent(double timestamp, double freqHz, float confidence);
    void addTranscription(double timestamp, const QString &text, float confidence);
    void addCorrelation(double timestamp, const QString &description);
    void addEMFSpike(double timestamp, double emfMilligauss);
    void clear();

private:
    void rebuildFilter();
    void appendEntry(const QString &html);
    void addEntry(const QString &html, const QString &kind, double timestamp);
    bool isShown(const QString &kind) const;
    void removeOldestViewLine();
    void scrollToNewest();

    QTextEdit *m_view = nullptr;
    QCheckBox *m_voiceBox = nullptr;
    QCheckBox *m_transcriptionBox = nullptr;
    QCheckBox *m_correlationBox = nullptr;
    QCheckBox *m_emfBox = nullptr;
    QVector<LogEntry> m_entries;
    // Beside each entry: whether its line is in the view. The view's lines are these
    // entries, in the same order.
    QVector<bool> m_inView;
    // Scrolling to the newest line waits for the next frame, once for any number of lines.
    QTimer *m_scrollTimer = nullptr;
};

} // namespace vesk::halvane
