/*
 * Turns the outcomes of sweep-step visits into per-class rows, formats them as a pipe table, and
 * converts flag rates into the false visits expected over a whole sweep. It also scores detector
 * events against spoken questions by counting overlaps. Rates assume a sweep of kFmPresetSteps
 * steps where each step is held for the row's dwell. A full cycle therefore takes kFmPresetSteps ×
 * dwellMs, and each programme is visited once per cycle.
 */
#include "tests/speech/VoiceScoring.h"

#include <algorithm>
#include <map>

namespace vesk::halvane::voicecorpus {

double VisitRow::requestsPerMinute() const
{
    // One visit per sweep cycle of the preset's steps.
    const double visitsPerMinute = 60000.0 / (double(kFmPresetSteps) * dwellMs);
    // A cycle at dwell 300 ms takes 101 × 300 = 30300 ms, which gives 60000 / 30300 ≈ 1.98 visits
    // a minute. A row with 10 events over 20 visits then gives 0.5 × 1.98 ≈ 0.99 requests a
    // minute. A row with no visits gives 0.
    return visits ? double(events) / visits * visitsPerMinute : 0.0;
}

double VisitRow::flaggedPer10Minutes() const
{
    const double visitsPer10Minutes = 600000.0 / (double(kFmPresetSteps) * dwellMs);
    // This uses the share of visits with at least one event, not the event count. At dwell 300 ms
    // a cycle gives 600000 / 30300 ≈ 19.8 visits in 10 minutes, so a 5 % share gives about 0.99
    // flagged visits.
    return shareFlagged() * visitsPer10Minutes;
}

std::vector<VisitRow> visitRows(const std::vector<VisitOutcome> &outcomes)
{
    // A std::map sorts its keys, so `order` keeps the first-seen order of the (dwell, name) keys,
    // and the output follows the order of the outcomes.
    std::map<std::pair<int, QString>, VisitRow> rows;
    std::vector<std::pair<int, QString>> order;
    for (const VisitOutcome &o : outcomes) {
        // A speech visit with nothing on air gets its own row, named with " (pause)" added to the
        // class name, so pauses don't dilute the on-air share.
        const QString name = o.speech && !o.onAir ? o.className + QStringLiteral(" (pause)") : o.className;
        const auto key = std::make_pair(o.dwellMs, name);
        auto it = rows.find(key);
        if (it == rows.end()) {
            it = rows.emplace(key, VisitRow{name, o.dwellMs, 0, 0, 0}).first;
            order.push_back(key);
        }
        ++it->second.visits;
        // A visit counts as flagged once, however many events it raised; the events still add up
        // in full on the next line.
        it->second.flagged += o.events > 0 ? 1 : 0;
        it->second.events += o.events;
    }
    std::vector<VisitRow> out;
    for (const auto &key : order)
        out.push_back(rows.at(key));
    return out;
}

QStringList formatVisitRows(const std::vector<VisitRow> &rows)
{
    QStringList lines;
    // A negative width left-aligns the class name; the other headers are right-aligned to the
    // widths used by the data rows below.
    lines << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                 .arg(QStringLiteral("class"), -34)
                 .arg(QStringLiteral("dwell"), 5)
                 .arg(QStringLiteral("visits"), 6)
                 .arg(QStringLiteral("flagged"), 8)
                 .arg(QStringLiteral("events/flagged"), 14)
                 .arg(QStringLiteral("requests/min (1 step of 101)"), 28);
    // Each dash run is its column's width plus the two padding spaces: 34 + 2 = 36, 5 + 2 = 7, up
    // to 28 + 2 = 30.
    lines << QStringLiteral("|%1|%2|%3|%4|%5|%6|")
                 .arg(QString(36, QLatin1Char('-')), QString(7, QLatin1Char('-')), QString(8, QLatin1Char('-')),
                      QString(10, QLatin1Char('-')), QString(16, QLatin1Char('-')), QString(30, QLatin1Char('-')));
    for (const VisitRow &r : rows) {
        lines << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                     .arg(r.className, -34)
                     .arg(r.dwellMs, 5)
                     .arg(r.visits, 6)
                     .arg(QStringLiteral("%1 %").arg(100.0 * r.shareFlagged(), 0, 'f', 1), 8)
                     .arg(r.eventsPerFlagged(), 14, 'f', 2)
                     .arg(r.requestsPerMinute(), 28, 'f', 3);
    }
    return lines;
}

double falseVisitsPer10Minutes(const std::vector<VisitRow> &rows, int dwellMs, int emptySteps)
{
    double total = 0.0;
    for (const VisitRow &r : rows) {
        // Rows at other dwells are skipped. So is any class whose name starts with "speech", which
        // covers the " (pause)" rows made from speech classes.
        if (r.dwellMs != dwellMs || r.className.startsWith(QStringLiteral("speech")))
            continue;
        // The "empty step" row stands for every step carrying no programme; each other class
        // occupies one step. For example, an empty-step share of 1 % at dwell 300 ms with 90 empty
        // steps adds 90 × 0.01 × 19.8 ≈ 17.8.
        const double steps = r.className == QStringLiteral("empty step") ? emptySteps : 1.0;
        total += steps * r.flaggedPer10Minutes();
    }
    return total;
}

UtteranceScore scoreUtterances(const std::vector<Span> &questions, const std::vector<Span> &events)
{
    UtteranceScore score;
    score.spoken = int(questions.size());
    // The spans are treated as half-open. Spans that only touch, such as [1, 2) and [2, 3), don't
    // overlap.
    auto overlaps = [](const Span &a, const Span &b) { return a.start < b.end && b.start < a.end; };
    // Each question falls into exactly one of missed, foundOnce or split. A question counted as
    // foundOnce may still share its event with another question, and that event is then counted as
    // merged below.
    for (const Span &q : questions) {
        const auto n = std::count_if(events.begin(), events.end(), [&](const Span &e) { return overlaps(q, e); });
        if (n == 0)
            ++score.missed;
        else if (n == 1)
            ++score.foundOnce;
        else
            ++score.split;
    }
    // An event that overlaps exactly one question counts in neither merged nor stray.
    for (const Span &e : events) {
        const auto n = std::count_if(questions.begin(), questions.end(), [&](const Span &q) { return overlaps(q, e); });
        score.merged += n >= 2 ? 1 : 0;
        score.stray += n == 0 ? 1 : 0;
    }
    return score;
}

} // namespace vesk::halvane::voicecorpus
