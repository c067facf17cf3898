// A spoken question end to end through the microphone path: espeak-ng speech played into
// the simulated PulseAudio sink "micfeed" is captured by MicrophoneInput through the real
// QAudioSource, reaches a voice detector set up as the window sets up its microphone
// detector, and the detection is transcribed by a generated Whisper model whose answer is
// fixed, so the text is known.
#include "audio/MicrophoneInput.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/WhisperTranscriber.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;

namespace {

const QString kQuestion = QStringLiteral("Is anybody here with us tonight? Tell us your name.");

} // namespace

class TestMicrophoneSpeech : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void spokenQuestionIsDetectedAndTranscribed();

private:
    PulseAudioSimulation m_pulse;
    QString m_speech;
    QString m_model;
};

void TestMicrophoneSpeech::initTestCase()
{
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    QVERIFY2(!espeak.isEmpty() && !sox.isEmpty(), "espeak-ng and sox are needed (scripts/setup installs them)");

    const QString dir = m_pulse.directory();
    const QString raw = dir + QStringLiteral("/question-espeak.wav");
    QCOMPARE(QProcess::execute(espeak, {QStringLiteral("-w"), raw, kQuestion}), 0);
    // 48 kHz mono 16-bit, as the null sink plays; a pause either side, as a question has.
    m_speech = dir + QStringLiteral("/question.wav");
    QCOMPARE(QProcess::execute(sox, {raw, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                     QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), m_speech,
                                     QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("0.5")}),
             0);

    m_model = dir + QStringLiteral("/hello.bin");
    WhisperModelWriter::Options options;
    options.fixedText = " hello";
    QCOMPARE(WhisperModelWriter::write(m_model, options), QString());
}

void TestMicrophoneSpeech::cleanupTestCase()
{
    m_pulse.stop();
}

void TestMicrophoneSpeech::spokenQuestionIsDetectedAndTranscribed()
{
    MicrophoneInput mic;
    VoiceActivityDetector detector;
    detector.setSource(VoiceSource::Investigator);
    detector.setSampleRate(MicrophoneInput::kOutputRate);
    WhisperTranscriber transcriber;
    QVERIFY2(transcriber.loadModel(m_model), qPrintable(transcriber.lastLoadError()));

    connect(&mic, &MicrophoneInput::audioReady, &detector,
            [&detector](const std::vector<float> &samples, std::uint32_t rate) {
                detector.processAudio(samples, 0.0, rate);
            });
    connect(&detector, &VoiceActivityDetector::voiceDetected, &transcriber,
            &WhisperTranscriber::onVoiceDetected);
    QSignalSpy detections(&detector, &VoiceActivityDetector::voiceDetected);
    QSignalSpy transcriptions(&transcriber, &WhisperTranscriber::transcriptionReady);
    QSignalSpy micErrors(&mic, &MicrophoneInput::errorOccurred);

    QVERIFY(mic.start());
    QVERIFY2(m_pulse.startMicrophoneFeed(m_speech), qPrintable(m_pulse.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!detections.isEmpty(), 20000);
    const auto event = detections.first().first().value<VoiceDetectionEvent>();
    QCOMPARE(event.source, VoiceSource::Investigator);
    QCOMPARE(event.freqHz, 0.0);
    // The whole question at 16 kHz, with the voice in it: the phrase lasts about 3 s.
    QVERIFY2(event.audioSnippet.size() >= 2 * 16000 && event.audioSnippet.size() <= 10 * 16000,
             QByteArray::number(event.audioSnippet.size()));
    float peak = 0.0f;
    for (float v : event.audioSnippet)
        peak = std::max(peak, std::fabs(v));
    QVERIFY2(peak > 0.05f, QByteArray::number(peak));

    QTRY_VERIFY_WITH_TIMEOUT(!transcriptions.isEmpty(), 120000);
    const auto result = transcriptions.first().first().value<TranscriptionResult>();
    QCOMPARE(result.source, VoiceSource::Investigator);
    QCOMPARE(result.text, QStringLiteral("hello"));
    QCOMPARE(result.freqHz, 0.0);
    // One question, with its pause after "tonight?", is one detection and one transcription.
    QCOMPARE(detections.size(), 1);
    QCOMPARE(transcriptions.size(), 1);
    mic.stop();
    QVERIFY(micErrors.isEmpty());
}

QTEST_GUILESS_MAIN(TestMicrophoneSpeech)
#include "tst_microphonespeech_e2e.moc"
