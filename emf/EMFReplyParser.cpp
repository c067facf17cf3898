#include "emf/EMFReplyParser.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vesk::halvane {

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// White space as QString::trimmed() sees it in Latin-1 text.
bool isLatin1Space(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || u == 0x85 || u == 0xa0;
}

bool isTextFiller(char c)
{
    return isLineEnd(c) || c == ' ' || c == '\t';
}

bool startsWithEmf(const char *p)
{
    return p[0] == 'E' && p[1] == 'M' && p[2] == 'F';
}

enum class ReplyForm { Binary, Text, Undecided };

// A text reply is "EMF", optional blanks, then "=", ":" or the number. A 4-byte group that
// merely starts with the bytes "EMF" (a misaligned stream, or a 3284 mG float) is binary,
// so that it is dropped like any other out-of-range group instead of stalling the stream.
ReplyForm replyForm(const char *p, qsizetype n)
{
    if (!startsWithEmf(p))
        return ReplyForm::Binary;
    for (qsizetype i = 3; i < n && i < 3 + 8; ++i) {
        const char c = p[i];
        if (c == ' ' || c == '\t')
            continue;
        const bool number = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
        return c == '=' || c == ':' || number ? ReplyForm::Text : ReplyForm::Binary;
    }
    return n >= 3 + 8 ? ReplyForm::Binary : ReplyForm::Undecided;
}

struct TextReply
{
    qsizetype length = 0; // 0: not complete yet
    bool hasValue = false;
    double value = 0.0;
};

// A text reply starts with "EMF" and ends at its unit "mG", at a line end, or where the
// next reply starts; line ends already received after it belong to it.
TextReply scanTextReply(const char *p, qsizetype n)
{
    TextReply reply;
    qsizetype contentEnd = -1;
    qsizetype end = -1;
    for (qsizetype i = 3; i < n; ++i) {
        if (isLineEnd(p[i])) {
            contentEnd = end = i;
            break;
        }
        if (p[i] == 'm') {
            if (i + 1 >= n)
                return reply;
            if (p[i + 1] == 'G' || p[i + 1] == 'g') {
                contentEnd = i;
                end = i + 2;
                break;
            }
        } else if (p[i] == 'E') {
            if (i + 2 >= n)
                return reply;
            if (startsWithEmf(p + i)) {
                contentEnd = end = i;
                break;
            }
        }
    }
    if (end < 0)
        return reply;
    while (end < n && isLineEnd(p[end]))
        ++end;
    reply.length = end;

    QByteArray text = QByteArray(p + 3, contentEnd - 3).trimmed();
    if (text.startsWith('=') || text.startsWith(':'))
        text = text.mid(1).trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    reply.hasValue = ok && !text.isEmpty();
    reply.value = value;
    return reply;
}

} // namespace

void EMFReplyParser::feed(const QByteArray &bytes, Result &result)
{
    result.overflowed = false;
    result.firmwareVersion.clear();
    result.values.clear();
    const bool measuring = m_state == ReplyState::Measurement;
    if (measuring)
        m_replyBytes += bytes.size();
    if (m_discarding) {
        m_replySpoiled = m_replySpoiled || (measuring && !bytes.isEmpty());
        return;
    }

    m_buffer.append(bytes);
    if (m_buffer.size() > kMaxBufferedBytes) {
        m_buffer.clear();
        m_replySpoiled = true;
        result.overflowed = true;
        return;
    }

    if (m_state == ReplyState::FirmwareVersion)
        parseVersion(result);
    else
        parseMeasurements(result);
}

void EMFReplyParser::parseVersion(Result &result)
{
    // The reply may come in several reads: it ends at the first line end after some text.
    // Blank lines before it are part of the wait.
    const char *data = m_buffer.constData();
    const qsizetype n = m_buffer.size();
    bool hasText = false;
    qsizetype end = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (hasText && isLineEnd(data[i])) {
            end = i;
            break;
        }
        hasText = hasText || !isLatin1Space(data[i]);
    }
    if (end < 0)
        return;
    result.firmwareVersion = QString::fromLatin1(data, end).trimmed();
    m_state = ReplyState::Idle;
    m_buffer.clear();
    m_afterTextReply = false;
    m_discarding = true; // whatever else comes before the next poll is no measurement
}

void EMFReplyParser::beginMeasurementReply()
{
    clear();
    m_state = ReplyState::Measurement;
    m_replyBytes = 0;
    m_replyUnits = 0;
    m_replyAccepted = 0;
    m_replyValue = 0.0;
    m_replySpoiled = false;
    m_replyFinished = false;
}

EMFReplyParser::FinishedReply EMFReplyParser::finishMeasurementReply()
{
    FinishedReply reply;
    if (m_state != ReplyState::Measurement || m_replyFinished)
        return reply;
    m_replyFinished = true;
    const bool whole = !m_replySpoiled && m_replyUnits == 1 && m_buffer.isEmpty();
    if (m_replyBytes == 0)
        reply.outcome = ReplyOutcome::Silent;
    else if (!whole)
        reply.outcome = ReplyOutcome::Unreadable;
    else if (m_replyAccepted == 1)
        reply = {ReplyOutcome::Reading, m_replyValue};
    else
        reply.outcome = ReplyOutcome::Unusable;
    m_buffer.clear();
    m_afterTextReply = false;
    m_discarding = true; // anything later belongs to no poll
    return reply;
}

QString EMFReplyParser::finishVersionReply()
{
    if (m_state != ReplyState::FirmwareVersion)
        return {};
    const QString version = QString::fromLatin1(m_buffer).trimmed();
    clear();
    m_state = ReplyState::Idle;
    return version;
}

void EMFReplyParser::setReplyState(ReplyState state)
{
    m_state = state;
    m_discarding = false;
}

EMFReplyParser::Result EMFReplyParser::feed(const QByteArray &bytes)
{
    Result result;
    feed(bytes, result);
    return result;
}

void EMFReplyParser::clear()
{
    m_buffer.clear();
    m_afterTextReply = false;
    m_discarding = false;
}

bool EMFReplyParser::isAcceptedMilligauss(double value)
{
    const bool normalOrZero = value == 0.0 || value >= static_cast<double>(std::numeric_limits<float>::min());
    return std::isfinite(value) && value >= 0.0 && value < kMaxMilligauss && normalOrZero;
}

float EMFReplyParser::decodeBigEndianFloat(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    const std::uint32_t bits = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16)
                               | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void EMFReplyParser::parseMeasurements(Result &result)
{
    const char *data = m_buffer.constData();
    const qsizetype n = m_buffer.size();
    qsizetype pos = 0;
    while (pos < n) {
        if (m_afterTextReply) {
            while (pos < n && isTextFiller(data[pos]))
                ++pos;
            if (pos == n)
                break;
            m_afterTextReply = false;
        }
        if (n - pos < 4)
            break;

        double value = 0.0;
        const ReplyForm form = replyForm(data + pos, n - pos);
        if (form == ReplyForm::Undecided)
            break;
        if (form == ReplyForm::Text) {
            const TextReply reply = scanTextReply(data + pos, n - pos);
            if (reply.length == 0)
                break;
            pos += reply.length;
            m_afterTextReply = true;
            ++m_replyUnits;
            if (!reply.hasValue)
                continue;
            value = reply.value;
        } else {
            value = decodeBigEndianFloat(data + pos);
            pos += 4;
            ++m_replyUnits;
            if (!isAcceptedMilligauss(value)) {
                // Out of step or spoiled: nothing more of this reply can be trusted.
                m_discarding = true;
                m_replySpoiled = m_replySpoiled || pos < n;
                pos = n;
                break;
            }
        }
        if (!isAcceptedMilligauss(value))
            continue;
        value = value == 0.0 ? 0.0 : value; // -0.0 reads as 0 mG
        if (m_replyAccepted++ == 0)
            m_replyValue = value;
        result.values.append(value);
    }
    m_buffer.remove(0, pos);
}

} // namespace vesk::halvane
