// What the browser's events say about each of its pages, kept current on the connection's worker
// thread so that callers read it without asking the browser: the order of first sight, a number
// of our own as windowId, busy, address, and the page's isolated world for the page scripts.
//
// A page costs one command when first seen (Page.enable, for its events). Its isolated world is
// made when a page script first runs in the document, and whether a page first seen after it
// began loading has finished is told by the page script itself, so a page that is never read or
// written costs nothing more.
#pragma once

#include "DevToolsConnection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sirano {

// What a command sent into a page's world went with; set on the worker thread before the
// command leaves, read by the caller once the answer came.
struct WorldSend {
    QString world;                    // context id of the world it ran in
    quint64 loadEvents = 0;           // the page's load events seen when it was sent
    bool calledKeptFunction = false;  // a write through the function kept in the world
};

struct TrackedPage {
    explicit TrackedPage(QString target, int32_t number)
        : targetId(std::move(target)), mainFrameId(targetId), windowId(number) {}

    // Builds a command's params once the world is known (worker thread).
    using BuildInWorld = std::function<QByteArray(const QString& world, WorldSend& sent)>;
    struct WorldWaiter {
        QString method;
        BuildInWorld build;
        std::shared_ptr<WorldSend> sent;
        DevToolsConnection::ReplyHandler answer;
    };

    const QString targetId;
    // Everything below is guarded by the tracker's lock, except stalled.
    QString mainFrameId;
    const int32_t windowId;
    QString sessionId;
    QString url;
    // Busy until an event or a page script tells its state: a page attached after the pages
    // open at the connection, or one whose events came on after a caller wanted every state.
    bool stateNeeded = false;
    bool eventsOn = false;    // Page.enable answered: its events come from here on
    bool stateKnown = false;  // busy-or-not learnt from an event or a page script
    bool loading = false;
    bool dialogOpen = false;
    bool gone = false;
    quint64 loadEvents = 0;
    quint64 loadsStarted = 0;  // main-frame loads begun since first sight
    quint64 documents = 0;     // main-frame documents committed
    QString world;             // context id of our isolated world in the current document
    QString writer;  // object id of the write function made in writerWorld; empty: under way
    QString writerWorld;
    bool worldPending = false;
    std::vector<WorldWaiter> waiting;  // commands for the world being made
    std::atomic<int> stalled{0};       // commands a caller gave up waiting for

    bool busy() const {  // under the tracker's lock
        // A window that went away keeps its last state readable; its calls fail.
        if (gone)
            return loading || dialogOpen;
        // A page that does not answer Page.enable holds every command (a dialog was open
        // before we came). One open at the connection sends no event when already loaded: it
        // counts as idle, and the page script answers "still loading" if it is not. One whose
        // state is needed (a new one, or one asked by learnStates) is busy until it answers.
        return sessionId.isEmpty() || !eventsOn || (stateNeeded && !stateKnown) || loading ||
               dialogOpen || stalled.load() > 0;
    }
};

class PageTracker {
public:
    // Owns the connection whose events it follows.
    PageTracker();
    ~PageTracker();

    DevToolsConnection& connection() { return *conn_; }

    // After a new connection: the pages it reports are new ones.
    void forgetAll();
    // The browser has told of every page open at the connection: the ones it tells of from now
    // on are new.
    void openPagesListed();
    // Waits until every page attached so far has its events on, or timeout.
    void awaitEventsOn(std::chrono::milliseconds timeout);
    QList<std::shared_ptr<TrackedPage>> pages() const;
    // True once the browser has shown a page, false after timeout.
    bool awaitAnyPage(std::chrono::milliseconds timeout);
    // Asks every page whose state no event or page script has told yet whether it has finished
    // loading, all at once; waits at most timeout. A page whose events come on later is asked
    // then, and is busy until it answers.
    void learnStates(std::chrono::milliseconds timeout);

    // Counts the page as busy while a caller has given up waiting for one of its commands,
    // until the answer comes after all.
    static DevToolsConnection::StallHook stallHook(const std::shared_ptr<TrackedPage>& page);

    bool busy(const TrackedPage& page) const;
    quint64 loadsStarted(const TrackedPage& page) const;
    QString url(const TrackedPage& page) const;

    // A command into the page's isolated world, made first when the document has none yet;
    // build writes its params once the world is known. Fails (Closed) when the page went away or
    // refused a world. inspect, when given, sees the answer (any answer) on the worker thread
    // before the caller is woken: work done there is off the caller's path.
    struct WorldCall {
        std::shared_ptr<PendingCall> call;
        std::shared_ptr<WorldSend> sent;
    };
    WorldCall callInWorld(const std::shared_ptr<TrackedPage>& page, const QString& method,
                          TrackedPage::BuildInWorld build,
                          DevToolsConnection::ReplyHandler inspect = {});
    // The object id of the write function kept in world, or empty when it is not made (yet).
    QString writerOf(const TrackedPage& page, const QString& world) const;
    // Makes the write function in world in the background (once), so that later writes there
    // only call it.
    void requestWriter(const std::shared_ptr<TrackedPage>& page, const QString& world);
    // The world's document went away (Chromium said so): a new one is made on the next call.
    void forgetWorld(TrackedPage& page, const QString& world);
    // A page script found its document still loading: busy until the load ends, unless an
    // event since sent told newer news.
    void noteStillLoading(TrackedPage& page, quint64 loadEventsAtSend);

private:
    std::shared_ptr<TrackedPage> findByTarget(const QString& targetId) const;
    std::shared_ptr<TrackedPage> findBySession(const QString& sessionId) const;
    // Null when the tracker holds as many pages as it keeps.
    std::shared_ptr<TrackedPage> addPage(const QString& targetId, const QString& url);

    // Worker thread.
    void onEvent(const QString& method, const QJsonObject& params, const QString& session);
    void onPageEvent(const std::shared_ptr<TrackedPage>& page, const QString& method,
                     const QJsonObject& params, const QString& session);
    void onAttached(const QString& session, const QJsonObject& info);
    void onDetached(const QString& session);
    void onClosed();
    void readReadyState(const std::shared_ptr<TrackedPage>& page, const QString& session,
                        int tries);
    static const QJsonObject& readyStateParams();
    // Under the lock: what the page answered readyStateParams() with, unless a load event came
    // since it was asked.
    static void takeReadyState(TrackedPage& page, const QString& session, quint64 loadEvents,
                               const CdpReply& reply);
    void sendOrWait(const std::shared_ptr<TrackedPage>& page, TrackedPage::WorldWaiter waiter);
    void createWorld(const std::shared_ptr<TrackedPage>& page);
    void worldDone(const std::shared_ptr<TrackedPage>& page, const QString& session,
                   quint64 document, qint64 contextId);
    // Any thread, without the lock: fails the commands waiting for the page's world.
    void failWaiting(std::vector<TrackedPage::WorldWaiter> waiting, const QString& why);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<TrackedPage>> pages_;  // in the order first seen
    int32_t nextWindowId_ = 1;
    bool listed_ = false;
    bool statesWanted_ = false;                 // learnStates was called on this connection
    std::unique_ptr<DevToolsConnection> conn_;  // last: stopped before the rest goes
};

}  // namespace sirano
