/*
 * Implements TcpStream on a raw non-blocking socket watched by two QSocketNotifiers.
 * connectToHost() starts the connect, onWritable() settles it and afterwards drains the write
 * queue through flush(), and onReadable() fills buffer_ up to readBufferSize_, which read() hands
 * out. The write notifier is on only while a connect or unsent bytes wait, and the read notifier
 * is off while the buffer is full. Each end of a connection goes through end(), which aborts and
 * then emits; an end found inside a caller's own call goes through endLater(), whose generation
 * check drops it once abort() or a new connection has come.
 */
#include "TcpStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace sirano {

namespace {

// The socket address of a numeric host; nothing for a name, which would need a resolver.
std::optional<sockaddr_storage> numericAddress(const QString& host, quint16 port) {
    // Only "localhost" gets a name mapping; any other name fails both inet_pton calls below and
    // yields nothing.
    const QByteArray text =
        host == QLatin1String("localhost") ? QByteArray("127.0.0.1") : host.toLatin1();
    // Zeroed, so the IPv6 flow info and scope id are 0 and no stray bytes reach connect().
    sockaddr_storage to{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return to;
    }
    // inet_pton returns 1 only for a complete address of the family asked, so "::1" fails as IPv4
    // and lands here.
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return to;
    }
    return std::nullopt;
}

// Turns a kernel-filled address into TcpConnection's form: the address bytes kept in network
// order, the port converted to host order; nothing for any other family.
std::optional<std::pair<QByteArray, quint16>> endOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        return std::pair{QByteArray(reinterpret_cast<const char*>(&v4->sin_addr), 4),
                         ntohs(v4->sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        return std::pair{QByteArray(reinterpret_cast<const char*>(&v6->sin6_addr), 16),
                         ntohs(v6->sin6_port)};
    }
    return std::nullopt;
}

}  // namespace

TcpStream::TcpStream() = default;

TcpStream::~TcpStream() {
    abort();
}

void TcpStream::connectToHost(const QString& host, quint16 port) {
    abort();
    // The endLater() calls below capture this generation, so the abort() of any later
    // connectToHost() cancels them.
    ++generation_;
    const std::optional<sockaddr_storage> to = numericAddress(host, port);
    if (to)
        fd_ = ::socket(to->ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // fd_ is still -1 from abort() when no address was found, so this one check covers both a host
    // name and a failed socket().
    if (fd_ < 0) {
        endLater(&TcpStream::failed);
        return;
    }
    state_ = State::Connecting;
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // The read notifier stays off until the connect has settled; only writability tells that.
    readNotifier_->setEnabled(false);
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, &TcpStream::onReadable);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &TcpStream::onWritable);
    // Reached only with a socket, which needs an address, so to is set here.
    const socklen_t length = to->ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // Done or under way, the socket turns writable once it is settled either way.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&*to), length) != 0 &&
        errno != EINPROGRESS) {
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        ::close(fd_);
        fd_ = -1;
        state_ = State::Unconnected;
        endLater(&TcpStream::failed);
    }
}

// For example, with 100 bytes buffered and taken_ at 40, read(100) returns the last 60 and empties
// the buffer.
QByteArray TcpStream::read(qsizetype max) {
    const qsizetype n = std::min(max, bytesAvailable());
    QByteArray out = buffer_.sliced(taken_, n);
    taken_ += n;
    if (taken_ == buffer_.size()) {
        // Its room stays for the next read: a fresh 256 KiB would be mapped and unmapped anew.
        buffer_.resize(0);
        taken_ = 0;
    }
    // Room again: what waits in the kernel comes in.
    if (state_ == State::Connected || state_ == State::Closing)
        readNotifier_->setEnabled(true);
    return out;
}

void TcpStream::write(QByteArrayView bytes) {
    // Writes are dropped unless Connected, including while Closing.
    if (state_ != State::Connected || bytes.isEmpty())
        return;
    pending_.append(bytes);
    flush();
}

void TcpStream::disconnectFromHost() {
    if (state_ != State::Connected)
        return;
    state_ = State::Closing;
    // With nothing queued the end comes next turn; otherwise flush() ends it once the queue
    // empties.
    if (bytesToWrite() == 0)
        endLater(&TcpStream::disconnected);
}

void TcpStream::abort() {
    // Makes any endLater() still queued a no-op, which is how abort() keeps from signalling.
    ++generation_;
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    state_ = State::Unconnected;
    pending_.clear();
    sent_ = 0;
}

std::optional<TcpConnection> TcpStream::ends() const {
    if (state_ != State::Connected)
        return std::nullopt;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return std::nullopt;
    const auto localEnd = endOf(local);
    const auto peerEnd = endOf(peer);
    if (!localEnd || !peerEnd)
        return std::nullopt;
    return TcpConnection{localEnd->first, localEnd->second, peerEnd->first, peerEnd->second};
}

void TcpStream::onWritable() {
    if (state_ == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the non-blocking connect; any nonzero value, such as a
        // refusal, is reported as failed().
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return end(&TcpStream::failed);
        state_ = State::Connected;
        writeNotifier_->setEnabled(false);
        readNotifier_->setEnabled(true);
        Q_EMIT connected();
        return;
    }
    flush();
}

void TcpStream::flush() {
    while (sent_ < pending_.size()) {
        const ssize_t n = ::send(fd_, pending_.constData() + sent_,
                                 static_cast<size_t>(pending_.size() - sent_), MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The rest once the kernel has room. What was sent leaves the queue once it is most of
            // it, so that a large queue is not moved for every piece the kernel takes.
            if (sent_ > pending_.size() / 2) {
                pending_.remove(0, sent_);
                sent_ = 0;
            }
            writeNotifier_->setEnabled(true);
            return;
        } else {
            // Any other error ends the connection; MSG_NOSIGNAL turns a closed peer into an error
            // here instead of SIGPIPE.
            return endLater(&TcpStream::disconnected);
        }
    }
    pending_.clear();
    sent_ = 0;
    writeNotifier_->setEnabled(false);
    if (state_ == State::Closing)
        endLater(&TcpStream::disconnected);
}

void TcpStream::onReadable() {
    // For example, a 256 KiB limit with 200 KiB unread leaves 56 KiB to receive now.
    const qsizetype room = readBufferSize_ - bytesAvailable();
    if (room <= 0) {
        // Until read() makes room; the kernel holds the rest meanwhile.
        readNotifier_->setEnabled(false);
        return;
    }
    // Compacting first means the resize below makes buffer_ exactly readBufferSize_ long, never
    // more.
    if (taken_ > 0) {
        buffer_.remove(0, taken_);
        taken_ = 0;
    }
    const qsizetype had = buffer_.size();
    buffer_.resize(had + room);
    const ssize_t n = ::recv(fd_, buffer_.data() + had, static_cast<size_t>(room), 0);
    // Shrinks back to what actually arrived; a failed recv counts as 0 bytes.
    buffer_.resize(had + std::max<qsizetype>(n, 0));
    if (n > 0) {
        Q_EMIT readyRead();
        return;
    }
    // A spurious wake-up or an interrupted call: the notifier fires again when data is there.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // recv returns 0 for an orderly shutdown by the peer.
    end(&TcpStream::disconnected);  // the other side's end, or a broken connection
}

void TcpStream::end(void (TcpStream::*signal)()) {
    // Aborting first leaves the stream Unconnected when handlers run, so a handler may connect
    // again.
    abort();
    Q_EMIT(this->*signal)();
}

void TcpStream::endLater(void (TcpStream::*signal)()) {
    QMetaObject::invokeMethod(
        this,
        [this, signal, generation = generation_] {
            // A generation changed since scheduling means the end belonged to a connection that is
            // already gone.
            if (generation == generation_)
                end(signal);
        },
        Qt::QueuedConnection);
}

}  // namespace sirano
