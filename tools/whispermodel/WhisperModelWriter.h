#pragma once

#include "speech/WhisperModelFile.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::halvane {

// Writes whisper.cpp model files with random weights: real Whisper model files cannot be
// fetched where the tests run, and a random model exercises the same code paths and
// costs as a trained one of the same dimensions.
class WhisperModelWriter
{
public:
    struct Options
    {
        WhisperModelHeader header = tinyHeader();
        std::uint32_t seed = 1;
        // When set, the decoder is wired to answer every input with exactly this one
        // token, so that tests know the text to expect.
        std::optional<std::string> fixedText;
        // Leaves the weight data as holes of a sparse file (all weights zero), so that a
        // model far larger than memory or disk takes only its headers' worth of space.
        bool sparseWeights = false;
    };

    // 64 wide, 1 head, one encoder and one decoder layer: about 8 MB, fast to run.
    static WhisperModelHeader tinyHeader();
    // The dimensions of the smallest real Whisper model (English-only vocabulary).
    static WhisperModelHeader smallestHeader();
    // The largest dimensions the model check lets through on shape alone (8192 wide,
    // 64 + 64 layers): some 250 GB of weights, only ever written sparse.
    static WhisperModelHeader hugeHeader();

    // Writes English-only models with ftype 1 (f16 matrices) or 0 (every tensor f32, a
    // layout whisper.cpp loads but cannot run). Returns an empty string on success, otherwise why the file could not be written.
    static QString write(const QString &path, const Options &options);
};

} // namespace vesk::halvane
