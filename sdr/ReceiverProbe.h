#pragma once

#include "sdr/SdrDeviceInfo.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace vesk::halvane {

// "Test connection" for a receiver given by address: reaches the server (for SoapyRemote, a TCP
// connection first, so that a refusal, a missing route and a silent host each get their own
// sentence), then asks SoapySDR what it finds there. The answer arrives by `finished` from a
// thread of the probe's own, never the caller's: a far host may take seconds to answer.
class ReceiverProbe : public QObject
{
    Q_OBJECT

public:
    // How long a connection and SoapyRemote's own query may take before the host counts as
    // silent; the probe ends within about twice their sum.
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr long kQueryTimeoutUs = 1500000;

    struct Result
    {
        bool reached = false;       // something answered at that address
        QString message;            // one sentence for the user
        QList<SdrDeviceInfo> found; // the receivers there, ready to open
    };

    explicit ReceiverProbe(QObject *parent = nullptr);
    ~ReceiverProbe() override;

    // Blocking: call it on a worker, never on the GUI thread.
    static Result probe(const SdrDeviceInfo::Args &args);

    // Runs probe() on a thread of its own. One probe at a time: false while one runs.
    bool start(const SdrDeviceInfo::Args &args);
    bool isRunning() const { return m_running; }

signals:
    void finished(const vesk::halvane::ReceiverProbe::Result &result);

private:
    bool m_running = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::ReceiverProbe::Result)
