#pragma once

#include "sdr/SdrDeviceInfo.h"
#include "sdr/SweepEngine.h"

#include <QByteArray>
#include <QList>
#include <QtTest>

// The simulated receiver module reads its settings from VESK_SIM_RECEIVER_ARGS on every
// enumeration and creation; enumerated devices carry those settings back into make().
inline QList<vesk::halvane::SdrDeviceInfo> enumerateSim(const QByteArray &args)
{
    qputenv("VESK_SIM_RECEIVER_ARGS", args);
    return vesk::halvane::SweepEngine::enumerateDevices();
}

// The single simulated receiver configured with args (empty info when there is none,
// which the caller's comparison then reports).
inline vesk::halvane::SdrDeviceInfo simDevice(const QByteArray &args = QByteArray())
{
    const QList<vesk::halvane::SdrDeviceInfo> devices = enumerateSim(args);
    return devices.size() == 1 ? devices.first() : vesk::halvane::SdrDeviceInfo();
}

// Stops the sweep and waits for its loop to leave (a stop does not wait for it), then delivers
// what the loop sent last, its final status among it.
inline void stopAndDrain(vesk::halvane::SweepEngine &engine, int timeoutMs = 15000)
{
    engine.stopSweep();
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isLoopActive(), timeoutMs);
    QCoreApplication::sendPostedEvents();
}

inline vesk::halvane::SweepProfile singleBandProfile(double startHz, double stopHz, double stepHz,
                                                     unsigned dwellMs,
                                                     vesk::halvane::DemodulationMode mode =
                                                         vesk::halvane::DemodulationMode::WFM)
{
    vesk::halvane::SweepProfile profile(QStringLiteral("Test"));
    vesk::halvane::SweepBand band;
    band.startFreqHz = startHz;
    band.stopFreqHz = stopHz;
    band.stepSizeHz = stepHz;
    band.demodMode = mode;
    band.bandwidthHz = 200000.0;
    profile.addBand(band);
    profile.setDwellTimeMs(dwellMs);
    return profile;
}
