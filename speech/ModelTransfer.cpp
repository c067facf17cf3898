/*
 * Downloads one https address into a file on a worker thread with libcurl, writing each body chunk
 * straight to the descriptor that start opened. run owns a TransferState, which the header, body
 * and progress callbacks share through their user pointers. The progress callback checks the
 * cancel and stop flags and the stall limit, and posts progress to the owner's thread. When
 * libcurl returns, run syncs and closes the file, ranks the possible failures into one reason, and
 * posts a single finished Outcome, unless the destructor is already stopping and joining the
 * thread.
 */
#include "speech/ModelTransfer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtDebug>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vesk::halvane {

namespace {

using Clock = std::chrono::steady_clock;

// Given to libcurl as its receive buffer size, so one body callback can deliver up to this many
// bytes.
constexpr long kTransferBufferBytes = 512 * 1024;
constexpr qint64 kWritebackChunkBytes = 8 * 1024 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Lives on run's stack for the whole transfer and is touched only by the worker thread; the owner
// reaches it only through the two flags it points to.
struct TransferState
{
    CURL *curl = nullptr;
    int fd = -1;
    qint64 written = 0;
    qint64 flushedUpTo = 0;
    bool hashing = false;
    QCryptographicHash hash{QCryptographicHash::Sha1};
    QString writeError;
    QByteArray statusLine; // of the last response, e.g. "HTTP/1.1 404 Not Found"
    bool refusedStatus = false;
    bool stalled = false;
    // Starts at -1, so the first progress call, even at 0 bytes, counts as fresh data and starts
    // the stall clock.
    qint64 lastReceived = -1;
    Clock::time_point lastByteAt = Clock::now();
    Clock::time_point lastProgressAt{};
    std::chrono::milliseconds stallLimit{30000};
    const std::atomic<bool> *cancelled = nullptr;
    const std::atomic<bool> *stopping = nullptr;
    ModelTransfer *owner = nullptr;
};

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<TransferState *>(user);
    const size_t length = size * count;
    // Only status lines are kept, capped at 256 bytes. Each response in a redirect chain
    // overwrites the last, so the final one remains. Returning the full length lets libcurl carry
    // on.
    if (length > 5 && std::memcmp(data, "HTTP/", 5) == 0)
        state->statusLine = QByteArray(data, qsizetype(qMin<size_t>(length, 256))).trimmed();
    return length;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<TransferState *>(user);
    const size_t length = size * count;
    long status = 0;
    // Checked on every chunk, so no part of an error body is written; refusedStatus tells run that
    // the abort came from the status.
    curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) { // an error page is no model
        state->refusedStatus = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (state->hashing)
        state->hash.addData(QByteArrayView(data, qsizetype(length)));
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(state->fd, data + done, length - done);
        // write may store only part of the chunk or be interrupted. The loop goes on until all of
        // it is written, and a write of zero bytes is reported as a full disk.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            state->writeError = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            return CURL_WRITEFUNC_ERROR;
        }
        done += size_t(n);
    }
    state->written += qint64(length);
    // Start the disk's writeback as we go, so the closing fsync has little left to wait for.
    if (state->written - state->flushedUpTo >= kWritebackChunkBytes) {
        ::sync_file_range(state->fd, state->flushedUpTo, state->written - state->flushedUpTo, SYNC_FILE_RANGE_WRITE);
        state->flushedUpTo = state->written;
    }
    return length;
}

QString statusText(const QByteArray &statusLine, long status)
{
    // "HTTP/1.1 404 Not Found" -> "404 Not Found"
    const qsizetype space = statusLine.indexOf(' ');
    if (space > 0)
        return QString::fromLatin1(statusLine.mid(space + 1));
    return QString::number(status);
}

// Authorities the program added to Qt's default configuration (the tests' own server, a
// company proxy), handed to libcurl on top of the system's; empty when none were added.
QByteArray addedAuthoritiesPem()
{
    QByteArray pem;
    for (const QSslCertificate &cert : QSslConfiguration::defaultConfiguration().caCertificates())
        pem += cert.toPem();
    return pem;
}

CURLcode addAuthorities(CURL *, void *sslContext, void *user)
{
    // libcurl calls this while it sets up the TLS context. The user pointer is the buffer from
    // addedAuthoritiesPem on run's stack, which outlives curl_easy_perform.
    const QByteArray &pem = *static_cast<const QByteArray *>(user);
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return CURLE_OUT_OF_MEMORY;
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert); // a duplicate of a system authority is harmless
        X509_free(cert);
    }
    ERR_clear_error(); // the read that ends the loop leaves an "no start line" error behind
    BIO_free(bio);
    return CURLE_OK;
}

bool globalInit()
{
    // A function-local static: curl_global_init runs only on the first start and its result is
    // kept, so a failure is never retried.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

} // namespace

ModelTransfer::ModelTransfer(const QUrl &url, const QString &targetPath, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_targetPath(targetPath)
{
    qRegisterMetaType<Outcome>();
}

ModelTransfer::~ModelTransfer()
{
    // Set before joining, so the progress callback aborts the transfer and run skips posting to an
    // object that is being destroyed.
    m_stopping.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

bool ModelTransfer::start(QString *error)
{
    if (!globalInit()) {
        *error = QStringLiteral("The network library could not be started.");
        return false;
    }
    // Created or truncated on the calling thread, so an unwritable path makes start fail at once;
    // the worker thread then owns fd and closes it.
    const int fd = ::open(QFile::encodeName(m_targetPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_thread = std::thread([this, fd] { run(fd); });
    return true;
}

void ModelTransfer::run(int fd)
{
    TransferState state;
    state.fd = fd;
    state.hashing = m_hashing;
    state.stallLimit = std::chrono::milliseconds(m_stallTimeoutMs);
    state.cancelled = &m_cancelled;
    state.stopping = &m_stopping;
    state.owner = this;

    Outcome outcome;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = m_url.toEncoded();
    const QByteArray addedAuthorities = addedAuthoritiesPem();
    CURL *curl = curl_easy_init();
    state.curl = curl;
    CURLcode rc = CURLE_FAILED_INIT;
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        // Only https is allowed, for the first request and for every redirect; a redirect anywhere
        // else ends in CURLE_UNSUPPORTED_PROTOCOL.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_stallTimeoutMs));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(
            curl, CURLOPT_XFERINFOFUNCTION,
            +[](void *user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) -> int {
                auto *s = static_cast<TransferState *>(user);
                if (s->cancelled->load() || s->stopping->load())
                    return 1;
                const Clock::time_point t = Clock::now();
                if (now != s->lastReceived) {
                    s->lastReceived = now;
                    s->lastByteAt = t;
                } else if (t - s->lastByteAt > s->stallLimit) {
                    s->stalled = true;
                    return 1;
                }
                if (now > 0 && t - s->lastProgressAt >= kProgressInterval) { // the total is known once bytes come
                    s->lastProgressAt = t;
                    ModelTransfer *owner = s->owner;
                    const qint64 received = now;
                    const qint64 expected = total > 0 ? qint64(total) : -1;
                    // Queued, so the signal is emitted on the owner's thread, using copies of the
                    // two counts.
                    QMetaObject::invokeMethod(
                        owner, [owner, received, expected] { emit owner->progress(received, expected); },
                        Qt::QueuedConnection);
                }
                return 0;
            });
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        if (!addedAuthorities.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &addAuthorities);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &addedAuthorities);
        }
        rc = curl_easy_perform(curl);
    }

    long status = 0;
    curl_off_t announced = -1;
    if (curl) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    }
    outcome.written = state.written;

    // Every byte on the disk before the owner renames: a power cut must not leave a hollow model.
    bool synced = ::fsync(fd) == 0;
    // A failed sync counts as a write error unless an earlier one is already recorded.
    if (!synced && state.writeError.isEmpty())
        state.writeError = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);

    // The order decides which cause is reported. A refused status and a stall each also end in a
    // libcurl error code, so both are tested before the generic branches. Example: 600 bytes
    // written of an announced 1000 reads "ended after 600 of 1000 bytes".
    if (state.refusedStatus || (rc == CURLE_OK && status >= 400))
        outcome.reason = QStringLiteral("The server answered %1.").arg(statusText(state.statusLine, status));
    else if (!state.writeError.isEmpty())
        outcome.reason = QStringLiteral("We could not write the downloaded file: %1").arg(state.writeError);
    else if (state.stalled || rc == CURLE_OPERATION_TIMEDOUT)
        outcome.reason = QStringLiteral("The server stopped sending the model for %1 s.").arg(m_stallTimeoutMs / 1000.0);
    else if (rc == CURLE_ABORTED_BY_CALLBACK)
        outcome.reason = QStringLiteral("Operation canceled");
    else if (rc == CURLE_PARTIAL_FILE || (rc == CURLE_OK && announced >= 0 && state.written < announced))
        outcome.reason = QStringLiteral("The download ended after %1 of %2 bytes.").arg(state.written).arg(announced);
    else if (rc == CURLE_UNSUPPORTED_PROTOCOL && !state.statusLine.isEmpty())
        outcome.reason = QStringLiteral("Insecure redirect: the server sent the download on to an address that is "
                                        "not https.");
    else if (rc != CURLE_OK)
        outcome.reason = errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer)
                                        : QString::fromLatin1(curl_easy_strerror(rc));
    outcome.ok = outcome.reason.isEmpty();
    if (state.hashing)
        outcome.sha1Hex = state.hash.result().toHex();
    if (curl)
        curl_easy_cleanup(curl);

    // The destructor is waiting in join and the object is going away, so nothing is posted.
    if (m_stopping.load())
        return;
    // When no length was announced, the bytes written stand in as the total, so the final progress
    // reads as full.
    const qint64 total = announced >= 0 ? qint64(announced) : state.written;
    QMetaObject::invokeMethod(
        this,
        [this, outcome, total] {
            // The last progress is emitted only on success, just before finished, so a progress
            // bar ends at the total.
            if (outcome.ok)
                emit progress(outcome.written, total);
            emit finished(outcome);
        },
        Qt::QueuedConnection);
}

} // namespace vesk::halvane
