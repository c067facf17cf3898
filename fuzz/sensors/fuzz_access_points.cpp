// Feeds the access-point grouping what NetworkManager could report: any SSID bytes (empty,
// repeated, not UTF-8) with any strength byte, and checks the networks against a plain
// recount.
//
// Input: records of [SSID length L (taken modulo 33)] [L SSID bytes] [strength byte]; a
// record cut short by the end of the input is dropped.
#include "sensors/AccessPointGrouping.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<AccessPointSample> aps;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at] % 33;
        if (at + 1 + length + 1 > size)
            break;
        aps.push_back({std::string(reinterpret_cast<const char *>(data + at + 1), length), data[at + 1 + length]});
        at += length + 2;
    }

    const std::vector<int> rssi = accesspoints::networkRssi(aps);

    std::map<std::string, int> strongest;
    std::vector<int> hidden;
    for (const AccessPointSample &ap : aps) {
        const int dbm = accesspoints::dbmFromStrengthPercent(ap.strengthPercent);
        check(dbm >= -100 && dbm <= -40);
        if (ap.ssid.empty()) {
            hidden.push_back(dbm);
        } else {
            const auto [it, inserted] = strongest.try_emplace(ap.ssid, dbm);
            if (!inserted)
                it->second = std::max(it->second, dbm);
        }
    }
    check(rssi.size() == strongest.size() + hidden.size());
    std::vector<int> expected = hidden;
    for (const auto &[ssid, dbm] : strongest)
        expected.push_back(dbm);
    std::vector<int> got = rssi;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    check(got == expected);
    return 0;
}
