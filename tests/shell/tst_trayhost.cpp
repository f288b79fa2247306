// Which tray the desktop offers, asked of a session bus of the test's own: a status notifier
// host is found, and a bus that stops answering costs the asker a bounded wait, not Qt's 25 s.
#include "TrayHostKit.h"
#include "shell/TrayHost.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace sirano;
using namespace sirano::test;

class TestTrayHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QString why;
        QVERIFY2(bus_.start(&why), qPrintable(why));
        // Before the program's first use of its session bus, which reads it then.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    }

    void cleanupTestCase() {
        watcher_.release()->deleteLater();  // in its thread, as that thread ends
        serving_.quit();
        serving_.wait();
    }

    void statusNotifierHostIsFoundOnceAWatcherComes() {
        QCOMPARE(findTrayHost(), TrayHost::None);
        // The watcher answers from a thread of its own: the asker blocks the main thread.
        new WatcherAdaptor(watcher_.get());
        watcher_->moveToThread(&serving_);
        serving_.start();
        QDBusConnection bus = bus_.connection();
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher_.get(),
                                   QDBusConnection::ExportAdaptors));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        QCOMPARE(findTrayHost(), TrayHost::StatusNotifier);
    }

    void aBusThatStopsAnsweringIsGivenUpSoon() {
        QCOMPARE(findTrayHost(), TrayHost::StatusNotifier);
        QVERIFY(bus_.pid() > 0);
        ::kill(static_cast<pid_t>(bus_.pid()), SIGSTOP);
        QElapsedTimer clock;
        clock.start();
        const TrayHost host = findTrayHost();
        const qint64 waited = clock.elapsed();
        ::kill(static_cast<pid_t>(bus_.pid()), SIGCONT);
        QCOMPARE(host, TrayHost::None);
        // Its first call waits a second and fails; unbounded, that call alone took 25 s.
        QVERIFY2(waited < 10000, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
        // Answering again, the bus is asked again.
        QTRY_COMPARE_WITH_TIMEOUT(findTrayHost(), TrayHost::StatusNotifier, 10000);
    }

private:
    PrivateBus bus_;
    QThread serving_;
    std::unique_ptr<QObject> watcher_ = std::make_unique<QObject>();
};

QTEST_GUILESS_MAIN(TestTrayHost)
#include "tst_trayhost.moc"
