/*
 * Lays out the spectrogram view over a row of settings and forwards each setting to the view: the
 * source combo picks the sweep WAV or the event snippet, the scale combo and the two spin boxes
 * set the colours, and the top combo sets the highest frequency. The session supplies step marks,
 * length and the sweep path. setSnippet stores a path and offset that showSource passes on only
 * while Snippet is selected. Selections, whether from the view or from setSelection, go through
 * describe into the label; only those from the view are re-emitted.
 */
#include "widgets/SpectrogramPanel.h"

#include "session/StepFrequencies.h"
#include "widgets/SpectrogramTileSource.h"
#include "widgets/SpectrogramWidget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vesk::halvane {

SpectrogramPanel::SpectrogramPanel(QWidget *parent)
    : QWidget(parent)
    , m_view(new SpectrogramWidget(this))
    , m_selection(new QLabel(this))
    , m_source(new QComboBox(this))
    , m_scale(new QComboBox(this))
    , m_floor(new QSpinBox(this))
    , m_ceiling(new QSpinBox(this))
    , m_top(new QComboBox(this))
{
    setObjectName(QStringLiteral("spectrogramPanel"));
    m_selection->setObjectName(QStringLiteral("spectrogramSelection"));
    m_selection->setTextFormat(Qt::PlainText);
    m_selection->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_source->setObjectName(QStringLiteral("spectrogramSource"));
    // The item data carries the enum value, so source() and setSource work by data rather than by
    // position.
    m_source->addItem(QStringLiteral("Sweep recording"), Sweep);
    m_source->addItem(QStringLiteral("Event snippet"), Snippet);
    m_scale->setObjectName(QStringLiteral("spectrogramScale"));
    // applyColours casts the combo's index straight to Scale, so scaleNames must stay in enum
    // order.
    m_scale->addItems(SpectrogramPalette::scaleNames());
    for (QSpinBox *box : {m_floor, m_ceiling}) {
        box->setRange(-160, 0);
        box->setSuffix(QStringLiteral(" dB"));
    }
    m_floor->setObjectName(QStringLiteral("spectrogramFloor"));
    m_floor->setPrefix(QStringLiteral("from "));
    m_floor->setValue(int(m_view->colours().floorDb()));
    m_ceiling->setObjectName(QStringLiteral("spectrogramCeiling"));
    m_ceiling->setPrefix(QStringLiteral("to "));
    m_ceiling->setValue(int(m_view->colours().ceilingDb()));
    m_top->setObjectName(QStringLiteral("spectrogramTop"));
    // The item data goes unchanged to setTopFrequency; the first item carries 0.
    m_top->addItem(QStringLiteral("Up to half the rate"), 0.0);
    m_top->addItem(QStringLiteral("Up to 8 kHz"), 8000.0);
    m_top->addItem(QStringLiteral("Up to 4 kHz"), 4000.0);
    m_selection->setText(describe(nullptr, {}));

    auto *settings = new QHBoxLayout;
    settings->setContentsMargins(0, 0, 0, 0);
    settings->addWidget(m_selection, 1);
    settings->addWidget(m_source);
    settings->addWidget(m_scale);
    settings->addWidget(m_floor);
    settings->addWidget(m_ceiling);
    settings->addWidget(m_top);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view, 1);
    layout->addLayout(settings);

    // Connections are made after the initial values are set, so filling the controls above does
    // not trigger showSource or applyColours.
    connect(m_source, &QComboBox::currentIndexChanged, this, &SpectrogramPanel::showSource);
    connect(m_scale, &QComboBox::currentIndexChanged, this, &SpectrogramPanel::applyColours);
    connect(m_floor, &QSpinBox::valueChanged, this, &SpectrogramPanel::applyColours);
    connect(m_ceiling, &QSpinBox::valueChanged, this, &SpectrogramPanel::applyColours);
    connect(m_top, &QComboBox::currentIndexChanged, this,
            [this] { m_view->setTopFrequency(m_top->currentData().toDouble()); });
    connect(m_view, &SpectrogramWidget::selectionChanged, this, [this](const ReviewSelection &selection) {
        m_selection->setText(describe(m_session.get(), selection));
        emit selectionChanged(selection);
    });
    connect(m_view, &SpectrogramWidget::momentChosen, this, &SpectrogramPanel::momentChosen);
    // A snippet is shown whole once its length is known.
    connect(m_view->tiles(), &SpectrogramTileSource::opened, this, [this] {
        // Waits for opened because frames and rate are unknown until the file is read; e.g. 96000
        // frames at 48 kHz from a start of 19 s shows 19 s to 21 s.
        if (source() == Snippet && m_view->tiles()->sampleRate() > 0)
            m_view->setVisibleRange(m_snippetStart,
                                    m_snippetStart + double(m_view->tiles()->frames()) / m_view->tiles()->sampleRate());
    });
}

void SpectrogramPanel::setSession(std::shared_ptr<const RecordedSession> session)
{
    m_session = std::move(session);
    // A new session forgets the snippet path, so the Snippet source shows no file until setSnippet
    // is called again.
    m_snippetPath.clear();
    m_view->setStepMarks(m_session ? stepMarks(*m_session) : std::vector<StepMark>{});
    m_view->setSessionLength(m_session ? m_session->durationSeconds : 0.0);
    setSelection({});
    showSource();
}

void SpectrogramPanel::setSnippet(const QString &path, double sessionTimeOfStart)
{
    // An unchanged snippet is skipped so the view does not reload the same file.
    if (path == m_snippetPath && sessionTimeOfStart == m_snippetStart)
        return;
    m_snippetPath = path;
    m_snippetStart = sessionTimeOfStart;
    // While the sweep is shown the snippet is only stored; picking Snippet later shows it through
    // showSource.
    if (source() == Snippet)
        showSource();
}

void SpectrogramPanel::setSource(Source source)
{
    // findData returns -1 for a value not in the combo, which leaves it with no current item.
    m_source->setCurrentIndex(m_source->findData(source));
}

SpectrogramPanel::Source SpectrogramPanel::source() const
{
    return Source(m_source->currentData().toInt());
}

void SpectrogramPanel::showSource()
{
    if (source() == Snippet)
        m_view->setSource(m_snippetPath, m_snippetStart);
    else
        m_view->setSource(m_session ? m_session->sweepWavPath : QString(), 0.0);
}

void SpectrogramPanel::applyColours()
{
    m_view->setColourScale(SpectrogramPalette::Scale(m_scale->currentIndex()));
    m_view->setDbRange(float(m_floor->value()), float(m_ceiling->value()));
}

void SpectrogramPanel::setSelection(const ReviewSelection &selection)
{
    m_view->setSelection(selection);
    m_selection->setText(describe(m_session.get(), selection));
}

QString SpectrogramPanel::selectionText() const
{
    return m_selection->text();
}

QString SpectrogramPanel::describe(const RecordedSession *session, const ReviewSelection &selection)
{
    if (selection.isEmpty())
        return QStringLiteral("No selection: drag on the spectrogram, or Shift+drag on the timeline");
    QString text = QStringLiteral("Selection %1 s – %2 s (%3 s)")
                       .arg(selection.startSec, 0, 'f', 3)
                       .arg(selection.endSec, 0, 'f', 3)
                       .arg(selection.lengthSec(), 0, 'f', 3);
    // Without a session, or with no steps in the selection, the line ends with the no-step text.
    const std::vector<double> steps = session ? stepFrequenciesIn(*session, selection) : std::vector<double>{};
    QStringList names;
    // Example: ten steps show the first six and "and 4 more".
    constexpr std::size_t kNamed = 6; // the line stays one line however many steps
    for (std::size_t i = 0; i < steps.size() && i < kNamed; ++i)
        names << QString::number(steps[i] / 1e6, 'f', 3) + QStringLiteral(" MHz");
    if (steps.size() > kNamed)
        names << QStringLiteral("and %1 more").arg(steps.size() - kNamed);
    text += names.isEmpty() ? QStringLiteral("  |  no step frequency recorded in it")
                            : QStringLiteral("  |  steps: ") + names.join(QStringLiteral(", "));
    return text;
}

} // namespace vesk::halvane
