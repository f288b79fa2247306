// Which tray the desktop offers, asked of a session bus of the test's own: a status notifier
// host is found, and a bus that stops answering costs the asker a bounded wait, not Qt's 25 s.
#include "TrayHostKit.h"
#include "shell/TrayHost.h"

#include <QElapsedTimer>
#include <QtTest>
#include <chrono>
#include <csignal>
#include <future>

using namespace sirano;
using namespace sirano::test;
using namespace std::chrono_literals;

class TestTrayHost : public QObject {
    Q_OBJECT

    // Asked on a thread of its own: the question blocks its thread, and the watcher here answers
    // from this one's event loop.
    static TrayHost askTrayHost(qint64* tookMs = nullptr) {
        QElapsedTimer clock;
        clock.start();
        std::future<TrayHost> asked = std::async(std::launch::async, &findTrayHost);
        // The event loop runs while the answer is under way; get() waits out any rest.
        static_cast<void>(QTest::qWaitFor(
            [&] { return asked.wait_for(0s) == std::future_status::ready; }, 30000));
        const TrayHost host = asked.get();
        if (tookMs)
            *tookMs = clock.elapsed();
        return host;
    }

private Q_SLOTS:
    void initTestCase() {
        QString why;
        QVERIFY2(bus_.start(&why), qPrintable(why));
        // Before the program's first use of its session bus, which reads it then.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    }

    void statusNotifierHostIsFoundOnceAWatcherComes() {
        QCOMPARE(askTrayHost(), TrayHost::None);
        QVERIFY(watcher_.start(bus_.connection()));
        QCOMPARE(askTrayHost(), TrayHost::StatusNotifier);
    }

    void aBusThatStopsAnsweringIsGivenUpSoon() {
        QCOMPARE(askTrayHost(), TrayHost::StatusNotifier);
        QVERIFY(bus_.pid() > 0);
        ::kill(static_cast<pid_t>(bus_.pid()), SIGSTOP);
        qint64 waited = 0;
        const TrayHost host = askTrayHost(&waited);
        ::kill(static_cast<pid_t>(bus_.pid()), SIGCONT);
        QCOMPARE(host, TrayHost::None);
        // Its first call waits a second and fails; unbounded, that call alone took 25 s.
        QVERIFY2(waited < 10000, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
        // Answering again, the bus is asked again.
        QTRY_COMPARE_WITH_TIMEOUT(askTrayHost(), TrayHost::StatusNotifier, 10000);
    }

private:
    PrivateBus bus_;
    Watcher watcher_;
};

QTEST_GUILESS_MAIN(TestTrayHost)
#include "tst_trayhost.moc"
