// Feeds the reader of iio-sensor-proxy's properties what the service (or anything owning its
// name on the system bus) could send in a GetAll reply or a PropertiesChanged signal: any
// property names with values of any D-Bus type, wrapped in variants or not. Whatever it is
// given, a value it passes on is finite and in the sensor's range, a unit is a short plain
// word, and "no value yet" and a value are never both said.
//
// Input: [channel: even = light, odd = compass] then records of [name selector] [type]
// [payload]; names 0-3 are the channel's own properties, others a short name from the bytes.
#include "sensors/SensorProxyChannel.h"

#include <QByteArray>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Bytes
{
public:
    Bytes(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    template<typename T>
    T number()
    {
        T value{};
        std::uint8_t raw[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T); ++i)
            raw[i] = byte();
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }
    QString text()
    {
        const std::size_t length = byte() % 40;
        QByteArray bytes;
        for (std::size_t i = 0; i < length && !empty(); ++i)
            bytes.append(char(byte()));
        return QString::fromUtf8(bytes);
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

QVariant value(Bytes &in, int depth = 0)
{
    switch (in.byte() % 10) {
    case 0:
        return bool(in.byte() & 1);
    case 1:
        return in.number<double>();
    case 2:
        return in.number<qint32>();
    case 3:
        return in.number<quint32>();
    case 4:
        return in.number<qint64>();
    case 5:
        return in.text();
    case 6:
        return QStringList{in.text(), in.text()};
    case 7:
        return in.text().toUtf8();
    case 8:
        return QVariant::fromValue<uchar>(in.byte());
    default:
        return depth < 3 ? QVariant::fromValue(QDBusVariant(value(in, depth + 1))) : QVariant();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Bytes in(data, size);
    const SensorProxyChannel channel =
        in.byte() % 2 ? SensorProxyChannel::compass() : SensorProxyChannel::ambientLight();
    const QString own[] = {channel.presenceProperty, channel.valueProperty, channel.unitProperty,
                           channel.interface};
    QVariantMap properties;
    for (int records = 0; records < 32 && !in.empty(); ++records) {
        const std::uint8_t selector = in.byte();
        const QString name = selector % 8 < 4 ? own[selector % 4] : in.text();
        properties.insert(name, value(in));
    }

    const SensorProxyProperties read = readSensorProxyProperties(channel, properties);
    if (read.value) {
        check(std::isfinite(*read.value));
        check(*read.value >= channel.minValue && *read.value < channel.maxValue);
        check(!read.valueUnknown);
    }
    if (read.unit) {
        check(!channel.unitProperty.isEmpty());
        check(!read.unit->isEmpty() && read.unit->size() <= 16);
        for (QChar c : *read.unit)
            check(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')));
    }
    return 0;
}
