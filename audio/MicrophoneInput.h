#pragma once

#include "audio/MicCapabilities.h"
#include "audio/MicBlockConverter.h"

#include <QAudio>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <vector>

class QAudioSource;
class QIODevice;

namespace vesk::halvane {

// Captures the investigator's voice from the default audio input and delivers it as mono
// float blocks at 16 kHz, the rate of the voice detector and the speech model. It asks the
// device for exactly that; otherwise it opens the device's preferred format and converts
// (MicBlockConverter holds the arithmetic). Everything runs on the owner's thread.
class MicrophoneInput : public QObject
{
    Q_OBJECT

public:
    static constexpr std::uint32_t kOutputRate = std::uint32_t(dsp::kMicOutputRate);
    static constexpr int kPresenceCheckMs = 500;

    explicit MicrophoneInput(QObject *parent = nullptr);
    ~MicrophoneInput() override;

    // What the default input device offers; needs no running capture.
    static MicCapabilities probeDefaultDevice();

    // True when capture runs, also when it already did (the device is opened once).
    bool start();
    // Does nothing, and writes nothing, when not capturing.
    void stop();
    // Safe from any thread.
    bool isRunning() const { return m_running.load(); }
    // The description of the device found by the last start that got past its device
    // check; empty before, unchanged by stop. Read it on another thread only after start
    // has returned there.
    QString deviceName() const { return m_deviceName; }
    // The format actually opened (all zero before the first start).
    QAudioFormat format() const { return m_format; }

public slots:
    // Connected to the capture's readyRead.
    void onReadyRead();

signals:
    void audioReady(const std::vector<float> &samples, std::uint32_t sampleRate);
    void errorOccurred(const QString &message);

private slots:
    void onSourceStateChanged(QAudio::State state);
    void onPresenceCheck();

private:
    dsp::MicFormat kernelFormat() const;
    // Stops and emits errorOccurred("The microphone stopped: <reason>.").
    void reportLoss(const QString &reason);

    QPointer<QAudioSource> m_source;
    QPointer<QIODevice> m_io; // owned by the source
    QAudioFormat m_format;
    QString m_deviceName;
    QByteArray m_deviceId;
    QTimer m_presenceCheck; // notices the opened device's removal
    std::atomic<bool> m_running{false};
    // Bytes to 16 kHz mono, with what one block leaves for the next.
    dsp::MicBlockConverter m_conversion;
};

} // namespace vesk::halvane
