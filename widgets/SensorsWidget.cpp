/*
 * Shows the registered sensors with their latest readings and the discovered devices in two tables
 * under a status line. setSensors rebuilds the sensor rows and prunes readings of sensors no
 * longer listed. showReading stores each reading in m_latest and marks its sensor dirty; a
 * single-shot frame timer later refills only the dirty rows through fillSensorRow. setDevices
 * rewrites the device table at once, and cells are reused and rewritten only when their text
 * changes.
 */
#include "widgets/SensorsWidget.h"

#include "widgets/DisplayPacer.h"

#include <QBrush>
#include <QHeaderView>
#include <QJsonValue>
#include <QLabel>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vesk::halvane {

namespace {

const QColor kAnomalyColour(0xff, 0x52, 0x52);

// Builds a read-only, unselectable table with no row header and its last column stretched; the
// callers add the rows later.
QTableWidget *table(const QStringList &headers, const char *name, QWidget *parent)
{
    auto *t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

void setCell(QTableWidget *t, int row, int column, const QString &text)
{
    QTableWidgetItem *item = t->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        t->setItem(row, column, item);
    }
    // Skipping an unchanged text spares the item an update on every frame refill.
    if (item->text() != text)
        item->setText(text);
}

QString numberText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("-");
    // Whole numbers under a billion in magnitude print without decimals (3.0 gives "3"); others
    // get two (2.456 gives "2.46"), and NaN or infinity gives "-".
    if (value == std::floor(value) && std::abs(value) < 1e9)
        return QString::number(qint64(value));
    return QString::number(value, 'f', 2);
}

} // namespace

SensorsWidget::SensorsWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(QStringLiteral("Sensors capture while a recording runs (REC)."), this);
    m_status->setObjectName(QStringLiteral("sensorHubStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_sensorTable = table({QStringLiteral("Sensor"), QStringLiteral("Category"), QStringLiteral("State"),
                           QStringLiteral("Last reading"), QStringLiteral("Score")},
                          "sensorTable", this);
    // The reading column, which holds the longest text, takes the spare width instead of the
    // score.
    m_sensorTable->horizontalHeader()->setStretchLastSection(false);
    m_sensorTable->horizontalHeader()->setSectionResizeMode(LastReading, QHeaderView::Stretch);
    // The sensor table gets twice the device table's share of spare height.
    layout->addWidget(m_sensorTable, 2);
    layout->addWidget(new QLabel(QStringLiteral("Devices found:"), this));
    m_deviceTable = table({QStringLiteral("Device"), QStringLiteral("Category"), QStringLiteral("Where")},
                          "deviceTable", this);
    layout->addWidget(m_deviceTable, 1);

    m_frameTimer = new QTimer(this);
    // Single-shot, and showReading starts it only when idle, so a burst of readings within one
    // frame interval leads to one refill.
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setInterval(DisplayPacer::kFrameIntervalMs);
    connect(m_frameTimer, &QTimer::timeout, this, &SensorsWidget::onFrame);
}

QString SensorsWidget::readingText(const QJsonObject &data)
{
    QStringList parts;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        QString value;
        switch (it.value().type()) {
        case QJsonValue::Double:
            value = numberText(it.value().toDouble());
            break;
        case QJsonValue::Bool:
            value = it.value().toBool() ? QStringLiteral("yes") : QStringLiteral("no");
            break;
        case QJsonValue::String:
            value = it.value().toString();
            break;
        // Nulls, arrays and objects are left out of the line.
        default:
            continue;
        }
        // Underscores in keys become spaces: a key "meter_spike" with true gives "meter spike
        // yes".
        parts.append(QString(it.key()).replace(QLatin1Char('_'), QLatin1Char(' ')) + QLatin1Char(' ') + value);
    }
    QString text = parts.join(QString::fromUtf8(" \u00b7 "));
    // A 130-character line keeps its first 119 characters plus the ellipsis, 120 in all.
    if (text.size() > kMaxReadingTextLength)
        text = text.left(kMaxReadingTextLength - 1) + QString::fromUtf8("\u2026");
    return text;
}

void SensorsWidget::setSensors(const QVector<SensorDeviceInfo> &sensors)
{
    // At most kMaxSensors sensors get rows, and readings of sensors not in the new list are
    // dropped.
    m_sensors = sensors.mid(0, kMaxSensors);
    QSet<QUuid> listed;
    for (const SensorDeviceInfo &info : std::as_const(m_sensors))
        listed.insert(info.id);
    for (auto it = m_latest.begin(); it != m_latest.end();)
        it = listed.contains(it.key()) ? std::next(it) : m_latest.erase(it);
    m_sensorTable->setRowCount(int(m_sensors.size()));
    for (int row = 0; row < m_sensors.size(); ++row)
        fillSensorRow(row);
    // Every row was just refilled, so pending marks are void.
    m_dirty.clear();
}

void SensorsWidget::showReading(const SensorReading &reading)
{
    // Once kMaxSensors sensors have readings, a reading for any other sensor is ignored, which
    // bounds m_latest; a held sensor's new reading always replaces its old one. A reading may
    // arrive before its sensor is listed. It then waits until the next setSensors, which shows it
    // if the sensor is listed then.
    if (!m_latest.contains(reading.sensorId) && m_latest.size() >= kMaxSensors)
        return;
    m_latest.insert(reading.sensorId, reading);
    m_dirty.insert(reading.sensorId);
    if (!m_frameTimer->isActive())
        m_frameTimer->start();
}

void SensorsWidget::onFrame()
{
    // Dirty ids without a row are cleared as well; their readings wait in m_latest.
    for (int row = 0; row < m_sensors.size(); ++row) {
        if (m_dirty.contains(m_sensors[row].id))
            fillSensorRow(row);
    }
    m_dirty.clear();
}

void SensorsWidget::fillSensorRow(int row)
{
    const SensorDeviceInfo &info = m_sensors[row];
    setCell(m_sensorTable, row, SensorName, info.name);
    setCell(m_sensorTable, row, SensorCategoryColumn, sensorCategoryToString(info.category));
    setCell(m_sensorTable, row, SensorStateColumn, sensorStateToString(info.state));
    const auto latest = m_latest.constFind(info.id);
    const bool has = latest != m_latest.cend();
    setCell(m_sensorTable, row, LastReading, has ? readingText(latest->data) : QString());
    setCell(m_sensorTable, row, Score, has ? QString::number(double(latest->anomalyScore), 'f', 2) : QString());
    // A default brush restores the normal colour once a sensor's latest reading is no longer an
    // anomaly.
    const QBrush brush = has && latest->isAnomaly ? QBrush(kAnomalyColour) : QBrush();
    // The setCell calls above create any missing item, so item() is non-null here for Score and
    // LastReading.
    m_sensorTable->item(row, Score)->setForeground(brush);
    m_sensorTable->item(row, LastReading)->setForeground(brush);
}

void SensorsWidget::setDevices(const QList<USBDeviceDescriptor> &devices)
{
    // Rows beyond the new count are removed; rows kept have their cells rewritten only where the
    // text differs.
    m_deviceTable->setRowCount(int(devices.size()));
    for (int row = 0; row < devices.size(); ++row) {
        const USBDeviceDescriptor &device = devices[row];
        setCell(m_deviceTable, row, DeviceName, device.name);
        setCell(m_deviceTable, row, DeviceCategoryColumn, sensorCategoryToString(device.category));
        // The device path is preferred; the bus path stands in when the path is empty.
        setCell(m_deviceTable, row, DeviceWhere, device.path.isEmpty() ? device.busPath : device.path);
    }
}

void SensorsWidget::setStatus(const QString &text)
{
    m_status->setText(text);
}

} // namespace vesk::halvane
