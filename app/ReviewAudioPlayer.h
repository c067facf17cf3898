#pragma once

#include "audio/ListeningSettings.h"
#include "common/ReviewSelection.h"
#include "session/WavLayout.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

namespace vesk::halvane {

class AudioOutputManager;
class ListeningPlayback;

// Plays a WAV file of a recorded session (a snippet or the sweep recording) from a chosen
// point through the program's audio output, streaming it from disk so that an hour-long sweep
// costs no more memory than a snippet. Reports where it is on the session's time axis.
//
// A chosen stretch can also be listened to closely (slowed, reversed, looped, cleaned): it is
// read and processed on a thread of its own, and only the processed audio passes through here
// on its way to the output. The files are never changed.
class ReviewAudioPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPumpIntervalMs = 20;
    static constexpr double kQueueAheadSeconds = 0.4;
    // The longest stretch listened to closely; a longer selection is cut to it.
    static constexpr double kMaxListeningSeconds = 300.0;
    // Less is queued ahead while listening closely, so that a change is heard soon.
    static constexpr double kListeningAheadSeconds = 0.2;

    explicit ReviewAudioPlayer(QObject *parent = nullptr);
    ~ReviewAudioPlayer() override;

    // Plays `wavPath` from `fromSeconds` into the file. Positions are reported as
    // `sessionTimeOfFileStart` plus the time into the file. False (and `failed`) when the file
    // cannot be read or the output cannot play.
    bool play(const QString &wavPath, double fromSeconds, double sessionTimeOfFileStart);
    // Plays `stretch` (seconds into the file) with the listening aids of `settings`; a
    // non-empty `quietStretch` of the same file gives the noise profile. Returns at once;
    // `started` follows when the first processed audio is ready, or `failed`.
    bool playListening(const QString &wavPath, ReviewSelection stretch, double sessionTimeOfFileStart,
                       const ListeningSettings &settings, ReviewSelection quietStretch = {});
    // Changes the aids while listening (the A/B switch among them); heard within a fraction
    // of a second. Kept for the next playListening otherwise.
    void changeListening(const ListeningSettings &settings);
    const ListeningSettings &listeningSettings() const { return m_listeningSettings; }
    bool isListening() const { return m_listening; }
    // Whether the stretch playing has a noise profile to reduce noise with.
    bool hasNoiseProfile() const { return m_noiseProfile; }
    void stop();
    bool isPlaying() const { return m_playing || m_listening; }
    double position() const;
    AudioOutputManager *output() const { return m_output.get(); }

signals:
    void started();
    void positionChanged(double sessionTime);
    void stopped();
    void failed(const QString &message);

private:
    void pump();
    void pumpListening();
    void onListeningReady(double sampleRate, bool noiseProfile, quint64 generation);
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

    // Listening closely: the processing thread, its shell, and where playback has got to.
    std::unique_ptr<QThread> m_listeningThread;
    ListeningPlayback *m_playback = nullptr; // lives on m_listeningThread
    ListeningSettings m_listeningSettings;
    quint64 m_generation = 0;
    bool m_listening = false;       // from playListening until stop, ready or not
    bool m_listeningReady = false;  // the output runs and is fed from the playback's queue
    bool m_listeningDrained = false;
    bool m_noiseProfile = false;
    double m_listeningRate = 0.0;
    double m_stretchStart = 0.0;    // seconds into the file
    double m_stretchTaken = 0.0;    // stretch samples passed to the output, at any speed
};

} // namespace vesk::halvane
