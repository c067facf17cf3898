#pragma once

#include "session/ReviewAnnotation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vesk::halvane {

// One line of annotations.jsonl, both ways. Pure functions of their input, so the reader
// can be fuzzed on its own. Annotations are outside text once a folder has been shared:
// the parser takes only what it knows, and makes every text plain and bounded.

// The longest line written or read.
inline constexpr qsizetype kMaxAnnotationLineBytes = 16 * 1024;

// The line without its newline.
QByteArray annotationLine(const ReviewAnnotation &annotation);
// Empty when damaged: not a JSON object, not of type "verdict", an unknown class, a time
// that is negative, not finite or too large, an end before the start.
std::optional<ReviewAnnotation> parseAnnotationLine(QByteArrayView line);

// Text a reader can show anywhere as it is: no control characters (line breaks only where
// `keepLineBreaks`), no bidirectional embeddings, overrides or isolates, no unpaired
// surrogates, at most `maxChars` UTF-16 units without splitting a character.
QString plainAnnotationText(const QString &text, qsizetype maxChars, bool keepLineBreaks);

} // namespace vesk::halvane
