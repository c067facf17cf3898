/*
 * Turns SoapySDR keyword arguments into a SimConfig. fromArgs starts from the default tuner range
 * and station list, then lets each recognised key set or replace one field through small parsers
 * that trim blanks and throw std::invalid_argument, via reject, on any malformed text. Keys it
 * does not recognise are skipped. Lists of ranges, stations and tune failures are split on '|'. A
 * station string is broken into mode, frequency and content, and a programme file is loaded while
 * parsing. The two queries at the end test a frequency against the parsed ranges and the injected
 * tune failures.
 */
#include "tools/simsdr/SimConfig.h"

#include "tools/simsdr/SimIdentity.h"

#include "tools/simsdr/ProgrammeFile.h"
#include "tools/simsdr/SpeechLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vesk::halvane::simsdr {

namespace {

// Strips only spaces and tabs, from both ends; empty or all-blank text returns empty. Example: "
// 12 " gives first 2 and last 3, so substr(2, 2) is "12".
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Device arguments cannot carry ',' inside a value, so lists use '|'.
std::vector<std::string> splitList(const std::string& text, char separator)
{
    // Empty or all-blank input yields no parts rather than one empty part. Otherwise every
    // separator makes a part, so "a||b" and "a|" both contain an empty part, which each caller's
    // parser then rejects.
    std::vector<std::string> parts;
    if (trimmed(text).empty())
        return parts;
    std::string::size_type start = 0;
    while (true) {
        // At the last part end is npos, so the length npos - start is huge and substr takes the
        // rest of the text.
        const auto end = text.find(separator, start);
        parts.push_back(trimmed(text.substr(start, end - start)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Each error carries the key, the whole raw value and the reason. [[noreturn]] lets a
// value-returning parser such as parseFlag end on this call.
[[noreturn]] void reject(const std::string& key, const std::string& value, const std::string& why)
{
    throw std::invalid_argument("vesksim: invalid " + key + "=\"" + value + "\": " + why);
}

// key and value serve only the message; text is the piece actually parsed, so a bad list entry is
// reported together with its whole list. strtod must consume all of the trimmed text, and
// out-of-range or non-finite results are refused, so "12abc", "1e999" and "inf" all throw.
double parseNumber(const std::string& key, const std::string& value, const std::string& text)
{
    const std::string t = trimmed(text);
    if (t.empty())
        reject(key, value, "a number is missing");
    // strtod sets errno only on a range error, so a stale ERANGE left by earlier code would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const double number = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(number))
        reject(key, value, "\"" + t + "\" is not a number");
    return number;
}

long parseInteger(const std::string& key, const std::string& value)
{
    const std::string t = trimmed(value);
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(t.c_str(), &end, 10);
    // The explicit empty test is needed: strtol on "" returns 0 and leaves end at the start, which
    // equals c_str() + 0 and would pass the end check.
    if (t.empty() || end != t.c_str() + t.size() || errno == ERANGE)
        reject(key, value, "not an integer");
    return number;
}

// Matching is exact after trimming, so "True" throws. An empty value means false, so "unpaced="
// switches the option off.
bool parseFlag(const std::string& key, const std::string& value)
{
    const std::string t = trimmed(value);
    if (t == "1" || t == "true" || t == "yes")
        return true;
    if (t.empty() || t == "0" || t == "false" || t == "no")
        return false;
    reject(key, value, "expected 1 or 0");
}

// Each part is "<min>:<max>" in Hz; "24e6:1766e6|2e9:3e9" gives two ranges. An empty value gives
// an empty list, which replaces the defaults and makes isInTunerRange false for every frequency.
SoapySDR::RangeList parseRanges(const std::string& key, const std::string& value)
{
    SoapySDR::RangeList ranges;
    for (const std::string& part : splitList(value, '|')) {
        const auto colon = part.find(':');
        if (colon == std::string::npos)
            reject(key, value, "each range is <min>:<max>");
        const double low = parseNumber(key, value, part.substr(0, colon));
        const double high = parseNumber(key, value, part.substr(colon + 1));
        // min equal to max is allowed and accepts a single frequency.
        if (low < 0.0 || high < low)
            reject(key, value, "a range needs 0 <= min <= max");
        ranges.emplace_back(low, high);
    }
    return ranges;
}

StationDefinition parseStation(const std::string& key, const std::string& value, const std::string& part)
{
    const auto at = part.find('@');
    // The colon is searched for only after '@', so a ':' inside the mode text is not taken as the
    // separator.
    const auto colon = part.find(':', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || colon == std::string::npos)
        reject(key, value, "each station is <MODE>@<hz>:<content>");

    StationDefinition station;
    const std::string mode = trimmed(part.substr(0, at));
    if (mode == "WFM")
        station.mode = StationMode::WFM;
    else if (mode == "NFM")
        station.mode = StationMode::NFM;
    else if (mode == "AM")
        station.mode = StationMode::AM;
    else
        reject(key, value, "unknown mode \"" + mode + "\" (WFM, NFM or AM)");

    station.frequencyHz = parseNumber(key, value, part.substr(at + 1, colon - at - 1));
    if (station.frequencyHz <= 0.0)
        reject(key, value, "a station frequency must be positive");

    const std::string content = trimmed(part.substr(colon + 1));
    using C = StationDefinition::Content;
    const auto audioTone = [&](const std::string& text) {
        const double hz = parseNumber(key, value, text);
        if (hz <= 0.0 || hz > 20000.0)
            reject(key, value, "a tone lies between 0 and 20000 Hz");
        return hz;
    };
    // rfind(prefix, 0) == 0 is a starts-with test. The text after a prefix goes to its own parser,
    // so a bare "tone" fails with "a number is missing".
    if (content.rfind("file:", 0) == 0) {
        station.content = C::File;
        station.filePath = content.substr(5);
        // The file is read while the arguments are parsed, and any load exception is rethrown as
        // invalid_argument naming the key, so a bad path fails device creation.
        try {
            station.file = std::make_shared<const SpeechClip>(ProgrammeFile::load(station.filePath));
        } catch (const std::exception& e) {
            reject(key, value, std::string("the programme file cannot be used: ") + e.what());
        }
    } else if (content.rfind("twotone", 0) == 0) {
        station.content = C::TwoTone;
        // Seven characters skip "twotone"; "twotone700x1900" leaves "700x1900", which is split at
        // its first 'x' into 700 and 1900 Hz.
        const std::string tones = content.substr(7);
        const auto x = tones.find('x');
        if (x == std::string::npos)
            reject(key, value, "two tones are twotone<hz>x<hz>");
        station.toneHz = audioTone(tones.substr(0, x));
        station.secondToneHz = audioTone(tones.substr(x + 1));
    } else if (content.rfind("tone", 0) == 0) {
        station.content = C::Tone;
        station.toneHz = audioTone(content.substr(4));
    } else if (content.rfind("speech", 0) == 0) {
        station.content = C::Speech;
        // "speech2" selects phrase 2, which must be below SpeechLibrary::phraseCount().
        const long phrase = parseInteger(key, content.substr(6));
        if (phrase < 0 || static_cast<std::size_t>(phrase) >= SpeechLibrary::phraseCount())
            reject(key, value, "there are " + std::to_string(SpeechLibrary::phraseCount()) + " phrases");
        station.phrase = static_cast<std::size_t>(phrase);
    } else if (content == "chord") {
        station.content = C::Chord;
    } else if (content == "melody") {
        station.content = C::Melody;
    } else if (content == "warble") {
        station.content = C::Warble;
    } else if (content == "carrier") {
        station.content = C::Carrier;
    } else if (content == "noise") {
        station.content = C::Noise;
    } else {
        reject(key, value,
               "content is tone<hz>, twotone<hz>x<hz>, speech<n>, chord, melody, warble, carrier, noise or file:<path>");
    }
    return station;
}

} // namespace

SoapySDR::RangeList SimConfig::defaultFrequencyRanges()
{
    // One range, 24 MHz to 1766 MHz, from the identity constants.
    return {SoapySDR::Range(identity::kMinFrequencyHz, identity::kMaxFrequencyHz)};
}

std::vector<StationDefinition> SimConfig::defaultStations()
{
    using C = StationDefinition::Content;
    // Placed on frequencies the built-in sweep profiles step onto.
    return {
        {StationMode::WFM, 88.4e6, C::Tone, 1000.0, 0, 0.0, {}, nullptr},
        {StationMode::WFM, 94.6e6, C::Speech, 0.0, 0, 0.0, {}, nullptr},
        {StationMode::WFM, 101.2e6, C::Speech, 0.0, 1, 0.0, {}, nullptr},
        {StationMode::WFM, 104.2e6, C::Tone, 440.0, 0, 0.0, {}, nullptr},
        {StationMode::AM, 600e3, C::Speech, 0.0, 2, 0.0, {}, nullptr},
        {StationMode::AM, 1000e3, C::Tone, 1000.0, 0, 0.0, {}, nullptr},
        {StationMode::NFM, 46.5e6, C::Speech, 0.0, 3, 0.0, {}, nullptr},
        {StationMode::NFM, 50.0e6, C::Tone, 1000.0, 0, 0.0, {}, nullptr},
    };
}

const std::vector<std::string>& SimConfig::probeCallNames()
{
    // These are the only names fail_probe accepts. Each is the string one device method passes to
    // failIfProbed, so setting a name makes just that call throw. The list is built once, on first
    // use.
    static const std::vector<std::string> names = {
        "getHardwareInfo", "getFrequencyRange", "getSampleRateRange", "getGainRange",
        "listGains", "listAntennas", "hasGainMode"};
    return names;
}

SimConfig SimConfig::fromArgs(const SoapySDR::Kwargs& args)
{
    SimConfig config;
    config.frequencyRanges = defaultFrequencyRanges();
    config.stations = defaultStations();

    // Kwargs is a std::map, so each key is seen once, in sorted order. Every key writes its own
    // fields, so that order does not change the result.
    for (const auto& [key, value] : args) {
        if (key == "freq_ranges") {
            config.frequencyRanges = parseRanges(key, value);
        } else if (key == "no_tuner") {
            // The key is a negation: "no_tuner=1" clears hasTuner.
            config.hasTuner = !parseFlag(key, value);
        } else if (key == "unpaced") {
            config.unpaced = parseFlag(key, value);
        } else if (key == "synthetic_voice") {
            config.syntheticVoice = parseFlag(key, value);
        } else if (key == "noise_dbfs") {
            // The whole value is the number, so it is passed both as the reported value and as the
            // text to parse.
            config.noiseDbfs = parseNumber(key, value, value);
        } else if (key == "stations") {
            // A stations key replaces the defaults outright; "stations=" leaves the receiver with
            // none.
            config.stations.clear();
            for (const std::string& part : splitList(value, '|'))
                config.stations.push_back(parseStation(key, value, part));
        } else if (key == "fail_make") {
            // The comparison is exact and untrimmed. An empty value keeps the fault at None.
            if (value == "throw")
                config.makeFault = MakeFault::Throw;
            else if (value == "null")
                config.makeFault = MakeFault::Null;
            else if (!value.empty())
                reject(key, value, "expected throw or null");
        } else if (key == "fail_setup") {
            if (value == "throw")
                config.setupFault = SetupFault::Throw;
            else if (value == "null")
                config.setupFault = SetupFault::Null;
            else if (!value.empty())
                reject(key, value, "expected null or throw");
        } else if (key == "fail_activate") {
            // Unlike fail_make, an empty value throws here, because parseInteger rejects empty
            // text. -1, for example, is returned unchanged by every activateStream.
            const long code = parseInteger(key, value);
            if (code >= 0)
                reject(key, value, "a SoapySDR error code is negative");
            config.activateError = static_cast<int>(code);
        } else if (key == "fail_tune") {
            // Entries accumulate; each later fails any tune within 1 Hz of it.
            for (const std::string& part : splitList(value, '|'))
                config.tuneFailuresHz.push_back(parseNumber(key, value, part));
        } else if (key == "read_error_every") {
            const long every = parseInteger(key, value);
            if (every < 0)
                reject(key, value, "expected a count of 0 (off) or more");
            config.readErrorEvery = static_cast<unsigned>(every);
        } else if (key == "read_stall_ms") {
            const long ms = parseInteger(key, value);
            if (ms < 0)
                reject(key, value, "expected milliseconds, 0 (off) or more");
            config.readStallMs = static_cast<unsigned>(ms);
        } else if (key == "read_stall_count") {
            // 0 here means every read stalls, not none.
            const long count = parseInteger(key, value);
            if (count < 0)
                reject(key, value, "expected a count of 0 (every read) or more");
            config.readStallCount = static_cast<unsigned>(count);
        } else if (key == "read_timeout_every") {
            const long every = parseInteger(key, value);
            if (every < 0)
                reject(key, value, "expected a count of 0 (off) or more");
            config.readTimeoutEvery = static_cast<unsigned>(every);
        } else if (key == "fail_probe") {
            const auto& names = probeCallNames();
            // An empty value clears the fault. No probed name is empty, so failIfProbed then never
            // throws.
            if (!value.empty() && std::find(names.begin(), names.end(), value) == names.end())
                reject(key, value, "not one of the probed calls");
            config.probeFault = value;
        }
    }
    return config;
}

bool SimConfig::isInTunerRange(double hz) const
{
    // Both bounds are inclusive. An empty range list gives false for every frequency.
    return std::any_of(frequencyRanges.begin(), frequencyRanges.end(), [hz](const SoapySDR::Range& r) {
        return hz >= r.minimum() && hz <= r.maximum();
    });
}

bool SimConfig::isTuneFailure(double hz) const
{
    // The 1 Hz tolerance absorbs rounding: fail_tune=100e6 fails a tune to 100000000.5 but not one
    // to 100000002.
    return std::any_of(tuneFailuresHz.begin(), tuneFailuresHz.end(),
                       [hz](double failure) { return std::abs(hz - failure) <= 1.0; });
}

} // namespace vesk::halvane::simsdr
