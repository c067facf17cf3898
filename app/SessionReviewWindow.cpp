/*
 * Review window for one recorded session. It shows a summary, a status line, an EMF timeline plot
 * with a spectrogram beneath it, a filterable and sortable event table, and controls for playback
 * and for HTML and clip export. Three pieces of state tie the views together: the table's current
 * row (an event), m_selection (a time span) and m_chosenTime (a cursor time). The plot and
 * spectrogram report changes through signals, and those changes are applied to both views. Report
 * and clip exports run asynchronously; their `finished` handlers restore the controls. After each
 * change, updateButtons() derives every enabled state afresh, and showSession() resets all views
 * for a new session or for none.
 */
#include "app/SessionReviewWindow.h"

#include "app/ReviewAudioPlayer.h"
#include "app/SessionReportExport.h"
#include "app/SessionReviewReport.h"
#include "session/AnnotationStore.h"
#include "session/ClipExport.h"
#include "session/ClipVerdict.h"
#include "widgets/OutsideText.h"
#include "widgets/SessionEventFilter.h"
#include "widgets/SessionEventModel.h"
#include "widgets/SessionTimelinePlot.h"
#include "widgets/SpectrogramImage.h"
#include "widgets/SpectrogramPanel.h"
#include "widgets/SpectrogramWidget.h"

#include <QCheckBox>
#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

namespace vesk::halvane {

namespace {
// Limit for the folder path in the window title, which is cut in the middle when longer.
constexpr int kTitlePathChars = 120; // a title longer than this says nothing more
} // namespace

// These four helpers have no QObject parent; the destructor deletes them in a set order.
SessionReviewWindow::SessionReviewWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_player(std::make_unique<ReviewAudioPlayer>())
    , m_reportExport(std::make_unique<SessionReportExport>())
    , m_annotations(std::make_unique<AnnotationStore>())
    , m_clipExport(std::make_unique<ClipExport>())
{
    setObjectName(QStringLiteral("sessionReviewWindow"));
    setWindowTitle(QStringLiteral("Session Review"));
    resize(1200, 800);

    // Returns QWidget*, hence the static_casts back to the concrete types below.
    const auto named = [](QWidget *widget, const char *name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    m_summary = static_cast<QLabel *>(named(new QLabel(this), "reviewSummary"));
    m_summary->setTextFormat(Qt::PlainText); // session texts are never markup
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->setWordWrap(true);
    // Shows the session's skipped-data summary and, later, playback or export problems.
    m_status = static_cast<QLabel *>(named(new QLabel(this), "reviewStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("QLabel { color: #ffb74d; }"));
    m_readout = static_cast<QLabel *>(named(new QLabel(this), "reviewReadout"));
    m_readout->setTextFormat(Qt::PlainText);
    // These show the session's own texts: whatever their length, the window keeps its size.
    for (QLabel *label : {m_summary, m_status, m_readout})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_plot = new SessionTimelinePlot(this);
    m_spectrogram = new SpectrogramPanel(this);
    m_model = new SessionEventModel(this);
    m_filter = new SessionEventFilter(this);
    // The table shows the proxy, so a row on screen has to be mapped through m_filter to find its
    // event in the model and in session.events.
    m_filter->setSourceModel(m_model);
    m_table = static_cast<QTableView *>(named(new QTableView(this), "reviewEventTable"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSortingEnabled(true);
    // Rows start in ascending session time; the user can re-sort by any column.
    m_table->sortByColumn(SessionEventModel::SessionTime, Qt::AscendingOrder);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_kindFilter = static_cast<QComboBox *>(named(new QComboBox(this), "reviewKindFilter"));
    // The item data is what setKindFilter receives: kAnyKind for all kinds, otherwise the integer
    // value of a RecordedEventKind.
    m_kindFilter->addItem(QStringLiteral("All kinds"), SessionEventFilter::kAnyKind);
    for (RecordedEventKind kind : {RecordedEventKind::Voice, RecordedEventKind::Transcription,
                                   RecordedEventKind::EmfSpike, RecordedEventKind::Correlated,
                                   RecordedEventKind::MultiSensor})
        m_kindFilter->addItem(SessionEventModel::kindName(kind), static_cast<int>(kind));
    m_search = static_cast<QLineEdit *>(named(new QLineEdit(this), "reviewSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search transcriptions"));
    m_search->setClearButtonEnabled(true);
    m_playSnippet = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Play snippet"), this),
                                                     "reviewPlaySnippet"));
    m_playSweep = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Play sweep from cursor"), this),
                                                   "reviewPlaySweep"));
    m_stop = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Stop"), this), "reviewStop"));
    m_export = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Export HTML…"), this), "reviewExport"));
    m_exportClip = static_cast<QPushButton *>(named(new QPushButton(QStringLiteral("Export Clip…"), this),
                                                    "reviewExportClip"));
    m_exportProgress = static_cast<QProgressBar *>(named(new QProgressBar(this), "reviewExportProgress"));
    m_exportProgress->setRange(0, 100);
    m_exportProgress->setMaximumWidth(160);
    // Its place is kept while hidden, so that showing it does not resize the plot.
    QSizePolicy keepPlace = m_exportProgress->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_exportProgress->setSizePolicy(keepPlace);
    m_exportProgress->hide();

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_kindFilter);
    controls->addWidget(m_search, 1);
    controls->addWidget(m_playSnippet);
    controls->addWidget(m_playSweep);
    controls->addWidget(m_stop);
    controls->addWidget(m_exportClip);
    controls->addWidget(m_exportProgress);
    controls->addWidget(m_export);
    auto *plotBox = new QWidget(this);
    auto *plotLayout = new QVBoxLayout(plotBox);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    plotLayout->addWidget(m_plot, 3);
    plotLayout->addWidget(m_readout);
    plotLayout->addWidget(m_spectrogram, 2);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(plotBox);
    splitter->addWidget(m_table);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_status);
    layout->addWidget(splitter, 1);
    layout->addLayout(controls);
    // updateButtons() at the end of the constructor reads the listening and verdict widgets, so
    // they have to be built before it runs.
    layout->addLayout(buildListeningControls());
    layout->addLayout(buildVerdictControls());
    connectListeningKeys();

    connect(m_kindFilter, &QComboBox::currentIndexChanged, this,
            [this] { m_filter->setKindFilter(m_kindFilter->currentData().toInt()); });
    connect(m_search, &QLineEdit::textChanged, m_filter, &SessionEventFilter::setSearchText);
    // Whether a click, a key press or selectEvent() changes the current row, the result goes
    // through onCurrentRowChanged.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SessionReviewWindow::onCurrentRowChanged);
    connect(m_plot, &SessionTimelinePlot::eventClicked, this, &SessionReviewWindow::selectEvent);
    connect(m_plot, &SessionTimelinePlot::readoutChanged, m_readout, &QLabel::setText);
    // A moment chosen on the plot moves the spectrogram cursor and the readout, and it becomes the
    // starting point of "Play sweep from cursor".
    connect(m_plot, &SessionTimelinePlot::momentChosen, this, [this](double t) {
        m_chosenTime = t;
        m_spectrogram->view()->setCursorTime(t);
        m_readout->setText(m_plot->readoutAt(t));
        updateButtons();
    });
    // The spectrogram follows the plot's pan and zoom and zooms on further (below the plot's
    // shortest span); neither echoes what it is told, so the two never chase each other.
    connect(m_plot, &SessionTimelinePlot::visibleRangeChanged, this, &SessionReviewWindow::followPlotRange);
    // Lined up under the plot's area, so that a moment sits at the same x in both.
    connect(m_plot->chart(), &QChart::plotAreaChanged, this, [this] {
        // The spectrogram's margins equal the plot area's insets; a plot 1000 px wide with an area
        // from 60 to 940 gives margins of 60 and 60.
        const QRectF area = m_plot->plotAreaInView();
        m_spectrogram->view()->setHorizontalMargins(int(std::lround(area.left())),
                                                    int(std::lround(m_plot->width() - area.right())));
    });
    connect(m_spectrogram->view(), &SpectrogramWidget::visibleRangeChanged, m_plot, &SessionTimelinePlot::setVisibleRange);
    // Unlike a moment chosen on the plot, this one leaves the spectrogram's own cursor to the
    // panel and does not refresh the buttons.
    connect(m_spectrogram, &SpectrogramPanel::momentChosen, this, [this](double t) {
        m_chosenTime = t;
        m_readout->setText(m_plot->readoutAt(t));
    });
    // Both views send their selections through setSelection(), which ignores a selection equal to
    // the current one, so handing it back to them does not loop.
    connect(m_plot, &SessionTimelinePlot::selectionDragged, this, &SessionReviewWindow::setSelection);
    connect(m_spectrogram, &SpectrogramPanel::selectionChanged, this, &SessionReviewWindow::setSelection);
    connect(m_playSnippet, &QPushButton::clicked, this, &SessionReviewWindow::playSelectedSnippet);
    connect(m_playSweep, &QPushButton::clicked, this, [this] { playSweepFrom(m_chosenTime); });
    connect(m_stop, &QPushButton::clicked, this, &SessionReviewWindow::stopPlayback);
    connect(m_export, &QPushButton::clicked, this, &SessionReviewWindow::onExportClicked);
    connect(m_player.get(), &ReviewAudioPlayer::positionChanged, m_plot, &SessionTimelinePlot::setPlayPosition);
    connect(m_player.get(), &ReviewAudioPlayer::positionChanged, m_spectrogram->view(), &SpectrogramWidget::setCursorTime);
    connect(m_player.get(), &ReviewAudioPlayer::started, this, &SessionReviewWindow::updateButtons);
    // -1 hides the play marker; the spectrogram cursor returns to the last chosen moment.
    connect(m_player.get(), &ReviewAudioPlayer::stopped, this, [this] {
        m_plot->setPlayPosition(-1.0);
        m_spectrogram->view()->setCursorTime(m_chosenTime);
        updateButtons();
    });
    connect(m_player.get(), &ReviewAudioPlayer::failed, this, &SessionReviewWindow::showProblem);
    connect(m_reportExport.get(), &SessionReportExport::progressed, m_exportProgress, &QProgressBar::setValue);
    connect(m_reportExport.get(), &SessionReportExport::finished, this, &SessionReviewWindow::onExportFinished);
    // The folder dialog opens in the session folder; closing it returns an empty path, and then
    // nothing is exported.
    connect(m_exportClip, &QPushButton::clicked, this, [this] {
        if (!m_session)
            return;
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Export Clip Into"),
                                                                 m_session->directory);
        if (!folder.isEmpty())
            exportClip(folder);
    });
    connect(m_clipExport.get(), &ClipExport::finished, this, &SessionReviewWindow::onClipFinished);
    updateButtons();
}

SessionReviewWindow::~SessionReviewWindow()
{
    // The player's, the exports' and the store's signals reach the widgets below; they go first.
    m_annotations.reset();
    m_clipExport.reset();
    m_reportExport.reset();
    m_player.reset();
}

void SessionReviewWindow::showSession(std::shared_ptr<const RecordedSession> session)
{
    // Playback of the previous session is stopped before any view is pointed at the new one, which
    // may be null and then clears them.
    stopPlayback();
    m_session = std::move(session);
    m_model->setSession(m_session);
    m_plot->setSession(m_session);
    m_selection = {};
    m_chosenTime = 0.0;
    // Set directly, because setSelection() would return early: m_selection already equals the
    // empty selection.
    m_plot->setSelection(m_selection);
    m_spectrogram->setSession(m_session);
    // -1 hides the cursor when there is no session; otherwise it starts at the beginning.
    m_spectrogram->view()->setCursorTime(m_session ? 0.0 : -1.0);
    // Brings the spectrogram to the plot's range once, since only later range changes arrive by
    // signal.
    followPlotRange(m_plot->visibleFrom(), m_plot->visibleTo());
    m_summary->setText(m_session ? SessionReviewReport::summaryLines(*m_session).join(QLatin1Char('\n')) : QString());
    m_status->setText(m_session ? m_session->skippedSummary() : QString());
    m_status->setVisible(!m_status->text().isEmpty());
    m_readout->clear();
    // The noise sample belongs to the previous session, so it is cleared and noise reduction is
    // switched off.
    m_noiseStretch = {};
    m_reduceNoise->setChecked(false);
    // Annotations are loaded from the session folder; an empty path is passed when there is no
    // session.
    m_annotations->open(m_session ? m_session->directory : QString());
    onAnnotationsChanged();
    // The folder path is shown with native separators, passed through listedText, and cut in the
    // middle to kTitlePathChars.
    setWindowTitle(m_session ? QStringLiteral("Session Review — ")
                                   + elidedText(listedText(QDir::toNativeSeparators(m_session->directory)),
                                                kTitlePathChars, Qt::ElideMiddle)
                             : QStringLiteral("Session Review"));
    updateButtons();
}

// `index` is a row of the model, which is also an index into session.events, not a row of the
// sorted and filtered table; out-of-range values are ignored.
void SessionReviewWindow::selectEvent(int index)
{
    if (!m_session || index < 0 || index >= m_model->rowCount())
        return;
    // The mapped row is invalid when the kind filter or the search hides the event.
    QModelIndex row = m_filter->mapFromSource(m_model->index(index, 0));
    if (!row.isValid()) {
        // The filters hide it: the user asked for this event, so show everything again.
        m_kindFilter->setCurrentIndex(0);
        m_search->clear();
        row = m_filter->mapFromSource(m_model->index(index, 0));
    }
    // Making it current fires currentRowChanged, and onCurrentRowChanged then updates the plot and
    // spectrogram.
    m_table->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(row);
}

// Returns the session.events index of the current table row, or -1 when none is current.
int SessionReviewWindow::selectedEvent() const
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    return current.isValid() ? m_filter->mapToSource(current).row() : -1;
}

void SessionReviewWindow::onCurrentRowChanged()
{
    setSelection({}); // the event chosen is what is listened to and cut now
    const int index = selectedEvent();
    m_plot->selectEvent(index);
    if (index >= 0) {
        // A valid row implies a session is shown, because the model's rows come from m_session.
        const RecordedEvent &event = m_session->events[std::size_t(index)];
        // The spectrogram switches to the event's own snippet recording, placed at the event's
        // session time.
        m_spectrogram->setSnippet(event.snippetPath, event.sessionTime);
    }
    updateButtons();
}

void SessionReviewWindow::followPlotRange(double from, double to)
{
    m_spectrogram->view()->setVisibleRange(from, to);
}

// A selection with a non-finite bound becomes the empty selection. An unchanged selection is
// ignored, so neither the views nor selectionChanged hear it twice.
void SessionReviewWindow::setSelection(const ReviewSelection &chosen)
{
    const ReviewSelection selection =
        std::isfinite(chosen.startSec) && std::isfinite(chosen.endSec) ? chosen : ReviewSelection{};
    if (selection == m_selection)
        return;
    m_selection = selection;
    m_plot->setSelection(selection);
    m_spectrogram->setSelection(selection);
    updateButtons();
    emit selectionChanged(selection);
}

// An event at 10 s gives 9 s to 14 s; one at 0.5 s gives 0 s to 4.5 s, since the start is clamped
// at zero.
ReviewSelection SessionReviewWindow::eventSpan(const RecordedEvent &event)
{
    // A moment before the event for context, and the seconds a voice or a phrase takes after it.
    return {std::max(0.0, event.sessionTime - 1.0), event.sessionTime + 4.0};
}

// Refused without a session, while a clip export runs, or with neither a selection nor a current
// event. A selection takes precedence over the event's span.
bool SessionReviewWindow::exportClip(const QString &parentFolder)
{
    const int index = selectedEvent();
    if (!m_session || m_clipExport->isRunning() || (m_selection.isEmpty() && index < 0))
        return false;
    ClipRequest request;
    request.session = m_session;
    request.span = m_selection.isEmpty() ? eventSpan(m_session->events[std::size_t(index)]) : m_selection;
    request.parentFolder = parentFolder;
    // The clip carries the verdict that clipVerdict derives from the annotations for this span.
    request.verdict = clipVerdict(m_annotations->annotations(), request.span);
    // The picture uses the colours the investigator chose on screen.
    const SpectrogramWidget *view = m_spectrogram->view();
    // The colours and top frequency are copied now, so changes made on screen later do not alter
    // this clip. The picture is 1200×480.
    request.spectrogramPng = [colours = view->colours(), top = view->topFrequency()](
                                 const std::vector<float> &samples, std::uint32_t rate, double startSec) {
        return SpectrogramImage::png(
            SpectrogramImage::render(samples, rate, startSec, QSize(1200, 480), colours, top));
    };
    if (!m_clipExport->start(std::move(request)))
        return false;
    // Called after a successful start so that Export Clip is disabled while the clip export is
    // running.
    updateButtons();
    return true;
}

void SessionReviewWindow::onClipFinished(bool ok, const ClipResult &result, const QString &message)
{
    updateButtons();
    if (ok)
        m_readout->setText(QStringLiteral("Clip written to ") + QDir::toNativeSeparators(result.folder));
    else
        showProblem(QStringLiteral("We could not export the clip: ") + message);
}

void SessionReviewWindow::updateButtons()
{
    const int index = selectedEvent();
    const bool playing = m_player->isPlaying();
    // Only an event with a snippet file can be played; a current row implies a session.
    m_playSnippet->setEnabled(index >= 0 && !m_session->events[std::size_t(index)].snippetPath.isEmpty());
    m_playSweep->setEnabled(m_session && !m_session->sweepWavPath.isEmpty());
    m_stop->setEnabled(playing);
    const bool canListen = m_session && !listeningSelection().isEmpty();
    m_listen->setEnabled(canListen);
    m_pickNoise->setEnabled(canListen);
    m_reduceNoise->setEnabled(!m_noiseStretch.isEmpty());
    for (QPushButton *button : m_markButtons)
        button->setEnabled(canListen);
    // Stays enabled during an export even without a session, because the button then reads "Cancel
    // Export".
    m_export->setEnabled(m_session != nullptr || m_reportExport->isRunning());
    // A clip needs the sweep recording and either a selection or a current event.
    m_exportClip->setEnabled(m_session && !m_session->sweepWavPath.isEmpty() && !m_clipExport->isRunning()
                             && (!m_selection.isEmpty() || index >= 0));
}

// An empty message hides the status line.
void SessionReviewWindow::showProblem(const QString &message)
{
    m_status->setText(message);
    m_status->setVisible(!message.isEmpty());
}

bool SessionReviewWindow::playSelectedSnippet()
{
    const int index = selectedEvent();
    // Without a current event or snippet file, nothing plays and false is returned.
    if (index < 0 || m_session->events[std::size_t(index)].snippetPath.isEmpty())
        return false;
    const RecordedEvent &event = m_session->events[std::size_t(index)];
    // The snippet plays from its start, with the event's session time passed as the third
    // argument; playSweepFrom passes 0.0 there instead.
    return m_player->play(event.snippetPath, 0.0, event.sessionTime);
}

bool SessionReviewWindow::playSweepFrom(double sessionTime)
{
    // The sweep recording starts with the session, so its time is the session's.
    if (!m_session || m_session->sweepWavPath.isEmpty())
        return false;
    return m_player->play(m_session->sweepWavPath, sessionTime, 0.0);
}

void SessionReviewWindow::stopPlayback()
{
    m_player->stop();
}

bool SessionReviewWindow::exportReport(const QString &path)
{
    // Only one report export at a time, and only for a shown session.
    if (!m_session || m_reportExport->isRunning())
        return false;
    // The plot is grabbed here, on the GUI thread; everything else is done off it.
    if (!m_reportExport->start(path, m_session, m_plot->grab().toImage(), m_annotations->annotations()))
        return false;
    // The progress bar starts at 0 and appears, and the export button becomes its cancel button
    // until onExportFinished.
    m_exportProgress->setValue(0);
    m_exportProgress->show();
    m_export->setText(QStringLiteral("Cancel Export"));
    updateButtons();
    return true;
}

void SessionReviewWindow::onExportClicked()
{
    // The same button cancels a running export; the outcome still arrives through
    // onExportFinished.
    if (m_reportExport->isRunning()) {
        m_reportExport->cancel();
        return;
    }
    if (!m_session)
        return;
    // The suggested file is review.html in the session folder.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Session Report"),
                                                      m_session->directory + QStringLiteral("/review.html"),
                                                      QStringLiteral("HTML Files (*.html);;All Files (*)"));
    if (!path.isEmpty())
        exportReport(path);
}

void SessionReviewWindow::onExportFinished(bool ok, const QString &path, const QString &message)
{
    m_exportProgress->hide();
    m_export->setText(QStringLiteral("Export HTML…"));
    updateButtons();
    // A cancelled export needs no warning; this text must match the message SessionReportExport
    // sends after a cancel.
    if (!ok && message != QLatin1String("Operation canceled")) {
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Export Session Report"),
                         QStringLiteral("We could not write the report to:\n") + path + QStringLiteral("\n\n") + message);
    }
}

} // namespace vesk::halvane
