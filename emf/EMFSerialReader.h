#pragma once

#include "common/EMFBaseline.h"
#include "common/EMFReading.h"
#include "common/EMFSpikeRule.h"
#include "emf/EMFMeterHealth.h"
#include "emf/EMFReplyParser.h"
#include "emf/EmfCapabilities.h"
#include "emf/EmfPortInfo.h"
#include "emf/ReconnectBackoff.h"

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
// for the magnetic flux density, keeps a baseline of the last values and flags spikes. A meter
// that goes away (unplugged, switched off) is tried again by itself, after 1, 2, 4 ... at most
// 30 s (ReconnectBackoff), until it answers or disconnectDevice is called.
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
    // Closes the port and gives up any reconnection.
    void disconnectDevice();
    // The meter went away and its port is being tried again.
    bool isReconnecting() const;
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
    // The meter on portName went away (reason: a sentence for the user); the reader tries the
    // port again by itself. meterBack: the port opened again; polling goes on if it ran.
    void meterLost(const QString &portName, const QString &reason);
    void meterBack(const QString &portName);

private slots:
    void onDataReady();
    void onPollTimer();
    void onSerialError(QSerialPort::SerialPortError error);

private:
    // Opens and sets up the port and asks for the version; *failure says why it could not.
    bool openPort(const QString &portName, int baudRate, QSerialPort::SerialPortError *failure);
    void closePort();
    void scheduleReconnect();
    void onReconnectTimer();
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
    QTimer *m_reconnectTimer = nullptr;
    ReconnectBackoff m_backoff;
    QString m_lostPort; // the port being tried again; empty when none is
    int m_baudRate = 115200;
    bool m_readAfterReconnect = false;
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
