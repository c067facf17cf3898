#pragma once

#include "app/MainWindow.h"

namespace vesk::halvane {

// Reaches the engines a window owns, so that tests can drive them the way the hardware
// would and observe what the window shows.
class MainWindowTestAccess
{
public:
    explicit MainWindowTestAccess(MainWindow &window) : m_window(window) {}
    SweepEngine *sweepEngine() const { return m_window.m_sweepEngine.get(); }
    VoiceActivityDetector *radioDetector() const { return m_window.m_radioDetector.get(); }
    VoiceActivityDetector *micDetector() const { return m_window.m_micDetector.get(); }
    WhisperTranscriber *transcriber() const { return m_window.m_transcriber.get(); }
    EMFSerialReader *emfReader() const { return m_window.m_emfReader.get(); }
    EMFCorrelator *correlator() const { return m_window.m_correlator.get(); }

private:
    MainWindow &m_window;
};

} // namespace vesk::halvane
