#pragma once

#include "common/EMFBaseline.h"
#include "common/EMFReading.h"
#include "common/EMFSpikeRule.h"
#include "emf/EMFMeterHealth.h"
#include "emf/EMFReplyParser.h"
#include "emf/EmfCapabilities.h"
#include "emf/EmfPortInfo.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <atomic>

class QTimer;

namespace vesk::halvane {

// Talks to the EMF meter on a serial port: asks for its firmware version once, polls it
// for the magnetic flux density, keeps a baseline of the last values and flags spikes.
class EMFSerialReader : public QObject
{
    Q_OBJECT

public:
    // Names a port the system listing cannot show (a simulated meter on a
    // pseudo-terminal, a symlink); when it names an existing path, that port comes first.
    static constexpr const char *kPortEnvironmentVariable = "VESK_HALVANE_EMF_PORT";
    static constexpr int kFirmwareTimeoutMs = 1000;
    // A reply is judged once no byte has come for this long (at most half the poll interval).
    static constexpr int kReplyQuietMs = 25;
    // Said once per connection when the meter's replies stop making sense.
    static constexpr const char *kUnreadableMessage = "The EMF meter is sending data we cannot read";

    explicit EMFSerialReader(QObject *parent = nullptr);
    ~EMFSerialReader() override;

    static QList<EmfPortInfo> enumerateDevices();

    bool connectDevice(const QString &portName, int baudRate);
    void disconnectDevice();
    // The port is open. Safe from any thread, as is isMeterTrusted.
    bool isConnected() const;

    void startReading();
    void stopReading();
    // The poll timer runs: readings are being asked for.
    bool isReading() const;
    void setPollingInterval(int ms);

    // The spike rule: an absolute threshold (the default) or a threshold above the room's
    // baseline. It applies from the next reading on.
    void setSpikeThreshold(double mG);
    double spikeThreshold() const { return m_spikeRule.thresholdMilligauss; }
    EMFThresholdMode thresholdMode() const { return m_spikeRule.mode; }
    void setSpikeRule(const EMFSpikeRule &rule);

    EMFReading lastReading() const { return m_lastReading; }
    // False while the meter sends replies we cannot read; its values are then not used.
    bool isMeterTrusted() const { return m_trusted.load(); }
    double baselineMilligauss() const { return m_baseline.mean(); }
    EmfCapabilities capabilities() const { return m_capabilities; }

    void sendCommand(const QByteArray &command);

signals:
    void readingReceived(const vesk::halvane::EMFReading &reading);
    void spikeDetected(const vesk::halvane::EMFReading &reading);
    void connectionStateChanged(bool connected);
    void capabilitiesProbed(const vesk::halvane::EmfCapabilities &caps);
    void errorOccurred(const QString &message);

private slots:
    void onDataReady();
    void onPollTimer();
    void onSerialError(QSerialPort::SerialPortError error);

private:
    void parseResponse(const QByteArray &bytes);
    void updateBaseline(double value);
    void onFirmwareTimeout();
    void takeFirmwareVersion(const QString &version);
    void finishReply();
    void takeReading(double value);

    QSerialPort *m_port = nullptr;
    QTimer *m_pollTimer = nullptr;
    QElapsedTimer m_connectionClock;
    EMFReading m_lastReading;
    EMFSpikeRule m_spikeRule;
    EMFBaseline m_baseline; // the last accepted values and their mean
    EMFReplyParser m_parser; // the read buffer and the reply state
    bool m_readingActive = false;
    EmfCapabilities m_capabilities;
    QTimer *m_firmwareTimer = nullptr;
    QTimer *m_replyTimer = nullptr; // the quiet time that ends a measurement reply
    EMFMeterHealth m_health;
    // Mirrors of the port's and the health's state for readers on other threads.
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_trusted{true};
    bool m_unreadableReported = false; // once per connection
    double m_replyElapsedSec = 0.0;    // when the current reply's bytes last came
    double m_replySteadySec = 0.0;
    EMFReplyParser::Result m_parsed; // reused so that a reply costs no allocation
};

} // namespace vesk::halvane
