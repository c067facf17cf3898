/*
 * Checks whether a whisper.cpp model file can be loaded without the loader aborting the process,
 * and returns an empty QString when it can or one sentence naming the first problem found. check
 * opens only regular files, maps them and passes the bytes to checkContents. checkContents wraps
 * them in a bounds-checked Reader and hands it to walk. walk reads magic, header, mel filters,
 * vocabulary and tensor records in file order. It vets the header with headerProblem, compares
 * sizes from weightBytes and requiredMemory against the file and the memory budget, and matches
 * every tensor record by name against tensorLayout, which all the size functions are built on.
 */
#include "speech/WhisperModelFile.h"

#include <QFile>
#include <qplatformdefs.h>
#include <ggml.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::halvane {

namespace {

// ftype values whisper.cpp maps to a weight type; any other value makes ggml abort.
bool isKnownFtype(std::int32_t ftype)
{
    // Only the remainder modulo 1000 is judged, so 1001 is treated as 1; a negative ftype gives a
    // negative remainder in C++ and fails the first test.
    const std::int32_t base = ftype % 1000;
    return base >= 0 && base <= 27 && base != 4 && base != 5 && base != 6;
}

// Weight types the CPU back end runs through every path of the model. All-f32 models
// also keep the convolution kernels in f32, which the CPU convolution refuses with an
// assertion that ends the process; the newer exotic types are not worth the risk.
bool isRunnableWeightType(ggml_type type)
{
    // F32 and every type not listed fall to default and are refused.
    switch (type) {
    case GGML_TYPE_F16:
    case GGML_TYPE_Q4_0:
    case GGML_TYPE_Q4_1:
    case GGML_TYPE_Q5_0:
    case GGML_TYPE_Q5_1:
    case GGML_TYPE_Q8_0:
    case GGML_TYPE_Q2_K:
    case GGML_TYPE_Q3_K:
    case GGML_TYPE_Q4_K:
    case GGML_TYPE_Q5_K:
    case GGML_TYPE_Q6_K:
        return true;
    default:
        return false;
    }
}

// Bytes are whole blocks times the block's size; for example a {512, 512} Q4_0 tensor, with ggml's
// 32-element blocks of 18 bytes, holds 262144 / 32 * 18 = 147456 bytes. The division truncates, so
// the element count should be a multiple of the block size, which headerProblem demands of the
// model width.
std::int64_t tensorBytes(const WhisperTensorSpec &spec)
{
    const auto type = static_cast<ggml_type>(spec.type);
    std::int64_t elements = 1;
    for (std::int64_t extent : spec.shape)
        elements *= extent;
    return elements / ggml_blck_size(type) * static_cast<std::int64_t>(ggml_type_size(type));
}

QString inGigabytes(std::int64_t bytes)
{
    // Decimal gigabytes with one decimal: 1.5e9 bytes reads "1.5 GB".
    return QString::number(static_cast<double>(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
}

ggml_type weightType(const WhisperModelHeader &header)
{
    // Uses the same modulo-1000 reduction as isKnownFtype, so the two always judge the same value.
    return ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(header.ftype % 1000));
}

// Reads little-endian fields from a mapped file without ever stepping past its end.
class Reader
{
public:
    // The Reader does not own the bytes; they must stay mapped while it is used. m_pos starts at 0
    // and never passes m_size, because read and skip check remaining() first.
    Reader(const uchar *data, qint64 size)
        : m_data(data), m_size(size) {}

    qint64 remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

    template<typename T>
    bool read(T &value)
    {
        if (remaining() < static_cast<qint64>(sizeof(T)))
            return false;
        // memcpy copies raw bytes, so fields at unaligned offsets are read without an alignment
        // fault.
        std::memcpy(&value, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }

    bool skip(qint64 bytes)
    {
        // A negative count is refused, so the position never moves backwards.
        if (bytes < 0 || remaining() < bytes)
            return false;
        m_pos += bytes;
        return true;
    }

    // Points at the current position; the caller must check remaining() before reading through it.
    const char *here() const { return reinterpret_cast<const char *>(m_data + m_pos); }

private:
    const uchar *m_data;
    qint64 m_size;
    qint64 m_pos = 0;
};

QString walk(Reader &in, std::int64_t memoryBudget)
{
    std::uint32_t magic = 0;
    if (!in.read(magic) || magic != WhisperModelFile::kMagic)
        return QStringLiteral("it is not a whisper.cpp model file (bad magic)");

    WhisperModelHeader h;
    // The eleven fields are read in exactly this order, which must be the order they appear in the
    // file.
    for (std::int32_t *field : {&h.nVocab, &h.nAudioCtx, &h.nAudioState, &h.nAudioHead, &h.nAudioLayer,
                                &h.nTextCtx, &h.nTextState, &h.nTextHead, &h.nTextLayer, &h.nMels, &h.ftype}) {
        if (!in.read(*field))
            return QStringLiteral("the file ends inside its header");
    }
    if (const QString problem = WhisperModelFile::headerProblem(h); !problem.isEmpty())
        return problem;
    // whisper.cpp allocates every declared tensor before it reads any, and dies when the
    // allocation fails: the weights must be in the file and the model must fit in memory.
    const std::int64_t weights = WhisperModelFile::weightBytes(h);
    // remaining() still includes the mel filters and vocabulary here, so this is only a lower
    // bound; each tensor's exact size is checked in the loop below.
    if (weights > in.remaining())
        return QStringLiteral("the file holds %1 bytes but declares %2 bytes of weights")
            .arg(in.remaining()).arg(weights);
    const std::int64_t needed = WhisperModelFile::requiredMemory(h);
    // A negative budget means the available memory is unknown (availableMemory returns -1), and
    // the memory check is skipped.
    if (memoryBudget >= 0 && needed > memoryBudget)
        return QStringLiteral("the model needs about %1 of memory and only %2 is available")
            .arg(inGigabytes(needed), inGigabytes(memoryBudget));

    std::int32_t nMel = 0;
    std::int32_t nFft = 0;
    if (!in.read(nMel) || !in.read(nFft))
        return QStringLiteral("the file ends before its mel filters");
    if (nMel != h.nMels || nFft != WhisperModelFile::kMelFftBins)
        return QStringLiteral("the mel filter bank is %1 x %2, not %3 x %4")
            .arg(nMel).arg(nFft).arg(h.nMels).arg(WhisperModelFile::kMelFftBins);
    // The count is widened to 64 bits before multiplying, so the product cannot overflow int32.
    if (!in.skip(static_cast<qint64>(nMel) * nFft * static_cast<qint64>(sizeof(float))))
        return QStringLiteral("the file ends inside its mel filters");

    std::int32_t tokenCount = 0;
    if (!in.read(tokenCount))
        return QStringLiteral("the file ends before its vocabulary");
    if (tokenCount < 0 || tokenCount > h.nVocab)
        return QStringLiteral("the vocabulary holds %1 tokens for a model of %2").arg(tokenCount).arg(h.nVocab);
    bool hasSpaceToken = false;
    for (std::int32_t i = 0; i < tokenCount; ++i) {
        std::uint32_t length = 0;
        if (!in.read(length) || in.remaining() < static_cast<qint64>(length))
            return QStringLiteral("the file ends inside its vocabulary");
        // The byte is read only when length is 1, and the check above has shown that at least that
        // many bytes remain.
        hasSpaceToken = hasSpaceToken || (length == 1 && *in.here() == ' ');
        // The result can be ignored, since remaining() was checked against length above.
        in.skip(length);
    }
    // Decoding looks the single-space token up unconditionally.
    if (!hasSpaceToken)
        return QStringLiteral("the vocabulary has no single-space token");

    // Each matched name is erased, so a second record with the same name is reported as unknown or
    // repeated.
    std::map<std::string, WhisperTensorSpec> expected;
    for (WhisperTensorSpec &spec : WhisperModelFile::tensorLayout(h))
        expected.emplace(spec.name, std::move(spec));
    // The count is taken before any erasing, for the missing-tensors message.
    const std::size_t tensorCount = expected.size();

    // Records are read until the position lands exactly on the end; any leftover bytes too short
    // for a record fail as a truncated header.
    while (!in.atEnd()) {
        std::int32_t nDims = 0;
        std::int32_t nameLength = 0;
        std::int32_t fileType = 0;
        if (!in.read(nDims) || !in.read(nameLength) || !in.read(fileType))
            return QStringLiteral("the file ends inside a tensor header");
        if (nDims < 1 || nDims > 4 || nameLength < 1 || nameLength > 256)
            return QStringLiteral("a tensor header is malformed");
        // A type id whose ggml size is 0 has no data layout and is refused.
        if (fileType < 0 || fileType >= GGML_TYPE_COUNT || ggml_type_size(static_cast<ggml_type>(fileType)) == 0)
            return QStringLiteral("a tensor has the unknown type %1").arg(fileType);
        // Unused dimensions stay 1, so a record with fewer dims compares equal to an expected
        // shape padded the same way.
        std::int64_t shape[4] = {1, 1, 1, 1};
        for (int d = 0; d < nDims; ++d) {
            std::int32_t extent = 0;
            if (!in.read(extent))
                return QStringLiteral("the file ends inside a tensor header");
            shape[d] = extent;
        }
        if (in.remaining() < nameLength)
            return QStringLiteral("the file ends inside a tensor header");
        const std::string name(in.here(), static_cast<std::size_t>(nameLength));
        in.skip(nameLength);

        const auto it = expected.find(name);
        if (it == expected.end())
            return QStringLiteral("the tensor '%1' is unknown or repeated").arg(QString::fromStdString(name));
        // The spec is copied before erase, which invalidates the iterator.
        const WhisperTensorSpec spec = it->second;
        expected.erase(it);
        std::int64_t expectedShape[4] = {1, 1, 1, 1};
        for (std::size_t d = 0; d < spec.shape.size(); ++d)
            expectedShape[d] = spec.shape[d];
        if (!std::equal(shape, shape + 4, expectedShape))
            return QStringLiteral("the tensor '%1' has the wrong shape").arg(QString::fromStdString(name));

        // The same size rule whisper.cpp applies; the data read is the expected tensor's size.
        const auto kept = static_cast<ggml_type>(spec.type);
        std::int64_t elements = 1;
        for (std::int64_t extent : expectedShape)
            elements *= extent;
        const std::int64_t bytes = tensorBytes(spec);
        // The file's type may differ from the expected one; it passes only if its per-element
        // size, divided by the expected type's block size, gives the same byte count. For example
        // F32 data where F16 is expected gives elements * 4 against elements * 2, and is refused.
        const std::int64_t fileBytes = elements * static_cast<std::int64_t>(ggml_type_size(static_cast<ggml_type>(fileType)))
            / ggml_blck_size(kept);
        if (fileBytes != bytes)
            return QStringLiteral("the tensor '%1' has the wrong type").arg(QString::fromStdString(name));
        // The data skipped is the expected tensor's size, already shown equal to the file's.
        if (!in.skip(bytes))
            return QStringLiteral("the file ends inside the tensor '%1'").arg(QString::fromStdString(name));
    }
    // Any tensor never seen is counted, against the total saved before the loop.
    if (!expected.empty())
        return QStringLiteral("%1 of %2 tensors are missing").arg(expected.size()).arg(tensorCount);
    return {};
}

} // namespace

QString WhisperModelFile::headerProblem(const WhisperModelHeader &h)
{
    // The checks run in this order so that weightType is only used on an ftype known to map to a
    // type.
    if (!isKnownFtype(h.ftype))
        return QStringLiteral("the weight type %1 is unknown").arg(h.ftype);
    if (!isRunnableWeightType(weightType(h)))
        return QStringLiteral("its weights are stored as %1, which our speech engine cannot run; "
                              "please choose an f16 or a q4/q5/q8 quantised model")
            .arg(QString::fromLatin1(ggml_type_name(weightType(h))));
    // The decoder's special tokens sit at fixed places of these vocabulary sizes.
    if (h.nVocab < 51864 || h.nVocab > 51866)
        return QStringLiteral("the vocabulary size %1 is not a Whisper one").arg(h.nVocab);
    // Audio is always cut into 30 s windows of 3000 mel frames.
    if (h.nAudioCtx != 1500 || h.nTextCtx != 448)
        return QStringLiteral("the context sizes %1/%2 are not Whisper ones").arg(h.nAudioCtx).arg(h.nTextCtx);
    if (h.nMels != 80 && h.nMels != 128)
        return QStringLiteral("%1 mel bands is not a Whisper input").arg(h.nMels);
    if (h.nAudioState != h.nTextState || h.nAudioState < 1 || h.nAudioState > 8192)
        return QStringLiteral("the encoder and decoder widths %1/%2 do not match").arg(h.nAudioState).arg(h.nTextState);
    // The head counts are tested for at least 1 before the modulo, so short-circuit evaluation
    // prevents a division by zero.
    if (h.nAudioHead < 1 || h.nTextHead < 1 || h.nAudioState % h.nAudioHead != 0 || h.nTextState % h.nTextHead != 0)
        return QStringLiteral("the attention heads do not divide the model width");
    // Bounding the layer counts also bounds the size of the list tensorLayout builds.
    if (h.nAudioLayer < 1 || h.nAudioLayer > 64 || h.nTextLayer < 1 || h.nTextLayer > 64)
        return QStringLiteral("the layer counts %1/%2 are out of range").arg(h.nAudioLayer).arg(h.nTextLayer);
    // Quantised rows must hold whole blocks.
    if (h.nAudioState % ggml_blck_size(weightType(h)) != 0)
        return QStringLiteral("the model width does not fit the weight type");
    return {};
}

// Builds the expected tensors from the header, each shape listed with its innermost dimension
// first. For any header that passes headerProblem, wtype is never F32, so the convolution kernels
// are always F16. A model with 4 encoder and 4 decoder layers expects 5 + 4 * 15 + 2 + 2 + 4 * 24
// + 2 = 167 tensors.
std::vector<WhisperTensorSpec> WhisperModelFile::tensorLayout(const WhisperModelHeader &h)
{
    const int f32 = GGML_TYPE_F32;
    const int wtype = weightType(h);
    const int convType = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const std::int64_t a = h.nAudioState;
    const std::int64_t t = h.nTextState;

    std::vector<WhisperTensorSpec> layout;
    auto add = [&layout](std::string name, std::vector<std::int64_t> shape, int type) {
        layout.push_back({std::move(name), std::move(shape), type});
    };
    // Seven tensors per attention: key has a weight but no bias.
    auto addAttention = [&](const std::string &prefix, std::int64_t s, int type) {
        add(prefix + ".query.weight", {s, s}, type);
        add(prefix + ".query.bias", {s}, f32);
        add(prefix + ".key.weight", {s, s}, type);
        add(prefix + ".value.weight", {s, s}, type);
        add(prefix + ".value.bias", {s}, f32);
        add(prefix + ".out.weight", {s, s}, type);
        add(prefix + ".out.bias", {s}, f32);
    };
    // Fifteen tensors per block, or 24 with cross-attention, which only decoder blocks have.
    auto addBlock = [&](const std::string &prefix, std::int64_t s, bool cross) {
        add(prefix + ".attn_ln.weight", {s}, f32);
        add(prefix + ".attn_ln.bias", {s}, f32);
        addAttention(prefix + ".attn", s, wtype);
        if (cross) {
            add(prefix + ".cross_attn_ln.weight", {s}, f32);
            add(prefix + ".cross_attn_ln.bias", {s}, f32);
            addAttention(prefix + ".cross_attn", s, wtype);
        }
        add(prefix + ".mlp_ln.weight", {s}, f32);
        add(prefix + ".mlp_ln.bias", {s}, f32);
        add(prefix + ".mlp.0.weight", {s, 4 * s}, wtype);
        add(prefix + ".mlp.0.bias", {4 * s}, f32);
        add(prefix + ".mlp.2.weight", {4 * s, s}, wtype);
        add(prefix + ".mlp.2.bias", {s}, f32);
    };

    // For example a width of 384 gives 384 * 1500 f32 values, 2304000 bytes.
    add("encoder.positional_embedding", {a, h.nAudioCtx}, f32);
    add("encoder.conv1.weight", {3, h.nMels, a}, convType);
    add("encoder.conv1.bias", {1, a}, f32);
    add("encoder.conv2.weight", {3, a, a}, convType);
    add("encoder.conv2.bias", {1, a}, f32);
    for (int i = 0; i < h.nAudioLayer; ++i)
        addBlock("encoder.blocks." + std::to_string(i), a, false);
    add("encoder.ln_post.weight", {a}, f32);
    add("encoder.ln_post.bias", {a}, f32);

    add("decoder.positional_embedding", {t, h.nTextCtx}, f32);
    add("decoder.token_embedding.weight", {t, h.nVocab}, wtype);
    for (int i = 0; i < h.nTextLayer; ++i)
        addBlock("decoder.blocks." + std::to_string(i), t, true);
    add("decoder.ln.weight", {t}, f32);
    add("decoder.ln.bias", {t}, f32);
    return layout;
}

// The layout is rebuilt on each call, so this costs one pass over every tensor name.
std::int64_t WhisperModelFile::weightBytes(const WhisperModelHeader &header)
{
    std::int64_t total = 0;
    for (const WhisperTensorSpec &spec : tensorLayout(header))
        total += tensorBytes(spec);
    return total;
}

// With 4 decoder layers, widths of 384, 6 encoder heads and the fixed 1500 audio context, the
// caches come to 15728640 + 9437184 + 2359296 bytes, and the working allowance to 4 * 1500 * (9000
// + 6144) = 90864000 bytes, all on top of the weights.
std::int64_t WhisperModelFile::requiredMemory(const WhisperModelHeader &h)
{
    // whisper.cpp's own sizes: f16 key and value caches for self-attention (up to five
    // decoders' worth, 512 positions each), cross-attention (1536) and padding, plus an
    // allowance for the encoder's working buffers, led by its attention scores.
    const std::int64_t half = 2;
    // The leading 2 is one cache for keys and one for values; half is the 2 bytes of an f16.
    const std::int64_t selfCache = 2 * half * h.nTextLayer * std::int64_t(h.nTextState) * 512 * 5;
    const std::int64_t crossCache = 2 * half * h.nTextLayer * std::int64_t(h.nTextState) * 1536;
    const std::int64_t padCache = 2 * half * std::int64_t(h.nAudioState) * 1536;
    const std::int64_t working = 4 * std::int64_t(h.nAudioCtx) * (std::int64_t(h.nAudioCtx) * h.nAudioHead + 16 * std::int64_t(h.nAudioState));
    return weightBytes(h) + selfCache + crossCache + padCache + working;
}

// Returns bytes available without swapping, or -1 when neither source can be read, which turns the
// memory check off.
std::int64_t WhisperModelFile::availableMemory()
{
#ifdef Q_OS_LINUX
    // MemAvailable counts what can be had without swapping, reclaimable caches included.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (QByteArray line = meminfo.readLine(); !line.isEmpty(); line = meminfo.readLine()) {
            if (!line.startsWith("MemAvailable:"))
                continue;
            // simplified() collapses the spacing, so "MemAvailable:   12345 kB" splits into three
            // fields with the number second.
            const QList<QByteArray> fields = line.simplified().split(' ');
            bool ok = false;
            const qint64 kib = fields.size() >= 2 ? fields.at(1).toLongLong(&ok) : 0;
            // The file counts in KiB: 12345 gives 12641280 bytes.
            if (ok && kib >= 0)
                return kib * 1024;
        }
    }
#endif
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    // The fallback counts only free physical pages, without reclaimable caches, so it reports less
    // than MemAvailable would.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return std::int64_t(pages) * pageSize;
#endif
    return -1;
}

QString WhisperModelFile::checkContents(const uchar *data, qint64 size, std::int64_t memoryBudget)
{
    // A null pointer and a zero or negative size are both reported as an empty file.
    if (!data || size <= 0)
        return QStringLiteral("the file is empty");
    Reader reader(data, size);
    return walk(reader, memoryBudget);
}

QString WhisperModelFile::check(const QString &path)
{
    // Opening a named pipe waits for a writer for ever, and opening a device can have
    // effects of its own: only a regular file is ever opened.
    const QByteArray nativePath = QFile::encodeName(path);
    QT_STATBUF before;
    if (QT_STAT(nativePath.constData(), &before) != 0)
        return QStringLiteral("the file cannot be found or read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(before.st_mode))
        return S_ISDIR(before.st_mode) ? QStringLiteral("it is a folder, not a model file")
                                       : QStringLiteral("it is not a regular file (a pipe, socket or device)");
    // Non-blocking, so that a file swapped for a pipe since the look above cannot hang us.
    const int fd = QT_OPEN(nativePath.constData(), QT_OPEN_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("the file cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    QT_STATBUF opened;
    // fstat checks the object actually opened, since the path may have been replaced between the
    // stat above and the open.
    if (QT_FSTAT(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        QT_CLOSE(fd);
        return QStringLiteral("it is not a regular file (a pipe, socket or device)");
    }
    QFile file;
    // AutoCloseHandle makes the QFile close the descriptor when it closes or is destroyed, so the
    // later returns need no close of their own.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        QT_CLOSE(fd);
        return QStringLiteral("the file cannot be opened (%1)").arg(file.errorString());
    }
    const qint64 size = file.size();
    if (size <= 0)
        return QStringLiteral("the file is empty");
    // The whole file is mapped read-only; the checks read its pages in place, without copying.
    const uchar *data = file.map(0, size);
    if (!data)
        return QStringLiteral("the file cannot be read (%1)").arg(file.errorString());
    const QString problem = checkContents(data, size, availableMemory());
    // The mapping is released before the QFile goes out of scope and closes the descriptor.
    file.unmap(const_cast<uchar *>(data));
    return problem;
}

} // namespace vesk::halvane
