/*
 * Drives one EMF meter over a serial port through four timers and a reply parser. Opening the port
 * drops stale bytes, resets the parser, baseline and health, and sends the version query; polls
 * are held back until that reply arrives or the firmware timeout fires. Each poll then sends the
 * measurement command, and incoming bytes go to the parser. A reply is judged only after a short
 * quiet time, and a trusted reading is stamped, tested against the spike rule and added to the
 * baseline. A read or resource error closes the port, keeps its name in m_lostPort and retries it
 * on a growing backoff until it opens or disconnectDevice is called.
 */
#include "emf/EMFSerialReader.h"

#include "common/SteadyClock.h"
#include "emf/SerialPortProblem.h"

#include <QDebug>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace vesk::halvane {

namespace {

// Request strings written to the meter as they are: the first is sent once per open for the
// version, the second once per poll.
const QByteArray kVersionCommand = QByteArrayLiteral("<GETVER>>");
const QByteArray kMeasurementCommand = QByteArrayLiteral("<GETEMF>>");

} // namespace

// The port and all timers are children of this object, so Qt deletes them with it; here they only
// get their settings and connections, and none is started.
EMFSerialReader::EMFSerialReader(QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
    , m_pollTimer(new QTimer(this))
    , m_firmwareTimer(new QTimer(this))
    , m_replyTimer(new QTimer(this))
    , m_reconnectTimer(new QTimer(this))
{
    // Registering the metatypes lets EMFReading and EmfCapabilities be carried by queued signal
    // connections, as between threads.
    qRegisterMetaType<EMFReading>();
    qRegisterMetaType<EmfCapabilities>();

    connect(m_port, &QSerialPort::readyRead, this, &EMFSerialReader::onDataReady);
    connect(m_port, &QSerialPort::errorOccurred, this, &EMFSerialReader::onSerialError);
    connect(m_pollTimer, &QTimer::timeout, this, &EMFSerialReader::onPollTimer);

    m_firmwareTimer->setSingleShot(true);
    m_firmwareTimer->setInterval(kFirmwareTimeoutMs);
    connect(m_firmwareTimer, &QTimer::timeout, this, &EMFSerialReader::onFirmwareTimeout);
    m_replyTimer->setSingleShot(true);
    // Precise, so the short quiet time is not stretched by coarse timer slack and replies are
    // judged on time.
    m_replyTimer->setTimerType(Qt::PreciseTimer);
    connect(m_replyTimer, &QTimer::timeout, this, &EMFSerialReader::finishReply);

    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &EMFSerialReader::onReconnectTimer);

    // Default poll of 100 ms; with it the reply quiet time is min(25, 100 / 2) = 25 ms.
    m_pollTimer->setInterval(100);
    qInfo().noquote() << "EMFSerialReader: We initialized the EMF serial reader";
}

EMFSerialReader::~EMFSerialReader()
{
    // Goes through disconnectDevice rather than closePort, so any pending reconnection is given up
    // as well.
    disconnectDevice();
}

// Order of the list: the environment-named path first, then the system ports that pass the meter
// rules; only when none pass is every other system port added.
QList<EmfPortInfo> EMFSerialReader::enumerateDevices()
{
    QList<EmfPortInfo> candidates;
    const auto ports = QSerialPortInfo::availablePorts();

    // The system listing never shows a pseudo-terminal, so a simulated meter (or any port
    // the listing misses) is named through the environment and offered first.
    const QString namedPath = qEnvironmentVariable(kPortEnvironmentVariable);
    // canonicalFilePath resolves symlinks, so the named path can be matched to the system's entry
    // for the same device; it is empty for a path that does not exist, which turns that matching
    // off.
    const QString namedLocation = QFileInfo(namedPath).canonicalFilePath();
    if (!namedPath.isEmpty() && QFileInfo::exists(namedPath)) {
        const EmfPortInfo named = EmfPortInfo::fromPath(
            namedPath, QStringLiteral("EMF meter port named by %1").arg(QLatin1String(kPortEnvironmentVariable)),
            true);
        candidates.append(named);
        qInfo().noquote() << "EMFSerialReader: We found potential GQ device on" << named.portName() << "("
                          << named.description() << ")";
    }

    // Skips the system entry for the named port so it is not listed twice; with namedLocation
    // empty nothing is skipped.
    const auto isNamedPort = [&namedLocation](const QSerialPortInfo &port) {
        return !namedLocation.isEmpty() && QFileInfo(port.systemLocation()).canonicalFilePath() == namedLocation;
    };
    // The count so far, 0 or 1, tells below whether any system port matched the rules.
    const qsizetype named = candidates.size();
    for (const QSerialPortInfo &port : ports) {
        const EmfPortInfo info(port);
        if (!info.isMeterCandidate() || isNamedPort(port))
            continue;
        candidates.append(info);
        qInfo().noquote() << "EMFSerialReader: We found potential GQ device on" << port.portName() << "("
                          << port.description() << ")";
    }

    // The named port does not hide the others: with no GQ-like port among the system's,
    // every port is offered after it, marked as no meter candidate.
    if (candidates.size() == named) {
        qInfo().noquote() << "EMFSerialReader: We found no GQ-specific devices, listing all serial ports";
        for (const QSerialPortInfo &port : ports)
            if (!isNamedPort(port))
                candidates.append(EmfPortInfo(port));
    }
    return candidates;
}

// A port already open, or one being retried, is given up first, so a new connection never competes
// with a pending reconnection. On failure the user gets serialPortProblem's sentence while the
// system's error text goes only to the log.
bool EMFSerialReader::connectDevice(const QString &portName, int baudRate)
{
    if (m_port->isOpen() || isReconnecting())
        disconnectDevice();
    QSerialPort::SerialPortError failure = QSerialPort::NoError;
    if (!openPort(portName, baudRate, &failure)) {
        qWarning().noquote() << "EMFSerialReader: We could not open serial port" << portName << "("
                             << m_port->errorString() << ")";
        emit errorOccurred(serialPortProblem(failure, portName));
        return false;
    }
    return true;
}

bool EMFSerialReader::openPort(const QString &portName, int baudRate, QSerialPort::SerialPortError *failure)
{
    m_port->setPortName(portName);
    m_port->setBaudRate(baudRate);
    // 8 data bits, no parity, one stop bit and no flow control: the 8N1 framing the meter is
    // opened with.
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    // On failure nothing below runs: m_baudRate, the clock, the parser and the health keep their
    // old values.
    if (!m_port->open(QIODevice::ReadWrite)) {
        *failure = m_port->error();
        return false;
    }
    // Stored only after a successful open, so a reconnection reuses the rate that last opened.
    m_baudRate = baudRate;

    // Bytes the terminal held from before this connection would spoil the version reply.
    m_port->clear();
    // Reading timestamps count seconds from here, so they restart at zero on each open,
    // reconnections included.
    m_connectionClock.start();
    m_baseline.reset();
    m_parser.clear();
    m_health.reset();
    // The atomic mirror is refreshed from the reset health for readers on other threads.
    m_trusted = m_health.isTrusted();
    m_unreadableReported = false;
    m_replyTimer->stop();
    // Capabilities start empty for the new port; probed stays false until a version is taken.
    m_capabilities = EmfCapabilities{};
    m_capabilities.portName = portName;
    // Records the interval at open time; a later setPollingInterval does not change it.
    m_capabilities.pollingIntervalMs = m_pollTimer->interval();

    // The parser enters the version state before the query goes out, so the first reply bytes are
    // read as the version; onPollTimer holds back while this state lasts.
    m_parser.setReplyState(EMFReplyParser::ReplyState::FirmwareVersion);
    sendCommand(kVersionCommand);
    // Started after sending: if no complete version arrives within 1000 ms, onFirmwareTimeout uses
    // whatever came or goes on without it.
    m_firmwareTimer->start();

    // connectionStateChanged(true) is emitted on every successful open, each reconnection
    // included.
    m_connected = true;
    emit connectionStateChanged(true);
    qInfo().noquote() << "EMFSerialReader: We connected to" << portName << "at" << baudRate << "baud";
    return true;
}

void EMFSerialReader::disconnectDevice()
{
    // Clearing m_lostPort as well as stopping the timer makes a timeout already queued do nothing
    // in onReconnectTimer; the reset backoff starts a later loss again at 1 s.
    m_reconnectTimer->stop();
    m_lostPort.clear();
    m_backoff.reset();
    closePort();
}

void EMFSerialReader::closePort()
{
    // Shared by user disconnects and device loss; it leaves m_lostPort and the backoff alone, so
    // onSerialError can close and still retry. connectionStateChanged(false) is emitted even when
    // the port was already closed.
    m_readingActive = false;
    m_pollTimer->stop();
    m_firmwareTimer->stop();
    m_replyTimer->stop();
    if (m_port->isOpen()) {
        m_port->close();
        qInfo().noquote() << "EMFSerialReader: We disconnected from the device";
    }
    m_connected = false;
    emit connectionStateChanged(false);
}

bool EMFSerialReader::isReconnecting() const
{
    // The single-shot reconnect timer runs only in the wait between a loss or failed try and the
    // next try.
    return m_reconnectTimer->isActive();
}

void EMFSerialReader::scheduleReconnect()
{
    // Each call counts one try: successive waits are 1, 2, 4, 8 and 16 s, then 30 s from the sixth
    // try on.
    const int delayMs = m_backoff.nextDelayMs();
    m_reconnectTimer->start(delayMs);
    qInfo().noquote() << "EMFSerialReader: We try the EMF meter on" << m_lostPort << "again in" << delayMs / 1000
                      << "s";
}

void EMFSerialReader::onReconnectTimer()
{
    // An empty m_lostPort means disconnectDevice ran after this timeout was queued; nothing is
    // tried.
    if (m_lostPort.isEmpty())
        return;
    QSerialPort::SerialPortError failure = QSerialPort::NoError;
    // A failed try stays quiet: openPort reports only through failure, and onSerialError returns
    // early while the port is closed.
    if (!openPort(m_lostPort, m_baudRate, &failure)) {
        scheduleReconnect();
        return;
    }
    // Copied before clearing so the log and meterBack can still name the port.
    const QString port = m_lostPort;
    m_lostPort.clear();
    m_backoff.reset();
    qInfo().noquote() << "EMFSerialReader: We reached the EMF meter on" << port << "again";
    emit meterBack(port);
    // Polling resumes only if it ran when the meter was lost; otherwise the port stays open but
    // idle.
    if (m_readAfterReconnect)
        startReading();
}

bool EMFSerialReader::isConnected() const
{
    return m_connected.load();
}

void EMFSerialReader::startReading()
{
    // While reconnecting the port is closed, so a start then is reported as an error instead of
    // arming the timer.
    if (!m_port->isOpen()) {
        const QString message = QStringLiteral("We cannot start reading without a connected device");
        qWarning().noquote() << "EMFSerialReader:" << message;
        emit errorOccurred(message);
        return;
    }
    // m_readingActive keeps the intent apart from the timer, so onSerialError can tell whether a
    // reconnection should poll again.
    m_readingActive = true;
    m_pollTimer->start();
    qInfo().noquote() << "EMFSerialReader: We started continuous EMF reading at" << m_pollTimer->interval()
                      << "ms intervals";
}

bool EMFSerialReader::isReading() const
{
    return m_pollTimer->isActive();
}

void EMFSerialReader::stopReading()
{
    m_readingActive = false;
    m_pollTimer->stop();
    // The last poll's reply is still judged when its quiet time is over.
}

void EMFSerialReader::setPollingInterval(int ms)
{
    // Also bounds the reply quiet time: a 30 ms interval gives min(25, 15) = 15 ms.
    m_pollTimer->setInterval(ms);
}

void EMFSerialReader::setSpikeThreshold(double mG)
{
    // Keeps the current mode and changes only the threshold.
    EMFSpikeRule rule = m_spikeRule;
    rule.thresholdMilligauss = mG;
    setSpikeRule(rule);
}

void EMFSerialReader::setSpikeRule(const EMFSpikeRule &rule)
{
    // An equal rule is ignored, so setting it again logs nothing.
    if (rule == m_spikeRule)
        return;
    m_spikeRule = rule;
    if (rule.mode == EMFThresholdMode::AboveBaseline)
        qInfo().noquote() << "EMFSerialReader: We flag a spike when a reading is more than"
                          << rule.thresholdMilligauss << "mG above the room's baseline";
    else
        qInfo().noquote() << "EMFSerialReader: We flag a spike when a reading is above" << rule.thresholdMilligauss
                          << "mG";
}

void EMFSerialReader::sendCommand(const QByteArray &command)
{
    // Writes while the port is closed, as during a reconnection wait, are dropped.
    if (!m_port->isOpen())
        return;
    m_port->write(command);
    m_port->flush();
}

void EMFSerialReader::onDataReady()
{
    // All bytes available now go to the parser; one reply may arrive over several readyRead
    // signals.
    parseResponse(m_port->readAll());
}

void EMFSerialReader::onPollTimer()
{
    if (!m_port->isOpen())
        return;
    // A poll now would cut into the version reply; the firmware timeout bounds the wait.
    if (m_parser.replyState() == EMFReplyParser::ReplyState::FirmwareVersion)
        return;
    // The previous reply ends here at the latest.
    if (m_replyTimer->isActive()) {
        m_replyTimer->stop();
        finishReply();
    }
    // The parser starts a fresh measurement reply before the command goes out, so the bytes that
    // answer it belong to this poll.
    m_parser.beginMeasurementReply();
    sendCommand(kMeasurementCommand);
}

void EMFSerialReader::onSerialError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    // A port that failed to open is reported by whoever opened it (a reconnection tries
    // quietly); a closed one has nothing more to say.
    if (!m_port->isOpen())
        return;
    // An unplugged device shows first as a storm of read errors, and as a resource error
    // only once a later write fails: either means the meter is gone. Report it once.
    const bool deviceGone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    // The portName stays readable here while the port is open, for the message and for m_lostPort.
    const QString port = m_port->portName();
    const QString message = serialPortProblem(error, port);
    qWarning().noquote() << "EMFSerialReader:" << message << "(" << m_port->errorString() << ")";
    emit errorOccurred(message);
    // Other errors are reported and the port stays open.
    if (!deviceGone)
        return;
    // Taken before closePort clears m_readingActive, so the reconnection knows whether to poll
    // again.
    m_readAfterReconnect = m_readingActive;
    // Closing first makes further error signals for this port return early above; then meterLost
    // is sent and the first retry scheduled.
    closePort();
    m_lostPort = port;
    emit meterLost(port, message);
    scheduleReconnect();
}

void EMFSerialReader::onFirmwareTimeout()
{
    // Only acts while the version wait is still open.
    if (m_parser.replyState() != EMFReplyParser::ReplyState::FirmwareVersion)
        return;
    // An empty result leaves capabilities unprobed and sends no capabilitiesProbed.
    const QString version = m_parser.finishVersionReply();
    if (!version.isEmpty()) {
        takeFirmwareVersion(version); // a reply without its line end
        return;
    }
    qInfo().noquote() << "EMFSerialReader: No firmware version reply; proceeding without it";
}

void EMFSerialReader::takeFirmwareVersion(const QString &version)
{
    // Stopped so that a version taken from a complete reply is not handled again by the timeout.
    m_firmwareTimer->stop();
    m_capabilities.probed = true;
    m_capabilities.firmwareVersion = version;
    // These flags are set here, not read from the meter: only the magnetic field is reported, and
    // readings carry NaN for the other channels.
    m_capabilities.hasMagneticField = true;
    m_capabilities.hasElectricField = false;
    m_capabilities.hasRfPower = false;
    qInfo().noquote() << "EMFSerialReader: Connected meter firmware:" << m_capabilities.firmwareVersion;
    emit capabilitiesProbed(m_capabilities);
}

void EMFSerialReader::parseResponse(const QByteArray &bytes)
{
    // m_parsed is filled in place and checked in order: an overflow drops the batch, a version
    // ends the call, and otherwise bytes of a measurement reply restart the quiet timer.
    m_parser.feed(bytes, m_parsed);
    if (m_parsed.overflowed) {
        qWarning().noquote() << "EMFSerialReader: read buffer exceeded" << EMFReplyParser::kMaxBufferedBytes
                             << "bytes; discarding to resynchronize";
        // Nothing from this batch is used and no quiet timer is started for it.
        return;
    }

    if (!m_parsed.firmwareVersion.isEmpty()) {
        takeFirmwareVersion(m_parsed.firmwareVersion);
        return;
    }

    // Bytes outside a measurement reply, or ones that leave no reply pending, start no timer.
    if (m_parser.replyState() != EMFReplyParser::ReplyState::Measurement || !m_parser.hasPendingReply())
        return;
    // Judged once the meter has said all it will say for this poll.
    m_replyElapsedSec = m_connectionClock.elapsed() / 1000.0;
    m_replySteadySec = steadyClockSeconds();
    // Restarted on every batch, so a reply ends only after the line goes quiet: a 100 ms poll
    // gives 25 ms, a 10 ms poll gives 5 ms, and a 1 ms poll gives max(1, 0) = 1 ms, never zero.
    m_replyTimer->start(std::max(1, std::min(kReplyQuietMs, m_pollTimer->interval() / 2)));
}

void EMFSerialReader::finishReply()
{
    // Runs from the quiet timer or from the next poll; the outcome decides how the reply counts
    // toward the meter's health.
    const EMFReplyParser::FinishedReply reply = m_parser.finishMeasurementReply();
    switch (reply.outcome) {
    case EMFReplyParser::ReplyOutcome::Reading:
        // The info line is logged only on the change back to trusted, not on every reading.
        if (m_health.noteProperReply() == EMFMeterHealth::Change::Trusted) {
            m_trusted = true;
            qInfo().noquote() << "EMFSerialReader: We read the meter's replies again; its readings are used again";
        }
        // A proper reply that has not yet restored trust is counted but its value is not used.
        if (m_health.isTrusted())
            takeReading(reply.value);
        break;
    case EMFReplyParser::ReplyOutcome::Unreadable:
        // Only the reply that tips the meter into distrust goes on; later unreadable replies are
        // counted without a message.
        if (m_health.noteUnreadableReply() != EMFMeterHealth::Change::Distrusted)
            break;
        m_trusted = false;
        qWarning().noquote() << "EMFSerialReader: We cannot read the meter's replies; its readings are not used"
                             << "until it answers properly again (" << m_health.unreadableReplies()
                             << "unreadable replies so far)";
        // The user hears of it at most once per connection; openPort clears the flag.
        if (!m_unreadableReported) {
            m_unreadableReported = true;
            emit errorOccurred(QString::fromLatin1(kUnreadableMessage));
        }
        break;
    // Silent and unusable replies change neither the health nor the readings.
    case EMFReplyParser::ReplyOutcome::Silent:
    case EMFReplyParser::ReplyOutcome::Unusable:
        break;
    }
}

void EMFSerialReader::takeReading(double value)
{
    EMFReading reading;
    reading.timestamp = m_replyElapsedSec;
    reading.emfMilligauss = value;
    // The electric field and RF channels are NaN since only the magnetic field is read.
    reading.efVm = std::nan("");
    reading.rfMwCm2 = std::nan("");
    // The spike test uses the baseline before this value joins it, so a spike does not raise its
    // own reference.
    reading.isSpike = m_spikeRule.isSpike(value, m_baseline);
    reading.steadyTimeSec = m_replySteadySec;
    updateBaseline(value);

    m_lastReading = reading;
    emit readingReceived(reading);
    // The logged baseline mean already includes this value.
    if (reading.isSpike) {
        qInfo().noquote() << "EMFSerialReader: We detected an EMF spike:" << value << "mG (baseline:"
                          << m_baseline.mean() << "mG)";
        emit spikeDetected(reading);
    }
}

void EMFSerialReader::updateBaseline(double value)
{
    m_baseline.add(value);
}

} // namespace vesk::halvane
