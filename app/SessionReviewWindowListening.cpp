// The Session Review's listening bench and verdicts: the controls, the keys of the
// listening loop, and the verdicts shown in the table and on the plot.
#include "app/SessionReviewWindow.h"

#include "app/ReviewAudioPlayer.h"
#include "session/AnnotationStore.h"
#include "session/EventVerdicts.h"
#include "widgets/SessionEventFilter.h"
#include "widgets/SessionEventModel.h"
#include "widgets/SessionTimelinePlot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QShortcut>
#include <QTableView>
#include <QValueAxis>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

namespace {

// The S key steps through these in index order and wraps from the last back to the first, so their
// order is the order a listener hears. setListeningSettings snaps any incoming speed to the
// nearest entry here.
constexpr std::array<double, 5> kSpeeds = {1.0, 0.9, 0.75, 0.6, 0.5};
// The order is shared by index with kVerdictColours, the mark buttons' object names, the
// listening-key rows from 5 on and m_verdictMarkers. Reordering one means reordering them all.
constexpr std::array<Verdict, kVerdictCount> kVerdicts = {Verdict::Clear, Verdict::Disputed, Verdict::Faint,
                                                          Verdict::NotAVoice};
// Fill and border colour of each verdict's plot markers, matched to kVerdicts by position.
const std::array<QColor, kVerdictCount> kVerdictColours = {QColor(0x66, 0xbb, 0x6a), QColor(0xff, 0xa7, 0x26),
                                                           QColor(0x90, 0xa4, 0xae), QColor(0xef, 0x53, 0x50)};

// Builds a check box owned by `parent`, with an object name so it can be found by name and a
// tooltip.
QCheckBox *checkBox(QWidget *parent, const QString &text, const char *name, const QString &tip)
{
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setToolTip(tip);
    return box;
}

} // namespace

// Built once on first call as a function-local static. buildVerdictControls and
// connectListeningKeys read rows 5 + i for the keys of kVerdicts[i], so adding a row before them
// shifts the verdict keys. Space, L, S, R and X are bound by literal in connectListeningKeys; here
// they are only described.
const std::vector<std::pair<QString, QString>> &SessionReviewWindow::listeningKeys()
{
    static const std::vector<std::pair<QString, QString>> keys = {
        {QStringLiteral("Space"), QStringLiteral("Listen to the selection / stop")},
        {QStringLiteral("L"), QStringLiteral("Loop on or off")},
        {QStringLiteral("S"), QStringLiteral("Slower (1.0, 0.9, 0.75, 0.6, 0.5×, then full speed again)")},
        {QStringLiteral("R"), QStringLiteral("Reverse on or off")},
        {QStringLiteral("X"), QStringLiteral("Switch between the original (A) and the cleaned sound (B)")},
        {QStringLiteral("1"), QStringLiteral("Mark A: clear")},
        {QStringLiteral("2"), QStringLiteral("Mark B: disputed")},
        {QStringLiteral("3"), QStringLiteral("Mark C: faint")},
        {QStringLiteral("4"), QStringLiteral("Mark not a voice")},
    };
    return keys;
}

QHBoxLayout *SessionReviewWindow::buildListeningControls()
{
    m_listen = new QPushButton(QStringLiteral("Listen"), this);
    m_listen->setObjectName(QStringLiteral("reviewListen"));
    m_listen->setToolTip(QStringLiteral("Play the selection with the listening aids (Space)"));
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("reviewSpeed"));
    // Each item keeps its speed as item data, which listeningSettings reads back. The label uses
    // up to two significant digits, so 1.0 shows as "1×" and 0.75 as "0.75×".
    for (double speed : kSpeeds)
        m_speed->addItem(QStringLiteral("%1×").arg(speed, 0, 'g', 2), speed);
    m_speed->setToolTip(QStringLiteral("Playback speed (S for slower)"));
    m_keepPitch = checkBox(this, QStringLiteral("Keep pitch"), "reviewKeepPitch",
                           QStringLiteral("Slowed without lowering the voice; off, it sounds like a slowed tape"));
    // Keep pitch starts on; the other aids start off.
    m_keepPitch->setChecked(true);
    m_reverse = checkBox(this, QStringLiteral("Reverse"), "reviewReverse", QStringLiteral("Play backwards (R)"));
    m_loop = checkBox(this, QStringLiteral("Loop"), "reviewLoop", QStringLiteral("Play the selection over and over (L)"));
    m_voiceBand = checkBox(this, QStringLiteral("Voice band"), "reviewVoiceBand",
                           QStringLiteral("Only 300–3400 Hz: rumble, hum and hiss outside a voice go"));
    m_reduceNoise = checkBox(this, QStringLiteral("Reduce noise"), "reviewReduceNoise",
                             QStringLiteral("Take off the hiss learnt from a quiet stretch (pick one first)"));
    m_normalise = checkBox(this, QStringLiteral("Normalise"), "reviewNormalise",
                           QStringLiteral("Bring the selection's loudest moment up to a comfortable level"));
    m_pickNoise = new QPushButton(QStringLiteral("Use as noise profile"), this);
    m_pickNoise->setObjectName(QStringLiteral("reviewNoiseProfile"));
    m_pickNoise->setToolTip(QStringLiteral("The selection is a quiet stretch: learn its hiss to take it off"));
    m_abSwitch = new QPushButton(QStringLiteral("B: cleaned"), this);
    m_abSwitch->setObjectName(QStringLiteral("reviewABSwitch"));
    m_abSwitch->setCheckable(true);
    // Checked means B, the cleaned sound. The starting text matches that state, and the `changed`
    // handler rewrites the text on every toggle.
    m_abSwitch->setChecked(true);
    m_abSwitch->setToolTip(QStringLiteral("Switch between the original recording (A) and the cleaned sound (B) (X)"));

    // The row has no parent; it is owned by whichever layout the caller adds it to.
    auto *row = new QHBoxLayout;
    row->addWidget(m_listen);
    row->addWidget(m_speed);
    for (QWidget *w : {static_cast<QWidget *>(m_keepPitch), static_cast<QWidget *>(m_reverse),
                       static_cast<QWidget *>(m_loop), static_cast<QWidget *>(m_voiceBand),
                       static_cast<QWidget *>(m_reduceNoise), static_cast<QWidget *>(m_normalise)})
        row->addWidget(w);
    row->addWidget(m_pickNoise);
    // The stretch pushes the A/B switch to the far right of the row.
    row->addStretch(1);
    row->addWidget(m_abSwitch);

    // The slot's bool result is dropped; a click with nothing to play simply does nothing.
    connect(m_listen, &QPushButton::clicked, this, &SessionReviewWindow::listen);
    connect(m_pickNoise, &QPushButton::clicked, this, &SessionReviewWindow::useSelectionAsNoiseProfile);
    // Every change reaches what plays at once: the aids are judged while listening.
    const auto changed = [this] {
        // One handler serves every control because it rereads the whole state through
        // listeningSettings. It relies on m_player existing whenever a control changes.
        m_abSwitch->setText(m_abSwitch->isChecked() ? QStringLiteral("B: cleaned") : QStringLiteral("A: original"));
        m_player->changeListening(listeningSettings());
    };
    // Also fires when the S key or setListeningSettings changes the index, so those changes reach
    // the player too.
    connect(m_speed, &QComboBox::currentIndexChanged, this, changed);
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(m_keepPitch), static_cast<QAbstractButton *>(m_reverse),
                                    static_cast<QAbstractButton *>(m_loop), static_cast<QAbstractButton *>(m_voiceBand),
                                    static_cast<QAbstractButton *>(m_reduceNoise),
                                    static_cast<QAbstractButton *>(m_normalise), static_cast<QAbstractButton *>(m_abSwitch)})
        connect(button, &QAbstractButton::toggled, this, changed);
    return row;
}

QHBoxLayout *SessionReviewWindow::buildVerdictControls()
{
    m_verdictFilter = new QComboBox(this);
    m_verdictFilter->setObjectName(QStringLiteral("reviewVerdictFilter"));
    // Item data is the filter key passed to SessionEventFilter. For each verdict it is the part of
    // its name before the first ':', or the whole name if there is none.
    m_verdictFilter->addItem(QStringLiteral("All verdicts"), SessionEventFilter::kAnyVerdict);
    for (Verdict verdict : kVerdicts)
        m_verdictFilter->addItem(verdictName(verdict), verdictName(verdict).section(QLatin1Char(':'), 0, 0));
    m_verdictFilter->addItem(QStringLiteral("Any verdict"), SessionEventFilter::kMarked);
    m_verdictFilter->addItem(QStringLiteral("No verdict yet"), SessionEventFilter::kUnmarked);
    m_heard = new QLineEdit(this);
    m_heard->setObjectName(QStringLiteral("reviewHeard"));
    m_heard->setPlaceholderText(QStringLiteral("What was heard"));
    // The length limits come from ReviewAnnotation, so typed text already fits when markVerdict
    // copies it.
    m_heard->setMaxLength(int(ReviewAnnotation::kMaxHeardChars));
    m_note = new QLineEdit(this);
    m_note->setObjectName(QStringLiteral("reviewNote"));
    m_note->setPlaceholderText(QStringLiteral("Note"));
    m_note->setMaxLength(int(ReviewAnnotation::kMaxNoteChars));

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Verdict:"), this));
    // Stretch factors 2 and 3 share the spare width between the heard and note fields.
    row->addWidget(m_heard, 2);
    row->addWidget(m_note, 3);
    // Parallel to kVerdicts, one object name per mark button.
    static const char *const names[kVerdictCount] = {"reviewMarkA", "reviewMarkB", "reviewMarkC", "reviewMarkNotVoice"};
    for (std::size_t i = 0; i < kVerdicts.size(); ++i) {
        const Verdict verdict = kVerdicts[i];
        auto *button = new QPushButton(verdictName(verdict), this);
        button->setObjectName(QString::fromLatin1(names[i]));
        // The key shown in the tooltip comes from the same listeningKeys row that
        // connectListeningKeys binds, so the two stay in step.
        button->setToolTip(QStringLiteral("Mark the selected event, or the selection, as \"%1\" (%2)")
                               .arg(verdictName(verdict), listeningKeys()[5 + i].first));
        // `verdict` is captured by value, so each button marks its own class.
        connect(button, &QPushButton::clicked, this, [this, verdict] { markVerdict(verdict); });
        m_markButtons[i] = button;
        row->addWidget(button);
    }
    row->addWidget(m_verdictFilter);
    connect(m_verdictFilter, &QComboBox::currentIndexChanged, this,
            [this] { m_filter->setVerdictFilter(m_verdictFilter->currentData().toString()); });
    // The table and markers are refreshed even when loading reports a problem. An empty problem
    // text means none.
    connect(m_annotations.get(), &AnnotationStore::loaded, this, [this](const QString &problem) {
        onAnnotationsChanged();
        if (!problem.isEmpty())
            showProblem(problem);
    });
    // Each appended annotation rebuilds the labels and markers from the whole store.
    connect(m_annotations.get(), &AnnotationStore::appended, this, &SessionReviewWindow::onAnnotationsChanged);
    connect(m_annotations.get(), &AnnotationStore::failed, this, &SessionReviewWindow::showProblem);

    // The verdicts on the plot: one series per class along the top of the trace.
    for (std::size_t i = 0; i < kVerdicts.size(); ++i) {
        // The series is parented to the plot's chart. It is attached to every axis, so x is
        // session time and y follows the trace's scale.
        auto *series = new QScatterSeries(m_plot->chart());
        series->setName(verdictName(kVerdicts[i]));
        series->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        series->setMarkerSize(9.0);
        series->setColor(kVerdictColours[i]);
        series->setBorderColor(kVerdictColours[i]);
        m_plot->chart()->addSeries(series);
        for (QAbstractAxis *axis : m_plot->chart()->axes())
            series->attachAxis(axis);
        m_verdictMarkers[i] = series;
    }
    // Marker height depends on the vertical range (see updateVerdictMarkers), so every change to a
    // value axis's range repositions them.
    for (QAbstractAxis *axis : m_plot->chart()->axes(Qt::Vertical)) {
        if (auto *values = qobject_cast<QValueAxis *>(axis))
            connect(values, &QValueAxis::rangeChanged, this, &SessionReviewWindow::updateVerdictMarkers);
    }
    return row;
}

void SessionReviewWindow::connectListeningKeys()
{
    // Creates a shortcut on this window and connects `action` to it.
    const auto key = [this](const QString &sequence, auto &&action) {
        auto *shortcut = new QShortcut(QKeySequence(sequence), this);
        // Active whenever the window holding this widget is active, not only while a given control
        // has focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(QStringLiteral("Space"), [this] { togglePlayback(); });
    // toggle() emits toggled, so L, R and X go through the same `changed` handler as clicks.
    key(QStringLiteral("L"), [this] { m_loop->toggle(); });
    key(QStringLiteral("R"), [this] { m_reverse->toggle(); });
    key(QStringLiteral("X"), [this] { m_abSwitch->toggle(); });
    // Example: at index 4 (0.5×), (4 + 1) % 5 = 0, which returns to 1.0×.
    key(QStringLiteral("S"), [this] { m_speed->setCurrentIndex((m_speed->currentIndex() + 1) % m_speed->count()); });
    for (std::size_t i = 0; i < kVerdicts.size(); ++i) {
        const Verdict verdict = kVerdicts[i];
        key(listeningKeys()[5 + i].first, [this, verdict] { markVerdict(verdict); });
    }
}

void SessionReviewWindow::togglePlayback()
{
    // Space stops whatever the player is playing, snippet or sweep alike.
    if (m_player->isPlaying())
        stopPlayback();
    else
        listen();
}

ReviewSelection SessionReviewWindow::listeningSelection() const
{
    if (!m_session)
        return {};
    // A length of 0 is treated as unknown, so the end is then left uncapped.
    const double length = std::max(m_session->durationSeconds, 0.0);
    const auto inside = [length](double from, double to) {
        // The start is clamped at 0; an event at 0.8 s gives 0 – 2.3 s.
        ReviewSelection s{std::max(0.0, from), to};
        if (length > 0.0)
            s.endSec = std::min(s.endSec, length);
        return s;
    };
    // The priority is an explicit selection, then the selected event, then the chosen moment.
    if (!m_selection.isEmpty())
        return inside(m_selection.startSec, m_selection.endSec);
    const int index = selectedEvent();
    if (index >= 0) {
        // An event at 10 s gives 8.5 – 11.5 s; in a 11 s session the end is capped to 11 s.
        const double t = m_session->events[std::size_t(index)].sessionTime;
        return inside(t - kEventReachSeconds, t + kEventReachSeconds);
    }
    // The plot's chosen moment opens a kMomentSeconds stretch, still capped to the session's
    // length.
    const double t = m_plot->chosenTime();
    return inside(t, t + kMomentSeconds);
}

bool SessionReviewWindow::listeningSource(const ReviewSelection &selection, QString &path, double &fileStart) const
{
    if (!m_session)
        return false;
    // The sweep recording starts with the session; without it, the selected event's snippet.
    if (!m_session->sweepWavPath.isEmpty()) {
        path = m_session->sweepWavPath;
        // The sweep's file time equals session time, so no offset is needed.
        fileStart = 0.0;
        return true;
    }
    const int index = selectedEvent();
    // Without a sweep, there is nothing to play unless an event with a snippet is selected.
    if (index < 0 || m_session->events[std::size_t(index)].snippetPath.isEmpty())
        return false;
    path = m_session->events[std::size_t(index)].snippetPath;
    // File time 0 of the snippet is placed at the event's session time.
    fileStart = m_session->events[std::size_t(index)].sessionTime;
    // The selection must end after the snippet starts. An event at 20 s with 18.5 – 21.5 s plays;
    // a selection ending at 19 s does not.
    return selection.endSec > fileStart;
}

ListeningSettings SessionReviewWindow::listeningSettings() const
{
    ListeningSettings settings;
    // The speed is read from the item data, so the label text never has to be parsed.
    settings.speed = m_speed->currentData().toDouble();
    settings.keepPitch = m_keepPitch->isChecked();
    settings.reverse = m_reverse->isChecked();
    settings.loop = m_loop->isChecked();
    settings.voiceBand = m_voiceBand->isChecked();
    // Noise reduction is only reported on once a noise stretch has been picked, so a checked box
    // without a profile has no effect.
    settings.reduceNoise = m_reduceNoise->isChecked() && !m_noiseStretch.isEmpty();
    settings.normalise = m_normalise->isChecked();
    settings.processed = m_abSwitch->isChecked();
    return settings;
}

void SessionReviewWindow::setListeningSettings(const ListeningSettings &settings)
{
    // Snaps to the closest listed speed, with ties going to the earlier entry: 0.8 becomes 0.75
    // (0.05 away, against 0.1 for 0.9).
    const auto nearest = std::min_element(kSpeeds.begin(), kSpeeds.end(), [&settings](double a, double b) {
        return std::abs(a - settings.speed) < std::abs(b - settings.speed);
    });
    // Each setter emits only on a real change, and each emission pushes the full settings to the
    // player through `changed`.
    m_speed->setCurrentIndex(int(nearest - kSpeeds.begin()));
    m_keepPitch->setChecked(settings.keepPitch);
    m_reverse->setChecked(settings.reverse);
    m_loop->setChecked(settings.loop);
    m_voiceBand->setChecked(settings.voiceBand);
    m_reduceNoise->setChecked(settings.reduceNoise);
    m_normalise->setChecked(settings.normalise);
    m_abSwitch->setChecked(settings.processed);
}

bool SessionReviewWindow::listen()
{
    const ReviewSelection selection = listeningSelection();
    QString path;
    double fileStart = 0.0;
    if (selection.isEmpty() || !listeningSource(selection, path, fileStart))
        return false;
    // Converts session time to file time. For a snippet starting at 20 s, 18.5 – 21.5 s becomes 0
    // – 1.5 s; the start is clamped at the file's beginning.
    const ReviewSelection inFile{std::max(0.0, selection.startSec - fileStart), selection.endSec - fileStart};
    ReviewSelection quiet;
    // The noise stretch is kept in session time, which matches file time only when the file starts
    // at session time 0.
    if (!m_noiseStretch.isEmpty() && fileStart == 0.0)
        quiet = m_noiseStretch;
    // Settings are read fresh here, so what plays matches the controls at this moment.
    return m_player->playListening(path, inFile, fileStart, listeningSettings(), quiet);
}

bool SessionReviewWindow::useSelectionAsNoiseProfile()
{
    // The profile uses the same priority as listening: selection, then event, then chosen moment.
    const ReviewSelection selection = listeningSelection();
    if (selection.isEmpty())
        return false;
    m_noiseStretch = selection;
    // Checking the box goes through `changed`, so playback in progress picks up noise reduction at
    // once.
    m_reduceNoise->setEnabled(true);
    m_reduceNoise->setChecked(true);
    // The readout shows both ends to two decimals, for example "Noise profile: 3.20 – 5.75 s".
    m_readout->setText(QStringLiteral("Noise profile: %1 – %2 s").arg(selection.startSec, 0, 'f', 2).arg(selection.endSec, 0, 'f', 2));
    return true;
}

bool SessionReviewWindow::markVerdict(Verdict verdict)
{
    if (!m_session)
        return false;
    ReviewAnnotation annotation;
    annotation.verdict = verdict;
    const int index = selectedEvent();
    // An explicit selection wins over the selected event; the event is marked only when nothing is
    // selected.
    if (m_selection.isEmpty() && index >= 0) {
        const RecordedEvent &event = m_session->events[std::size_t(index)];
        annotation.eventKind = eventKindKey(event.kind);
        annotation.eventTime = event.sessionTime;
        // An event's annotation is zero-length at its moment and carries the event's kind and
        // time, which later tie the verdict to that event.
        annotation.startSec = annotation.endSec = event.sessionTime;
    } else {
        // With no event selected this falls back to the chosen moment's stretch; with a selection
        // set, it is the selection clipped to the session.
        const ReviewSelection selection = listeningSelection();
        if (selection.isEmpty())
            return false;
        annotation.startSec = selection.startSec;
        annotation.endSec = selection.endSec;
    }
    annotation.heard = m_heard->text();
    annotation.note = m_note->text();
    // The time written is in UTC.
    annotation.written = QDateTime::currentDateTimeUtc();
    // The fields are cleared only once the store accepts the append; after a failure they are kept
    // so the mark can be tried again.
    if (!m_annotations->append(annotation))
        return false;
    m_heard->clear();
    m_note->clear();
    return true;
}

void SessionReviewWindow::onAnnotationsChanged()
{
    // Stays empty when no session is shown, which clears every verdict label in the table.
    std::vector<QString> labels;
    if (m_session) {
        // Each entry becomes its verdict's name, or an empty label where there is none.
        const auto verdicts = latestVerdicts(*m_session, m_annotations->annotations());
        labels.reserve(verdicts.size());
        for (const auto &verdict : verdicts)
            labels.push_back(verdict ? verdictName(*verdict) : QString());
    }
    m_model->setVerdicts(std::move(labels));
    updateVerdictMarkers();
}

void SessionReviewWindow::updateVerdictMarkers()
{
    // If there is no value axis, the markers sit at y = 1. Otherwise they sit at 94% of the
    // vertical range: -2 to 8 gives -2 + 0.94 × 10 = 7.4. If several value axes exist, the last
    // one decides.
    double top = 1.0;
    for (QAbstractAxis *axis : m_plot->chart()->axes(Qt::Vertical)) {
        if (auto *values = qobject_cast<QValueAxis *>(axis))
            top = values->min() + 0.94 * (values->max() - values->min());
    }
    std::array<QList<QPointF>, kVerdictCount> points;
    for (const ReviewAnnotation &annotation : m_annotations->annotations()) {
        // Uses the enum's value as the series index, with any larger value clamped to the last
        // series. Series i shows kVerdicts[i], so this holds only while Verdict's values follow
        // that order.
        const std::size_t i = std::min<std::size_t>(std::size_t(annotation.verdict), kVerdictCount - 1);
        // A selection shows as its span, an event as its moment; the newest thousand per class.
        if (points[i].size() >= 1000)
            points[i].removeFirst();
        // A selection of 10 – 14 s is drawn at 12 s; a zero-length event annotation is drawn at
        // its own moment.
        points[i].append(QPointF(0.5 * (annotation.startSec + annotation.endSec), top));
    }
    for (std::size_t i = 0; i < kVerdictCount; ++i)
        m_verdictMarkers[i]->replace(points[i]);
}

} // namespace vesk::halvane
