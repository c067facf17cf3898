// A receiver's address is outside input typed by the investigator or read back from the
// settings: whatever the text, it is refused with a reason or gives device arguments that hold
// nothing SoapySDR would split differently, that write back to text which reads the same, and
// that name a driver; a host becomes a remote server address with a port in range.
#include "sdr/AddedReceiver.h"
#include "sdr/ReceiverAddress.h"

#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool splitsCleanly(const std::string &text)
{
    for (char c : text) {
        if (c == ',' || c == '=' || c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString problem;
    const std::optional<SdrDeviceInfo::Args> args = ReceiverAddress::parse(text, &problem);
    if (!args) {
        check(!problem.isEmpty());
        return 0;
    }
    check(args->count("driver") == 1 && !args->at("driver").empty());
    check(args->size() <= std::size_t(ReceiverAddress::kMaxArguments));
    for (const auto &[key, value] : *args)
        check(!key.empty() && splitsCleanly(key) && splitsCleanly(value));
    QString again;
    check(ReceiverAddress::parse(ReceiverAddress::toText(*args), &again) == args);
    if (ReceiverAddress::isRemote(*args)) {
        const QUrl url(QString::fromStdString(args->at("remote")));
        check(url.isValid() && url.scheme() == QStringLiteral("tcp") && !url.host().isEmpty());
        check(url.port() >= 1 && url.port() <= 65535);
        AddedReceiver receiver;
        receiver.args = *args;
        for (const auto &[key, value] : receiver.streamArgs())
            check(key.rfind("remote:", 0) == 0 && splitsCleanly(value));
    }
    return 0;
}
