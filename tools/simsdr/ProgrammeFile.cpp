/*
 * Reads a whole audio file into memory, decodes it as raw or WAV depending on its name, then
 * levels it and appends the looping gap. Each failure throws std::runtime_error naming the path.
 * Failures are: no name, a file that cannot be opened, a path that is not a regular file, a size
 * over kMaxBytes, or a read error. A decode that yields no samples also counts as failure,
 * reported with the decoder's reason.
 */
#include "tools/simsdr/ProgrammeFile.h"

#include "tools/simsdr/ClipLevelling.h"
#include "tools/simsdr/WavDecoder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vesk::halvane::simsdr {

namespace {

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

SpeechClip ProgrammeFile::load(const std::string& path)
{
    if (path.empty())
        throw std::runtime_error("no file named");
    // Opened at the end so that tellg gives the file size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw std::runtime_error("cannot open \"" + path + "\": " + std::strerror(errno));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error("\"" + path + "\" is not a file");
    const std::streamoff length = file.tellg();
    if (length < 0)
        throw std::runtime_error("cannot read \"" + path + "\"");
    if (static_cast<std::size_t>(length) > kMaxBytes)
        throw std::runtime_error("\"" + path + "\" is larger than 64 MiB");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    file.seekg(0);
    // An empty file skips the read; the decoder then reports why it found no samples.
    if (!bytes.empty() && !file.read(reinterpret_cast<char*>(bytes.data()), length))
        throw std::runtime_error("cannot read \"" + path + "\"");

    std::string why;
    // The suffix test is case-sensitive, so "x.RAW" goes to the WAV decoder.
    SpeechClip clip = endsWith(path, ".raw") ? WavDecoder::decodeRaw(bytes.data(), bytes.size(), &why)
                                             : WavDecoder::decodeWav(bytes.data(), bytes.size(), &why);
    if (clip.samples.empty())
        throw std::runtime_error("\"" + path + "\": " + why);
    levelForLooping(clip);
    return clip;
}

} // namespace vesk::halvane::simsdr
