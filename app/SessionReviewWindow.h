#pragma once

#include "audio/ListeningSettings.h"
#include "common/RecordedSession.h"
#include "common/ReviewSelection.h"
#include "session/ReviewAnnotation.h"

#include <QWidget>

#include <array>
#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QScatterSeries;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace vesk::halvane {

class AnnotationStore;
class ClipExport;
struct ClipResult;
class ReviewAudioPlayer;
class SpectrogramPanel;
class SessionReportExport;
class SessionEventFilter;
class SessionEventModel;
class SessionTimelinePlot;

// Reviews one recorded session: its summary, the EMF trace with the events as markers, the
// event table (filtered by kind and text, kept in step with the plot both ways), playback of
// a snippet or of the sweep recording from a chosen moment, the spectrogram under the plot
// (following its zoom and cursor), a selection shared by both, clips and the HTML report.
//
// A stretch can be listened to closely (slowed, reversed, looped, cleaned, A/B against the
// recording) and judged: the investigator's verdicts go to annotations.jsonl and show in the
// table, on the plot and in the report. Keys drive the listening loop (see kListeningKeys).
class SessionReviewWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SessionReviewWindow(QWidget *parent = nullptr);
    ~SessionReviewWindow() override;

    void showSession(std::shared_ptr<const RecordedSession> session);
    const RecordedSession *session() const { return m_session.get(); }

    // Selects an event in the table and on the plot (the table's filters give way if they hide it).
    void selectEvent(int index);
    int selectedEvent() const;

    bool playSelectedSnippet();
    bool playSweepFrom(double sessionTime);
    void stopPlayback();
    ReviewAudioPlayer *player() const { return m_player.get(); }

    // The stretch listened to and marked: the one set, else the selected event's moment
    // (kEventReachSeconds either side), else the chosen moment onwards.
    static constexpr double kEventReachSeconds = 1.5;
    static constexpr double kMomentSeconds = 4.0;
    ReviewSelection listeningSelection() const;
    // Plays the listening selection with the aids chosen; false when there is nothing to play.
    bool listen();
    void setListeningSettings(const ListeningSettings &settings);
    ListeningSettings listeningSettings() const;
    // The listening selection becomes the quiet stretch the noise is learnt from.
    bool useSelectionAsNoiseProfile();
    ReviewSelection noiseProfileStretch() const { return m_noiseStretch; }
    // Marks the selected event, else the listening selection, with `verdict` and the texts
    // typed beside the buttons; written off the window's thread.
    bool markVerdict(Verdict verdict);
    AnnotationStore *annotations() const { return m_annotations.get(); }
    // Key, what it does: the listening loop's keys, also shown in the help.
    static const std::vector<std::pair<QString, QString>> &listeningKeys();

    // Starts writing the report on the export's own thread; false when no session is shown
    // or an export is already running. The outcome comes as `reportExport()->finished`.
    bool exportReport(const QString &path);
    SessionReportExport *reportExport() const { return m_reportExport.get(); }

    // The stretch chosen on the plot (Shift+drag) or the spectrogram (drag); empty when none.
    void setSelection(const ReviewSelection &selection);
    ReviewSelection selection() const { return m_selection; }
    SpectrogramPanel *spectrogram() const { return m_spectrogram; }
    // The stretch a clip of the selected event covers.
    static ReviewSelection eventSpan(const RecordedEvent &event);
    // Starts writing a clip of the selection (or else of the selected event) into
    // `parentFolder`; false when there is nothing to cut or a clip is being written. The
    // outcome comes as `clipExport()->finished`.
    bool exportClip(const QString &parentFolder);
    ClipExport *clipExport() const { return m_clipExport.get(); }

signals:
    void selectionChanged(const vesk::halvane::ReviewSelection &selection);

private:
    void onCurrentRowChanged();
    void onExportClicked();
    void onExportFinished(bool ok, const QString &path, const QString &message);
    void onClipFinished(bool ok, const ClipResult &result, const QString &message);
    void followPlotRange(double from, double to);
    void updateButtons();
    void showProblem(const QString &message);
    QHBoxLayout *buildListeningControls();
    QHBoxLayout *buildVerdictControls();
    void connectListeningKeys();
    void togglePlayback();
    void onAnnotationsChanged();
    void updateVerdictMarkers();
    // The file a stretch of session time is read from, and the session time of its start.
    bool listeningSource(const ReviewSelection &selection, QString &path, double &fileStart) const;

    std::shared_ptr<const RecordedSession> m_session;
    std::unique_ptr<ReviewAudioPlayer> m_player;
    std::unique_ptr<SessionReportExport> m_reportExport;
    std::unique_ptr<AnnotationStore> m_annotations;
    std::unique_ptr<ClipExport> m_clipExport;
    SpectrogramPanel *m_spectrogram = nullptr;
    ReviewSelection m_selection;
    ReviewSelection m_noiseStretch;
    double m_chosenTime = 0.0;
    SessionEventModel *m_model = nullptr;
    SessionEventFilter *m_filter = nullptr;
    SessionTimelinePlot *m_plot = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_readout = nullptr;
    QComboBox *m_kindFilter = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_playSnippet = nullptr;
    QPushButton *m_playSweep = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_export = nullptr;
    QPushButton *m_exportClip = nullptr;
    QProgressBar *m_exportProgress = nullptr;
    QPushButton *m_listen = nullptr;
    QComboBox *m_speed = nullptr;
    QCheckBox *m_keepPitch = nullptr;
    QCheckBox *m_reverse = nullptr;
    QCheckBox *m_loop = nullptr;
    QCheckBox *m_voiceBand = nullptr;
    QCheckBox *m_reduceNoise = nullptr;
    QCheckBox *m_normalise = nullptr;
    QPushButton *m_abSwitch = nullptr;
    QPushButton *m_pickNoise = nullptr;
    QComboBox *m_verdictFilter = nullptr;
    QLineEdit *m_heard = nullptr;
    QLineEdit *m_note = nullptr;
    std::array<QPushButton *, kVerdictCount> m_markButtons{};
    std::array<QScatterSeries *, kVerdictCount> m_verdictMarkers{};
};

} // namespace vesk::halvane
