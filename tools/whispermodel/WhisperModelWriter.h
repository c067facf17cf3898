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
    };

    // 64 wide, 1 head, one encoder and one decoder layer: about 8 MB, fast to run.
    static WhisperModelHeader tinyHeader();
    // The dimensions of the smallest real Whisper model (English-only vocabulary).
    static WhisperModelHeader smallestHeader();

    // Returns an empty string on success, otherwise why the file could not be written.
    static QString write(const QString &path, const Options &options);
};

} // namespace vesk::halvane
