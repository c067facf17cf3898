#pragma once

#include "common/RecordedSession.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace vesk::halvane {

class ReviewAudioPlayer;
class SessionReportExport;
class SessionEventFilter;
class SessionEventModel;
class SessionTimelinePlot;

// Reviews one recorded session: its summary, the EMF trace with the events as markers, the
// event table (filtered by kind and text, kept in step with the plot both ways), playback of
// a snippet or of the sweep recording from a chosen moment, and the HTML report.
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

private:
    void onCurrentRowChanged();
    void onExportClicked();
    void onExportFinished(bool ok, const QString &path, const QString &message);
    void updateButtons();
    void showProblem(const QString &message);

    std::shared_ptr<const RecordedSession> m_session;
    std::unique_ptr<ReviewAudioPlayer> m_player;
    std::unique_ptr<SessionReportExport> m_reportExport;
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
    QProgressBar *m_exportProgress = nullptr;
};

} // namespace vesk::halvane
