// Feeds events.jsonl text to the bounded line reader and every line it yields to the event
// line parser. Input: the bytes of an event log. The line bound is small (256 bytes) so that
// over-long lines, and lines cut off at the end of the file, are common.
#include "session/EventLineParser.h"
#include "session/LineStream.h"

#include <QBuffer>
#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vesk::halvane;

namespace {

constexpr qsizetype kBound = 256;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool timeInRange(double t)
{
    return std::isfinite(t) && t >= 0.0 && t <= kLargestSessionSeconds;
}

void checkLine(const QByteArray &line)
{
    const std::optional<EventLine> parsed = parseEventLine(line);
    if (!parsed)
        return;
    check(parsed->hasSessionTime || parsed->hasTimestamp);
    check(!parsed->hasSessionTime || timeInRange(parsed->sessionTime));
    check(!parsed->hasTimestamp || timeInRange(parsed->timestamp));
    check(std::isfinite(parsed->frequencyHz) && parsed->frequencyHz >= 0.0);
    check(std::isfinite(parsed->score));
    // Same bytes, same answer.
    const std::optional<EventLine> again = parseEventLine(line);
    check(again && again->kind == parsed->kind && again->snippetFile == parsed->snippetFile);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    LineStream lines(buffer, kBound);
    qsizetype consumed = 0;
    for (LineStream::Result result = lines.next(); result != LineStream::Result::End; result = lines.next()) {
        const QByteArray &line = lines.line();
        check(line.size() <= kBound && !line.contains('\n'));
        if (result == LineStream::Result::Line || result == LineStream::Result::CutOff)
            checkLine(line);
        check(buffer.pos() > consumed); // every result moves on
        consumed = buffer.pos();
    }
    check(buffer.atEnd());
    return 0;
}
