/*
 * Drives a real headless Chromium for tests through the DevTools protocol. start() brings up
 * server_ and then the browser. The browser runs on a temporary profile with port 0, and the port
 * it picks is read back from the DevToolsActivePort file it writes. One DevToolsConnection,
 * control_, carries every command. Page-level commands use per-target sessions cached in
 * sessions_, which are dropped whenever tabs or the browser go away. killBrowser waits until no
 * process names the profile, and the destructor removes the profile after that. RecordingStandIn
 * puts a script named chromium first on PATH; the script records its arguments to a file, then
 * runs a given command.
 */
#include "ChromiumHarness.h"

#include "browser/devtools/BrowserEndpoint.h"
#include "browser/devtools/ChromiumLauncher.h"
#include "browser/devtools/PortOwnership.h"

#include <sys/prctl.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <csignal>
#include <stdexcept>

namespace sirano::test {

using namespace std::chrono_literals;

ChromiumHarness::ChromiumHarness() : profile_(std::make_unique<QTemporaryDir>()) {}

ChromiumHarness::~ChromiumHarness() {
    // The order matters: first the connection closes, then the process and its helpers go, and
    // only then is the folder removed.
    control_.reset();
    killBrowser();
    removeProfile(*profile_);
}

void ChromiumHarness::removeProfile(QTemporaryDir& profile) {
    // A killed browser's last writes may still land while the folder goes.
    waitFor([&] { return QDir(profile.path()).removeRecursively(); }, 3000);
}

QStringList ChromiumHarness::headlessSwitches() {
    return {QStringLiteral("--headless"),
            QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-quic"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync")};
}

bool ChromiumHarness::start(QString* why) {
    // The browser is started only if the server started; why is filled in by whichever step
    // failed.
    return server_.start(why) && startBrowser(why);
}

bool ChromiumHarness::startBrowser(QString* why) {
    // These are cleared here as well because killBrowser returns at once when no process was ever
    // started.
    control_.reset();
    sessions_.clear();
    killBrowser();
    if (!QFile::exists(QString::fromLatin1(kChromium))) {
        *why = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(kChromium));
        return false;
    }
    // Removes a port file left by an earlier browser, so the wait below cannot connect to a port
    // that is gone.
    QFile::remove(QDir(profileFolder()).filePath(QStringLiteral("DevToolsActivePort")));
    browser_ = std::make_unique<QProcess>();
    browser_->setProgram(QString::fromLatin1(kChromium));
    // Port 0 lets the browser choose a free port and write it to DevToolsActivePort;
    // extraSwitches_ come after the headless switches.
    browser_->setArguments(headlessSwitches() + extraSwitches_ +
                           QStringList{QStringLiteral("--no-first-run"),
                                       QStringLiteral("--user-data-dir=") + profileFolder(),
                                       QStringLiteral("--remote-debugging-port=0"),
                                       QStringLiteral("about:blank")});
    browser_->setStandardOutputFile(QProcess::nullDevice());
    browser_->setStandardErrorFile(QProcess::nullDevice());
    dieWithTheTest(*browser_);
    browser_->start();
    if (!browser_->waitForStarted(5000)) {
        *why = QStringLiteral("Chromium did not start");
        return false;
    }
    std::optional<QUrl> endpoint;
    // Polls for up to 15 s; the assignment inside the lambda keeps the last read for the check
    // below.
    waitFor([&] { return (endpoint = readDevToolsActivePort(profileFolder())).has_value(); },
            15000);
    if (!endpoint) {
        *why = QStringLiteral("Chromium wrote no DevToolsActivePort");
        return false;
    }
    control_ = std::make_unique<DevToolsConnection>(
        [](const QString&, const QJsonObject&, const QString&) {}, [] {});
    if (!control_->open(*endpoint, 5s)) {
        *why = QStringLiteral("cannot connect to Chromium at %1").arg(endpoint->toString());
        return false;
    }
    return true;
}

void ChromiumHarness::killBrowser() {
    if (!browser_)
        return;
    control_.reset();
    sessions_.clear();
    if (browser_->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(browser_->processId()), SIGKILL);
        browser_->waitForFinished(5000);
    }
    browser_.reset();
    // Helper processes may still be holding the profile, so the next start or the removal waits
    // until they are gone.
    waitProfileReleased(profileFolder());
}

QJsonObject ChromiumHarness::command(const QString& method, const QJsonObject& params,
                                     const QString& session) {
    // Each failure becomes a runtime_error; a failed reply's message carries the method's name,
    // and each call waits up to 10 s.
    if (!control_)
        throw std::runtime_error("no browser");
    const CdpReply reply = control_->call(method, params, session, 10s);
    if (!reply.ok()) {
        throw std::runtime_error(
            QStringLiteral("%1 failed: %2").arg(method, reply.message).toStdString());
    }
    return reply.result;
}

QString ChromiumHarness::sessionFor(const QString& targetId) {
    if (!sessions_.contains(targetId)) {
        // flatten makes the session usable on this same connection by its sessionId, so each
        // target is attached only once.
        const QJsonObject result =
            command(QStringLiteral("Target.attachToTarget"),
                    {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}});
        const QString session = result.value(QLatin1String("sessionId")).toString();
        command(QStringLiteral("Page.enable"), {}, session);  // lets it answer dialogs
        sessions_.insert(targetId, session);
    }
    return sessions_.value(targetId);
}

QString ChromiumHarness::openTab(const QString& url) {
    return command(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), url}})
        .value(QLatin1String("targetId"))
        .toString();
}

bool ChromiumHarness::openFiftyInputTabs(int n) {
    QStringList tabs;
    for (int i = 0; i < n; ++i)
        tabs << openTab(url(QStringLiteral("fifty.html?tab=%1").arg(i, 2, 10, QLatin1Char('0'))));
    // All tabs are opened before any is waited on, so they load side by side; each gets up to 20
    // s.
    for (const QString& tab : tabs) {
        if (!waitFor([&] { return loaded(tab); }, 20000))
            return false;
    }
    // Closes the about:blank page the browser was started with.
    closeTab(findTab(QStringLiteral("about:blank")));
    return true;
}

bool ChromiumHarness::startWithFiftyInputTabs(int n, QString* why) {
    if (!start(why))
        return false;
    if (openFiftyInputTabs(n))
        return true;
    *why = QStringLiteral("a tab did not load");
    return false;
}

// Only page targets whose URL matches exactly count; the result is empty when none matches.
QString ChromiumHarness::findTab(const QString& url) {
    const QJsonArray targets = command(QStringLiteral("Target.getTargets"), {})
                                   .value(QLatin1String("targetInfos"))
                                   .toArray();
    for (const QJsonValue& t : targets) {
        const QJsonObject info = t.toObject();
        if (info.value(QLatin1String("type")).toString() == QLatin1String("page") &&
            info.value(QLatin1String("url")).toString() == url)
            return info.value(QLatin1String("targetId")).toString();
    }
    return {};
}

void ChromiumHarness::closeTab(const QString& targetId) {
    // The session is forgotten before the command, so even a close that throws leaves no stale
    // entry.
    sessions_.remove(targetId);
    command(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), targetId}});
}

void ChromiumHarness::activateTab(const QString& targetId) {
    command(QStringLiteral("Target.activateTarget"), {{QStringLiteral("targetId"), targetId}});
}

void ChromiumHarness::navigate(const QString& targetId, const QString& url) {
    command(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, sessionFor(targetId));
}

QJsonValue ChromiumHarness::evaluate(const QString& targetId, const QString& expression) {
    const QJsonObject result = command(QStringLiteral("Runtime.evaluate"),
                                       {{QStringLiteral("expression"), expression},
                                        {QStringLiteral("returnByValue"), true},
                                        {QStringLiteral("awaitPromise"), true}},
                                       sessionFor(targetId));
    return result.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
}

void ChromiumHarness::answerDialog(const QString& targetId) {
    command(QStringLiteral("Page.handleJavaScriptDialog"), {{QStringLiteral("accept"), true}},
            sessionFor(targetId));
}

bool ChromiumHarness::loaded(const QString& targetId) {
    // about:blank is excluded because a new target reports complete for its first blank document
    // before the requested URL commits.
    return evaluate(targetId, QStringLiteral("document.readyState === 'complete' && "
                                             "document.URL !== 'about:blank'"))
        .toBool();
}

bool ChromiumHarness::prepareTest(QString* why) {
    if (browserPid() == 0 && !startBrowser(why))
        return false;
    resetTabs();
    return true;
}

void ChromiumHarness::resetTabs() {
    // The kept tab is opened before the others close, so one page stays open throughout.
    const QString keep = openTab(QStringLiteral("about:blank"));
    // Until no other page is listed: a closed tab goes a moment after its answer, and the first
    // tab of a browser just started may be listed only a moment after its port.
    waitFor([&] {
        const QJsonArray targets = command(QStringLiteral("Target.getTargets"), {})
                                       .value(QLatin1String("targetInfos"))
                                       .toArray();
        bool alone = true;
        for (const QJsonValue& t : targets) {
            const QJsonObject info = t.toObject();
            const QString id = info.value(QLatin1String("targetId")).toString();
            if (info.value(QLatin1String("type")).toString() != QLatin1String("page") || id == keep)
                continue;
            alone = false;
            try {
                closeTab(id);
            } catch (const std::runtime_error&) {
                // closing already
            }
        }
        return alone;
    });
    // Answered by the committed document: a navigation still pending holds the command.
    waitFor([&] {
        return evaluate(keep, QStringLiteral("document.readyState")).toString() ==
               QLatin1String("complete");
    });
    // Every cached session is dropped, the kept tab's included, so the next command attaches
    // afresh.
    sessions_.clear();
}

// The condition is checked before the clock, so a condition that is already true succeeds even
// with a timeout of 0. It is polled every 20 ms, so the wait can run over by one check plus 20 ms.
bool ChromiumHarness::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (condition())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
}

// Succeeds once count has not changed for quietMs, and every change starts that span again. For
// example, with quietMs 200 and timeoutMs 1000, a count that changes every 100 ms gives false
// after about 1 s.
bool ChromiumHarness::waitQuiet(const std::function<quint64()>& count, int quietMs, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    quint64 last = count();
    while (quiet.elapsed() < quietMs) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
        if (const quint64 now = count(); now != last) {
            last = now;
            quiet.restart();
        }
    }
    return true;
}

namespace {

// Whether a process's command line holds argument. The browser's helpers rewrite theirs into one
// line of words, where an argument ends with a space, not with the NUL it ends with elsewhere.
bool holdsArgument(const QByteArray& cmdline, const QByteArray& argument) {
    // Every occurrence is tried because a longer path with the same start, such as /tmp/ab for
    // /tmp/a, can match first without ending there.
    for (qsizetype at = cmdline.indexOf(argument); at >= 0;
         at = cmdline.indexOf(argument, at + 1)) {
        const qsizetype end = at + argument.size();
        // An argument at the very end of the line has no terminator after it.
        if (end == cmdline.size() || cmdline.at(end) == '\0' || cmdline.at(end) == ' ')
            return true;
    }
    return false;
}

}  // namespace

bool ChromiumHarness::waitProfileReleased(const QString& profile, int timeoutMs) {
    const QByteArray argument = "--user-data-dir=" + profile.toUtf8();
    return waitFor(
        [&] {
            const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
            for (const QString& pid : pids) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                // A process that ended between the listing and this open fails to open and is
                // passed over; any process that still names the profile keeps the wait going.
                if (cmdline.open(QIODevice::ReadOnly) && holdsArgument(cmdline.readAll(), argument))
                    return false;
            }
            return true;
        },
        timeoutMs);
}

RecordingStandIn::RecordingStandIn(const QString& then) {
    QFile script(QDir(dir_.path()).filePath(QStringLiteral("chromium")));
    if (!script.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the stand-in");
    // The script appends each argument, one per line, to argvFile and then runs then as a shell
    // command.
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                 argvFile().toUtf8() + "'\n" + then.toUtf8() + "\n");
    script.close();
    // Without the owner's execute bit, a lookup through PATH could not run the file.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    oldPath_ = qgetenv("PATH");
    // Putting the directory first makes a lookup of chromium by name find this script before
    // anything else on PATH.
    qputenv("PATH", dir_.path().toUtf8() + ':' + oldPath_);
}

RecordingStandIn::~RecordingStandIn() {
    // PATH is put back as it was when this object was made, so nested instances must end in
    // reverse order.
    qputenv("PATH", oldPath_);
}

QString RecordingStandIn::argvFile() const {
    return QDir(dir_.path()).filePath(QStringLiteral("argv"));
}

QStringList RecordingStandIn::argv() const {
    QFile file(argvFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing file, meaning the script never ran, gives an empty list; empty lines are skipped,
    // so empty arguments do not appear.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace sirano::test
