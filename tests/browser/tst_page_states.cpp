// Whether a page counts as busy, from what the browser says and when it says it: a peer scripted
// here stands for the browser, so the order of its answers is the test's to choose.
#include "DevToolsPeer.h"
#include "browser/devtools/ChromiumBrowser.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace sirano;
using namespace sirano::test;
using namespace std::chrono_literals;

namespace {

const QString kLoading = QStringLiteral("http://127.0.0.1:9/loading");
const QString kWhole = QStringLiteral("http://127.0.0.1:9/whole");

QJsonObject read(Peer::Connection& c) {
    return QJsonDocument::fromJson(c.message()).object();
}

QByteArray answer(const QJsonObject& call, const QJsonObject& result = {}) {
    QJsonObject message{{QStringLiteral("id"), call.value(QLatin1String("id"))},
                        {QStringLiteral("result"), result}};
    if (call.contains(QLatin1String("sessionId")))
        message.insert(QStringLiteral("sessionId"), call.value(QLatin1String("sessionId")));
    return text(message);
}

// What a page answers when asked for document.readyState and its address.
QJsonObject readyState(const QString& state, const QString& url) {
    return {
        {QStringLiteral("result"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                               {QStringLiteral("value"), QJsonArray{state, url}}}}};
}

}  // namespace

class PageStatesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pages open before the connection, asked by a caller that wants every page's state: each
    // is busy until it answers, even when its events come on only after the caller asked (a
    // dialog held them, or the browser was slow), or its answer only after the caller gave up
    // waiting. Neither counts as idle by default.
    void pagesAreBusyUntilTheyAnswer_data() {
        QTest::addColumn<bool>("eventsComeLate");
        QTest::newRow("events on after the caller asked") << true;
        QTest::newRow("answers after the caller gave up") << false;
    }

    void pagesAreBusyUntilTheyAnswer() {
        QFETCH(bool, eventsComeLate);
        std::atomic<bool> eventsMayComeOn{!eventsComeLate};
        std::atomic<bool> pagesMayAnswer{false};
        std::atomic<int> asked{0};
        Peer peer([&](Peer::Connection& c) {
            const QJsonObject setUp = read(c);
            c.send(text(newPage(1, kLoading)) + text(newPage(2, kWhole)) + answer(setUp));
            const QJsonObject enable1 = read(c);
            const QJsonObject enable2 = read(c);
            c.waitUntil(eventsMayComeOn);
            c.send(answer(enable1) + answer(enable2));
            QHash<QString, QJsonObject> asks;
            while (asks.size() < 2) {
                const QJsonObject call = read(c);
                if (call.isEmpty())
                    return;
                if (call.value(QLatin1String("method")).toString() ==
                    QLatin1String("Runtime.evaluate")) {
                    asks.insert(call.value(QLatin1String("sessionId")).toString(), call);
                    ++asked;
                }
            }
            c.waitUntil(pagesMayAnswer);
            c.send(answer(asks.value(QStringLiteral("S1")), readyState("interactive", kLoading)) +
                   answer(asks.value(QStringLiteral("S2")), readyState("complete", kWhole)));
        });
        QTemporaryDir profile;
        peer.announceIn(profile.path());
        ChromiumBrowser::Options options;
        options.profileFolder = profile.path();
        options.callTimeout = 300ms;
        ChromiumBrowser browser(std::move(options));

        const auto windows = browser.windows();
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[0]->locationUrl(), kLoading);
        QCOMPARE(windows[1]->locationUrl(), kWhole);
        browser.learnStates();
        if (eventsComeLate)
            QCOMPARE(asked.load(), 0);  // nothing could be asked yet
        QVERIFY(windows[0]->busy() && windows[1]->busy());

        eventsMayComeOn = true;
        QTRY_COMPARE(asked.load(), 2);
        QVERIFY(windows[0]->busy() && windows[1]->busy());  // asked, not answered yet

        pagesMayAnswer = true;
        QTRY_VERIFY(!windows[1]->busy());
        QVERIFY(windows[0]->busy());  // its answer came first: still loading
    }
};

QTEST_GUILESS_MAIN(PageStatesTest)
#include "tst_page_states.moc"
