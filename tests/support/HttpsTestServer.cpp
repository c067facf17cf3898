/*
 * Serves canned HTTPS responses on the loopback interface. listen() loads a certificate and key
 * that openssl generates once per process. Each accepted socket gets a Connection that parses the
 * request head and calls back into the server, which counts the request, picks the registered
 * Response and passes it to respond(). The head goes out at once and the body goes out in pieces
 * from pump(), which the socket's write signals and an optional trickle timer keep calling until
 * the body, cut or stall point is reached.
 */
#include "tests/support/HttpsTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Caps both a single write and the bytes left queued in the socket, so a file body is never held
// in memory whole.
constexpr qint64 kChunk = 256 * 1024;

struct Credentials
{
    QTemporaryDir dir;
    QString certPath;
    QString keyPath;
    QString error;
};

// Made once per process: an EC key (fast) and a certificate naming 127.0.0.1 and localhost.
Credentials &credentials()
{
    // The lambda runs on the first call only; later calls get the same result, a stored failure
    // included, without running openssl again.
    static Credentials c = [] {
        Credentials made;
        made.certPath = made.dir.filePath("cert.pem");
        made.keyPath = made.dir.filePath("key.pem");
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", made.keyPath, "-out", made.certPath, "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            made.error = "openssl could not make a certificate: " + QString::fromLocal8Bit(openssl.readAll());
        return made;
    }();
    return c;
}

// One connection: reads one request, then writes its response as the socket drains.
class Connection : public QObject
{
public:
    // Parented to the server, so live connections are destroyed with it; the socket is reparented
    // here and is destroyed with this object.
    Connection(QSslSocket *socket, HttpsTestServer *server, std::function<void(Connection *)> onRequest)
        : QObject(server)
        , m_socket(socket)
        , m_onRequest(std::move(onRequest))
    {
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, &Connection::onReadyRead);
        // Whenever either the plain or the encrypted queue drains, pump() runs and refills the
        // socket up to kChunk.
        connect(socket, &QSslSocket::bytesWritten, this, &Connection::pump);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &Connection::pump);
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        // Only an error that leaves the socket unconnected, such as a failed handshake, deletes
        // the connection here.
        connect(socket, &QSslSocket::errorOccurred, this, [this] {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
        });
    }

    QString path;
    QHash<QByteArray, QByteArray> headers;

    // Called once, from the request callback; setting m_responding makes later reads return early.
    void respond(const HttpsTestServer::Response &response)
    {
        m_response = response;
        qint64 length = response.body.size();
        if (!response.filePath.isEmpty()) {
            m_file.setFileName(response.filePath);
            if (!m_file.open(QIODevice::ReadOnly))
                m_response.status = 500;
            length = m_file.size();
        }
        m_length = length;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + " " + reasonPhrase() + "\r\n";
        head += "Connection: close\r\nContent-Type: application/octet-stream\r\n";
        // With lengthOverride 2000 and a 1000-byte body, 2000 is announced and the connection
        // closes after 1000 bytes.
        if (m_response.sendLength)
            head += "Content-Length: "
                    + QByteArray::number(m_response.lengthOverride >= 0 ? m_response.lengthOverride : length) + "\r\n";
        if (!m_response.location.isEmpty())
            head += "Location: " + m_response.location + "\r\n";
        head += "\r\n";
        m_socket->write(head);
        // The allowance starts at zero, so no body byte goes out before the first tick; 100 bytes
        // every 20 ms gives 5000 bytes a second.
        if (m_response.trickleBytes > 0) {
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] {
                m_allowance += m_response.trickleBytes;
                pump();
            });
            timer->start(m_response.trickleIntervalMs);
        }
        m_responding = true;
        pump();
    }

private:
    QByteArray reasonPhrase() const
    {
        switch (m_response.status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        default: return "Status";
        }
    }

    // Accumulates data until the blank line that ends the head; any request body is ignored.
    void onReadyRead()
    {
        if (m_responding)
            return;
        m_request += m_socket->readAll();
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = m_request.left(end).split('\n');
        // The path is the second word of the request line, kept raw, so a query string is part of
        // the path that routes are matched on.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        path = QString::fromLatin1(first.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines with no header name are skipped, and a repeated name keeps its last value.
            if (colon > 0)
                headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        m_onRequest(this);
    }

    // The limit is the smallest of the length, cutAfter and stallAfter. A 1000-byte body with
    // cutAfter 400 sends 400 bytes and closes; with stallAfter 400 it sends 400 bytes and stays
    // open.
    void pump()
    {
        if (!m_responding || m_done)
            return;
        while (m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kChunk) {
            qint64 limit = m_length;
            if (m_response.cutAfter >= 0)
                limit = qMin(limit, m_response.cutAfter);
            if (m_response.stallAfter >= 0)
                limit = qMin(limit, m_response.stallAfter);
            qint64 n = qMin(kChunk, limit - m_sent);
            if (m_response.trickleBytes > 0)
                n = qMin(n, m_allowance);
            if (n <= 0)
                break;
            const QByteArray data = m_file.isOpen() ? m_file.read(n) : m_response.body.mid(m_sent, n);
            // A source that runs out before m_length ends the loop rather than spinning on empty
            // reads.
            if (data.isEmpty())
                break;
            m_socket->write(data);
            m_sent += data.size();
            m_allowance -= data.size();
        }
        const bool cut = m_response.cutAfter >= 0 && m_sent >= m_response.cutAfter;
        // When both are set: cutAfter 300 with stallAfter 400 closes at 300 bytes, while cutAfter
        // 500 with stallAfter 400 stalls at 400.
        const bool stalled = m_response.stallAfter >= 0 && m_sent >= m_response.stallAfter && !cut;
        if ((m_sent >= m_length || cut) && !stalled) {
            m_done = true;
            m_socket->disconnectFromHost(); // after what is queued has gone out
        }
    }

    QSslSocket *m_socket;
    std::function<void(Connection *)> m_onRequest;
    QByteArray m_request;
    HttpsTestServer::Response m_response;
    QFile m_file;
    qint64 m_length = 0;
    qint64 m_sent = 0;
    qint64 m_allowance = 0;
    bool m_responding = false;
    bool m_done = false;
};

} // namespace

HttpsTestServer::HttpsTestServer(QObject *parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &HttpsTestServer::onNewConnection);
}

HttpsTestServer::~HttpsTestServer() = default;

QString HttpsTestServer::certificatePath()
{
    return credentials().error.isEmpty() ? credentials().certPath : QString();
}

bool HttpsTestServer::trustInThisProcess()
{
    const QString path = certificatePath();
    if (path.isEmpty())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    // Only sockets that take the default configuration after this call trust the certificate.
    cas += QSslCertificate::fromPath(path);
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

bool HttpsTestServer::listen()
{
    const Credentials &c = credentials();
    if (!c.error.isEmpty()) {
        m_error = c.error;
        return false;
    }
    QFile keyFile(c.keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        m_error = "cannot read " + c.keyPath;
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(QSslCertificate::fromPath(c.certPath));
    // Read as an unencrypted PEM EC key, matching the -nodes and ec options it was made with.
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(config);
    // No port is given, so the system picks a free one, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 HttpsTestServer::port() const
{
    return m_server->serverPort();
}

QString HttpsTestServer::origin() const
{
    // The literal address matches the IP entry in the certificate's subjectAltName.
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

void HttpsTestServer::serve(const QString &path, const Response &response)
{
    m_routes.insert(path, response);
}

void HttpsTestServer::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        // Runs once per connection, when its head is complete. m_lastHeaders is overwritten by
        // every request from any connection.
        new Connection(socket, this, [this](Connection *connection) {
            m_requests[connection->path] += 1;
            m_lastHeaders = connection->headers;
            Response response;
            const auto route = m_routes.constFind(connection->path);
            // Paths match exactly; an unknown path gets 404 with a short body.
            if (route == m_routes.constEnd()) {
                response.status = 404;
                response.body = "not found";
            } else {
                response = *route;
            }
            connection->respond(response);
            // Emitted after the response head is queued and the count has been raised.
            emit requestReceived(connection->path);
        });
    }
}
