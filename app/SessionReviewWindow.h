#pragma once

#include "common/RecordedSession.h"
#include "common/ReviewSelection.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace vesk::halvane {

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

    std::shared_ptr<const RecordedSession> m_session;
    std::unique_ptr<ReviewAudioPlayer> m_player;
    std::unique_ptr<SessionReportExport> m_reportExport;
    std::unique_ptr<ClipExport> m_clipExport;
    SpectrogramPanel *m_spectrogram = nullptr;
    ReviewSelection m_selection;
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
};

} // namespace vesk::halvane
