#include "session/LineStream.h"

#include <QIODevice>

namespace vesk::halvane {

LineStream::LineStream(QIODevice &device, qsizetype maxLineBytes)
    : m_device(device)
    , m_maxLineBytes(maxLineBytes)
{
    // One byte for the newline and one for readLine's terminating zero.
    m_line.resize(m_maxLineBytes + 2);
}

LineStream::Result LineStream::next()
{
    m_line.resize(m_maxLineBytes + 2);
    qint64 got = m_device.readLine(m_line.data(), m_line.size());
    if (got <= 0) {
        m_line.resize(0); // keeps the buffer for the next line
        return Result::End;
    }
    if (m_line.at(got - 1) == '\n') {
        m_line.resize(got - 1);
        return Result::Line;
    }
    if (got <= m_maxLineBytes) {
        // Short of the bound and no newline: the file ends here.
        m_line.resize(got);
        return Result::CutOff;
    }
    // Over the bound: skip to the end of this line in bounded pieces.
    bool sawNewline = false;
    while (!sawNewline) {
        got = m_device.readLine(m_line.data(), m_line.size());
        if (got <= 0)
            break;
        sawNewline = m_line.at(got - 1) == '\n';
    }
    m_line.resize(0); // keeps the buffer for the next line
    return Result::TooLong;
}

} // namespace vesk::halvane
