#pragma once

#include "common/SensorCategory.h"

#include <QString>
#include <QtGlobal>

namespace vesk::halvane {

// One row of the table of known USB vendor/product identifiers.
struct DeviceClassification
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    SensorCategory category = SensorCategory::Unknown;
    QString name; // the product's name, for reference
};

} // namespace vesk::halvane
