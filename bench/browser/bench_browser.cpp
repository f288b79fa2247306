// The browser work on a real headless Chromium with 20 tabs of 50 inputs each: the time and the
// protocol round trips of a capture, a fill on request and two kinds of tick, then the program's
// own CPU while it ticks once a second over idle tabs. The peer client (peer.py) does the same
// reads and writes on the same tabs in the same run, one after the other and pipelined; the
// ratios are to it. Both are measured in turns, after warm-up runs (the first runs in a tab make
// its isolated world and write function, and Chromium compiles the page functions in every tab
// over the next few): the figures are medians of the rounds' medians. The browser's own CPU time
// per operation, summed over its processes, is given beside: it varies less with the machine's
// load than the times do.
//
//   browser_bench [--idle-seconds N]   (default 30)
#include "bench/BrowserWorkKit.h"
#include "bench/Measure.h"
#include "browser/Automation.h"
#include "browser/ChromiumHarness.h"
#include "browser/devtools/ChromiumBrowser.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace sirano;
using namespace sirano::test;

namespace {

constexpr int kTabs = 20;
constexpr int kRuns = 11;
constexpr int kRounds = 3;
constexpr int kWarmUpRuns = 5;

struct Figure {
    double medianMs = 0;
    quint64 waited = 0;    // round trips a caller waited for, per run
    quint64 commands = 0;  // every command sent, per run
};

// Runs op kRuns times (prepare before each, untimed) and keeps the median time.
template <typename Prepare, typename Op>
Figure measure(ChromiumBrowser& browser, Prepare prepare, Op op) {
    std::vector<double> times;
    Figure f;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        const auto before = browser.traffic();
        QElapsedTimer clock;
        clock.start();
        op();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        const auto after = browser.traffic();
        f.waited = after.waited - before.waited;
        f.commands = after.commands - before.commands;
    }
    std::sort(times.begin(), times.end());
    f.medianMs = times[times.size() / 2];
    return f;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median over the rounds; the counts are the same in each.
Figure overRounds(const std::vector<Figure>& rounds) {
    std::vector<double> medians;
    for (const Figure& f : rounds)
        medians.push_back(f.medianMs);
    Figure f = rounds.back();
    f.medianMs = medianOf(std::move(medians));
    return f;
}

void report(const char* what, const Figure& f) {
    std::printf("%-44s %8.2f ms   %3llu round trips (%llu commands)\n", what, f.medianMs,
                static_cast<unsigned long long>(f.waited),
                static_cast<unsigned long long>(f.commands));
}

// The peer's median of its evaluations alone (its connection and attaches not counted). Its
// writes put in the values the tabs hold, as the fills measured here do: a write that changes
// every value costs the browser about nine times the CPU of one that changes none, and a run
// after the other side's would pay that.
double peerMs(const QString& profile, const QString& op, bool pipelined, bool newText = false) {
    QStringList args{QStringLiteral(PEER_PY),     op,
                     QStringLiteral("--profile"), profile,
                     QStringLiteral("--match"),   QStringLiteral("fifty.html"),
                     QStringLiteral("--repeat"),  QString::number(4 * kRuns),
                     QStringLiteral("--value"),   QStringLiteral("value")};
    if (pipelined)
        args << QStringLiteral("--pipelined");
    if (newText)
        args << QStringLiteral("--new-text");
    QProcess peer;
    peer.start(QStringLiteral("python3"), args);
    peer.waitForFinished(60000);
    const QString out = QString::fromUtf8(peer.readAllStandardOutput());
    const auto m = QRegularExpression(QStringLiteral("median ([0-9.]+) ms")).match(out);
    if (!m.hasMatch()) {
        std::fprintf(stderr, "browser_bench: the peer failed: %s%s\n", qPrintable(out),
                     peer.readAllStandardError().constData());
        return 0;
    }
    return m.captured(1).toDouble();
}

// Every command the peer sends for one read of the tabs, its connection's included.
quint64 peerCommandCount(const QString& profile) {
    QProcess peer;
    peer.start(QStringLiteral("python3"),
               {QStringLiteral(PEER_PY), QStringLiteral("read"), QStringLiteral("--profile"),
                profile, QStringLiteral("--match"), QStringLiteral("fifty.html")});
    peer.waitForFinished(60000);
    const QString out = QString::fromUtf8(peer.readAllStandardOutput());
    const auto m = QRegularExpression(QStringLiteral("([0-9]+) commands")).match(out);
    return m.hasMatch() ? m.captured(1).toULongLong() : 0;
}

// CPU time (user and system) of every process whose command line names the browser's profile.
double browserCpuMs(const QString& profile) {
    const QByteArray mark = "--user-data-dir=" + profile.toUtf8();
    double ticks = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(mark) ||
            !stat.open(QIODevice::ReadOnly))
            continue;
        // utime and stime are the 14th and 15th fields; the name before them may hold spaces.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields[11].toDouble() + fields[12].toDouble();
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until the browser has done what the last operation left it to do (after a peer's run, the
// detach of its 20 sessions as its process ends), so that no side's runs pay for the other's.
void settle(const QString& profile) {
    ChromiumHarness::waitQuiet([&] { return static_cast<quint64>(browserCpuMs(profile)); }, 250,
                               3000);
}

// The browser's CPU over every measured run of one operation.
struct BrowserCpu {
    double ms = 0;
    int runs = 0;
    template <typename Op>
    auto add(const QString& profile, int n, Op op) {
        const double before = browserCpuMs(profile);
        auto result = op();
        ms += browserCpuMs(profile) - before;
        runs += n;
        return result;
    }
    double perRun() const { return runs ? ms / runs : 0; }
};

void compare(const char* what, double ours, double peerOneByOne, double peerPipelined) {
    std::printf(
        "%-44s %8.2f ms   peer %6.2f ms one by one (ratio %.2f), %6.2f ms pipelined "
        "(ratio %.2f)\n",
        what, ours, peerOneByOne, ours / peerOneByOne, peerPipelined, ours / peerPipelined);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int idleSeconds = bench::idleSeconds(app.arguments());

    ChromiumHarness harness;
    QString why;
    if (!harness.startWithFiftyInputTabs(kTabs, &why)) {
        std::fprintf(stderr, "browser_bench: %s\n", qPrintable(why));
        return 1;
    }

    ChromiumBrowser::Options options;
    options.profileFolder = harness.profileFolder();
    ChromiumBrowser browser(options);
    if (!ChromiumHarness::waitFor([&] {
            const auto windows = browser.windows();
            return windows.size() == kTabs && std::none_of(windows.begin(), windows.end(),
                                                           [](const auto& w) { return w->busy(); });
        })) {
        std::fprintf(stderr, "browser_bench: the tabs did not settle\n");
        return 1;
    }
    QThread::msleep(500);  // the isolated worlds are made in the background after each load

    AppState state;
    state.loggedIn = true;
    bench::CountingLog log;
    bench::QuietActions actions;
    Automation automation{state, browser, log, actions};

    double load[1] = {0};
    getloadavg(load, 1);
    std::printf(
        "browser_bench: %d tabs of 50 inputs, headless Chromium, median of %d rounds of %d runs "
        "after %d warm-up runs, in turns with the peer, load average %.2f\n",
        kTabs, kRounds, kRuns, kWarmUpRuns, load[0]);
    quint64 freshCommands = 0;
    const auto freshTable = [&] { state.siteTable = SiteTable(); };
    const auto captureAll = [&] { automation.capture(); };
    for (int i = 0; i < kWarmUpRuns; ++i) {
        freshTable();
        captureAll();
    }
    if (state.siteTable.siteCount() != kTabs || state.siteTable.at(0).fieldCount() != 50) {
        std::fprintf(stderr, "browser_bench: captured %d entries\n", state.siteTable.siteCount());
        return 1;
    }

    // One more entry whose address every tab contains: the fill on request writes all 20.
    SiteEntry all = state.siteTable.at(0);
    all.url = harness.url(QStringLiteral("fifty.html"));
    state.siteTable.append(all);
    const int16_t allIndex = static_cast<int16_t>(state.siteTable.siteCount() - 1);
    for (int i = 0; i < kWarmUpRuns; ++i)
        automation.fillSite(allIndex);
    state.siteTable.remove(allIndex);

    auto clearMarkers = [&] {
        for (int i = 0; i < state.siteTable.siteCount(); ++i)
            state.siteTable.at(i).filledWindows.clear();
    };
    const QString profile = harness.profileFolder();
    std::vector<Figure> captures, fills, ticks;
    std::vector<double> peerReads, peerReadsPipelined, peerWrites, peerWritesPipelined,
        peerWritesNewText;
    // The peer's share includes its connection and attaches, once per 4 * kRuns evaluations.
    BrowserCpu cpuCapture, cpuFill, cpuPeerRead, cpuPeerWrite, cpuPeerWriteNewText;
    const auto peer = [&](BrowserCpu& cpu, const char* op, bool pipelined, bool newText = false) {
        settle(profile);
        return cpu.add(profile, 4 * kRuns,
                       [&] { return peerMs(profile, QLatin1String(op), pipelined, newText); });
    };
    for (int round = 0; round < kRounds; ++round) {
        const SiteTable captured = state.siteTable;
        settle(profile);
        captures.push_back(cpuCapture.add(
            profile, kRuns, [&] { return measure(browser, freshTable, captureAll); }));
        state.siteTable = captured;
        peerReads.push_back(peer(cpuPeerRead, "read", false));
        peerReadsPipelined.push_back(peer(cpuPeerRead, "read", true));
        state.siteTable.append(all);
        settle(profile);
        fills.push_back(cpuFill.add(profile, kRuns, [&] {
            return measure(
                browser, [] {}, [&] { automation.fillSite(allIndex); });
        }));
        state.siteTable.remove(allIndex);  // from here on each entry matches its own tab only
        peerWrites.push_back(peer(cpuPeerWrite, "write", false));
        peerWritesPipelined.push_back(peer(cpuPeerWrite, "write", true));
        peerWritesNewText.push_back(peer(cpuPeerWriteNewText, "write", true, true));
        settle(profile);
        ticks.push_back(measure(browser, clearMarkers, [&] { automation.tick(); }));
    }
    const Figure capture = overRounds(captures);
    const Figure fill = overRounds(fills);
    const Figure tick = overRounds(ticks);
    report("capture of all tabs", capture);
    report("fill on request (matches all tabs)", fill);
    report("tick, every tab matching", tick);
    report("tick, every tab already filled", measure(
                                                 browser, [] {}, [&] { automation.tick(); }));

    // A capture as sirano-cli makes it: a connection of its own, on which every page is new.
    AppState own;
    own.loggedIn = true;
    const Figure fresh = measure(
        browser, [&] { own.siteTable = SiteTable(); },
        [&] {
            ChromiumBrowser newcomer(options);
            Automation once{own, newcomer, log, actions};
            once.capture();
            freshCommands = newcomer.traffic().commands;
        });
    std::printf("%-44s %8.2f ms   %3llu commands, connection included\n",
                "capture on a connection of its own", fresh.medianMs,
                static_cast<unsigned long long>(freshCommands));

    const double peerRead = medianOf(peerReads);
    const double peerReadPipelined = medianOf(peerReadsPipelined);
    const double peerWrite = medianOf(peerWrites);
    const double peerWritePipelined = medianOf(peerWritesPipelined);
    std::printf("in process, side by side with the peer:\n");
    const quint64 peerCommands = peerCommandCount(profile);
    std::printf("%-44s %8llu commands   peer %llu commands (the aim: at most the peer's + 20)\n",
                "capture on a connection of its own",
                static_cast<unsigned long long>(freshCommands),
                static_cast<unsigned long long>(peerCommands));
    compare("capture of all tabs", capture.medianMs, peerRead, peerReadPipelined);
    compare("fill on request (matches all tabs)", fill.medianMs, peerWrite, peerWritePipelined);
    compare("tick, every tab matching", tick.medianMs, peerWrite, peerWritePipelined);
    std::printf("%-44s capture %.2f ms (peer %.2f ms), fill %.2f ms (peer %.2f ms)\n",
                "the browser's CPU per operation", cpuCapture.perRun(), cpuPeerRead.perRun(),
                cpuFill.perRun(), cpuPeerWrite.perRun());
    // The peer's values travel inside its script, whose text V8 compiles once and then answers
    // from its compile cache: a fill of values a page has not been sent before finds none.
    const double peerWriteNewText = medianOf(peerWritesNewText);
    std::printf(
        "%-44s %8.2f ms   peer %6.2f ms pipelined (ratio %.2f); browser CPU %.2f ms "
        "(peer %.2f ms)\n",
        "fill, beside the peer's text new each run", fill.medianMs, peerWriteNewText,
        fill.medianMs / peerWriteNewText, cpuFill.perRun(), cpuPeerWriteNewText.perRun());

    // The program's own CPU while it ticks once a second over idle tabs, as the tray does.
    QTimer timer;
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, [&] { automation.tick(); });
    const auto before = browser.traffic();
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    timer.start();
    QTimer::singleShot(idleSeconds * 1000, Qt::PreciseTimer, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = bench::cpuSeconds() - cpuBefore;
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    const auto after = browser.traffic();
    std::printf(
        "idle: %d tabs, %.1f s of ticks: CPU %.3f s = %.3f %% of one core, "
        "%llu commands sent\n",
        kTabs, seconds, cpu, 100.0 * cpu / seconds,
        static_cast<unsigned long long>(after.commands - before.commands));

    // With the browser gone, each tick finds its DevToolsActivePort refused.
    harness.killBrowser();
    report("tick, no browser (port refused)", measure(
                                                  browser, [] {}, [&] { automation.tick(); }));
    std::printf("errors logged: %d\n", log.count);
    return log.count == 0 ? 0 : 1;
}
