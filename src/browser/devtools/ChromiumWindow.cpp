#include "ChromiumWindow.h"

#include "browser/Matching.h"
#include "browser/PageScripts.h"

#include <QJsonDocument>
#include <exception>

namespace sirano {
namespace {

// Chromium's answers when the world's document is gone.
bool isStaleContext(const QString& message) {
    return message.contains(QLatin1String("Cannot find context")) ||
           message.contains(QLatin1String("Could not find object with given id"));
}

// The answer of a page call, or the failure a timeout or a closed page is.
CdpReply answered(CdpReply reply) {
    switch (reply.status) {
        case CdpReply::Status::Timeout:
            throw disconnected(
                QStringLiteral("The page did not answer in time (%1).").arg(reply.message));
        case CdpReply::Status::Closed:
            throw disconnected(reply.message);
        default:
            return reply;
    }
}

const QByteArray& writeFunction() {
    static const QByteArray encoded = jsonString(pagescripts::writeFunction());
    return encoded;
}

// Calls the write function kept in the page's world, which it is called on.
const QByteArray& callWriter() {
    static const QByteArray encoded = jsonString(
        QStringLiteral("function (edits, observedUrl) { return this(edits, observedUrl); }"));
    return encoded;
}

// The read expression in a Runtime.evaluate for world; the script's text is encoded once.
QByteArray readParams(const QString& world) {
    static const QByteArray expression = jsonString(pagescripts::readExpression());
    return "{\"expression\":" + expression +
           ",\"returnByValue\":true,\"silent\":true,\"contextId\":" + world.toLatin1() + '}';
}

// A write in world: on the write function kept there when there is one, else with the whole
// function (after which the world gets one).
QByteArray writeParams(const PageTracker& tracker, const TrackedPage& page, const QString& world,
                       const QByteArray& arguments, WorldSend& sent) {
    const QString writer = tracker.writerOf(page, world);
    sent.calledKeptFunction = !writer.isEmpty();
    const QByteArray target =
        sent.calledKeptFunction
            ? "\"functionDeclaration\":" + callWriter() + ",\"objectId\":" + jsonString(writer)
            : "\"functionDeclaration\":" + writeFunction() +
                  ",\"executionContextId\":" + world.toLatin1();
    return '{' + target + ",\"arguments\":" + arguments +
           ",\"returnByValue\":true,\"silent\":true}";
}

// The page script found its document still loading: nothing was read or written.
bool stillLoading(const QJsonObject& value) {
    return value.value(QLatin1String("loading")).toBool();
}

// The value the page script returned; SiranoError 438 when it threw.
QJsonObject scriptValue(const CdpReply& reply) {
    const QJsonObject exception = reply.result.value(QLatin1String("exceptionDetails")).toObject();
    if (!exception.isEmpty()) {
        const QString text = exception.value(QLatin1String("exception"))
                                 .toObject()
                                 .value(QLatin1String("description"))
                                 .toString();
        throw SiranoError(
            err::kNoSuchMember,
            QStringLiteral("The page refused the call: %1")
                .arg(text.isEmpty() ? exception.value(QLatin1String("text")).toString() : text));
    }
    return reply.result.value(QLatin1String("result"))
        .toObject()
        .value(QLatin1String("value"))
        .toObject();
}

using Core = ChromiumBrowser::Core;

// A read's answer as the page snapshot it describes. Decoded on the connection's thread as the
// answer comes, while the caller still waits for the reads before it: a capture then finds its
// pages ready instead of decoding them all after the last one came.
struct DecodedRead {
    bool loading = false;
    PageSnapshot snapshot;
    std::exception_ptr failure;

    void decode(const CdpReply& reply) {
        if (!reply.ok())
            return;
        try {
            const QJsonObject value = scriptValue(reply);
            loading = stillLoading(value);
            if (!loading)
                snapshot = pagescripts::decodeSnapshot(value);
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

class ChromiumRead final : public PendingRead {
public:
    ChromiumRead(std::shared_ptr<Core> core, std::shared_ptr<TrackedPage> page)
        : core_(std::move(core)), page_(std::move(page)), sent_(send()) {}

    PageSnapshot take() override {
        core_->answerInWorld(page_, sent_, [this] { return send(); });
        // The call answered: its decoding is done (and seen here through the call's lock).
        if (decoded_->failure)
            std::rethrow_exception(decoded_->failure);
        if (decoded_->loading) {
            core_->tracker.noteStillLoading(*page_, sent_.sent->loadEvents);
            return {};
        }
        PageSnapshot snapshot = std::move(decoded_->snapshot);
        // A new tab shows its initial blank document while its first navigation waits for an
        // answer: that navigation is under way.
        const QString tracked = core_->tracker.url(*page_);
        if (snapshot.url == QLatin1String("about:blank") && !tracked.isEmpty() &&
            tracked != QLatin1String("about:blank")) {
            core_->tracker.noteStillLoading(*page_, sent_.sent->loadEvents);
            return {};
        }
        return snapshot;
    }

private:
    PageTracker::WorldCall send() {
        // Each call decodes into its own: a late answer to one given up on touches nothing read.
        decoded_ = std::make_shared<DecodedRead>();
        return core_->tracker.callInWorld(
            page_, QStringLiteral("Runtime.evaluate"),
            [](const QString& world, WorldSend&) { return readParams(world); },
            [decoded = decoded_](const CdpReply& reply) { decoded->decode(reply); });
    }

    std::shared_ptr<Core> core_;
    std::shared_ptr<TrackedPage> page_;
    std::shared_ptr<DecodedRead> decoded_;
    PageTracker::WorldCall sent_;  // after decoded_, which its making sets
};

class ChromiumWrite final : public PendingWrite {
public:
    ChromiumWrite(std::shared_ptr<Core> core, std::shared_ptr<TrackedPage> page,
                  const QList<FieldEdit>& edits, const QString& observedUrl)
        : core_(std::move(core)), page_(std::move(page)) {
        try {
            arguments_ = core_->writeArguments(edits, observedUrl);
        } catch (const SiranoError& e) {
            failure_ = e;
            return;
        }
        sent_ = send();
    }

    WriteResult take() override {
        if (failure_)
            throw *failure_;
        const CdpReply reply = core_->answerInWorld(page_, sent_, [this] { return send(); });
        if (!sent_.sent->calledKeptFunction && core_->options.keepWriteFunction)
            core_->tracker.requestWriter(page_, sent_.sent->world);
        const QJsonObject value = scriptValue(reply);
        if (stillLoading(value)) {
            core_->tracker.noteStillLoading(*page_, sent_.sent->loadEvents);
            return {};
        }
        return pagescripts::decodeWriteResult(value);
    }

private:
    PageTracker::WorldCall send() {
        // Runs on the connection's thread, which the tracker and the page outlive.
        return core_->tracker.callInWorld(
            page_, QStringLiteral("Runtime.callFunctionOn"),
            [tracker = &core_->tracker, page = page_.get(), arguments = arguments_](
                const QString& world, WorldSend& sent) {
                return writeParams(*tracker, *page, world, arguments, sent);
            });
    }

    std::shared_ptr<Core> core_;
    std::shared_ptr<TrackedPage> page_;
    QByteArray arguments_;
    PageTracker::WorldCall sent_;
    std::optional<SiranoError> failure_;
};

class ChromiumWindow final : public BrowserWindow {
public:
    ChromiumWindow(std::shared_ptr<Core> core, std::shared_ptr<TrackedPage> page)
        : core_(std::move(core)), page_(std::move(page)) {}

    bool busy() const override { return core_->tracker.busy(*page_); }
    QString locationUrl() const override { return core_->tracker.url(*page_); }
    int32_t windowId() const override { return page_->windowId; }
    quint64 loadsStarted() const override { return core_->tracker.loadsStarted(*page_); }

    std::unique_ptr<PendingRead> startRead() override {
        return std::make_unique<ChromiumRead>(core_, page_);
    }

    std::unique_ptr<PendingWrite> startWrite(const QList<FieldEdit>& edits,
                                             const QString& observedUrl) override {
        // Only the origin the caller matched may receive the values: the write function refuses
        // them in a page that moved to another site meanwhile.
        const QString origin = observedUrl.startsWith(QLatin1String("http"), Qt::CaseInsensitive)
                                   ? observedUrl
                                   : QString();
        return std::make_unique<ChromiumWrite>(core_, page_, edits, origin);
    }

    void openInBackground(const QString& url) override {
        // A hand-shortened address would otherwise open an empty tab.
        core_->browserCall(QStringLiteral("Target.createTarget"),
                           QJsonObject{{QStringLiteral("url"), openableAddress(url)},
                                       {QStringLiteral("background"), true}});
    }

private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<TrackedPage> page_;
};

}  // namespace

std::shared_ptr<BrowserWindow> makeChromiumWindow(std::shared_ptr<Core> core,
                                                  std::shared_ptr<TrackedPage> page) {
    return std::make_shared<ChromiumWindow>(std::move(core), std::move(page));
}

// ---- page calls ----

CdpReply Core::answerInWorld(const std::shared_ptr<TrackedPage>& page, PageTracker::WorldCall& sent,
                             const SendToWorld& send) {
    CdpReply reply = answered(sent.call->wait(options.callTimeout));
    if (reply.status == CdpReply::Status::Error && isStaleContext(reply.message)) {
        // The document changed under the world: once more, in a new one.
        tracker.forgetWorld(*page, sent.sent->world);
        sent = send();
        reply = answered(sent.call->wait(options.callTimeout));
    }
    if (reply.status == CdpReply::Status::Error)
        throw disconnected(QStringLiteral("The browser refused the call: %1").arg(reply.message));
    return reply;
}

QByteArray Core::writeArguments(const QList<FieldEdit>& edits, const QString& observedUrl) {
    if (edits.isEmpty() || edits.constData() != lastEdits.constData() ||
        edits.size() != lastEdits.size()) {
        lastEdits = edits;
        lastEditsJson =
            QJsonDocument(pagescripts::encodeEdits(edits)).toJson(QJsonDocument::Compact);
    }
    return "[{\"value\":" + lastEditsJson + "},{\"value\":" + jsonString(observedUrl) + "}]";
}

}  // namespace sirano
