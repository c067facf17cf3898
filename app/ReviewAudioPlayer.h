#pragma once

#include "session/WavLayout.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace vesk::halvane {

class AudioOutputManager;

// Plays a WAV file of a recorded session (a snippet or the sweep recording) from a chosen
// point through the program's audio output, streaming it from disk so that an hour-long sweep
// costs no more memory than a snippet. Reports where it is on the session's time axis.
class ReviewAudioPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPumpIntervalMs = 20;
    static constexpr double kQueueAheadSeconds = 0.4;

    explicit ReviewAudioPlayer(QObject *parent = nullptr);
    ~ReviewAudioPlayer() override;

    // Plays `wavPath` from `fromSeconds` into the file. Positions are reported as
    // `sessionTimeOfFileStart` plus the time into the file. False (and `failed`) when the file
    // cannot be read or the output cannot play.
    bool play(const QString &wavPath, double fromSeconds, double sessionTimeOfFileStart);
    void stop();
    bool isPlaying() const { return m_playing; }
    double position() const;
    AudioOutputManager *output() const { return m_output.get(); }

signals:
    void started();
    void positionChanged(double sessionTime);
    void stopped();
    void failed(const QString &message);

private:
    void pump();
    bool fail(const QString &message);
    bool openRegularFile(const QString &path, const QString &name);

    std::unique_ptr<AudioOutputManager> m_output;
    QFile m_file;
    WavLayout m_layout;
    QTimer m_timer;
    std::vector<unsigned char> m_bytes;
    std::vector<float> m_samples;
    std::uint64_t m_nextFrame = 0; // the next frame of the file to queue
    double m_sessionOffset = 0.0;
    QString m_outputError;
    bool m_playing = false;
};

} // namespace vesk::halvane
