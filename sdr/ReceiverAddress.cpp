#include "sdr/ReceiverAddress.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace vesk::halvane {

namespace {

// Keys as drivers name them ("driver", "remote:format", "rtl-tcp.buffers").
// Patterns are anchored at the very ends: '$' alone would let a trailing line break through.
bool isKey(const QString &key)
{
    // A key is 1 to 64 characters: a letter, digit or underscore first, then those plus ':', '.'
    // and '-'.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_][A-Za-z0-9_:.\\-]{0,63}")));
    return pattern.match(key).hasMatch();
}

// SoapySDR splits on ',' and '=' and trims spaces: a value holds neither, nor control bytes.
bool isValue(const QString &value)
{
    // A value may be empty and holds at most 255 characters; '=', ',', spaces and control bytes
    // are outside the set, so the value 'b=c' in 'a=b=c' is refused.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_:.\\-/\\[\\]@+|~%]{0,255}")));
    return pattern.match(value).hasMatch();
}

// One label of a DNS name (RFC 1123): letters, digits and inner hyphens.
bool isHostName(const QString &host)
{
    static const QRegularExpression label(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]([A-Za-z0-9\\-]{0,61}[A-Za-z0-9])?")));
    // Empty labels, as in 'a..b' or a trailing dot, fail the label pattern below, and each label
    // is 1 to 63 characters.
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    // All-digit names are mistyped IPv4 addresses, not host names.
    static const QRegularExpression numeric(QRegularExpression::anchoredPattern(QStringLiteral("[0-9.]+")));
    // This catches names such as '1234' or '10.0.0', which pass the label check.
    return !numeric.match(host).hasMatch();
}

} // namespace

bool ReceiverAddress::parseHostPort(const QString &text, QString *host, int *port, QString *problem)
{
    QString hostPart = text;
    QString portPart;
    // Bracket form, e.g. '[fe80::1]:1234': close is 8, the host is 'fe80::1' and the port is
    // '1234'.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *problem = QStringLiteral("An IPv6 address in brackets lacks its closing bracket.");
            return false;
        }
        hostPart = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) {
                *problem = QStringLiteral("Only \":port\" may follow an IPv6 address in brackets.");
                return false;
            }
            portPart = rest.mid(1);
            if (portPart.isEmpty()) {
                *problem = QStringLiteral("The port after the colon is missing.");
                return false;
            }
        }
        QHostAddress address;
        // A zone suffix such as '%eth0' is refused, and an IPv4 address in brackets fails the
        // protocol test.
        if (!address.setAddress(hostPart) || address.protocol() != QAbstractSocket::IPv6Protocol
            || hostPart.contains(QLatin1Char('%'))) {
            *problem = QStringLiteral("\"%1\" is not an IPv6 address.").arg(hostPart);
            return false;
        }
        // The host is rewritten in QHostAddress's own text form, so the same address typed
        // differently yields the same URL.
        hostPart = QLatin1Char('[') + address.toString() + QLatin1Char(']');
    } else {
        // Unbracketed text may hold only one colon, the one before the port, so a bare IPv6
        // address cannot be split here.
        if (text.count(QLatin1Char(':')) > 1) {
            *problem = QStringLiteral("Write an IPv6 address in brackets, e.g. [fe80::1]:55132.");
            return false;
        }
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            hostPart = text.left(colon);
            portPart = text.mid(colon + 1);
            if (portPart.isEmpty()) {
                *problem = QStringLiteral("The port after the colon is missing.");
                return false;
            }
        }
        if (hostPart.isEmpty()) {
            *problem = QStringLiteral("The host name is missing.");
            return false;
        }
        QHostAddress address;
        static const QRegularExpression dottedQuad(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));
        if (dottedQuad.match(hostPart).hasMatch()) {
            if (!address.setAddress(hostPart)) {
                *problem = QStringLiteral("\"%1\" is not an IPv4 address.").arg(hostPart);
                return false;
            }
        } else if (!isHostName(hostPart)) {
            *problem = QStringLiteral("\"%1\" is not a host name or address.").arg(hostPart.left(64));
            return false;
        }
    }

    int number = kDefaultPort;
    if (!portPart.isEmpty()) {
        static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
        bool ok = false;
        // A port that is not 1 to 5 digits leaves ok false. '99999' passes the pattern but exceeds
        // 65535, and '0' is below 1. Without a port, kDefaultPort stands.
        number = digits.match(portPart).hasMatch() ? portPart.toInt(&ok) : 0;
        if (!ok || number < 1 || number > 65535) {
            *problem = QStringLiteral("The port must be a number from 1 to 65535.");
            return false;
        }
    }
    *host = hostPart;
    *port = number;
    return true;
}

std::optional<SdrDeviceInfo::Args> ReceiverAddress::parse(const QString &input, QString *problem)
{
    const QString text = input.trimmed();
    if (text.isEmpty()) {
        *problem = QStringLiteral("Type a host (with :port if not 55132) or SoapySDR device arguments.");
        return std::nullopt;
    }
    if (text.size() > kMaxTextLength) {
        *problem = QStringLiteral("The address is longer than %1 characters.").arg(kMaxTextLength);
        return std::nullopt;
    }

    SdrDeviceInfo::Args args;
    if (!text.contains(QLatin1Char('='))) {
        QString host;
        int port = 0;
        if (!parseHostPort(text, &host, &port, problem))
            return std::nullopt;
        args["driver"] = "remote";
        args["remote"] = QStringLiteral("tcp://%1:%2").arg(host).arg(port).toStdString();
        return args;
    }

    // A trailing comma gives an empty pair, which lacks '=' and is refused in the loop.
    const QStringList pairs = text.split(QLatin1Char(','));
    if (pairs.size() > kMaxArguments) {
        *problem = QStringLiteral("More than %1 device arguments.").arg(kMaxArguments);
        return std::nullopt;
    }
    for (const QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = (equals < 0 ? pair : pair.left(equals)).trimmed();
        // Only the first '=' splits a pair; any later one lands in the value, which isValue
        // refuses.
        const QString value = equals < 0 ? QString() : pair.mid(equals + 1).trimmed();
        if (equals < 0 || !isKey(key)) {
            *problem = QStringLiteral("\"%1\" is not a key=value device argument.").arg(pair.trimmed().left(64));
            return std::nullopt;
        }
        if (!isValue(value)) {
            *problem = QStringLiteral("The value of \"%1\" holds characters a device argument cannot.").arg(key);
            return std::nullopt;
        }
        if (args.count(key.toStdString()) != 0) {
            *problem = QStringLiteral("\"%1\" is given twice.").arg(key);
            return std::nullopt;
        }
        args[key.toStdString()] = value.toStdString();
    }
    const auto driver = args.find("driver");
    if (driver == args.end() || driver->second.empty()) {
        *problem = QStringLiteral("Name the driver, e.g. driver=remote,remote=tcp://host:55132.");
        return std::nullopt;
    }
    if (isRemote(args)) {
        // The server address is checked as a typed host is.
        const auto remote = args.find("remote");
        QString url = remote == args.end() ? QString() : QString::fromStdString(remote->second);
        if (url.startsWith(QStringLiteral("tcp://")))
            url = url.mid(6);
        QString host;
        int port = 0;
        // An empty URL skips parseHostPort, so its sentence is set here instead.
        if (url.isEmpty() || !parseHostPort(url, &host, &port, problem)) {
            if (url.isEmpty())
                *problem = QStringLiteral("Give the server as remote=tcp://host:port.");
            return std::nullopt;
        }
        args["remote"] = QStringLiteral("tcp://%1:%2").arg(host).arg(port).toStdString();
    }
    return args;
}

QString ReceiverAddress::toText(const SdrDeviceInfo::Args &args)
{
    QStringList pairs;
    // std::map iterates in key order, which gives the sorted keys.
    for (const auto &[key, value] : args)
        pairs.append(QString::fromStdString(key) + QLatin1Char('=') + QString::fromStdString(value));
    return pairs.join(QLatin1Char(','));
}

bool ReceiverAddress::isRemote(const SdrDeviceInfo::Args &args)
{
    const auto driver = args.find("driver");
    // Only the exact driver value "remote" counts.
    return driver != args.end() && driver->second == "remote";
}

} // namespace vesk::halvane
