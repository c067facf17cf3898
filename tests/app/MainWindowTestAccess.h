#pragma once

#include "app/MainWindow.h"
#include "app/SignalChain.h"
#include "sensors/WirelessScanner.h"

#include <utility>

namespace vesk::halvane {

// Reaches the engines a window owns, so that tests can drive them the way the hardware
// would and observe what the window shows. Engines on the chain thread are driven there
// (onChainThread); what they report reaches the window queued.
class MainWindowTestAccess
{
public:
    explicit MainWindowTestAccess(MainWindow &window) : m_window(window) {}
    SignalChain *chain() const { return m_window.m_chain.get(); }
    SweepEngine *sweepEngine() const { return chain()->sweepEngine(); }
    AudioDemodulator *demodulator() const { return chain()->demodulator(); }
    AudioOutputManager *audioOutput() const { return chain()->audioOutput(); }
    VoiceActivityDetector *radioDetector() const { return chain()->radioDetector(); }
    MicrophoneInput *microphone() const { return chain()->microphone(); }
    VoiceActivityDetector *micDetector() const { return chain()->microphoneDetector(); }
    WhisperTranscriber *transcriber() const { return chain()->transcriber(); }
    EMFSerialReader *emfReader() const { return chain()->emfReader(); }
    EMFCorrelator *correlator() const { return chain()->correlator(); }
    SessionRecorder *recorder() const { return chain()->recorder(); }
    SessionPlayer *sessionPlayer() const { return chain()->sessionPlayer(); }
    SensorHub *sensorHub() const { return chain()->sensorHub(); }
    WirelessScanner *wirelessScanner() const { return chain()->wirelessScanner(); }
    SessionFolderReader *sessionReader() const { return chain()->sessionReader(); }
    SessionReviewWindow *reviewWindow() const { return m_window.m_reviewWindow; }
    void openSession(const QString &folder) { m_window.openSession(folder); }
    // Lists the own profiles' folder again, as after a change to it.
    void refreshProfiles() { m_window.refreshProfileList(); }
    // Runs `work` where the chain's engines run, as the hardware's own deliveries would.
    template <typename Work>
    auto onChainThread(Work &&work) const
    {
        return chain()->onChainThread(std::forward<Work>(work));
    }

private:
    MainWindow &m_window;
};

} // namespace vesk::halvane
