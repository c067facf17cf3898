#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <thread>

namespace vesk::halvane {

// One model file fetched over https into a file, on a thread of its own with libcurl. Model
// files run to gigabytes: the transfer writes each block to the disk as it arrives and never
// touches the GUI thread except to report progress and the outcome. Redirects are followed
// only to https addresses.
class ModelTransfer : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool ok = false;
        QString reason;     // for the user when not ok
        qint64 written = 0; // bytes in the file
        QByteArray sha1Hex; // lower-case, when hashing was asked for
    };

    ModelTransfer(const QUrl &url, const QString &targetPath, QObject *parent = nullptr);
    // Stops a running transfer and waits for its thread; nothing is reported after this.
    ~ModelTransfer() override;

    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = ms; }
    void setHashing(bool on) { m_hashing = on; }
    // Creates the target file and starts; false (with `error`) when the file cannot be created.
    bool start(QString *error);
    // The user's cancel: the transfer ends with "Operation canceled".
    void cancel() { m_cancelled.store(true); }

signals:
    void progress(qint64 received, qint64 total);
    void finished(const vesk::halvane::ModelTransfer::Outcome &outcome);

private:
    void run(int fd);

    QUrl m_url;
    QString m_targetPath;
    int m_stallTimeoutMs = 30000;
    bool m_hashing = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_stopping{false}; // the owner is going away
    std::thread m_thread;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::ModelTransfer::Outcome)
