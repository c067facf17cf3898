#include "tools/whispermodel/WhisperModelWriter.h"

#include <QSaveFile>
#include <QtEndian>
#include <ggml.h>

#include <cmath>
#include <random>
#include <vector>

namespace vesk::halvane {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "model files are little-endian");

// English-only vocabulary: ordinary tokens below the end-of-text token, the special
// tokens after it and 1501 timestamp tokens at the end (whisper.cpp synthesises the
// special and timestamp entries itself).
constexpr std::int32_t kEndOfText = 50256;
constexpr std::int32_t kTimestampCount = 1501;
constexpr std::int32_t kSpaceToken = 220;
constexpr std::int32_t kFixedToken = 1000;

class Output
{
public:
    explicit Output(QSaveFile &file)
        : m_file(file) {}

    void put(const void *data, qint64 size) { m_ok = m_ok && m_file.write(static_cast<const char *>(data), size) == size; }
    void putInt(std::int32_t value) { put(&value, sizeof value); }
    bool ok() const { return m_ok; }

private:
    QSaveFile &m_file;
    bool m_ok = true;
};

double hzToMel(double hz)
{
    // Slaney's scale: linear to 1 kHz, logarithmic above, as Whisper's front end uses.
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / (200.0 / 3.0);
    const double logStep = std::log(6.4) / 27.0;
    return hz < minLogHz ? hz / (200.0 / 3.0) : minLogMel + std::log(hz / minLogHz) / logStep;
}

double melToHz(double mel)
{
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / (200.0 / 3.0);
    const double logStep = std::log(6.4) / 27.0;
    return mel < minLogMel ? mel * (200.0 / 3.0) : minLogHz * std::exp(logStep * (mel - minLogMel));
}

// Triangular, area-normalised mel filters over the 201 bins of a 400-point FFT at 16 kHz.
std::vector<float> melFilters(int bands)
{
    const int bins = WhisperModelFile::kMelFftBins;
    std::vector<double> edges(bands + 2);
    const double top = hzToMel(8000.0);
    for (int i = 0; i < bands + 2; ++i)
        edges[i] = melToHz(top * i / (bands + 1));
    std::vector<float> filters(static_cast<std::size_t>(bands) * bins, 0.0f);
    for (int m = 0; m < bands; ++m) {
        const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        const double norm = 2.0 / (upper - lower);
        for (int k = 0; k < bins; ++k) {
            const double hz = 8000.0 * k / (bins - 1);
            const double weight = std::max(0.0, std::min((hz - lower) / (centre - lower), (upper - hz) / (upper - centre)));
            filters[static_cast<std::size_t>(m) * bins + k] = static_cast<float>(weight * norm);
        }
    }
    return filters;
}

std::string tokenText(std::int32_t id, const std::optional<std::string> &fixedText)
{
    if (id == kSpaceToken)
        return " ";
    if (fixedText && id == kFixedToken)
        return *fixedText;
    static const char consonants[] = "bdfghklmnprstvz";
    static const char vowels[] = "aeiou";
    const int syllables = 15 * 5;
    // Even ids start a word, odd ids continue one; the syllable digits keep every text unique.
    std::string text = id % 2 == 0 ? " " : "";
    std::int32_t n = id / 2;
    do {
        const int s = n % syllables;
        text += consonants[s / 5];
        text += vowels[s % 5];
        n /= syllables;
    } while (n > 0);
    return text;
}

std::vector<float> tensorValues(const WhisperTensorSpec &spec, const WhisperModelHeader &header,
                                const std::optional<std::string> &fixedText, std::mt19937 &random)
{
    std::size_t count = 1;
    for (std::int64_t extent : spec.shape)
        count *= static_cast<std::size_t>(extent);
    const std::string &name = spec.name;
    auto endsWith = [&name](const std::string &tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };

    const bool isNormWeight = endsWith("ln.weight") || endsWith("ln_post.weight");
    if (fixedText && name == "decoder.ln.weight")
        return std::vector<float>(count, 0.0f); // the decoder's last state ignores its input
    if (fixedText && name == "decoder.ln.bias") {
        std::vector<float> bias(count, 0.0f);
        bias[0] = 1.0f; // ...and is this unit vector, so a token's logit is its embedding's first value
        return bias;
    }
    // Logits spread about 10 wide, so greedy decoding is as sure of itself as a trained
    // model's instead of falling back to sampling at higher temperatures.
    if (name == "decoder.ln.weight")
        return std::vector<float>(count, 10.0f);
    if (isNormWeight)
        return std::vector<float>(count, 1.0f);
    if (endsWith(".bias"))
        return std::vector<float>(count, 0.0f);

    // Uniform weights with the variance that keeps activations near unit scale.
    double fanIn = static_cast<double>(spec.shape[0]);
    if (name.rfind("encoder.conv", 0) == 0)
        fanIn = static_cast<double>(spec.shape[0] * spec.shape[1]);
    double deviation = 1.0 / std::sqrt(fanIn);
    if (name == "encoder.positional_embedding")
        deviation = 0.1;
    // The decoder's state follows its position more than the last token, so that it does
    // not predict the same token again and again.
    if (name == "decoder.positional_embedding")
        deviation = 1.0;
    const float limit = static_cast<float>(deviation * std::sqrt(3.0));
    std::uniform_real_distribution<float> uniform(-limit, limit);
    std::vector<float> values(count);
    for (float &v : values)
        v = uniform(random);

    if (fixedText && name == "decoder.token_embedding.weight") {
        // The first value of each token's row is its logit. Step one: the first timestamp
        // wins; step two: timestamps are masked and the fixed token wins; step three: the
        // last timestamp wins, which lies past the end of any snippet and ends decoding.
        // Every choice is clear, so no temperature fallback ever runs.
        const std::int64_t width = spec.shape[0];
        const std::int32_t firstTimestamp = header.nVocab - kTimestampCount;
        for (std::int32_t id = 0; id < header.nVocab; ++id) {
            float logit = -30.0f;
            if (id == kFixedToken)
                logit = 7.0f;
            else if (id == firstTimestamp)
                logit = 10.0f;
            else if (id == header.nVocab - 1)
                logit = 14.0f;
            values[static_cast<std::size_t>(id) * width] = logit;
        }
    }
    return values;
}

} // namespace

WhisperModelHeader WhisperModelWriter::tinyHeader()
{
    WhisperModelHeader h;
    h.nAudioState = h.nTextState = 64;
    h.nAudioHead = h.nTextHead = 1;
    h.nAudioLayer = h.nTextLayer = 1;
    return h;
}

WhisperModelHeader WhisperModelWriter::smallestHeader()
{
    return WhisperModelHeader{}; // 384 wide, 6 heads, 4 + 4 layers
}

WhisperModelHeader WhisperModelWriter::hugeHeader()
{
    WhisperModelHeader h;
    h.nAudioState = h.nTextState = 8192;
    h.nAudioHead = h.nTextHead = 64;
    h.nAudioLayer = h.nTextLayer = 64;
    return h;
}

QString WhisperModelWriter::write(const QString &path, const Options &options)
{
    const WhisperModelHeader &h = options.header;
    if (h.nVocab != 51864 || (h.ftype != 0 && h.ftype != 1))
        return QStringLiteral("only English-only f16 or f32 models can be written");
    // The shape rules apply whatever the weight type (the f32 layout is refused for
    // running, not for its shape).
    WhisperModelHeader shape = h;
    shape.ftype = 1;
    if (const QString problem = WhisperModelFile::headerProblem(shape); !problem.isEmpty())
        return problem;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    Output out(file);

    out.putInt(static_cast<std::int32_t>(WhisperModelFile::kMagic));
    for (std::int32_t value : {h.nVocab, h.nAudioCtx, h.nAudioState, h.nAudioHead, h.nAudioLayer, h.nTextCtx,
                               h.nTextState, h.nTextHead, h.nTextLayer, h.nMels, h.ftype})
        out.putInt(value);

    const std::vector<float> filters = melFilters(h.nMels);
    out.putInt(h.nMels);
    out.putInt(WhisperModelFile::kMelFftBins);
    out.put(filters.data(), static_cast<qint64>(filters.size() * sizeof(float)));

    out.putInt(kEndOfText);
    for (std::int32_t id = 0; id < kEndOfText; ++id) {
        const std::string text = tokenText(id, options.fixedText);
        out.putInt(static_cast<std::int32_t>(text.size()));
        out.put(text.data(), static_cast<qint64>(text.size()));
    }

    std::mt19937 random(options.seed);
    std::vector<ggml_fp16_t> halves;
    for (const WhisperTensorSpec &spec : WhisperModelFile::tensorLayout(h)) {
        if (options.sparseWeights) {
            out.putInt(static_cast<std::int32_t>(spec.shape.size()));
            out.putInt(static_cast<std::int32_t>(spec.name.size()));
            out.putInt(spec.type);
            for (std::int64_t extent : spec.shape)
                out.putInt(static_cast<std::int32_t>(extent));
            out.put(spec.name.data(), static_cast<qint64>(spec.name.size()));
            std::int64_t count = 1;
            for (std::int64_t extent : spec.shape)
                count *= extent;
            const qint64 end = file.pos() + count * static_cast<qint64>(ggml_type_size(static_cast<ggml_type>(spec.type)));
            if (!file.seek(end) || !file.resize(end))
                return file.errorString();
            continue;
        }
        const std::vector<float> values = tensorValues(spec, h, options.fixedText, random);
        out.putInt(static_cast<std::int32_t>(spec.shape.size()));
        out.putInt(static_cast<std::int32_t>(spec.name.size()));
        out.putInt(spec.type);
        for (std::int64_t extent : spec.shape)
            out.putInt(static_cast<std::int32_t>(extent));
        out.put(spec.name.data(), static_cast<qint64>(spec.name.size()));
        if (spec.type == GGML_TYPE_F16) {
            halves.resize(values.size());
            ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<int64_t>(values.size()));
            out.put(halves.data(), static_cast<qint64>(halves.size() * sizeof(ggml_fp16_t)));
        } else {
            out.put(values.data(), static_cast<qint64>(values.size() * sizeof(float)));
        }
    }

    if (!out.ok() || !file.commit())
        return file.errorString();
    return {};
}

} // namespace vesk::halvane
