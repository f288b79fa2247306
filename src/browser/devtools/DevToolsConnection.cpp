/*
 * Runs one websocket client and all its bookkeeping on a dedicated QThread, reached through a
 * QObject that lives there; other threads hand work over through post(), which batches tasks into
 * a single queued invocation. open() posts the socket's creation and blocks on a Waiter until the
 * opened or closed handler, or the timeout, settles it. Each command gets the next id, and its
 * reply handler waits in the worker's pending map until a message with that id arrives, or until a
 * close, reopen, breakOff or failSession fails it with a Closed reply. Call wraps a reply handler
 * in a mutex and condition variable, so another thread can block on start() or call() with a
 * timeout.
 */
#include "DevToolsConnection.h"

#include "PortOwnership.h"
#include "TcpStream.h"
#include "WebSocket.h"

#include <QJsonDocument>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace sirano {

namespace {

// One-shot result shared by open() and the worker's handlers: the first finish() wins, so a
// timeout, a close and a late open cannot overwrite each other.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;

    void finish(bool result) {
        std::lock_guard lock(m);
        if (done)
            return;
        done = true;
        ok = result;
        cv.notify_all();
    }
};

}  // namespace

// The connection's state, read and written by tasks that run on the worker thread.
struct DevToolsConnection::Worker {
    struct Pending {
        QString sessionId;
        ReplyHandler handler;
    };

    QObject context;  // lives on the worker thread
    // Shared so that a socket can be let go from inside its own handlers, and go later.
    std::shared_ptr<websocket::Client> socket;
    // True only once the opened handler has accepted the peer; a socket still in its handshake has
    // it false, and sendText will not write on it.
    bool socketOpen = false;
    // Keyed by command id; each entry is answered once, by a reply or by a failure, and removed
    // first.
    std::unordered_map<qint64, Pending> pending;
    qint64 nextId = 1;
    EventHandler onEvent;
    std::function<void()> onClosed;
    bool shuttingDown = false;

    // The map is moved out before any handler runs, so a handler that sends a new command adds to
    // a fresh map, and that command is not failed too.
    void failAll(const QString& why) {
        auto failed = std::move(pending);
        pending.clear();
        for (auto& [id, p] : failed)
            p.handler(CdpReply{CdpReply::Status::Closed, {}, why});
    }
};

DevToolsConnection::DevToolsConnection(EventHandler onEvent, std::function<void()> onClosed)
    : thread_(std::make_unique<QThread>()), worker_(std::make_unique<Worker>()) {
    worker_->onEvent = std::move(onEvent);
    worker_->onClosed = std::move(onClosed);
    thread_->setObjectName(QStringLiteral("devtools"));
    // Moved before start() so that every queued invocation on context runs on the new thread.
    worker_->context.moveToThread(thread_.get());
    thread_->start();
}

DevToolsConnection::~DevToolsConnection() {
    // Blocking, so the socket is aborted and pending handlers are failed on the worker thread
    // before the thread stops; shuttingDown makes a closed handler raised by the abort return
    // early, so onClosed does not run at teardown.
    QMetaObject::invokeMethod(
        &worker_->context,
        [this] {
            worker_->shuttingDown = true;
            if (worker_->socket) {
                worker_->socket->abort();
                worker_->socket.reset();
            }
            open_ = false;
            worker_->failAll(QStringLiteral("the connection was closed"));
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

bool DevToolsConnection::inWorkerThread() const {
    return QThread::currentThread() == thread_.get();
}

// Tasks posted while the worker has not yet taken the ones before wait with them and are run in
// one turn, in order: a capture's twenty reads then cost the worker one wake, not twenty.
void DevToolsConnection::post(std::function<void()> task) {
    {
        std::lock_guard lock(outboxMutex_);
        outbox_.push_back(std::move(task));
        // A queued invocation is already outstanding and will take this task. With three posts
        // before the worker wakes, only the first invokes; the other two return here, and all
        // three run in order in one turn.
        if (outboxPosted_)
            return;
        outboxPosted_ = true;
    }
    QMetaObject::invokeMethod(
        &worker_->context,
        [this] {
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard lock(outboxMutex_);
                // The flag is reset before the tasks run, so a task posted by one of them, such as
                // a socket release, starts a new invocation and runs in a later turn.
                tasks.swap(outbox_);
                outboxPosted_ = false;
            }
            for (auto& task : tasks)
                task();
        },
        Qt::QueuedConnection);
}

bool DevToolsConnection::open(const QUrl& url, std::chrono::milliseconds timeout) {
    auto waiter = std::make_shared<Waiter>();
    post([this, url, waiter] {
        Worker& w = *worker_;
        if (w.socket) {
            // A reopen discards the old socket and whatever was still waiting on it.
            w.socket->abort();
            w.socket.reset();
            w.socketOpen = false;
            open_ = false;
            w.failAll(QStringLiteral("the connection was reopened"));
        }
        // Set once the socket exists; the handlers run only after this task.
        auto self = std::make_shared<websocket::Client*>(nullptr);
        websocket::Client::Handlers handlers;
        handlers.opened = [this, self, waiter] {
            Worker& w = *worker_;
            if (w.socket.get() != *self)
                return;
            // The listener was checked before connecting, but another user's may have taken its
            // place since: nothing is sent before the connection itself shows whose it is.
            const TcpStream* tcp = w.socket->tcpSocket();
            const std::optional<TcpConnection> ends = tcp ? tcp->ends() : std::nullopt;
            if (!ends || !peerIsOurs(*ends)) {
                w.socket->abort();
                // w.socket is now empty, so a closed handler raised by this abort finds no match
                // and returns early: no failAll and no onClosed for a peer that was never
                // accepted.
                post([gone = std::move(w.socket)] {});
                faulted_ = true;
                waiter->finish(false);
                return;
            }
            worker_->socketOpen = true;
            open_ = true;
            waiter->finish(true);
        };
        handlers.closed = [this, self, waiter] {
            // A no-op when opened already finished the waiter; a close during the handshake makes
            // open() return false at once.
            waiter->finish(false);
            Worker& w = *worker_;
            if (w.socket.get() != *self || w.shuttingDown)
                return;
            // onClosed runs only for a socket that had been accepted as open.
            const bool wasOpen = w.socketOpen;
            if (!w.socket->fault().isEmpty())
                faulted_ = true;
            // Not destroyed here, inside its own handler: a later task lets it go.
            post([gone = std::move(w.socket)] {});
            w.socketOpen = false;
            open_ = false;
            w.failAll(QStringLiteral("the browser closed the connection"));
            if (wasOpen && w.onClosed)
                w.onClosed();
        };
        handlers.message = [this](const QByteArray& text) {
            // Text that is not a JSON object gives an empty object, which has no id and goes to
            // onEvent with an empty method.
            const QJsonObject message = QJsonDocument::fromJson(text).object();
            Worker& w = *worker_;
            if (message.contains(QLatin1String("id"))) {
                const auto it = w.pending.find(message.value(QLatin1String("id")).toInteger());
                // No pending entry for the id: its handler was already failed, so the late reply
                // is dropped.
                if (it == w.pending.end())
                    return;
                // Taken out and erased before the call, so a handler that sends commands or fails
                // a session finds a consistent map.
                ReplyHandler handler = std::move(it->second.handler);
                w.pending.erase(it);
                CdpReply reply;
                if (message.contains(QLatin1String("error"))) {
                    reply.status = CdpReply::Status::Error;
                    reply.message = message.value(QLatin1String("error"))
                                        .toObject()
                                        .value(QLatin1String("message"))
                                        .toString();
                } else {
                    reply.status = CdpReply::Status::Ok;
                    reply.result = message.value(QLatin1String("result")).toObject();
                }
                handler(reply);
            } else if (w.onEvent) {
                w.onEvent(message.value(QLatin1String("method")).toString(),
                          message.value(QLatin1String("params")).toObject(),
                          message.value(QLatin1String("sessionId")).toString());
            }
        };
        w.socket = std::make_shared<websocket::Client>(std::move(handlers));
        *self = w.socket.get();
        // A synchronous refusal ends open() without waiting for the timeout.
        if (!w.socket->open(url)) {
            w.socket.reset();
            waiter->finish(false);
        }
    });

    std::unique_lock lock(waiter->m);
    if (!waiter->cv.wait_for(lock, timeout, [&] { return waiter->done; })) {
        lock.unlock();
        waiter->finish(false);
        // Aborts only a socket still in its handshake.
        post([this] {
            // Gave up: a half-open handshake must not linger (and later report success).
            if (worker_->socket && !worker_->socketOpen) {
                worker_->socket->abort();
                worker_->socket.reset();
            }
        });
        return false;
    }
    return waiter->ok;
}

void DevToolsConnection::breakOff(const QString& why) {
    // Sets faulted_ even when there is no socket to close.
    const auto task = [this, why] {
        Worker& w = *worker_;
        faulted_ = true;
        if (!w.socket)
            return;
        const bool wasOpen = w.socketOpen;
        w.socket->abort();
        // Perhaps inside one of the socket's own handlers: a later task lets it go.
        post([gone = std::move(w.socket)] {});
        w.socketOpen = false;
        open_ = false;
        w.failAll(why);
        if (wasOpen && w.onClosed)
            w.onClosed();
    };
    if (inWorkerThread())
        task();
    else
        QMetaObject::invokeMethod(&worker_->context, task, Qt::BlockingQueuedConnection);
}

void DevToolsConnection::send(const QString& method, const QJsonObject& params,
                              const QString& sessionId, ReplyHandler handler) {
    sendText(method, QJsonDocument(params).toJson(QJsonDocument::Compact), sessionId,
             std::move(handler));
}

void DevToolsConnection::sendEncoded(const QString& method, const QByteArray& params,
                                     const QString& sessionId, ReplyHandler handler) {
    sendText(method, params, sessionId, std::move(handler));
}

void DevToolsConnection::sendText(const QString& method, QByteArray params,
                                  const QString& sessionId, ReplyHandler handler) {
    auto task = [this, method, params = std::move(params), sessionId,
                 handler = std::move(handler)]() mutable {
        Worker& w = *worker_;
        if (!w.socket || !w.socketOpen) {
            // Answer later, never from inside the sender's own frame: it may hold its locks.
            post([handler = std::move(handler)] {
                handler(CdpReply{CdpReply::Status::Closed, {}, QStringLiteral("not connected")});
            });
            return;
        }
        // Ids are taken on the worker thread, so they follow the order in which tasks run there.
        const qint64 id = w.nextId++;
        // The envelope around params already in JSON: method and session id are plain
        // identifiers of the protocol, but are escaped all the same.
        const QJsonObject envelope = sessionId.isEmpty()
                                         ? QJsonObject{{QStringLiteral("method"), method}}
                                         : QJsonObject{{QStringLiteral("method"), method},
                                                       {QStringLiteral("sessionId"), sessionId}};
        QByteArray message = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
        message.chop(1);  // the closing brace
        // For method Page.enable, session S, id 7 and params {}: the envelope is
        // {"method":"Page.enable","sessionId":"S"}, and after the chop and append it becomes
        // {"method":"Page.enable","sessionId":"S","id":7,"params":{}}. params is inserted
        // verbatim, so it must already be a JSON object.
        message += ",\"id\":" + QByteArray::number(id) + ",\"params\":" + params + '}';
        w.pending.emplace(id, Worker::Pending{sessionId, std::move(handler)});
        // Counts only commands actually written to an open socket.
        ++commandsSent_;
        w.socket->sendText(message);
    };
    if (inWorkerThread())
        task();
    else
        post(std::move(task));
}

// Holds one command's outcome. After a timeout it is marked abandoned: the late answer or failure
// then only calls the stall hook with false, which pairs with the earlier true.
class DevToolsConnection::Call final : public PendingCall {
public:
    Call(QString method, StallHook hook) : method_(std::move(method)), hook_(std::move(hook)) {}

    // The connection's handler for the answer (worker thread).
    void answered(const CdpReply& reply) {
        std::lock_guard lock(m_);
        if (abandoned_) {
            if (hook_)
                hook_(false);
            return;
        }
        reply_ = reply;
        done_ = true;
        cv_.notify_all();
    }

    CdpReply wait(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_);
        // A second wait after a timeout returns the same timeout reply without waiting; after an
        // answer, the predicate holds at once and reply_ is returned.
        if (abandoned_)
            return timedOut_;
        if (!cv_.wait_for(lock, timeout, [&] { return done_; })) {
            abandoned_ = true;
            if (hook_)
                hook_(true);
            timedOut_ = CdpReply{CdpReply::Status::Timeout,
                                 {},
                                 QStringLiteral("%1 got no answer within %2 ms")
                                     .arg(method_)
                                     .arg(static_cast<qint64>(timeout.count()))};
            return timedOut_;
        }
        return reply_;
    }

private:
    const QString method_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool abandoned_ = false;
    CdpReply reply_;
    CdpReply timedOut_;
    StallHook hook_;
};

std::shared_ptr<PendingCall> DevToolsConnection::start(const QString& method,
                                                       const QJsonObject& params,
                                                       const QString& sessionId,
                                                       StallHook stallHook) {
    return startEncoded(method, QJsonDocument(params).toJson(QJsonDocument::Compact), sessionId,
                        std::move(stallHook));
}

std::shared_ptr<PendingCall> DevToolsConnection::startEncoded(const QString& method,
                                                              const QByteArray& params,
                                                              const QString& sessionId,
                                                              StallHook stallHook) {
    auto call = std::make_shared<Call>(method, std::move(stallHook));
    // Waiting here would block the thread that delivers replies, so the call fails at once and
    // nothing is sent.
    if (inWorkerThread()) {
        call->answered(
            CdpReply{CdpReply::Status::Closed, {}, QStringLiteral("call from the worker")});
        return call;
    }
    // Counted only when the command is sent; defer() counts every call it makes.
    ++callsWaited_;
    sendText(method, params, sessionId, [call](const CdpReply& reply) { call->answered(reply); });
    return call;
}

DevToolsConnection::DeferredCall DevToolsConnection::defer(const QString& method,
                                                           StallHook stallHook) {
    auto call = std::make_shared<Call>(method, std::move(stallHook));
    ++callsWaited_;
    // Whoever holds answer must call it on the worker thread; otherwise the waiter's wait ends
    // only at its timeout.
    return DeferredCall{call, [call](const CdpReply& reply) { call->answered(reply); }};
}

void DevToolsConnection::onWorker(std::function<void()> task) {
    if (inWorkerThread())
        task();
    else
        post(std::move(task));
}

CdpReply DevToolsConnection::call(const QString& method, const QJsonObject& params,
                                  const QString& sessionId, std::chrono::milliseconds timeout,
                                  StallHook stallHook) {
    return start(method, params, sessionId, std::move(stallHook))->wait(timeout);
}

void DevToolsConnection::failSession(const QString& sessionId, const QString& why) {
    // Reads pending directly without posting, so it must run on the worker thread.
    Worker& w = *worker_;
    std::vector<ReplyHandler> failed;
    for (auto it = w.pending.begin(); it != w.pending.end();) {
        if (it->second.sessionId == sessionId) {
            failed.push_back(std::move(it->second.handler));
            it = w.pending.erase(it);
        } else {
            ++it;
        }
    }
    // Handlers run only after the loop, so one that sends a new command for this session cannot
    // disturb the iteration, and that command is not failed.
    for (auto& handler : failed)
        handler(CdpReply{CdpReply::Status::Closed, {}, why});
}

}  // namespace sirano
