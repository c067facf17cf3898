#pragma once

// A small concrete sensor for tests: the sensor model's own extension point, filled in the
// plainest way. Its life follows the states a real sensor goes through; measure() is what
// a concrete sensor's sampling would call.
#include "sensors/SensorDevice.h"

#include <QJsonObject>
#include <QString>

class TestSensor : public vesk::halvane::SensorDevice
{
    Q_OBJECT

public:
    TestSensor(const QString &name, vesk::halvane::SensorCategory category)
        : m_name(name)
        , m_category(category)
    {
    }

    QString name() const override { return m_name; }
    vesk::halvane::SensorCategory category() const override { return m_category; }
    void initialize() override { setState(vesk::halvane::SensorState::Ready); }
    void startCapture() override { setState(vesk::halvane::SensorState::Capturing); }
    void stopCapture() override
    {
        if (state() == vesk::halvane::SensorState::Capturing)
            setState(vesk::halvane::SensorState::Ready);
    }
    void shutdown() override { setState(vesk::halvane::SensorState::Disconnected); }

    vesk::halvane::SensorReading measure(float score, const QJsonObject &data = QJsonObject())
    {
        return buildReading(data, score);
    }
    void moveTo(vesk::halvane::SensorState state) { setState(state); }

private:
    QString m_name;
    vesk::halvane::SensorCategory m_category;
};
