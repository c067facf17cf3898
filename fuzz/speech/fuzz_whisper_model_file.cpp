// The model-file check is all that stands between a file the user picks and whisper.cpp,
// which trusts its input. The first byte chooses what the rest is:
//   even: a whole model file;
//   odd:  the tensor stream of a model whose header, mel filters and vocabulary are valid,
//         followed by zeros up to the size the header declares, so that the walk over
//         tensor headers is reached with small inputs.
// whisper.cpp itself is never called.
#include "speech/WhisperModelFile.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using vesk::halvane::WhisperModelFile;
using vesk::halvane::WhisperModelHeader;

namespace {

// Enough for the tiny models the tests write, far less than the huge ones.
constexpr std::int64_t kMemoryBudget = std::int64_t(4) << 30;
constexpr std::size_t kMaxTensorStream = 1 << 16;

WhisperModelHeader tinyHeader()
{
    WhisperModelHeader h;
    h.nAudioState = h.nTextState = 64;
    h.nAudioHead = h.nTextHead = 1;
    h.nAudioLayer = h.nTextLayer = 1;
    return h;
}

void put(std::vector<uchar> &out, std::int32_t value)
{
    const auto *bytes = reinterpret_cast<const uchar *>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// Magic, header, zero mel filters and a one-token vocabulary (the single space).
std::vector<uchar> validPrefix()
{
    const WhisperModelHeader h = tinyHeader();
    std::vector<uchar> out;
    put(out, static_cast<std::int32_t>(WhisperModelFile::kMagic));
    for (std::int32_t v : {h.nVocab, h.nAudioCtx, h.nAudioState, h.nAudioHead, h.nAudioLayer, h.nTextCtx,
                           h.nTextState, h.nTextHead, h.nTextLayer, h.nMels, h.ftype})
        put(out, v);
    put(out, h.nMels);
    put(out, WhisperModelFile::kMelFftBins);
    out.resize(out.size() + std::size_t(h.nMels) * WhisperModelFile::kMelFftBins * sizeof(float), 0);
    put(out, 1);
    put(out, 1);
    out.push_back(' ');
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool behindValidHeader = data[0] % 2 == 1;
    ++data;
    --size;
    if (!behindValidHeader) {
        // A copy of exactly the input's size, so that ASan sees any read past its end.
        const std::vector<uchar> file(data, data + size);
        (void)WhisperModelFile::checkContents(file.data(), qint64(file.size()), kMemoryBudget);
        return 0;
    }

    static const std::vector<uchar> prefix = validPrefix();
    static const std::size_t declared = prefix.size() + std::size_t(WhisperModelFile::weightBytes(tinyHeader()));
    static std::vector<uchar> file(declared + kMaxTensorStream, 0);
    static std::size_t dirty = 0;
    std::memcpy(file.data(), prefix.data(), prefix.size());
    std::memset(file.data() + prefix.size(), 0, dirty); // zeros again where the last input was
    size = std::min(size, kMaxTensorStream);
    std::memcpy(file.data() + prefix.size(), data, size);
    dirty = size;
    const std::size_t length = std::max(declared, prefix.size() + size);
    (void)WhisperModelFile::checkContents(file.data(), qint64(length), kMemoryBudget);
    return 0;
}
