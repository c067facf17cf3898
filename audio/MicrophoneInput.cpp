/*
 * Captures the default audio input with Qt Multimedia. start() opens a QAudioSource in mono float
 * at kOutputRate when the device supports that format, else in its preferred format, and builds a
 * MicBlockConverter for the chosen format. Each readyRead block is converted and emitted through
 * audioReady. Loss of the device is detected two ways: a stopped state with an error, and a timer
 * that looks for the device's id in the input list. Both go through reportLoss, which stops
 * capture before emitting errorOccurred. stop() disconnects, schedules deletion of the source and
 * resets the converter, and the destructor calls it.
 */
#include "audio/MicrophoneInput.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QDebug>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>

namespace vesk::halvane {

namespace {

const QString kNoDevice = QStringLiteral("No microphone / audio input device is available.");
const QString kStartFailed = QStringLiteral("We failed to start the microphone audio stream.");

QString sampleFormatName(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return QStringLiteral("UInt8");
    case QAudioFormat::Int16:
        return QStringLiteral("Int16");
    case QAudioFormat::Int32:
        return QStringLiteral("Int32");
    case QAudioFormat::Float:
        return QStringLiteral("Float");
    // Formats other than the four readable ones get an empty name, which probeDefaultDevice leaves
    // out of the list.
    default:
        return {};
    }
}

// The reason part of "The microphone stopped: <reason>.", in the user's words.
QString failureReason(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("the audio input could no longer be opened");
    case QAudio::IOError:
        return QStringLiteral("the audio input could not be read (was it unplugged?)");
    case QAudio::UnderrunError:
        return QStringLiteral("no more audio arrived from the device");
    case QAudio::FatalError:
        return QStringLiteral("the audio system lost the device");
    case QAudio::NoError:
        break;
    }
    return QStringLiteral("the audio system reported an unknown error");
}

} // namespace

MicrophoneInput::MicrophoneInput(QObject *parent)
    : QObject(parent), m_presenceCheck(this)
{
    qRegisterMetaType<MicCapabilities>();
    qRegisterMetaType<std::vector<float>>();
    // Registered under this spelled-out name so that queued signals declared with std::uint32_t
    // can carry it.
    qRegisterMetaType<std::uint32_t>("std::uint32_t");
    // Qt 6.4's PulseAudio backend updates its device list when a source goes away but does
    // not emit QMediaDevices::audioInputsChanged, so the list is looked at while capturing.
    m_presenceCheck.setInterval(kPresenceCheckMs);
    connect(&m_presenceCheck, &QTimer::timeout, this, &MicrophoneInput::onPresenceCheck);
}

MicrophoneInput::~MicrophoneInput()
{
    stop();
}

MicCapabilities MicrophoneInput::probeDefaultDevice()
{
    MicCapabilities caps;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    // With no default input, the report has available false and every other field at its default.
    if (device.isNull())
        return caps;
    caps.available = true;
    caps.description = device.description();
    caps.preferredSampleRate = device.preferredFormat().sampleRate();
    caps.minSampleRate = device.minimumSampleRate();
    caps.maxSampleRate = device.maximumSampleRate();
    caps.minChannels = device.minimumChannelCount();
    caps.maxChannels = device.maximumChannelCount();
    for (QAudioFormat::SampleFormat format : device.supportedSampleFormats()) {
        const QString name = sampleFormatName(format);
        if (!name.isEmpty())
            caps.sampleFormats.append(name);
    }
    return caps;
}

bool MicrophoneInput::start()
{
    // A second start() while capturing keeps the current stream and reports success.
    if (m_running)
        return true;

    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        emit errorOccurred(kNoDevice);
        qWarning("MicrophoneInput: We found no default audio input device");
        return false;
    }
    m_deviceName = device.description();
    m_deviceId = device.id();

    QAudioFormat wanted;
    wanted.setSampleFormat(QAudioFormat::Float);
    wanted.setChannelCount(1);
    wanted.setSampleRate(int(kOutputRate));
    // The wanted format needs no conversion: 16000 Hz passes through, and mono float is copied as
    // is. Otherwise the device's own format is taken and converted.
    m_format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    qInfo().noquote() << "MicrophoneInput: We opened" << m_deviceName << "at"
                      << m_format.sampleRate() << "Hz" << m_format.channelCount() << "ch"
                      << "fmt" << int(m_format.sampleFormat());
    m_conversion = dsp::MicBlockConverter(kernelFormat());
    // The stream is still opened; its blocks then convert to nothing, so audioReady is never
    // emitted.
    if (!m_conversion.converts())
        qWarning().noquote() << "MicrophoneInput: We cannot convert this format, so no audio will come";

    m_source = new QAudioSource(device, m_format, this);

    QIODevice *io = m_source->start();
    // A stream the server refused may still hand out a device; its error tells.
    if (!io || m_source->error() != QAudio::NoError) {
        emit errorOccurred(kStartFailed);
        qWarning("MicrophoneInput: We failed to start QAudioSource");
        // Nothing is connected to the source yet, so it can be deleted at once.
        m_source->stop();
        delete m_source;
        m_source = nullptr;
        return false;
    }
    m_io = io;
    connect(m_io, &QIODevice::readyRead, this, &MicrophoneInput::onReadyRead);
    connect(m_source, &QAudioSource::stateChanged, this, &MicrophoneInput::onSourceStateChanged);
    // The presence check runs only while capturing.
    m_presenceCheck.start();
    m_running = true;
    return true;
}

void MicrophoneInput::stop()
{
    if (!m_running)
        return;
    // Cleared first, so that the state and presence handlers, which both test m_running, ignore
    // anything that arrives during teardown.
    m_running = false;
    if (m_io)
        disconnect(m_io, &QIODevice::readyRead, this, &MicrophoneInput::onReadyRead);
    m_io = nullptr;
    m_presenceCheck.stop();
    if (m_source) {
        // Removes every connection from the source to this object, so the stop() below cannot
        // reach onSourceStateChanged.
        disconnect(m_source, nullptr, this, nullptr);
        m_source->stop();
        // Deferred: stop may run inside one of the source's own signals.
        m_source->deleteLater();
        m_source = nullptr;
    }
    // A default converter converts nothing until the next start() builds one, and any carried
    // partial frame is dropped.
    m_conversion = dsp::MicBlockConverter();
    qInfo("MicrophoneInput: We stopped microphone capture");
}

void MicrophoneInput::onReadyRead()
{
    if (!m_io)
        return;
    // readAll takes whatever is buffered, so block sizes vary with timing. The converter carries
    // partial frames across blocks, so the audio does not depend on where the blocks are split.
    const QByteArray block = m_io->readAll();
    if (block.isEmpty())
        return;

    // The converter appends, so a fresh vector holds only this block's samples.
    std::vector<float> out;
    m_conversion.convert(reinterpret_cast<const unsigned char *>(block.constData()), std::size_t(block.size()), out);
    if (!out.empty())
        emit audioReady(out, kOutputRate);
}

void MicrophoneInput::onSourceStateChanged(QAudio::State state)
{
    if (!m_running || !m_source)
        return;
    const QAudio::Error error = m_source->error();
    // Idle only means no data for a moment; a stopped stream with an error is gone.
    if (error == QAudio::NoError || state != QAudio::StoppedState)
        return;
    qWarning().noquote() << "MicrophoneInput: We lost the audio input, error" << int(error);
    reportLoss(failureReason(error));
}

void MicrophoneInput::onPresenceCheck()
{
    if (!m_running)
        return;
    // PulseAudio moves a stream whose source is removed to another source (even a monitor
    // of our own output) without an error; the investigator must hear that their
    // microphone is gone rather than have another one listen in its place.
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    // Matched by id, so another device with the same description does not count as present.
    const bool present = std::any_of(inputs.cbegin(), inputs.cend(),
                                     [this](const QAudioDevice &d) { return d.id() == m_deviceId; });
    if (present)
        return;
    qWarning().noquote() << "MicrophoneInput: We lost the audio input" << m_deviceName;
    reportLoss(QStringLiteral("the device was removed"));
}

void MicrophoneInput::reportLoss(const QString &reason)
{
    // Stopped first, so that a receiver may try start() again at once.
    stop();
    // For example, "The microphone stopped: the device was removed."
    emit errorOccurred(QStringLiteral("The microphone stopped: %1.").arg(reason));
}

dsp::MicFormat MicrophoneInput::kernelFormat() const
{
    dsp::MicFormat format;
    // The enum values match MicSampleFormat, so the four readable formats convert by value. Any
    // other format becomes Unknown, which gives a frame size of 0 and a converter that converts
    // nothing.
    switch (m_format.sampleFormat()) {
    case QAudioFormat::UInt8:
    case QAudioFormat::Int16:
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        format.sampleFormat = dsp::MicSampleFormat(int(m_format.sampleFormat()));
        break;
    default:
        format.sampleFormat = dsp::MicSampleFormat::Unknown;
        break;
    }
    format.channelCount = m_format.channelCount();
    format.sampleRate = m_format.sampleRate();
    return format;
}

} // namespace vesk::halvane
