#include "PageTracker.h"

#include "browser/ObjectModel.h"
#include "browser/PageScripts.h"

#include <QJsonArray>
#include <algorithm>
#include <iterator>
#include <limits>

namespace sirano {

using namespace std::chrono_literals;

namespace {

// Far more tabs than anyone keeps open in SIRANO's own browser; a peer that reports more is
// faulty or hostile, and each page costs memory and work on every tick.
constexpr size_t kMaxPages = 1000;
constexpr int kReadyStateTries = 3;
const QString kTooManyPages = QStringLiteral("the browser reported more pages than the limit");
const QString kWorldName = QStringLiteral("sirano");

bool isListedPage(const QJsonObject& info) {
    // Prerendered pages are pages nobody sees yet.
    return info.value(QLatin1String("type")).toString() == QLatin1String("page") &&
           info.value(QLatin1String("subtype")).toString().isEmpty();
}

CdpReply closed(const QString& why) {
    return CdpReply{CdpReply::Status::Closed, {}, why};
}

}  // namespace

PageTracker::PageTracker()
    : conn_(std::make_unique<DevToolsConnection>(
          [this](const QString& method, const QJsonObject& params, const QString& session) {
              onEvent(method, params, session);
          },
          [this] { onClosed(); })) {}

PageTracker::~PageTracker() = default;

void PageTracker::openPagesListed() {
    std::lock_guard lock(mutex_);
    listed_ = true;
}

void PageTracker::forgetAll() {
    std::vector<TrackedPage::WorldWaiter> waiting;
    {
        std::lock_guard lock(mutex_);
        listed_ = false;
        statesWanted_ = false;
        for (const auto& page : pages_) {
            page->gone = true;
            std::move(page->waiting.begin(), page->waiting.end(), std::back_inserter(waiting));
            page->waiting.clear();
        }
        pages_.clear();
    }
    failWaiting(std::move(waiting), QStringLiteral("The window was closed."));
}

void PageTracker::awaitEventsOn(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] {
        return std::all_of(pages_.begin(), pages_.end(),
                           [](const auto& page) { return page->eventsOn; });
    });
}

bool PageTracker::awaitAnyPage(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !pages_.empty(); });
}

QList<std::shared_ptr<TrackedPage>> PageTracker::pages() const {
    std::lock_guard lock(mutex_);
    return {pages_.begin(), pages_.end()};
}

void PageTracker::learnStates(std::chrono::milliseconds timeout) {
    struct Asked {
        std::shared_ptr<TrackedPage> page;
        QString session;
    };
    std::vector<Asked> asked;
    {
        std::lock_guard lock(mutex_);
        statesWanted_ = true;
        for (const auto& page : pages_) {
            // One whose events are not on holds its commands; it stays busy, and is asked once
            // they are on.
            if (!page->gone && !page->sessionId.isEmpty() && page->eventsOn && !page->stateKnown) {
                // Busy until it answers, should that come only after timeout.
                page->stateNeeded = true;
                asked.push_back({page, page->sessionId});
            }
        }
    }
    for (const Asked& a : asked)
        readReadyState(a.page, a.session, kReadyStateTries);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return std::all_of(asked.begin(), asked.end(), [](const Asked& a) {
            return a.page->stateKnown || a.page->gone || a.page->sessionId != a.session;
        });
    });
}

const QJsonObject& PageTracker::readyStateParams() {
    static const QJsonObject params{
        {QStringLiteral("expression"), QStringLiteral("[document.readyState, document.URL]")},
        {QStringLiteral("returnByValue"), true}};
    return params;
}

void PageTracker::takeReadyState(TrackedPage& page, const QString& session, quint64 loadEvents,
                                 const CdpReply& reply) {
    if (page.sessionId != session || page.loadEvents != loadEvents)
        return;  // a load event since is newer than this answer
    const QJsonArray answer = reply.result.value(QLatin1String("result"))
                                  .toObject()
                                  .value(QLatin1String("value"))
                                  .toArray();
    // A new tab shows its initial blank document while its first navigation waits for an
    // answer: that navigation is under way.
    const bool initialBlank = answer.at(1).toString() == QLatin1String("about:blank") &&
                              !page.url.isEmpty() && page.url != QLatin1String("about:blank");
    page.stateKnown = true;
    page.loading = answer.at(0).toString() != QLatin1String("complete") || initialBlank;
}

// A page whose state is needed and whose load told nothing by the time its events were on (it
// began, or even ended, before): asked, so that it is busy until it is whole. An answer is taken
// whenever it comes, unless a load event came first.
void PageTracker::readReadyState(const std::shared_ptr<TrackedPage>& page, const QString& session,
                                 int tries) {
    quint64 loadEvents = 0;
    {
        std::lock_guard lock(mutex_);
        loadEvents = page->loadEvents;
    }
    conn_->send(QStringLiteral("Runtime.evaluate"), readyStateParams(), session,
                [this, page, session, loadEvents, tries](const CdpReply& reply) {
                    if (reply.status == CdpReply::Status::Error && tries > 1)
                        return readReadyState(page, session, tries - 1);
                    if (!reply.ok())
                        return;
                    {
                        std::lock_guard lock(mutex_);
                        takeReadyState(*page, session, loadEvents, reply);
                    }
                    changed_.notify_all();
                });
}

DevToolsConnection::StallHook PageTracker::stallHook(const std::shared_ptr<TrackedPage>& page) {
    return [page](bool stalled) {
        if (stalled)
            ++page->stalled;
        else
            --page->stalled;
    };
}

bool PageTracker::busy(const TrackedPage& page) const {
    std::lock_guard lock(mutex_);
    return page.busy();
}

quint64 PageTracker::loadsStarted(const TrackedPage& page) const {
    std::lock_guard lock(mutex_);
    return page.loadsStarted;
}

QString PageTracker::url(const TrackedPage& page) const {
    std::lock_guard lock(mutex_);
    return page.url;
}

QString PageTracker::writerOf(const TrackedPage& page, const QString& world) const {
    std::lock_guard lock(mutex_);
    return page.writerWorld == world ? page.writer : QString();
}

void PageTracker::forgetWorld(TrackedPage& page, const QString& world) {
    std::lock_guard lock(mutex_);
    if (page.world == world)
        page.world.clear();
}

void PageTracker::noteStillLoading(TrackedPage& page, quint64 loadEventsAtSend) {
    {
        std::lock_guard lock(mutex_);
        if (page.loadEvents != loadEventsAtSend || page.gone)
            return;
        page.stateKnown = true;
        page.loading = true;
    }
    changed_.notify_all();
}

std::shared_ptr<TrackedPage> PageTracker::findByTarget(const QString& targetId) const {
    for (const auto& page : pages_) {
        if (page->targetId == targetId)
            return page;
    }
    return nullptr;
}

std::shared_ptr<TrackedPage> PageTracker::findBySession(const QString& sessionId) const {
    for (const auto& page : pages_) {
        if (page->sessionId == sessionId)
            return page;
    }
    return nullptr;
}

std::shared_ptr<TrackedPage> PageTracker::addPage(const QString& targetId, const QString& url) {
    if (auto page = findByTarget(targetId))
        return page;
    if (pages_.size() >= kMaxPages)
        return nullptr;
    auto page = std::make_shared<TrackedPage>(targetId, nextWindowId_);
    // Never 0, which means "no window" to the automatic fill.
    nextWindowId_ = nextWindowId_ == std::numeric_limits<int32_t>::max() ? 1 : nextWindowId_ + 1;
    page->url = url;
    pages_.push_back(page);
    return page;
}

// ---- events (worker thread) ----

void PageTracker::onEvent(const QString& method, const QJsonObject& params,
                          const QString& session) {
    if (!session.isEmpty()) {
        std::shared_ptr<TrackedPage> page;
        {
            std::lock_guard lock(mutex_);
            page = findBySession(session);
        }
        if (page)
            onPageEvent(page, method, params, session);
        return;
    }
    if (method == QLatin1String("Target.attachedToTarget")) {
        onAttached(params.value(QLatin1String("sessionId")).toString(),
                   params.value(QLatin1String("targetInfo")).toObject());
    } else if (method == QLatin1String("Target.detachedFromTarget")) {
        onDetached(params.value(QLatin1String("sessionId")).toString());
    }
}

void PageTracker::onAttached(const QString& session, const QJsonObject& info) {
    if (!isListedPage(info))
        return;
    std::shared_ptr<TrackedPage> page;
    {
        std::lock_guard lock(mutex_);
        page = addPage(info.value(QLatin1String("targetId")).toString(),
                       info.value(QLatin1String("url")).toString());
        if (page) {
            page->sessionId = session;
            page->stateNeeded = listed_;
            page->eventsOn = false;
            page->stateKnown = false;
            page->world.clear();
        }
    }
    changed_.notify_all();  // waiters hold the lock only while they wait
    if (!page)
        return conn_->breakOff(kTooManyPages);
    conn_->send(QStringLiteral("Page.enable"), {}, session, [this, page, session](const CdpReply&) {
        bool ask = false;
        {
            std::lock_guard lock(mutex_);
            if (page->sessionId != session)
                return;
            page->eventsOn = true;
            page->stateNeeded = page->stateNeeded || statesWanted_;
            ask = page->stateNeeded && !page->stateKnown;
        }
        changed_.notify_all();
        if (ask)
            readReadyState(page, session, kReadyStateTries);
    });
}

void PageTracker::onDetached(const QString& session) {
    std::shared_ptr<TrackedPage> page;
    std::vector<TrackedPage::WorldWaiter> waiting;
    {
        std::lock_guard lock(mutex_);
        page = findBySession(session);
        if (page) {
            page->sessionId.clear();
            page->eventsOn = false;
            page->world.clear();
            waiting = std::move(page->waiting);
            page->waiting.clear();
        }
    }
    // A pending command of a closed tab never gets an answer: fail it now.
    const QString why = QStringLiteral("The window was closed during the call.");
    conn_->failSession(session, why);
    failWaiting(std::move(waiting), why);
    changed_.notify_all();
    if (!page)
        return;
    // Still there: attach again. A tab that is closing refuses, and goes.
    conn_->send(QStringLiteral("Target.attachToTarget"),
                QJsonObject{{QStringLiteral("targetId"), page->targetId},
                            {QStringLiteral("flatten"), true}},
                QString(), [this, page](const CdpReply& reply) {
                    if (reply.ok())
                        return;
                    {
                        std::lock_guard lock(mutex_);
                        if (!page->sessionId.isEmpty())
                            return;
                        page->gone = true;
                        std::erase(pages_, page);
                    }
                    changed_.notify_all();
                });
}

void PageTracker::onPageEvent(const std::shared_ptr<TrackedPage>& page, const QString& method,
                              const QJsonObject& params, const QString& session) {
    {
        std::lock_guard lock(mutex_);
        const QString frameId = params.value(QLatin1String("frameId")).toString();
        if (method == QLatin1String("Page.frameStartedLoading")) {
            if (frameId != page->mainFrameId)
                return;
            page->loading = true;
            page->stateKnown = true;
            ++page->loadEvents;
            ++page->loadsStarted;
        } else if (method == QLatin1String("Page.frameStoppedLoading")) {
            if (frameId != page->mainFrameId)
                return;
            page->loading = false;
            page->stateKnown = true;
            ++page->loadEvents;
        } else if (method == QLatin1String("Page.frameNavigated")) {
            const QJsonObject frame = params.value(QLatin1String("frame")).toObject();
            if (frame.contains(QLatin1String("parentId")))
                return;
            page->mainFrameId = frame.value(QLatin1String("id")).toString();
            page->url = frame.value(QLatin1String("url")).toString() +
                        frame.value(QLatin1String("urlFragment")).toString();
            ++page->documents;
            page->world.clear();  // it belonged to the document that just went
            // A new document loads until its frame stops loading, even when the start of its
            // navigation came before we were listening. A page restored from the back-forward
            // cache is whole already (its stop event came first).
            if (params.value(QLatin1String("type")).toString() !=
                QLatin1String("BackForwardCacheRestore")) {
                page->loading = true;
                page->stateKnown = true;
                ++page->loadEvents;
                ++page->loadsStarted;
            }
        } else if (method == QLatin1String("Page.navigatedWithinDocument")) {
            if (frameId != page->mainFrameId)
                return;
            page->url = params.value(QLatin1String("url")).toString();
        } else if (method == QLatin1String("Page.javascriptDialogOpening")) {
            page->dialogOpen = true;
        } else if (method == QLatin1String("Page.javascriptDialogClosed")) {
            page->dialogOpen = false;
        } else if (method == QLatin1String("Inspector.targetCrashed")) {
            page->world.clear();
        } else {
            return;
        }
    }
    if (method == QLatin1String("Inspector.targetCrashed"))
        conn_->failSession(session, QStringLiteral("The page crashed during the call."));
    changed_.notify_all();
}

void PageTracker::onClosed() {
    forgetAll();
    changed_.notify_all();
}

// ---- the isolated world ----

PageTracker::WorldCall PageTracker::callInWorld(const std::shared_ptr<TrackedPage>& page,
                                                const QString& method,
                                                TrackedPage::BuildInWorld build,
                                                DevToolsConnection::ReplyHandler inspect) {
    DevToolsConnection::DeferredCall deferred = conn_->defer(method, stallHook(page));
    auto sent = std::make_shared<WorldSend>();
    DevToolsConnection::ReplyHandler answer = std::move(deferred.answer);
    if (inspect) {
        answer = [inspect = std::move(inspect), answer = std::move(answer)](const CdpReply& reply) {
            inspect(reply);
            answer(reply);
        };
    }
    conn_->onWorker([this, page,
                     waiter = TrackedPage::WorldWaiter{method, std::move(build), sent,
                                                       std::move(answer)}]() mutable {
        sendOrWait(page, std::move(waiter));
    });
    return {std::move(deferred.pending), std::move(sent)};
}

// Sent at once into the world the document has; else it waits for one, whose making starts.
void PageTracker::sendOrWait(const std::shared_ptr<TrackedPage>& page,
                             TrackedPage::WorldWaiter waiter) {
    QString session;
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        if (!page->gone && !page->sessionId.isEmpty()) {
            session = page->sessionId;
            queued = page->world.isEmpty();
            if (queued) {
                page->waiting.push_back(std::move(waiter));
            } else {
                waiter.sent->world = page->world;
                waiter.sent->loadEvents = page->loadEvents;
            }
        }
    }
    if (session.isEmpty())
        return waiter.answer(closed(QStringLiteral("The window was closed.")));
    if (queued)
        return createWorld(page);
    const QByteArray params = waiter.build(waiter.sent->world, *waiter.sent);
    conn_->sendEncoded(waiter.method, params, session, std::move(waiter.answer));
}

// One command, whatever else lives in the page: the world is known by the context id the
// creation answers, and forgotten when the main frame commits another document. A call that
// still reaches an id of the old document's renderer after a cross-process navigation fails
// ("Cannot find context") or lands in a world of the new document; the write script itself
// refuses a document of another origin than the one the caller matched, so values never reach
// another site.
void PageTracker::createWorld(const std::shared_ptr<TrackedPage>& page) {
    QString session;
    QString frameId;
    quint64 document = 0;
    {
        std::lock_guard lock(mutex_);
        if (page->worldPending || !page->world.isEmpty() || page->sessionId.isEmpty() || page->gone)
            return;
        page->worldPending = true;
        session = page->sessionId;
        frameId = page->mainFrameId;
        document = page->documents;
    }
    conn_->send(
        QStringLiteral("Page.createIsolatedWorld"),
        QJsonObject{{QStringLiteral("frameId"), frameId},
                    {QStringLiteral("worldName"), kWorldName},
                    {QStringLiteral("grantUniveralAccess"), false}},
        session, [this, page, session, document](const CdpReply& created) {
            const qint64 contextId =
                created.ok()
                    ? created.result.value(QLatin1String("executionContextId")).toInteger(-1)
                    : -1;
            worldDone(page, session, document, contextId);
        });
}

void PageTracker::worldDone(const std::shared_ptr<TrackedPage>& page, const QString& session,
                            quint64 document, qint64 contextId) {
    std::vector<TrackedPage::WorldWaiter> waiting;
    bool made = false;
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        page->worldPending = false;
        const bool sameSession = page->sessionId == session;  // else attached anew
        made = sameSession && page->documents == document && contextId > 0;
        if (made)
            page->world = QString::number(contextId);
        // Made for a document or a session that has gone since: once more, in the new one.
        again = !made && !page->gone && !page->waiting.empty() &&
                (!sameSession || page->documents != document);
        if (!again) {
            waiting = std::move(page->waiting);
            page->waiting.clear();
        }
    }
    if (again)
        return createWorld(page);
    if (made) {
        for (TrackedPage::WorldWaiter& waiter : waiting)
            sendOrWait(page, std::move(waiter));
        return;
    }
    failWaiting(std::move(waiting),
                QStringLiteral("The page refused an isolated world for the call."));
}

void PageTracker::failWaiting(std::vector<TrackedPage::WorldWaiter> waiting, const QString& why) {
    for (TrackedPage::WorldWaiter& waiter : waiting)
        waiter.answer(closed(why));
}

// The function lives in the isolated world, out of the page's reach, for as long as the world.
// Made on the first write, not with the world: most pages are never written, and a short-lived
// sirano-cli writes each page once.
void PageTracker::requestWriter(const std::shared_ptr<TrackedPage>& page, const QString& world) {
    QString session;
    {
        std::lock_guard lock(mutex_);
        if (page->world != world || page->writerWorld == world || page->sessionId.isEmpty())
            return;  // gone, made, or under way
        page->writerWorld = world;
        page->writer.clear();
        session = page->sessionId;
    }
    const QJsonObject params{
        {QStringLiteral("expression"), QStringLiteral("(%1)").arg(pagescripts::writeFunction())},
        {QStringLiteral("contextId"), world.toLongLong()},
        {QStringLiteral("silent"), true}};
    conn_->send(QStringLiteral("Runtime.evaluate"), params, session,
                [this, page, world](const CdpReply& reply) {
                    const QString id = reply.result.value(QLatin1String("result"))
                                           .toObject()
                                           .value(QLatin1String("objectId"))
                                           .toString();
                    if (!reply.ok() || id.isEmpty())
                        return;
                    std::lock_guard lock(mutex_);
                    if (page->writerWorld == world)
                        page->writer = id;
                });
}

}  // namespace sirano
