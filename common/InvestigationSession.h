#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <QtGlobal>

namespace vesk::halvane {

// Value 1 is left unused so that Active and Paused keep the numbers the sensor hub uses.
enum class InvestigationState : quint8 {
    Idle = 0,
    Active = 2,
    Paused = 3,
};

// One investigation as the window and the sensor hub describe it. The recorder reads only
// the identity, the details the investigators give, the start time, how it is swept and the
// devices attached at the start.
struct InvestigationSession
{
    QUuid id;
    QString name;
    QString location;
    QStringList investigators;
    QString note;
    QJsonObject sweep; // how it is swept at the start (the "sweep" keys of session.json)
    QDateTime startTime;
    QDateTime endTime; // null while the investigation runs
    InvestigationState state = InvestigationState::Idle;
    quint32 readingCount = 0;
    quint32 anomalyCount = 0;
    quint32 correlationCount = 0;
    QJsonArray connectedDevices;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::InvestigationState)
Q_DECLARE_METATYPE(vesk::halvane::InvestigationSession)
