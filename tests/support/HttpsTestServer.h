#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QSslServer;

// A small HTTPS server on 127.0.0.1 for tests and benchmarks, with a certificate made by
// openssl at run time and trusted by this process only (trustInThisProcess). It answers
// GET requests for the paths it was given and can misbehave the way real servers do:
// trickle, stall, cut the connection mid-body, redirect, omit Content-Length, fail.
// One response per connection ("Connection: close").
class HttpsTestServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray body;          // served when filePath is empty
        QString filePath;         // otherwise streamed from this file, a chunk at a time
        QByteArray location;      // a Location header, for redirects
        bool sendLength = true;   // false: no Content-Length, the body ends with the connection
        qint64 lengthOverride = -1; // announce this length instead of the real one
        qint64 cutAfter = -1;     // close the connection after this many body bytes
        qint64 stallAfter = -1;   // send nothing more after this many body bytes, stay connected
        int trickleBytes = 0;     // when > 0, send only this many bytes per tick
        int trickleIntervalMs = 20;
    };

    explicit HttpsTestServer(QObject *parent = nullptr);
    ~HttpsTestServer() override;

    // Listens on a free port of 127.0.0.1; false (see errorString) when that or the certificate fails.
    bool listen();
    QString errorString() const { return m_error; }
    quint16 port() const;
    // "https://127.0.0.1:<port>"
    QString origin() const;

    void serve(const QString &path, const Response &response);
    int requestCount(const QString &path) const { return m_requests.value(path); }
    // A header of the last request, by lower-case name.
    QByteArray lastRequestHeader(const QByteArray &name) const { return m_lastHeaders.value(name); }

    // The PEM certificate (its own authority), made once per process.
    static QString certificatePath();
    // Adds the certificate to this process's default TLS configuration.
    static bool trustInThisProcess();

signals:
    void requestReceived(const QString &path);

private:
    void onNewConnection();

    QSslServer *m_server = nullptr;
    QHash<QString, Response> m_routes;
    QHash<QString, int> m_requests;
    QHash<QByteArray, QByteArray> m_lastHeaders;
    QString m_error;
};
