#include "FirefoxHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <csignal>
#include <stdexcept>

namespace sirano::test {

using namespace std::chrono_literals;

namespace {

// Web traffic goes to a dead proxy (loopback pages bypass it); nothing is fetched or reported.
const char kUserPrefs[] = R"(
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.aboutwelcome.enabled", false);
)";

}  // namespace

FirefoxHarness::FirefoxHarness(bool headless) : headless_(headless) {}

FirefoxHarness::~FirefoxHarness() {
    // The connection is dropped while the browser still runs, and only then is the process killed.
    control_.reset();
    if (browser_ && browser_->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(browser_->processId()), SIGKILL);
        browser_->waitForFinished(5000);
    }
    // removeRecursively is retried until it reports success or 3000 ms pass; if it never succeeds
    // the destructor still returns, and the QTemporaryDir then makes its own removal attempt.
    waitFor([&] { return QDir(profile_.path()).removeRecursively(); }, 3000);
}

bool FirefoxHarness::start(QString* why) {
    // The page server comes up first, and its reason is passed on unchanged.
    if (!server_.start(why))
        return false;
    // Only the fixed kFirefox path is tried; nothing is searched for on PATH.
    if (!QFile::exists(QString::fromLatin1(kFirefox))) {
        *why = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(kFirefox));
        return false;
    }
    // Firefox reads user.js from the profile folder at start, so kUserPrefs applies to this
    // browser from its first run.
    QFile prefs(QDir(profile_.path()).filePath(QStringLiteral("user.js")));
    // write returns -1 on error, which is reported the same way as a failed open.
    if (!prefs.open(QIODevice::WriteOnly) || prefs.write(kUserPrefs) < 0) {
        *why = QStringLiteral("cannot write the profile's preferences");
        return false;
    }
    prefs.close();
    // Created only here, so browserPid returns 0 and the destructor skips the kill until start has
    // got this far.
    browser_ = std::make_unique<QProcess>();
    browser_->setProgram(QString::fromLatin1(kFirefox));
    // --no-remote keeps this instance apart from any Firefox already running; port 0 lets the
    // browser choose a free port, which is why the address has to be read from its output below.
    QStringList arguments{QStringLiteral("--no-remote"), QStringLiteral("--profile"),
                          profile_.path(), QStringLiteral("--remote-debugging-port=0"),
                          QStringLiteral("about:blank")};
    // prepend puts the switch first, giving --headless --no-remote --profile <path>
    // --remote-debugging-port=0 about:blank.
    if (headless_)
        arguments.prepend(QStringLiteral("--headless"));
    browser_->setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set only in the child's environment; the test process keeps its own.
    env.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
    browser_->setProcessEnvironment(env);
    // stdout and stderr are merged into one stream, so the announcement is found whichever channel
    // Firefox writes it to.
    browser_->setProcessChannelMode(QProcess::MergedChannels);
    dieWithTheTest(*browser_);
    browser_->start();
    if (!browser_->waitForStarted(5000)) {
        *why = QStringLiteral("Firefox did not start");
        return false;
    }
    // "WebDriver BiDi listening on ws://127.0.0.1:PORT"
    static const QRegularExpression listening(QStringLiteral("BiDi listening on (ws://\\S+)"));
    // Output accumulates across reads because the announcement can arrive split over several
    // chunks, and the whole buffer is matched each round.
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // The loop stops at the first match, after 30 s, or as soon as the process is no longer
    // running, so a browser that exits early does not cost the full 30 s.
    while (address_.isEmpty() && clock.elapsed() < 30000 &&
           browser_->state() == QProcess::Running) {
        // Each wait lasts at most 200 ms, so the clock and the process state are checked often.
        browser_->waitForReadyRead(200);
        output += browser_->readAll();
        // A failed match captures an empty string, which leaves address_ empty and keeps the loop
        // going.
        address_ = listening.match(QString::fromUtf8(output)).captured(1);
    }
    // Only the last 2000 bytes of output go into the reason.
    if (address_.isEmpty()) {
        *why = QStringLiteral("Firefox opened no WebDriver BiDi port: %1")
                   .arg(QString::fromUtf8(output.right(2000)));
        return false;
    }
    // The session opens once the address is known; if it fails, start fails with its reason.
    return newSession(why);
}

bool FirefoxHarness::newSession(QString* why) {
    // A fresh connection every time: assigning control_ drops any earlier one. Both handlers given
    // to it do nothing.
    control_ = std::make_unique<DevToolsConnection>(
        [](const QString&, const QJsonObject&, const QString&) {}, [] {});
    // The session endpoint is the announced address with /session appended, and the connection
    // gets 10 s to open.
    if (!control_->open(QUrl(address_ + QStringLiteral("/session")), 10s)) {
        *why = QStringLiteral("cannot connect to Firefox at %1").arg(address_);
        return false;
    }
    try {
        // Answered once the browser has finished starting, which on a busy machine (a build
        // beside the tests) has taken more than ten seconds.
        command(QStringLiteral("session.new"), {{QStringLiteral("capabilities"), QJsonObject()}},
                60s);
    } catch (const std::runtime_error& e) {
        *why = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

bool FirefoxHarness::installExtension(const QString& folder, QString* why) {
    try {
        // The folder is handed to Firefox as a path to an unpacked extension, with the same 60 s
        // allowance as session.new.
        command(QStringLiteral("webExtension.install"),
                {{QStringLiteral("extensionData"),
                  QJsonObject{{QStringLiteral("type"), QStringLiteral("path")},
                              {QStringLiteral("path"), folder}}}},
                60s);
        return true;
    } catch (const std::runtime_error& e) {
        *why = QString::fromUtf8(e.what());
        return false;
    }
}

void FirefoxHarness::endSession() {
    // If session.end throws, control_ is not reset, so the connection stays in place in that case.
    command(QStringLiteral("session.end"), {});
    control_.reset();
}

// The single path for BiDi calls: it throws when there is no connection or when the reply is not
// ok, with a message such as "session.new failed: <reply message>", and otherwise returns the
// reply's result object.
QJsonObject FirefoxHarness::command(const QString& method, const QJsonObject& params,
                                    std::chrono::milliseconds timeout) {
    if (!control_)
        throw std::runtime_error("no browser");
    const CdpReply reply = control_->call(method, params, QString(), timeout);
    if (!reply.ok()) {
        throw std::runtime_error(
            QStringLiteral("%1 failed: %2").arg(method, reply.message).toStdString());
    }
    return reply.result;
}

QStringList FirefoxHarness::topContexts(QStringList* urls) {
    QStringList contexts;
    // maxDepth 0 asks only for top-level browsing contexts, without their child frames.
    const QJsonArray tree =
        command(QStringLiteral("browsingContext.getTree"), {{QStringLiteral("maxDepth"), 0}})
            .value(QLatin1String("contexts"))
            .toArray();
    for (const QJsonValue& c : tree) {
        contexts << c.toObject().value(QLatin1String("context")).toString();
        // urls, when given, is filled in step with the returned list, so urls[i] is the address of
        // contexts[i].
        if (urls)
            *urls << c.toObject().value(QLatin1String("url")).toString();
    }
    return contexts;
}

QString FirefoxHarness::openTab(const QString& url) {
    // The tab is created in the background, so whichever tab is in front stays there.
    const QString context = command(QStringLiteral("browsingContext.create"),
                                    {{QStringLiteral("type"), QStringLiteral("tab")},
                                     {QStringLiteral("background"), true}})
                                .value(QLatin1String("context"))
                                .toString();
    // navigate does not wait for the page, so callers poll loaded() or the window state
    // themselves.
    navigate(context, url);
    return context;
}

QString FirefoxHarness::findTab(const QString& url) {
    QStringList urls;
    const QStringList contexts = topContexts(&urls);
    // The match is exact and the first one wins, so "login1.html?a" does not find a tab showing
    // "login1.html".
    const qsizetype at = urls.indexOf(url);
    return at < 0 ? QString() : contexts.at(at);
}

void FirefoxHarness::closeTab(const QString& context) {
    command(QStringLiteral("browsingContext.close"), {{QStringLiteral("context"), context}});
}

void FirefoxHarness::navigate(const QString& context, const QString& url) {
    // With wait "none", the command answers once the navigation has been requested, not when the
    // page has loaded.
    command(QStringLiteral("browsingContext.navigate"),
            {{QStringLiteral("context"), context},
             {QStringLiteral("url"), url},
             {QStringLiteral("wait"), QStringLiteral("none")}});
}

// awaitPromise makes an expression that returns a promise answer with the value it settles to.
QJsonValue FirefoxHarness::evaluate(const QString& context, const QString& expression) {
    const QJsonObject answer =
        command(QStringLiteral("script.evaluate"),
                {{QStringLiteral("expression"), expression},
                 {QStringLiteral("target"), QJsonObject{{QStringLiteral("context"), context}}},
                 {QStringLiteral("awaitPromise"), true}});
    // Only result.value is returned; a result with no value field gives an undefined QJsonValue.
    return answer.value(QLatin1String("result")).toObject().value(QLatin1String("value"));
}

bool FirefoxHarness::loaded(const QString& context) {
    // Both conditions are needed, because a new tab whose navigation has not begun still shows a
    // complete about:blank.
    return evaluate(context, QStringLiteral("document.readyState === 'complete' && "
                                            "document.URL !== 'about:blank'"))
        .toBool();
}

bool FirefoxHarness::prepareTest(QString* why) {
    try {
        // The tab that is kept is created before any other is closed, so one tab is always open
        // while the rest go.
        const QString keep = command(QStringLiteral("browsingContext.create"),
                                     {{QStringLiteral("type"), QStringLiteral("tab")}})
                                 .value(QLatin1String("context"))
                                 .toString();
        // The list is read after the new tab exists, so the new tab is in it and is skipped by
        // comparison with keep.
        for (const QString& context : topContexts()) {
            if (context != keep)
                closeTab(context);
        }
        return true;
    } catch (const std::runtime_error& e) {
        *why = QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace sirano::test
