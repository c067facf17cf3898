#pragma once

#include "app/CaptureMode.h"
#include "app/WindowTheme.h"
#include "sdr/ProfileStore.h"
#include "sdr/SdrDeviceInfo.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <memory>

class QButtonGroup;
class QComboBox;
class QDockWidget;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QLayout;
class QToolBar;
class QTimer;
class QThreadPool;
class QToolButton;

namespace vesk::halvane {

class AudioWaveformWidget;
class HelpBrowser;
class DetectionLogWidget;
class EMFTimelineWidget;
class SessionReviewWindow;
class SensorsWidget;
class SignalChain;
class ProfileLister;
class SweepVisualizerWidget;
struct CorrelatedEvent;
struct RecordedSession;
struct EMFReading;
struct SweepStatus;
struct TranscriptionResult;
struct WirelessSnapshot;

// The single top-level window: owns the signal chain (and through it every engine), builds the
// layout and connects the chain's display signals and commands to the displays and controls.
// It reaches no engine itself: only the chain's narrow interface. Its implementation is split by
// concern across MainWindow*.cpp files.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kMaxRecentSessions = 10;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onRefreshSDRDevices();
    void onOpenSDRDevice();
    void onCloseSDRDevice();
    void onRefreshEMFPorts();
    void onConnectEMF();
    void onDisconnectEMF();
    void onStartSweep();
    void onStopSweep();
    void onProfileChanged(int index);
    void onDwellTimeChanged(int value);
    void onGainChanged(int value);
    void onStartRecording();
    void onStopRecording();
    void onLoadSession();
    void onLoadWhisperModel();
    void onUnloadWhisperModel();
    void onDownloadModels();
    void onCheckForUpdates(bool silent);
    void onCaptureModeChanged(vesk::halvane::CaptureMode mode);
    void onSaveTranscript();
    void onShowDocumentation();
    void onShowDeviceCapabilities();
    void onSweepStatusUpdated(const vesk::halvane::SweepStatus &status);
    void onTranscriptionReady(const vesk::halvane::TranscriptionResult &result);
    void onCorrelatedEvent(const vesk::halvane::CorrelatedEvent &event);
    void onVADMetricsUpdated(float energy, float zcr, float flatness, float confidence);
    void onEMFReading(const vesk::halvane::EMFReading &reading);
    void onUpdateStatusBar();

private:
    friend class MainWindowTestAccess; // lets window tests reach the engines it owns

    void createMenuBar();
    void createToolBar();
    void createCentralWidget();
    void createControlDock();
    void createDetectionDock();
    void createEMFDock();
    void createTranscriptionDock();
    void createStatusBar();
    void createSensorsDock();
    void wireSensorSignals();
    void installDockRedockBehavior();
    void wireSignals();
    void wireCaptureSignals();
    void createReviewActions(QMenu *fileMenu, QAction *before);
    void openSession(const QString &folder);
    void onSessionRead(std::shared_ptr<const RecordedSession> session);
    QStringList recentSessions() const;
    void rememberRecentSession(const QString &folder);
    void rebuildRecentSessionsMenu();
    void showRecordingLabel();
    void loadDefaultProfile();
    void scheduleStartupActions();
    void scheduleUpdateCheck();
    void scheduleWirelessScan();
    void showWirelessSnapshot(const WirelessSnapshot &snap);
    void autoConnectAtStartup();
    void autoConnectEmfMeter();
    void applyProfile(const SweepProfile &profile);

    // The investigator's own profiles, order, lock-outs, hold and keys (MainWindowProfiles.cpp).
    void createProfileControls(QWidget *group, QLayout *layout);
    void createHoldControls(QToolBar *toolbar);
    void createSweepKeys();
    void wireSweepAdditions();
    void refreshProfileList();
    void onProfileEntriesRead(const QVector<ProfileStore::Entry> &entries);
    int profileRow(const QString &fileName) const;
    int showProfileRow(const QString &fileName, const SweepProfile *profile, const QString &problem);
    void selectSavedProfile(const QString &fileName, const SweepProfile &profile);
    void applyStoredProfile(int index);
    void showProfileState();
    bool saveActiveProfile(const SweepProfile &profile);
    void openProfileEditor(const SweepProfile &profile, const QString &fileName);
    void onNewProfile();
    void onDuplicateProfile();
    void onEditProfile();
    void onRenameProfile();
    void onDeleteProfile();
    void onImportProfile();
    void onExportProfile();
    void onClearLockouts();
    void onOrderChanged(int choice);
    void onHoldResume();
    void onHoldChanged(bool holding, double freqHz);
    void skipFrequency(double freqHz);
    void toggleRecording();
    void toggleSweep();
    void showHoldButtons();
    void setButtonAction(QPushButton *button, QMetaObject::Connection &connection, const QString &text,
                         void (MainWindow::*slot)());
    void fitToScreen();
    void createViewMenu();
    void onThemeChosen(WindowTheme theme);
    void applyNightFilters();
    void showSweepSettings();
    void showDwell(unsigned int dwellMs);
    void setOpenCloseButtonOpen(bool open);
    void setConnectEmfButtonConnected(bool connected);
    void showModelLoaded(bool loaded, const QString &fileName);
    void applyEmfSpikeRule();
    void showEmfState();
    void fallBackToStandalone(const QString &reason);

    // Receivers added by address, listed after the local ones (MainWindowReceivers.cpp).
    void createReceiverControls(QWidget *group, QLayout *layout);
    void wireReceiverSignals();
    QList<SdrDeviceInfo> sdrDeviceChoices() const;
    void onAddReceiver();
    void onRemoveReceiver();
    void showReceiverRemovable();

    QDockWidget *addDock(const QString &title, const QString &name, Qt::DockWidgetAreas allowed,
                         Qt::DockWidgetArea area, QWidget *content);

    // The engines, created first and destroyed last, in reverse order.
    std::unique_ptr<SignalChain> m_chain;

    // Widgets, owned by the window's widget tree.
    QComboBox *m_sdrDeviceList = nullptr;
    QComboBox *m_profileList = nullptr;
    QComboBox *m_emfPortList = nullptr;
    QComboBox *m_emfThresholdMode = nullptr;
    QDoubleSpinBox *m_emfThresholdSpin = nullptr;
    QPushButton *m_openCloseButton = nullptr;
    QPushButton *m_removeReceiverButton = nullptr;
    QLabel *m_streamStatus = nullptr;
    QPushButton *m_startSweepButton = nullptr;
    QPushButton *m_stopSweepButton = nullptr;
    QPushButton *m_connectEmfButton = nullptr;
    QPushButton *m_recButton = nullptr;
    QPushButton *m_stopRecButton = nullptr;
    QPushButton *m_modelButton = nullptr;
    QPushButton *m_unloadButton = nullptr;
    QPushButton *m_saveTranscriptButton = nullptr;
    QPushButton *m_downloadModelsButton = nullptr;
    QPushButton *m_checkUpdatesButton = nullptr;
    QButtonGroup *m_captureButtons = nullptr;
    QSlider *m_dwellSlider = nullptr;
    QSlider *m_gainSlider = nullptr;
    QSlider *m_volumeSlider = nullptr;
    QLabel *m_dwellLabel = nullptr;
    QLabel *m_gainLabel = nullptr;
    QLabel *m_frequencyDisplay = nullptr;
    QLabel *m_emfDisplay = nullptr;
    QPlainTextEdit *m_transcriptView = nullptr;
    QLabel *m_freqStatus = nullptr;
    QLabel *m_emfStatus = nullptr;
    QLabel *m_vadStatus = nullptr;
    QLabel *m_recStatus = nullptr;
    QLabel *m_modeStatus = nullptr;
    QLabel *m_rfStatus = nullptr;
    QTimer *m_statusTimer = nullptr;
    QTimer *m_startupTimer = nullptr;
    QTimer *m_updateCheckTimer = nullptr;
    QTimer *m_wirelessStartTimer = nullptr;
    QTimer *m_vadLabelTimer = nullptr; // shows the newest VAD metrics once a frame
    QString m_pendingVadText;
    CaptureMode m_captureMode = CaptureMode::Standalone;
    QString m_recordingProblem; // the recorder's write failure, shown while recording
    QString m_recordingNotice;  // a summary that keeps no more entries, shown while recording
    bool m_receiverSilent = false; // the running sweep has had no samples for a while
    bool m_startingMicrophone = false; // a failed start reverts the mode itself

    // What the EMF display and the status bar say about the meter.
    enum class EmfState { None, Waiting, Live, Disconnected };
    EmfState m_emfState = EmfState::None;
    QElapsedTimer m_sinceEmfReading; // a meter that stops answering is no longer shown as live
    double m_lastEmfMilligauss = 0.0;
    bool m_lastEmfSpike = false;
    SweepVisualizerWidget *m_waterfall = nullptr;
    AudioWaveformWidget *m_waveform = nullptr;
    EMFTimelineWidget *m_emfTimeline = nullptr;
    DetectionLogWidget *m_detectionLog = nullptr;
    SensorsWidget *m_sensorsWidget = nullptr;
    QLabel *m_sensorStatus = nullptr; // multi-sensor anomalies of the running investigation
    int m_multiSensorCount = 0;
    std::unique_ptr<ProfileStore> m_profileStore;
    ProfileLister *m_profileLister = nullptr; // reads the folder on its worker
    // The own profiles as listed (or as last saved here), by file name: choosing one applies
    // this copy, so the window never waits for the file. At most the listed files.
    QHash<QString, SweepProfile> m_listedProfiles;
    // Lays out the waterfall's columns for a profile; never the global pool. Destroyed (and
    // waited for) before the widgets, which are children.
    std::unique_ptr<QThreadPool> m_waterfallWorker;
    std::shared_ptr<std::atomic<quint64>> m_waterfallGeneration; // the newest layout asked for
    QComboBox *m_orderList = nullptr;
    QLabel *m_lockoutLabel = nullptr;
    QToolButton *m_profileMenuButton = nullptr;
    QPushButton *m_holdButton = nullptr;
    QPushButton *m_holdUpButton = nullptr;
    QPushButton *m_holdDownButton = nullptr;
    QAction *m_skipShownAction = nullptr;
    QString m_activeProfileFile; // the own profile in use; empty for a preset
    int m_activePresetIndex = 1;
    int m_shownProfileIndex = 1; // the list position of the profile in use
    QHash<int, QVector<double>> m_presetLockouts; // presets stay as built: kept for the session
    double m_shownFreqHz = 0.0;
    bool m_holding = false;
    QMetaObject::Connection m_openCloseConnection;
    QMetaObject::Connection m_connectEmfConnection;

    // Recorded sessions: read by the chain on a worker, reviewed in one window that is reused.
    SessionReviewWindow *m_reviewWindow = nullptr;
    QMenu *m_recentSessionsMenu = nullptr;

    // The documentation window, a top-level window of its own, made on first use.
    std::unique_ptr<HelpBrowser> m_helpBrowser;

    // Where each dock was put at start-up; a dock with no place to return to goes home.
    QHash<QDockWidget *, Qt::DockWidgetArea> m_dockHomeAreas;
};

} // namespace vesk::halvane
