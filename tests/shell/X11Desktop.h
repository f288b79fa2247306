// An X desktop for the tray program's tests: Xvfb, the tray host trayer, and what xdotool sees of
// the program's windows (its icon, its menus, its dialogs), clicked and typed into as a user would.
#pragma once

#include "browser/ChromiumHarness.h"
#include "shell/TrayHost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace sirano::test {

inline QString runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Starts Xvfb on a free display, made the one of this process; its name (":N"), or nothing when
// Xvfb did not start.
inline QString startXvfb(QProcess& xvfb) {
    // -noreset: the server otherwise resets whenever its last client leaves (a probe of the tray,
    // an xdotool call) and drops a client still in its handshake, such as trayer.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!xvfb.waitForStarted(5000) ||
        !ChromiumHarness::waitFor([&] { return xvfb.canReadLine() || xvfb.waitForReadyRead(100); },
                                  10000))
        return {};
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
    qputenv("DISPLAY", display.toLatin1());
    return display;
}

// The X desktop: Xvfb, trayer, and what xdotool sees of the program's windows.
class Desktop {
public:
    ~Desktop() {
        for (auto* p : {&trayer_, &xvfb_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    // What is missing for a desktop, or nothing.
    static QString missingTool() {
        for (const char* tool : {"Xvfb", "trayer", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        }
        return {};
    }

    bool start(QString* why) {
        display_ = startXvfb(xvfb_);
        if (display_.isEmpty()) {
            *why = QStringLiteral("Xvfb did not start");
            return false;
        }
        trayer_.setProcessChannelMode(QProcess::MergedChannels);
        trayer_.start(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--widthtype"),
                       QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                       QStringLiteral("--height"), QStringLiteral("32")});
        // A program started before trayer holds the tray would wait for it, and a trayer that
        // failed would look to the test like a program that shows no icon.
        if (!trayer_.waitForStarted(5000) ||
            !ChromiumHarness::waitFor([&] { return trayOwned() || ended(trayer_); }, 20000) ||
            !trayOwned()) {
            *why = QStringLiteral("trayer did not take the system tray (%1): %2")
                       .arg(ended(trayer_)
                                ? QStringLiteral("it ended with status %1").arg(trayer_.exitCode())
                                : QStringLiteral("it runs"),
                            QString::fromLocal8Bit(trayer_.readAll()));
            return false;
        }
        return true;
    }

    // Whether p has ended. The waits here do not run the event loop, which alone would tell a
    // QProcess that its process ended.
    static bool ended(QProcess& p) {
        return p.state() == QProcess::NotRunning || p.waitForFinished(20);
    }

    // Whether something holds the screen's system tray (trayer, unless it ended).
    bool trayOwned() const { return xembedTrayHeld(display_.toLatin1().constData()); }

    // Waits for the icon of the program just started. The program itself waits up to 30 s for
    // a tray, so a shorter wait could fail a start that is only slow. When no icon comes, why
    // says what the desktop held, for the log of the failed run.
    bool waitForIcon(QProcess& program, const QString& logFile, QString* why) {
        constexpr int kIconWaitMs = 45000;
        QElapsedTimer waited;
        waited.start();
        if (ChromiumHarness::waitFor([&] { return !icon().isEmpty() || ended(program); },
                                     kIconWaitMs) &&
            !icon().isEmpty())
            return true;
        QStringList seen;
        seen << QStringLiteral("no icon after %1 ms").arg(waited.elapsed());
        seen << (ended(program)
                     ? QStringLiteral("the program ended with status %1").arg(program.exitCode())
                     : QStringLiteral("the program runs"));
        seen << QStringLiteral("trayer %1, the tray %2")
                    .arg(ended(trayer_) ? QLatin1String("ended") : QLatin1String("runs"),
                         trayOwned() ? QLatin1String("held") : QLatin1String("free"));
        for (const Window& w : windows(false))
            seen << QStringLiteral("window %1 %2x%3 \"%4\"")
                        .arg(w.id)
                        .arg(w.width)
                        .arg(w.height)
                        .arg(w.name);
        QFile log(logFile);
        if (log.open(QIODevice::ReadOnly))
            seen << QStringLiteral("its output: %1").arg(QString::fromUtf8(log.readAll()));
        *why = seen.join(QStringLiteral("; "));
        return false;
    }

    QString display() const { return display_; }

    struct Window {
        QString id;
        int width = 0;
        int height = 0;
        QString name;
    };
    static QList<Window> windows(bool onlyVisible = true) {
        QList<Window> result;
        QStringList search{QStringLiteral("search"), QStringLiteral("--classname"),
                           QStringLiteral("^sirano$")};
        if (onlyVisible)
            search.insert(1, QStringLiteral("--onlyvisible"));
        const QStringList ids =
            runTool(QStringLiteral("xdotool"), search).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            Window w;
            w.id = id;
            const QString shell =
                runTool(QStringLiteral("xdotool"),
                        {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            for (const QString& line : shell.split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("WIDTH=")))
                    w.width = line.mid(6).toInt();
                else if (line.startsWith(QLatin1String("HEIGHT=")))
                    w.height = line.mid(7).toInt();
            }
            w.name = runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
            result.append(w);
        }
        return result;
    }
    static QString icon() {
        for (const Window& w : windows()) {
            if (w.width > 0 && w.width <= 32 && w.height > 0 && w.height <= 32)
                return w.id;
        }
        return {};
    }
    // A popup menu: one of the program's windows wider than the icon and without a title.
    static bool menuOpen() {
        for (const Window& w : windows()) {
            if (w.width > 32 && w.name == QLatin1String("sirano"))
                return true;
        }
        return false;
    }
    // button 1: the site menu; 3: the command menu. Clicked near the top, where no menu covers it.
    static bool clickIcon(int button) {
        const QString id = icon();
        if (id.isEmpty())
            return false;
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("10"),
                 QStringLiteral("3"), QStringLiteral("click"), QString::number(button)});
        return true;
    }
    // The program's window named name (other than except), waiting up to timeoutMs.
    static QString waitForWindow(const QString& name, const QString& except = {},
                                 int timeoutMs = 10000) {
        QString id;
        ChromiumHarness::waitFor(
            [&] {
                for (const Window& w : windows()) {
                    if (w.name == name && w.id != except)
                        id = w.id;
                }
                return !id.isEmpty();
            },
            timeoutMs);
        return id;
    }
    // Focuses the window, and types each text followed by Enter.
    static void typeInto(const QString& window, const QStringList& texts) {
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        for (const QString& text : texts) {
            if (!text.isEmpty())
                runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), text});
            keys({QStringLiteral("Return")});
        }
    }
    static void keys(const QStringList& names) {
        for (const QString& k : names) {
            runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), k});
            QTest::qWait(150);
        }
    }
    // Opens a menu and walks it by keys; false when the menu did not open.
    static bool chooseFromMenu(int button, const QStringList& keyNames) {
        if (!clickIcon(button) || !ChromiumHarness::waitFor(&Desktop::menuOpen, 5000))
            return false;
        keys(keyNames);
        return ChromiumHarness::waitFor([] { return !menuOpen(); }, 5000);
    }

private:
    QProcess xvfb_;
    QProcess trayer_;
    QString display_;
};

}  // namespace sirano::test
