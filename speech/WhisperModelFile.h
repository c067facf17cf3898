#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::halvane {

// The fixed part of a whisper.cpp model file, in file order.
struct WhisperModelHeader
{
    std::int32_t nVocab = 51864;
    std::int32_t nAudioCtx = 1500;
    std::int32_t nAudioState = 384;
    std::int32_t nAudioHead = 6;
    std::int32_t nAudioLayer = 4;
    std::int32_t nTextCtx = 448;
    std::int32_t nTextState = 384;
    std::int32_t nTextHead = 6;
    std::int32_t nTextLayer = 4;
    std::int32_t nMels = 80;
    std::int32_t ftype = 1; // 1 = f16 matrices; thousands carry the quantisation version
};

// One weight tensor as whisper.cpp expects it: name, ggml shape (innermost first) and the
// ggml type it is kept in.
struct WhisperTensorSpec
{
    std::string name;
    std::vector<std::int64_t> shape;
    int type = 0;
};

// Knows the layout of whisper.cpp model files, so that a file can be checked before the
// library sees it: the library trusts its input and aborts or reads out of bounds on
// some malformed files instead of failing.
class WhisperModelFile
{
public:
    static constexpr std::uint32_t kMagic = 0x67676d6c; // "ggml"
    static constexpr std::int32_t kMelFftBins = 201;    // 400-point FFT, bins 0..200

    // Why whisper.cpp could not run a model with this header; empty when it can.
    static QString headerProblem(const WhisperModelHeader &header);

    // Every tensor a model with this (sane) header must carry, in whisper.cpp's order.
    static std::vector<WhisperTensorSpec> tensorLayout(const WhisperModelHeader &header);

    // Bytes of weight data a model with this (sane) header carries in its file.
    static std::int64_t weightBytes(const WhisperModelHeader &header);
    // A generous estimate of the memory whisper.cpp takes to load and run such a model:
    // the weights, its attention caches and its working buffers.
    static std::int64_t requiredMemory(const WhisperModelHeader &header);
    // Memory the system can hand out now without swapping; -1 when it does not say.
    static std::int64_t availableMemory();

    // Walks the whole file without loading it. Returns why whisper.cpp must not be given
    // the file (a clause such as "the file ends inside its vocabulary"), or an empty
    // string when it is a complete, consistent model the CPU back end can run and this
    // machine can hold. Only a regular file is ever opened.
    static QString check(const QString &path);
    // The same walk over a file's bytes already in memory; a negative memoryBudget skips
    // the memory rule.
    static QString checkContents(const uchar *data, qint64 size, std::int64_t memoryBudget);
};

} // namespace vesk::halvane
