// Feeds annotations.jsonl text to the bounded line reader and every line it yields to the
// verdict line parser. Input: the bytes of an annotation log from a shared folder. Checks
// that whatever parses is plain, bounded and in range, and survives being written back.
#include "session/AnnotationLine.h"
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

constexpr qsizetype kBound = 1024;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool timeInRange(double t)
{
    return std::isfinite(t) && t >= 0.0 && t <= kLargestSessionSeconds;
}

bool isPlain(const QString &text, qsizetype bound, bool lineBreaks)
{
    return text.size() <= bound && plainAnnotationText(text, bound, lineBreaks) == text;
}

void checkLine(const QByteArray &line)
{
    const std::optional<ReviewAnnotation> parsed = parseAnnotationLine(line);
    if (!parsed)
        return;
    check(timeInRange(parsed->startSec) && timeInRange(parsed->endSec) && parsed->startSec <= parsed->endSec);
    check(!parsed->marksEvent() || timeInRange(parsed->eventTime));
    check(isPlain(parsed->heard, ReviewAnnotation::kMaxHeardChars, false));
    check(isPlain(parsed->note, ReviewAnnotation::kMaxNoteChars, true));
    check(isPlain(parsed->eventKind, 32, false));
    // Written back and read again, it is the same verdict.
    const std::optional<ReviewAnnotation> again = parseAnnotationLine(annotationLine(*parsed));
    check(again && again->verdict == parsed->verdict && again->startSec == parsed->startSec
          && again->endSec == parsed->endSec && again->heard == parsed->heard && again->note == parsed->note
          && again->eventKind == parsed->eventKind);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    LineStream lines(buffer, kBound);
    for (LineStream::Result result = lines.next(); result != LineStream::Result::End; result = lines.next()) {
        if (result == LineStream::Result::Line || result == LineStream::Result::CutOff)
            checkLine(lines.line());
    }
    // The whole input as one line too, beyond the stream's bound.
    checkLine(bytes);
    return 0;
}
