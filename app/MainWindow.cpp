/*
 * Builds the main window around a SignalChain that owns the engines. The constructor first creates
 * the menus, toolbar, central displays, docks and status bar, and only then wires signals and
 * schedules work, so every widget a connection touches already exists. Labels that change several
 * times a second sit in steady places or have fixed sizes, so a new value repaints only the label;
 * the VAD text goes out through the shared DisplayPacer. A theme choice reapplies the palette and
 * the night filter to the parts that paint their own colours. An event filter turns a dock's close
 * into a redock at a remembered home area.
 */
#include "app/MainWindow.h"
#include "app/WindowTheme.h"

#include "app/SignalChain.h"
#include "app/Version.h"
#include "app/WindowStyles.h"
#include "common/EMFSpikeRule.h"
#include "help/HelpBrowser.h"
#include "sdr/ProfileStore.h"
#include "sdr/SweepPresets.h"
#include "widgets/AudioWaveformWidget.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/DisplayPacer.h"
#include "widgets/EMFTimelineWidget.h"
#include "widgets/RepeatingTextLabel.h"
#include "widgets/SteadyLabelPlace.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <initializer_list>

namespace vesk::halvane {

namespace {

// Labels fed per audio block change at most this often: a number that changes faster cannot
// be read, and every change of a status-bar label repaints the whole bar.
constexpr int kLabelIntervalMs = 250;

// The range is set before the value so that the value is clamped to the new range. Setting the
// value first would clamp it to the default maximum of 99, turning 200 into 99.
QSlider *horizontalSlider(int min, int max, int value, QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(min, max);
    slider->setValue(value);
    return slider;
}

// An empty style skips setStyleSheet, so the button keeps the style it inherits. The caller
// chooses the initial enabled state.
QPushButton *button(const QString &text, const QString &style, bool enabled, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    if (!style.isEmpty())
        b->setStyleSheet(style);
    b->setEnabled(enabled);
    return b;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_chain(std::make_unique<SignalChain>())
    , m_waterfallWorker(std::make_unique<QThreadPool>())
    , m_waterfallGeneration(std::make_shared<std::atomic<quint64>>(0))
{
    // With a single thread, waterfall jobs run one at a time.
    m_waterfallWorker->setMaxThreadCount(1);
    setWindowTitle(QStringLiteral("VESK-Halvane v%1 - Orrelin").arg(programVersion()));
    fitToScreen();

    // Order matters here. installDockRedockBehavior records only the docks added above it, and the
    // wiring calls connect widgets that the create calls have already built.
    createMenuBar();
    createToolBar();
    createCentralWidget();
    createControlDock();
    createDetectionDock();
    createEMFDock();
    createTranscriptionDock();
    createStatusBar();
    createSensorsDock();
    installDockRedockBehavior();
    wireSignals();
    wireSweepAdditions();
    wireReceiverSignals();
    createSweepKeys();
    loadDefaultProfile();

    // Run after every dock and the toolbar exist, because the filter walks the window's current
    // children.
    applyNightFilters();

    qInfo() << "MainWindow: We initialized VESK-Halvane application";

    scheduleStartupActions();
    scheduleUpdateCheck();
    scheduleWirelessScan();
    wireSensorSignals();
}

MainWindow::~MainWindow()
{
    // Tearing some engines down runs the event loop (the audio input waits for its stream to
    // close), and the chain is already out of reach then: from here on nothing may call into
    // this window, neither a timer, nor an engine's signal, nor a delivery already queued.
    // The wireless scanner goes first; its jobs still running deliver nothing.
    m_wirelessStartTimer->stop();
    // The wireless watching is stopped right after its start timer, so a pending start cannot
    // begin a scan during teardown.
    m_chain->stopWatchingWirelessEnvironment();
    m_startupTimer->stop();
    m_updateCheckTimer->stop();
    m_statusTimer->stop();
    m_vadLabelTimer->stop();
    m_chain->silence();
    // Drops events already posted to this window, including queued signal deliveries, so none of
    // them runs once teardown has begun.
    QCoreApplication::removePostedEvents(this);
    // Hardware first (sweep, audio output, meter, microphone), then the engines in reverse
    // order of creation, while the widgets they report to still exist.
    m_chain.reset();
}

void MainWindow::fitToScreen()
{
    // A laptop's screen (1280x800, 1366x768) is smaller than the room the window would like:
    // it opens inside the screen's free area, leaving room for the frame the window manager
    // adds, and never asks for more than that area.
    const QSize preferred(1400, 900), smallest(1200, 800), frame(16, 40);
    QSize room = preferred;
    if (const QScreen *s = screen())
        room = (s->availableGeometry().size() - frame).expandedTo(QSize(640, 480));
    setMinimumSize(smallest.boundedTo(room));
    resize(preferred.boundedTo(room));
}

void MainWindow::createViewMenu()
{
    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    auto *themes = new QActionGroup(view);
    const struct {
        WindowTheme theme;
        QString text;
        QString name;
    } choices[] = {
        {WindowTheme::Light, QStringLiteral("&Light"), QStringLiteral("lightThemeAction")},
        {WindowTheme::Dark, QStringLiteral("&Dark"), QStringLiteral("darkThemeAction")},
        {WindowTheme::Night, QStringLiteral("&Night (Red)"), QStringLiteral("nightThemeAction")},
    };
    for (const auto &choice : choices) {
        QAction *action = view->addAction(choice.text);
        action->setObjectName(choice.name);
        action->setCheckable(true);
        // Only the theme in force starts checked. The action group is exclusive by default, so
        // checking one action unchecks the others.
        action->setChecked(choice.theme == currentWindowTheme());
        themes->addAction(action);
        const WindowTheme theme = choice.theme;
        // The theme is captured by value, so each action keeps its own choice.
        connect(action, &QAction::triggered, this, [this, theme] { onThemeChosen(theme); });
    }
}

void MainWindow::onThemeChosen(WindowTheme theme)
{
    // When the instance is not a QApplication, no palette is applied, but the choice is still
    // saved and the filters still run.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        applyWindowTheme(*app, theme);
    saveWindowTheme(theme);
    applyNightFilters();
}

void MainWindow::applyNightFilters()
{
    // Everything of the window that paints its own colours: the central displays, the docks'
    // contents, the toolbar and the status bar. Menus and dialogs follow the palette.
    const WindowTheme theme = currentWindowTheme();
    // Under the red filter the window keeps the dark palette: the filter turns brightness into
    // red, and red text would come out dim. Menus and dialogs take the red palette itself.
    setPalette(theme == WindowTheme::Night ? windowThemePalette(WindowTheme::Dark) : QPalette());
    applyNightFilter(menuBar(), theme);
    applyNightFilter(centralWidget(), theme);
    // Only direct children are visited, which are this window's own docks and toolbars. For a
    // dock, its content widget is filtered rather than the dock frame.
    for (QDockWidget *dock : findChildren<QDockWidget *>(QString(), Qt::FindDirectChildrenOnly))
        applyNightFilter(dock->widget(), theme);
    for (QToolBar *toolbar : findChildren<QToolBar *>(QString(), Qt::FindDirectChildrenOnly))
        applyNightFilter(toolbar, theme);
    applyNightFilter(statusBar(), theme);
}

void MainWindow::createMenuBar()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Load Session..."), this, &MainWindow::onLoadSession)
        ->setObjectName(QStringLiteral("loadSessionAction"));
    QAction *saveTranscript = file->addAction(QStringLiteral("&Save Transcript..."), this, &MainWindow::onSaveTranscript);
    saveTranscript->setObjectName(QStringLiteral("saveTranscriptAction"));
    createReviewActions(file, saveTranscript);
    file->addSeparator();
    // Quit ends the event loop; runApplication then destroys the window after exec returns.
    file->addAction(QStringLiteral("E&xit"), qApp, &QCoreApplication::quit);

    QMenu *devices = menuBar()->addMenu(QStringLiteral("&Devices"));
    devices->addAction(QStringLiteral("Refresh &SDR Devices"), this, &MainWindow::onRefreshSDRDevices);
    devices->addAction(QString::fromUtf8("&Add Receiver\u2026"), this, &MainWindow::onAddReceiver)
        ->setObjectName(QStringLiteral("addReceiverAction"));
    devices->addAction(QStringLiteral("Refresh &EMF Ports"), this, &MainWindow::onRefreshEMFPorts);
    devices->addSeparator();
    devices->addAction(QString::fromUtf8("Device &Capabilities\u2026"), this, &MainWindow::onShowDeviceCapabilities)
        ->setObjectName(QStringLiteral("deviceCapabilitiesAction"));

    QMenu *whisper = menuBar()->addMenu(QStringLiteral("&Whisper"));
    whisper->addAction(QString::fromUtf8("&Load / Switch Model\u2026"), this,
                       &MainWindow::onLoadWhisperModel);
    whisper->addAction(QStringLiteral("&Unload Model"), this, &MainWindow::onUnloadWhisperModel);
    whisper->addSeparator();
    whisper->addAction(QString::fromUtf8("&Download Models\u2026"), this, &MainWindow::onDownloadModels);

    createViewMenu();

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction *docs = help->addAction(QStringLiteral("&Documentation"), this, &MainWindow::onShowDocumentation);
    docs->setObjectName(QStringLiteral("documentationAction"));
    // HelpContents is the platform's standard help key, such as F1.
    docs->setShortcut(QKeySequence::HelpContents);
    help->addAction(QString::fromUtf8("Check for &Updates\u2026"), this, [this] { onCheckForUpdates(false); });
    help->addSeparator();
    help->addAction(QStringLiteral("&About"), this, [this] {
        QMessageBox::about(this, QStringLiteral("About VESK-Halvane"),
                           QStringLiteral("VESK-Halvane v%1\n\n"
                                          "Multi-sensor paranormal audio detection system\n"
                                          "SDR + EMF + AI Transcription\n\n"
                                          "Orrelin\n"
                                          "Built by the Orrelin field-instrument team\n"
                                          "https://www.orrelin.example/vesk-halvane")
                               .arg(programVersion()));
    });
}

void MainWindow::createToolBar()
{
    QToolBar *toolbar = addToolBar(QStringLiteral("Main Controls"));
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(24, 24));

    // The stop buttons start disabled because nothing is sweeping or recording yet.
    m_startSweepButton = button(QStringLiteral("START SWEEP"), styles::kStartSweepButton, true, toolbar);
    m_stopSweepButton = button(QStringLiteral("STOP SWEEP"), styles::kStopSweepButton, false, toolbar);
    m_recButton = button(QStringLiteral("REC"), styles::kRecButton, true, toolbar);
    m_stopRecButton = button(QStringLiteral("STOP REC"), QString(), false, toolbar);
    m_startSweepButton->setObjectName(QStringLiteral("startSweepButton"));
    m_stopSweepButton->setObjectName(QStringLiteral("stopSweepButton"));
    m_recButton->setObjectName(QStringLiteral("recButton"));
    m_stopRecButton->setObjectName(QStringLiteral("stopRecButton"));
    connect(m_startSweepButton, &QPushButton::clicked, this, &MainWindow::onStartSweep);
    connect(m_stopSweepButton, &QPushButton::clicked, this, &MainWindow::onStopSweep);
    connect(m_recButton, &QPushButton::clicked, this, &MainWindow::onStartRecording);
    connect(m_stopRecButton, &QPushButton::clicked, this, &MainWindow::onStopRecording);

    toolbar->addWidget(m_startSweepButton);
    toolbar->addWidget(m_stopSweepButton);
    // The hold controls sit between the sweep buttons and the first separator.
    createHoldControls(toolbar);
    toolbar->addSeparator();
    toolbar->addWidget(m_recButton);
    toolbar->addWidget(m_stopRecButton);
    toolbar->addSeparator();
    toolbar->addWidget(new QLabel(QStringLiteral(" Volume: "), toolbar));
    // Volume runs from 0 to 100 and starts at 80.
    m_volumeSlider = horizontalSlider(0, 100, 80, toolbar);
    m_volumeSlider->setMaximumWidth(120);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    toolbar->addWidget(m_volumeSlider);
}

void MainWindow::createCentralWidget()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    m_frequencyDisplay = new RepeatingTextLabel(QStringLiteral("-- --- --- Hz"), central);
    m_frequencyDisplay->setObjectName(QStringLiteral("frequencyDisplay"));
    m_frequencyDisplay->setAlignment(Qt::AlignCenter);
    m_frequencyDisplay->setFont(QFont(QStringLiteral("Courier"), 36, QFont::Bold));
    m_frequencyDisplay->setStyleSheet(styles::kFrequencyDisplay);
    // Retuned about 30 times a second: in a steady place, a new frequency repaints the
    // display alone.
    auto *frequencyPlace = new SteadyLabelPlace(m_frequencyDisplay, central);
    // Room is reserved for the widest texts the display shows, a held frequency at the top of the
    // range and the longest kHz text, so the place keeps one size as values change.
    frequencyPlace->reserveRoomFor({QStringLiteral("HOLD 6000.000 MHz"), QStringLiteral("999.9 kHz")});
    layout->addWidget(frequencyPlace, 0);

    m_waterfall = new SweepVisualizerWidget(central);
    m_waterfall->setObjectName(QStringLiteral("waterfall"));
    m_waterfall->setMinimumHeight(200);
    // The stretch factors give the waterfall two shares of spare height, the waveform one, and the
    // frequency display none.
    layout->addWidget(m_waterfall, 2);

    m_waveform = new AudioWaveformWidget(central);
    m_waveform->setObjectName(QStringLiteral("waveform"));
    m_waveform->setMinimumHeight(120);
    layout->addWidget(m_waveform, 1);

    setCentralWidget(central);
}

QDockWidget *MainWindow::addDock(const QString &title, const QString &name, Qt::DockWidgetAreas allowed,
                                 Qt::DockWidgetArea area, QWidget *content)
{
    auto *dock = new QDockWidget(title, this);
    // QMainWindow::saveState and restoreState identify a dock by its object name.
    dock->setObjectName(name);
    dock->setAllowedAreas(allowed);
    dock->setWidget(content);
    addDockWidget(area, dock);
    return dock;
}

void MainWindow::createControlDock()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);

    auto *deviceGroup = new QGroupBox(QStringLiteral("SDR Device"), content);
    auto *deviceLayout = new QVBoxLayout(deviceGroup);
    m_sdrDeviceList = new QComboBox(deviceGroup);
    m_sdrDeviceList->setObjectName(QStringLiteral("sdrDeviceList"));
    deviceLayout->addWidget(m_sdrDeviceList);
    auto *deviceButtons = new QHBoxLayout;
    auto *refresh = new QPushButton(QStringLiteral("Refresh"), deviceGroup);
    refresh->setObjectName(QStringLiteral("refreshSdrButton"));
    m_openCloseButton = new QPushButton(deviceGroup);
    m_openCloseButton->setObjectName(QStringLiteral("openCloseButton"));
    connect(refresh, &QPushButton::clicked, this, &MainWindow::onRefreshSDRDevices);
    // Starts in the closed state, since no device is open yet.
    setOpenCloseButtonOpen(false);
    deviceButtons->addWidget(refresh);
    deviceButtons->addWidget(m_openCloseButton);
    deviceLayout->addLayout(deviceButtons);
    createReceiverControls(deviceGroup, deviceLayout);
    layout->addWidget(deviceGroup);

    auto *profileGroup = new QGroupBox(QStringLiteral("Sweep Profile"), content);
    auto *profileLayout = new QVBoxLayout(profileGroup);
    m_profileList = new QComboBox(profileGroup);
    m_profileList->setObjectName(QStringLiteral("profileList"));
    // Its width is the dock's, never that of the longest name in the folder.
    m_profileList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_profileList->setMinimumContentsLength(24);
    {
        // Filling the list must not change the engine's profile.
        const QSignalBlocker blocker(m_profileList);
        m_profileList->addItems(SweepPresets::listTexts());
        // kFmBroadcastIndex is selected while signals are blocked, so onProfileChanged does not
        // run for it.
        m_profileList->setCurrentIndex(SweepPresets::kFmBroadcastIndex);
    }
    refreshProfileList(); // the investigator's own profiles follow the presets
    // Connected only after the list is filled and refreshed, so neither step fires
    // onProfileChanged.
    connect(m_profileList, &QComboBox::currentIndexChanged, this, &MainWindow::onProfileChanged);
    profileLayout->addWidget(m_profileList);
    createProfileControls(profileGroup, profileLayout);
    layout->addWidget(profileGroup);

    auto *dwellGroup = new QGroupBox(QStringLiteral("Dwell Time"), content);
    auto *dwellLayout = new QVBoxLayout(dwellGroup);
    m_dwellSlider = horizontalSlider(10, 200, 50, dwellGroup);
    connect(m_dwellSlider, &QSlider::valueChanged, this, &MainWindow::onDwellTimeChanged);
    m_dwellSlider->setObjectName(QStringLiteral("dwellSlider"));
    // The label is written by hand to match the slider's start value, because valueChanged fires
    // only on later changes.
    m_dwellLabel = new QLabel(QStringLiteral("50 ms"), dwellGroup);
    m_dwellLabel->setObjectName(QStringLiteral("dwellLabel"));
    m_dwellLabel->setAlignment(Qt::AlignCenter);
    dwellLayout->addWidget(m_dwellSlider);
    dwellLayout->addWidget(m_dwellLabel);
    layout->addWidget(dwellGroup);

    auto *gainGroup = new QGroupBox(QStringLiteral("SDR Gain"), content);
    auto *gainLayout = new QVBoxLayout(gainGroup);
    m_gainSlider = horizontalSlider(0, 50, 0, gainGroup);
    connect(m_gainSlider, &QSlider::valueChanged, this, &MainWindow::onGainChanged);
    m_gainSlider->setObjectName(QStringLiteral("gainSlider"));
    // The gain starts at 0 and its label at "AGC", set by hand for the same reason as the dwell
    // label.
    m_gainLabel = new QLabel(QStringLiteral("AGC"), gainGroup);
    m_gainLabel->setObjectName(QStringLiteral("gainLabel"));
    m_gainLabel->setAlignment(Qt::AlignCenter);
    gainLayout->addWidget(m_gainSlider);
    gainLayout->addWidget(m_gainLabel);
    layout->addWidget(gainGroup);

    layout->addStretch();
    addDock(QStringLiteral("Controls"), QStringLiteral("controlsDock"), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
            Qt::LeftDockWidgetArea, content);
}

void MainWindow::createDetectionDock()
{
    m_detectionLog = new DetectionLogWidget(this);
    m_detectionLog->setObjectName(QStringLiteral("detectionLog"));
    addDock(QStringLiteral("Detection Log"), QStringLiteral("detectionLogDock"),
            Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea, Qt::BottomDockWidgetArea, m_detectionLog);
}

void MainWindow::createEMFDock()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);

    m_emfPortList = new QComboBox(content);
    m_emfPortList->setObjectName(QStringLiteral("emfPortList"));
    layout->addWidget(m_emfPortList);

    auto *buttons = new QHBoxLayout;
    auto *refresh = new QPushButton(QStringLiteral("Refresh"), content);
    refresh->setObjectName(QStringLiteral("refreshEmfButton"));
    m_connectEmfButton = new QPushButton(content);
    m_connectEmfButton->setObjectName(QStringLiteral("connectEmfButton"));
    connect(refresh, &QPushButton::clicked, this, &MainWindow::onRefreshEMFPorts);
    setConnectEmfButtonConnected(false);
    buttons->addWidget(refresh);
    buttons->addWidget(m_connectEmfButton);
    layout->addLayout(buttons);

    // The spike rule: an absolute threshold, or one above the room's baseline for places
    // near wiring and appliances, where the field is strong all the time.
    auto *rule = new QHBoxLayout;
    auto *ruleLabel = new QLabel(QStringLiteral("Spike:"), content);
    m_emfThresholdMode = new QComboBox(content);
    m_emfThresholdMode->setObjectName(QStringLiteral("emfThresholdMode"));
    m_emfThresholdMode->addItem(QStringLiteral("Absolute"), int(EMFThresholdMode::Absolute));
    m_emfThresholdMode->addItem(QStringLiteral("Above room baseline"), int(EMFThresholdMode::AboveBaseline));
    m_emfThresholdMode->setToolTip(
        QStringLiteral("Absolute: a reading above the threshold is a spike.\n"
                       "Above room baseline: a reading more than the threshold above the average of the last "
                       "100 readings is a spike; use it near wiring and appliances."));
    m_emfThresholdSpin = new QDoubleSpinBox(content);
    m_emfThresholdSpin->setObjectName(QStringLiteral("emfThresholdSpin"));
    // The threshold runs from 0.1 to 1000 mG in steps of 0.5, shown with one decimal.
    m_emfThresholdSpin->setRange(0.1, 1000.0);
    m_emfThresholdSpin->setDecimals(1);
    m_emfThresholdSpin->setSingleStep(0.5);
    m_emfThresholdSpin->setSuffix(QStringLiteral(" mG"));
    m_emfThresholdSpin->setValue(EMFSpikeRule::kDefaultThresholdMilligauss);
    // A threshold being typed is no rule yet: it applies once entered.
    m_emfThresholdSpin->setKeyboardTracking(false);
    m_emfThresholdSpin->setToolTip(QStringLiteral("How far a reading must go to count as a spike"));
    ruleLabel->setBuddy(m_emfThresholdMode);
    rule->addWidget(ruleLabel);
    rule->addWidget(m_emfThresholdMode, 1);
    rule->addWidget(m_emfThresholdSpin);
    layout->addLayout(rule);
    // A change to either control reapplies the spike rule.
    connect(m_emfThresholdMode, &QComboBox::currentIndexChanged, this, [this] { applyEmfSpikeRule(); });
    connect(m_emfThresholdSpin, &QDoubleSpinBox::valueChanged, this, [this] { applyEmfSpikeRule(); });

    m_emfDisplay = new QLabel(QStringLiteral("EMF: -- mG"), content);
    m_emfDisplay->setObjectName(QStringLiteral("emfDisplay"));
    m_emfDisplay->setAlignment(Qt::AlignCenter);
    m_emfDisplay->setFont(QFont(QStringLiteral("Courier"), 24, QFont::Bold));
    // The same height whether it shows a value or, in smaller type, the meter's state; a
    // new reading (ten a second) repaints the display alone.
    auto *emfPlace = new SteadyLabelPlace(m_emfDisplay, content);
    // Room is reserved under two style sheets: the idle style for the meter-state texts, then the
    // reading style for the widest value. The place then fits both, and the reading style stays
    // set afterwards.
    m_emfDisplay->setStyleSheet(styles::kEmfDisplayIdle);
    emfPlace->reserveRoomFor({QStringLiteral("EMF: waiting for meter"), QStringLiteral("EMF: unreadable data")});
    m_emfDisplay->setStyleSheet(styles::kEmfDisplay);
    emfPlace->reserveRoomFor({QStringLiteral("EMF: 1999.99 mG")});
    layout->addWidget(emfPlace, 0);

    m_emfTimeline = new EMFTimelineWidget(content);
    m_emfTimeline->setObjectName(QStringLiteral("emfTimeline"));
    m_emfTimeline->setMinimumHeight(150);
    layout->addWidget(m_emfTimeline, 1);

    addDock(QStringLiteral("EMF Monitor"), QStringLiteral("emfMonitorDock"), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
            Qt::RightDockWidgetArea, content);
}

void MainWindow::createTranscriptionDock()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);

    auto *buttons = new QHBoxLayout;
    m_modelButton = new QPushButton(QStringLiteral("Load Whisper Model..."), content);
    m_unloadButton = new QPushButton(QStringLiteral("Unload"), content);
    m_unloadButton->setEnabled(false);
    m_saveTranscriptButton = new QPushButton(QStringLiteral("Save Transcript..."), content);
    m_downloadModelsButton = new QPushButton(QStringLiteral("Download Models..."), content);
    m_downloadModelsButton->setToolTip(QStringLiteral("Browse and download additional Whisper models from VESK"));
    m_checkUpdatesButton = new QPushButton(QStringLiteral("Check for Updates..."), content);
    m_modelButton->setObjectName(QStringLiteral("modelButton"));
    m_unloadButton->setObjectName(QStringLiteral("unloadButton"));
    m_saveTranscriptButton->setObjectName(QStringLiteral("saveTranscriptButton"));
    m_downloadModelsButton->setObjectName(QStringLiteral("downloadModelsButton"));
    m_checkUpdatesButton->setObjectName(QStringLiteral("checkUpdatesButton"));
    m_checkUpdatesButton->setToolTip(
        QStringLiteral("Check the Orrelin web site for a newer release of VESK-Halvane"));
    connect(m_modelButton, &QPushButton::clicked, this, &MainWindow::onLoadWhisperModel);
    connect(m_unloadButton, &QPushButton::clicked, this, &MainWindow::onUnloadWhisperModel);
    connect(m_saveTranscriptButton, &QPushButton::clicked, this, &MainWindow::onSaveTranscript);
    connect(m_downloadModelsButton, &QPushButton::clicked, this, &MainWindow::onDownloadModels);
    connect(m_checkUpdatesButton, &QPushButton::clicked, this, [this] { onCheckForUpdates(false); });
    for (QPushButton *b : {m_modelButton, m_unloadButton, m_saveTranscriptButton, m_downloadModelsButton,
                           m_checkUpdatesButton})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    auto *captureRow = new QHBoxLayout;
    captureRow->addWidget(new QLabel(QStringLiteral("Capture:"), content));
    m_captureButtons = new QButtonGroup(this);
    m_captureButtons->setExclusive(true);
    const std::pair<QString, QString> captureModes[] = {
        {QStringLiteral("Interactive (mic)"), QStringLiteral("interactiveCaptureButton")},
        {QStringLiteral("Standalone"), QStringLiteral("standaloneCaptureButton")},
        {QStringLiteral("Passive Listen"), QStringLiteral("passiveCaptureButton")}};
    for (const auto &[text, name] : captureModes) {
        auto *b = new QPushButton(text, content);
        b->setObjectName(name);
        b->setCheckable(true);
        m_captureButtons->addButton(b);
        captureRow->addWidget(b);
    }
    // Standalone, the second button added, starts checked, which matches the initial "MODE:
    // Standalone" status text.
    m_captureButtons->buttons().at(1)->setChecked(true);
    captureRow->addStretch();
    layout->addLayout(captureRow);

    m_transcriptView = new QPlainTextEdit(content);
    m_transcriptView->setObjectName(QStringLiteral("transcriptView"));
    m_transcriptView->setReadOnly(true);
    // At most 2000 blocks are kept; the oldest lines drop off the top.
    m_transcriptView->setMaximumBlockCount(2000);
    m_transcriptView->setFont(QFont(QStringLiteral("Courier"), 11));
    m_transcriptView->setStyleSheet(styles::kTranscriptView);
    layout->addWidget(m_transcriptView);

    addDock(QStringLiteral("Transcriptions"), QStringLiteral("transcriptionsDock"), Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea,
            Qt::BottomDockWidgetArea, content);
}

void MainWindow::createStatusBar()
{
    // Permanent widgets are placed in the order they are added, so the labels appear left to right
    // as created below.
    auto label = [this](const QString &text, const QString &name) {
        auto *l = new QLabel(text, this);
        l->setObjectName(name);
        statusBar()->addPermanentWidget(l);
        return l;
    };
    m_freqStatus = label(QStringLiteral("Freq: Idle"), QStringLiteral("freqStatus"));
    m_emfStatus = label(QStringLiteral("EMF: N/A"), QStringLiteral("emfStatus"));
    m_vadStatus = label(QStringLiteral("VAD: Idle"), QStringLiteral("vadStatus"));
    // The two labels that change several times a second have a fixed size, as wide as their
    // widest text, and paint their own background: a new value then repaints the label
    // alone instead of laying out the whole window again and repainting the bar behind it.
    const auto fixWidth = [](QLabel *l, std::initializer_list<const char *> widest) {
        int width = 0;
        for (const char *text : widest)
            width = std::max(width, l->fontMetrics().horizontalAdvance(QString::fromUtf8(text)));
        // The width is that of the widest listed text in the label's font plus 4 pixels, and the
        // height is the label's own size hint.
        l->setFixedSize(width + 4, l->sizeHint().height());
        l->setAutoFillBackground(true);
    };
    fixWidth(m_emfStatus, {"EMF: unreadable data", "EMF: waiting for meter", "EMF: disconnected", "EMF: no reply",
                           "EMF: 1999.99 mG", "EMF: N/A"});
    fixWidth(m_vadStatus, {"VAD: -100.0dB / 0.00", "VAD: Idle"});
    m_recStatus = label(QStringLiteral("REC: Off"), QStringLiteral("recStatus"));
    m_modeStatus = label(QStringLiteral("MODE: Standalone"), QStringLiteral("modeStatus"));
    m_rfStatus = label(QString::fromUtf8("RF: \u2014"), QStringLiteral("rfStatus"));

    m_vadLabelTimer = new QTimer(this);
    // A single-shot timer with the 250 ms interval. On timeout, the latest m_pendingVadText is
    // handed to the DisplayPacer.
    m_vadLabelTimer->setSingleShot(true);
    m_vadLabelTimer->setInterval(kLabelIntervalMs);
    // Shown with the displays' next frame, in the same repaint.
    connect(m_vadLabelTimer, &QTimer::timeout, this,
            [this] { DisplayPacer::shared()->requestText(m_vadStatus, m_pendingVadText); });

    m_statusTimer = new QTimer(this);
    connect(m_statusTimer, &QTimer::timeout, this, &MainWindow::onUpdateStatusBar);
    // The status bar is refreshed four times a second.
    m_statusTimer->start(250);
}

void MainWindow::setButtonAction(QPushButton *button, QMetaObject::Connection &connection, const QString &text,
                                 void (MainWindow::*slot)())
{
    // A two-state button has exactly one slot connected at any time.
    disconnect(connection);
    button->setText(text);
    connection = connect(button, &QPushButton::clicked, this, slot);
}

void MainWindow::installDockRedockBehavior()
{
    // Must run after every dock is added: only docks that exist now get a home area and the event
    // filter.
    const auto docks = findChildren<QDockWidget *>();
    for (QDockWidget *dock : docks) {
        const Qt::DockWidgetArea area = dockWidgetArea(dock);
        // A dock that is in no area gets the bottom area as its home.
        m_dockHomeAreas.insert(dock, area == Qt::NoDockWidgetArea ? Qt::BottomDockWidgetArea : area);
        dock->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    auto *dock = qobject_cast<QDockWidget *>(watched);
    if (event->type() == QEvent::Close && dock) {
        // A dock's close button never hides it: a floating dock comes back into the window.
        event->ignore();
        // A floating dock is first docked back. It is added at its recorded home area only if it
        // still has no area.
        if (dock->isFloating())
            dock->setFloating(false);
        if (dockWidgetArea(dock) == Qt::NoDockWidgetArea)
            addDockWidget(m_dockHomeAreas.value(dock, Qt::BottomDockWidgetArea), dock);
        dock->show();
        dock->raise();
        // Returning true keeps the close event from reaching the dock.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}


} // namespace vesk::halvane
