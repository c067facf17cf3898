/*
 * Keeps each finding as an entry (HTML line, kind, time, frequency) and mirrors the entries into a
 * read-only text view, with a parallel list of flags recording which entries have a line there.
 * The add slots format a line and pass it to addEntry, which appends it at once but holds back
 * painting. The frame timer then queues a repaint with the shared DisplayPacer, whose frame calls
 * repaintChangedArea to trim dropped entries' lines, scroll and paint. Toggling a filter rebuilds
 * the view from the entries.
 */
#include "widgets/DetectionLogWidget.h"

#include "widgets/DisplayPacer.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QMenu>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk::halvane {

namespace {

// Kind tags stored in each entry; isShown and createContextMenu compare against them, and any
// other kind is left out by a filter rebuild.
const QString kVoice = QStringLiteral("voice");
const QString kTranscription = QStringLiteral("transcription");
const QString kCorrelation = QStringLiteral("correlation");
const QString kEmf = QStringLiteral("emf");
const QString kMultiSensor = QStringLiteral("multisensor");

// Truncated, not rounded: 0.876 shows as 87 %.
int percentOf(float confidence)
{
    return static_cast<int>(confidence * 100.0f);
}

// Fixed notation with the given number of decimals: fixed(12.345, 1) gives "12.3".
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

DetectionLogWidget::DetectionLogWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto *filters = new QHBoxLayout;
    // Each box starts checked, so a new log shows all five kinds, and each toggle rebuilds the
    // whole view.
    const auto makeBox = [&](const QString &label, const char *colour, const char *name) {
        auto *box = new QCheckBox(label, this);
        box->setObjectName(QLatin1String(name));
        box->setChecked(true);
        box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; font-size: 10px; }").arg(QLatin1String(colour)));
        connect(box, &QCheckBox::toggled, this, &DetectionLogWidget::rebuildFilter);
        filters->addWidget(box);
        return box;
    };
    m_voiceBox = makeBox(QStringLiteral("Voice"), "#00c896", "detectionLogVoiceFilter");
    m_transcriptionBox = makeBox(QStringLiteral("Transcription"), "#64b5f6", "detectionLogTranscriptionFilter");
    m_correlationBox = makeBox(QStringLiteral("Correlation"), "#ffd740", "detectionLogCorrelationFilter");
    m_emfBox = makeBox(QStringLiteral("EMF Spike"), "#ff5252", "detectionLogEmfFilter");
    m_multiSensorBox = makeBox(QStringLiteral("Multi-Sensor"), "#e040fb", "detectionLogMultiSensorFilter");
    filters->addStretch();
    layout->addLayout(filters);

    // A new line repaints the log, never the dock and window behind it.
    setAutoFillBackground(true);
    m_view = new QTextEdit(this);
    m_view->setObjectName(QStringLiteral("detectionLogView"));
    m_view->setReadOnly(true);
    m_view->setUndoRedoEnabled(false); // a read-only log has nothing to undo
    m_view->setFont(QFont(QStringLiteral("Monospace"), 9));
    m_view->setStyleSheet(QStringLiteral(
        "QTextEdit { background-color: #0a0a1a; color: #c0c0d0; border: 1px solid #2a2a4a; }"));
    layout->addWidget(m_view);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a QTextEdit the requested position is in viewport coordinates, the ones entryAt and
    // createContextMenu take; the menu deletes itself once closed.
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = createContextMenu(pos);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_view->viewport()->mapToGlobal(pos));
    });

    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setInterval(kShowIntervalMs);
    // The timer does not repaint: it queues this widget with the pacer, whose next frame calls
    // repaintChangedArea.
    connect(m_frameTimer, &QTimer::timeout, this, [this] { DisplayPacer::shared()->requestRepaint(this); });
}

void DetectionLogWidget::addVoiceEvent(double timestamp, double freqHz, float confidence)
{
    // The multi-argument arg fills %1 to %3 in one pass, so no value is substituted twice. A
    // 145500000 Hz voice at confidence 0.876 reads "145.500 MHz | confidence 87%".
    const QString html = QStringLiteral("<span style='color:#00c896;'>[%1s] VOICE</span> "
                                        "<span style='color:#a0b0a0;'>%2 MHz | confidence %3%</span>")
                             .arg(fixed(timestamp, 1), fixed(freqHz / 1000000.0, 3),
                                  QString::number(percentOf(confidence)));
    addEntry(html, kVoice, timestamp, freqHz);
}

void DetectionLogWidget::addTranscription(double timestamp, const QString &text, float confidence)
{
    // Escaped so that markup in a transcription shows as characters instead of changing the line's
    // formatting.
    const QString html = QStringLiteral("<span style='color:#64b5f6;'>[%1s] WHISPER</span> "
                                        "<span style='color:#e0e0f0; font-style:italic;'>\"%2\"</span> "
                                        "<span style='color:#808090;'>(%3%)</span>")
                             .arg(fixed(timestamp, 1), text.toHtmlEscaped(),
                                  QString::number(percentOf(confidence)));
    addEntry(html, kTranscription, timestamp);
}

void DetectionLogWidget::addCorrelation(double timestamp, const QString &description)
{
    const QString html = QStringLiteral("<span style='color:#ffd740; font-weight:bold;'>[%1s] CORRELATED</span> "
                                        "<span style='color:#d0c090;'>%2</span>")
                             .arg(fixed(timestamp, 1), description.toHtmlEscaped());
    addEntry(html, kCorrelation, timestamp);
}

void DetectionLogWidget::addEMFSpike(double timestamp, double emfMilligauss)
{
    const QString html = QStringLiteral("<span style='color:#ff5252;'>[%1s] EMF SPIKE</span> "
                                        "<span style='color:#c08080;'>%2 mG</span>")
                             .arg(fixed(timestamp, 1), fixed(emfMilligauss, 2));
    addEntry(html, kEmf, timestamp);
}

void DetectionLogWidget::addMultiSensorAnomaly(double timestamp, const QString &summary)
{
    const QString html = QStringLiteral("<span style='color:#e040fb; font-weight:bold;'>[%1s] MULTI-SENSOR</span> "
                                        "<span style='color:#d8b4e8;'>%2</span>")
                             .arg(fixed(timestamp, 1), summary.toHtmlEscaped());
    addEntry(html, kMultiSensor, timestamp);
}

const DetectionLogWidget::LogEntry *DetectionLogWidget::entryAt(const QPoint &viewportPos) const
{
    // The view's lines are the lines of dropped entries still to be removed, then the
    // entries in view, in order.
    const QTextCursor cursor = m_view->cursorForPosition(viewportPos);
    // Block rectangles are in document coordinates, so the point is shifted by the scroll offsets
    // first; cursorForPosition snaps a point below the text onto the last line, which this test
    // rejects.
    const QRectF lineBox = m_view->document()->documentLayout()->blockBoundingRect(cursor.block());
    const QPointF inDocument = QPointF(viewportPos) + QPointF(m_view->horizontalScrollBar()->value(),
                                                              m_view->verticalScrollBar()->value());
    if (!lineBox.contains(QPointF(lineBox.left(), inDocument.y())))
        return nullptr; // below the last line
    // Lines of entries already trimmed from m_entries still head the view until the next showing;
    // a point on one has no entry.
    int line = cursor.blockNumber() - m_droppedLines;
    if (line < 0)
        return nullptr;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (!m_inView[i])
            continue;
        if (line-- == 0)
            return &m_entries[i];
    }
    return nullptr;
}

QMenu *DetectionLogWidget::createContextMenu(const QPoint &viewportPos)
{
    QMenu *menu = m_view->createStandardContextMenu(viewportPos);
    const LogEntry *entry = entryAt(viewportPos);
    if (entry && entry->kind == kVoice && entry->freqHz > 0.0) {
        // Copied because the entry pointer aims into m_entries, which later adds and trims can
        // move or remove while the menu is open.
        const double freqHz = entry->freqHz;
        auto *skip = new QAction(QStringLiteral("Skip this frequency"), menu);
        skip->setObjectName(QStringLiteral("skipFrequencyAction"));
        connect(skip, &QAction::triggered, this, [this, freqHz] { emit skipFrequencyRequested(freqHz); });
        // Inserted before the first standard action, this gives the skip action, a separator, then
        // the view's own actions; with no standard actions both are appended.
        QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
        menu->insertAction(first, skip);
        menu->insertSeparator(first);
    }
    return menu;
}

void DetectionLogWidget::clear()
{
    m_entries.clear();
    m_inView.clear();
    m_droppedLines = 0;
    m_view->clear();
}

void DetectionLogWidget::addEntry(const QString &html, const QString &kind, double timestamp, double freqHz)
{
    m_entries.append({html, kind, timestamp, freqHz});
    // Shown whatever the filters say; the filters act when a box is toggled.
    m_inView.append(true);
    appendEntry(html);
    // The view keeps the trimmed entries' lines until repaintChangedArea removes them: adding one
    // to 1000 shown entries leaves 1000 entries and m_droppedLines at 1.
    while (m_entries.size() > kMaxEntries) {
        // The oldest entry's line, if shown, is the view's first line left to drop.
        if (m_inView.first())
            ++m_droppedLines;
        m_entries.removeFirst();
        m_inView.removeFirst();
    }
}

void DetectionLogWidget::appendEntry(const QString &html)
{
    // Enabled updates mean this is the first line since the last showing, so painting is held and
    // the timer started; later lines only append, and a running timer keeps its deadline.
    if (m_view->updatesEnabled()) {
        // The view keeps what it shows until the next showing.
        m_view->setUpdatesEnabled(false);
        if (!m_frameTimer->isActive())
            m_frameTimer->start();
    }
    m_view->append(html);
}

void DetectionLogWidget::repaintChangedArea()
{
    if (m_droppedLines > 0) {
        // The dropped entries' lines are the view's first lines: one edit removes them all.
        QTextCursor cursor(m_view->document());
        cursor.movePosition(QTextCursor::Start);
        // When fewer lines follow than asked, the move stops part way and the selection is
        // extended to the end instead.
        if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, m_droppedLines))
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor); // every line goes
        cursor.removeSelectedText();
        m_droppedLines = 0;
    }
    QScrollBar *bar = m_view->verticalScrollBar();
    // Scrolling and re-enabling updates come after the trim, so the one layout and repaint they
    // cause cover every change since the last showing.
    bar->setValue(bar->maximum());
    m_view->setUpdatesEnabled(true);
}

bool DetectionLogWidget::isShown(const QString &kind) const
{
    return (kind == kVoice && m_voiceBox->isChecked())
           || (kind == kTranscription && m_transcriptionBox->isChecked())
           || (kind == kCorrelation && m_correlationBox->isChecked()) || (kind == kEmf && m_emfBox->isChecked())
           || (kind == kMultiSensor && m_multiSensorBox->isChecked());
}

void DetectionLogWidget::rebuildFilter()
{
    // The refilled view holds no lines of dropped entries, so their count restarts at zero; each
    // flag is recomputed from its box.
    m_view->clear();
    m_droppedLines = 0;
    for (int i = 0; i < m_entries.size(); ++i) {
        m_inView[i] = isShown(m_entries[i].kind);
        if (m_inView[i])
            m_view->append(m_entries[i].html);
    }
}

} // namespace vesk::halvane
