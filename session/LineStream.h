#pragma once

#include <QByteArray>

class QIODevice;

namespace vesk::halvane {

// Reads a text file line by line with a bound on the line length, so a hostile file of one
// endless line costs no more memory than one bounded line.
class LineStream
{
public:
    enum class Result {
        Line,    // a whole line, without its newline
        TooLong, // a line beyond the bound, consumed up to its newline and dropped
        CutOff,  // the last line, which ended without a newline (a recording cut short)
        End,
    };

    LineStream(QIODevice &device, qsizetype maxLineBytes);

    Result next();
    // The line of the last Line or CutOff result; valid until the next call.
    const QByteArray &line() const { return m_line; }

private:
    QIODevice &m_device;
    qsizetype m_maxLineBytes;
    QByteArray m_line;
};

} // namespace vesk::halvane
