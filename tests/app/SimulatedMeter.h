#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace vesk::halvane::test {

// The pty meter simulator as the end-to-end tests run it: its terminal linked into `folder`,
// and the program pointed at it through VESK_HALVANE_EMF_PORT. Needs VESK_SIMMETER.
class SimulatedMeter
{
public:
    ~SimulatedMeter() { stop(); }

    bool start(const QString &folder, const QStringList &arguments = {QStringLiteral("--spike-every"),
                                                                         QStringLiteral("5")})
    {
        const QString link = folder + QStringLiteral("/emf-meter");
        m_process.start(QStringLiteral(VESK_SIMMETER), QStringList{QStringLiteral("--link"), link} + arguments);
        if (!m_process.waitForStarted(10000) || !QTest::qWaitFor([&link] { return QFileInfo::exists(link); }, 10000))
            return false;
        qputenv("VESK_HALVANE_EMF_PORT", QFile::encodeName(link));
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

// Speaks `text` into the WAV file `path` with espeak-ng, as a question asked at the microphone.
inline bool speakInto(const QString &path, const QString &text)
{
    return QProcess::execute(QStringLiteral("espeak-ng"),
                             {QStringLiteral("-w"), path, QStringLiteral("-s"), QStringLiteral("140"), text})
           == 0;
}

} // namespace vesk::halvane::test
