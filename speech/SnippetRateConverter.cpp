/*
 * Keeps a running 16 kHz conversion of incoming audio. restart sets the ratio and the kept length
 * and resets the libsamplerate state. append converts each block once and trims the deque to the
 * newest outputLength samples. snapshot copies that deque, then drains the converter's held-back
 * samples from a cloned state, so the running state is left untouched. If src_new failed, m_state
 * stays null: append then does nothing and snapshot returns only what is kept.
 */
#include "speech/SnippetRateConverter.h"

#include <QDebug>
#include <samplerate.h>

#include <cmath>

namespace vesk::halvane {

namespace {

// The fastest sinc converter is band-limited (nothing aliases into the speech band) and
// cheap enough for the GUI thread.
constexpr int kConverterType = SRC_SINC_FASTEST;

void reportError(int error)
{
    qWarning() << "SnippetRateConverter: We could not convert the snippet to 16 kHz:" << src_strerror(error);
}

} // namespace

SnippetRateConverter::SnippetRateConverter()
{
    int error = 0;
    m_state = src_new(kConverterType, 1, &error);
    if (!m_state)
        reportError(error);
}

SnippetRateConverter::~SnippetRateConverter()
{
    if (m_state)
        src_delete(m_state);
}

void SnippetRateConverter::restart(std::uint32_t inputRate, std::size_t outputLength)
{
    // At 48 kHz the ratio is 16000/48000, a third; a zero rate gives 1 instead of a division by
    // zero.
    m_ratio = inputRate > 0 ? static_cast<double>(kSnippetSampleRate) / inputRate : 1.0;
    m_outputLength = outputLength;
    m_output.clear();
    if (m_state)
        src_reset(m_state);
}

void SnippetRateConverter::append(const float *samples, std::size_t count)
{
    if (!m_state || count == 0)
        return;
    // A little room beyond the nominal count for what the converter held back before.
    m_scratch.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(count) * m_ratio)) + 64);
    SRC_DATA data{};
    data.data_in = samples;
    data.input_frames = static_cast<long>(count);
    data.src_ratio = m_ratio;
    // For 480 samples at a third the scratch holds 160 + 64 = 224. The loop repeats while input is
    // left and stops once a pass neither consumes nor produces, so it cannot spin.
    while (data.input_frames > 0) {
        data.data_out = m_scratch.data();
        data.output_frames = static_cast<long>(m_scratch.size());
        if (const int error = src_process(m_state, &data); error != 0) {
            reportError(error);
            return;
        }
        m_output.insert(m_output.end(), m_scratch.begin(), m_scratch.begin() + data.output_frames_gen);
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames_used == 0 && data.output_frames_gen == 0)
            break;
    }
    if (m_output.size() > m_outputLength)
        m_output.erase(m_output.begin(), m_output.end() - static_cast<std::ptrdiff_t>(m_outputLength));
}

QVector<float> SnippetRateConverter::snapshot()
{
    QVector<float> snippet(m_output.cbegin(), m_output.cend());
    if (!m_state)
        return snippet;
    int error = 0;
    // Flushing m_state itself with end_of_input would end the running conversion; the clone drains
    // the held-back samples instead.
    SRC_STATE *flush = src_clone(m_state, &error);
    if (!flush) {
        reportError(error);
        return snippet;
    }
    float tail[512];
    const float none = 0.0f;
    SRC_DATA data{};
    data.data_in = &none;
    data.input_frames = 0;
    data.end_of_input = 1;
    data.src_ratio = m_ratio;
    do {
        data.data_out = tail;
        data.output_frames = static_cast<long>(std::size(tail));
        if ((error = src_process(flush, &data)) != 0) {
            reportError(error);
            break;
        }
        snippet.append(QVector<float>(tail, tail + data.output_frames_gen));
    } while (data.output_frames_gen > 0);
    src_delete(flush);
    // The flushed tail can push the copy past the kept length, so its oldest samples are dropped
    // again.
    if (static_cast<std::size_t>(snippet.size()) > m_outputLength)
        snippet.remove(0, snippet.size() - static_cast<qsizetype>(m_outputLength));
    return snippet;
}

} // namespace vesk::halvane
