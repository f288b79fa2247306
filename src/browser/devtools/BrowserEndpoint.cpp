#include "BrowserEndpoint.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <cerrno>

namespace sirano {

std::optional<QUrl> readDevToolsActivePort(const QString& profileFolder) {
    QFile file(QDir(profileFolder).filePath(QStringLiteral("DevToolsActivePort")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    bool ok = false;
    const uint port = lines.value(0).trimmed().toUInt(&ok);
    const QByteArray path = lines.value(1).trimmed();
    if (!ok || port == 0 || port > 65535 || !path.startsWith("/devtools/browser/"))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(static_cast<int>(port));
    url.setPath(QString::fromLatin1(path));
    return url;
}

PortFileStamp devToolsActivePortStamp(const QString& profileFolder) {
    QFile file(QDir(profileFolder).filePath(QStringLiteral("DevToolsActivePort")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file that cannot be opened yields a default stamp, so a file written later compares
    // unequal to it.
    return PortFileStamp{file.read(4096), QFileInfo(file).lastModified()};
}

namespace {

// Bounds both a Content-Length and the total bytes buffered from the socket.
constexpr qsizetype kMaxAnswer = 64 * 1024;

enum class Answer { Incomplete, Complete, Refused };

// How far an HTTP answer to GET /json/version has come; its body once complete. The body ends
// where Content-Length says, or, without one, where the connection closes.
Answer httpAnswer(const QByteArray& answer, bool closed, QByteArray* body) {
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return closed ? Answer::Refused : Answer::Incomplete;
    const QList<QByteArray> header = answer.first(headerEnd).split('\n');
    const QList<QByteArray> status = header.value(0).simplified().split(' ');
    if (!status.value(0).startsWith("HTTP/1.") || status.value(1) != "200")
        return Answer::Refused;
    std::optional<qsizetype> length;
    for (const QByteArray& line : header.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon has colon -1, so its name is empty and it matches no header.
        const QByteArray name = line.first(std::max<qsizetype>(colon, 0)).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || *length < 0 || *length > kMaxAnswer)
                return Answer::Refused;
        } else if (name == "transfer-encoding" && value.toLower() != "identity") {
            return Answer::Refused;  // a browser's answer is never chunked
        }
    }
    // For example, if the header ends at offset 40 and Content-Length is 5, the body is bytes 44
    // to 48; bytes after them are ignored.
    const QByteArray rest = answer.mid(headerEnd + 4);
    if (length) {
        if (rest.size() < *length)
            return closed ? Answer::Refused : Answer::Incomplete;
        *body = rest.first(*length);
        return Answer::Complete;
    }
    if (!closed)
        return Answer::Incomplete;
    *body = rest;
    return Answer::Complete;
}

// Whether fd becomes ready for events before the deadline.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // remainingTime is -1 for a timer that never expires, which poll takes as waiting without
        // limit. Once the timer has expired it is 0, and poll returns at once.
        const int n = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
        if (n > 0)
            return true;
        // EINTR polls again with the time still left; a timeout or any other error means not
        // ready.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

std::optional<QUrl> queryBrowserEndpoint(quint16 port, int timeoutMs) {
    // Blocks on the socket alone: no event of the caller's thread runs meanwhile.
    const QDeadlineTimer deadline(timeoutMs);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // Closes the socket on every return path, including the early nullopt returns.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS)
        return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    // A nonblocking connect finishes when the socket turns writable; SO_ERROR then tells whether
    // it succeeded, for example ECONNREFUSED when nothing listens.
    if (!waitFor(fd, POLLOUT, deadline) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return std::nullopt;
    const QByteArrayView request =
        "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (qsizetype sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. A partial send advances
        // sent, and EAGAIN waits for writability within the same deadline.
        const ssize_t n = ::send(fd, request.data() + sent,
                                 static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (n < 0 && errno != EINTR && (errno != EAGAIN || !waitFor(fd, POLLOUT, deadline)))
            return std::nullopt;
    }
    // Chromium keeps the connection open after its answer: the answer ends at its length.
    QByteArray answer;
    QByteArray body;
    for (bool closed = false;;) {
        // The first pass sees an empty buffer, which is Incomplete, so the loop always reads
        // before it decides.
        const Answer state = httpAnswer(answer, closed, &body);
        if (state == Answer::Complete)
            break;
        if (state == Answer::Refused || closed || !waitFor(fd, POLLIN, deadline))
            return std::nullopt;  // a fault, or silence until the deadline
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            answer.append(chunk, n);
        else if (n == 0)
            closed = true;
        else if (errno != EINTR && errno != EAGAIN)
            return std::nullopt;
        // Checked after every recv, so a peer that never ends its answer cannot grow the buffer
        // much past the bound.
        if (answer.size() > kMaxAnswer)
            return std::nullopt;
    }
    const QJsonObject version = QJsonDocument::fromJson(body).object();
    QUrl url(version.value(QLatin1String("webSocketDebuggerUrl")).toString());
    if (!url.isValid() || url.scheme() != QLatin1String("ws"))
        return std::nullopt;
    // Only ever loopback, whatever host name the answer used.
    url.setHost(QStringLiteral("127.0.0.1"));
    // The port queried replaces whatever port the answer named.
    url.setPort(port);
    return url;
}

}  // namespace sirano
