// The tray controller's logic on fakes of the tray icon, the menus and the modal windows:
// start-up decisions, log-in and log-out, the site menu rebuild, mouse messages and the commands.
#include "shell/CommandLine.h"
#include "shell/TrayController.h"
#include "store/DataFile.h"
#include "support/Files.h"
#include "support/FixedClock.h"
#include "support/RecordingMessageBox.h"
#include "support/StoreFiles.h"

#include <sys/stat.h>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <functional>

using namespace sirano;
using namespace sirano::test;
using sirano::test::RecordingMessageBox;

namespace {

// Indexes the table by the enum's integer value, so the six names must stay in the order of
// CommandItem's values; the expected log lines such as "enable Open" or "caption LogInOut ..." are
// built from these names.
const char* commandName(CommandItem item) {
    static const char* names[] = {"Memory", "Open", "LogInOut", "Password", "Version", "End"};
    return names[static_cast<int>(item)];
}

// Every fake writes to one log, so that tests see the order across them.
class FakeTray final : public TrayIcon {
public:
    // A reference to the harness's single log, shared with the other fakes, so one list shows the
    // order of calls across the tray, the menus and the windows.
    QStringList& log;
    explicit FakeTray(QStringList& l) : log(l) {}
    // Any look other than LoggedIn is written as "out", so a new look would log as "out" too.
    static QString look(TrayLook l) { return l == TrayLook::LoggedIn ? "in" : "out"; }
    void add(TrayLook l) override { log << "tray add " + look(l); }
    void modifyIcon(TrayLook l) override { log << "icon " + look(l); }
    void remove() override { log << "tray remove"; }
};

// Records each menu call and also keeps a model of the site items, so a test can check both the
// order of calls and what the menu holds afterwards.
class FakeMenus final : public Menus {
public:
    QStringList& log;
    // Before any rebuild the site menu has one item, at index 0. Being a QMap, the model keeps its
    // keys sorted, so values() returns the captions in menu order.
    QMap<int, QString> items{{0, QStringLiteral("SIRANO")}};  // by index; item 0 from design
    explicit FakeMenus(QStringList& l) : log(l) {}
    void setCaption(CommandItem item, const QString& caption) override {
        log << QStringLiteral("caption %1 %2").arg(commandName(item), caption);
    }
    void setEnabled(CommandItem item, bool enabled) override {
        log << QString::fromLatin1(enabled ? "enable " : "disable ") + commandName(item);
    }
    // Fails the running test when the index has no item, so the controller must create an item
    // before it captions it.
    void setSiteCaption(int index, const QString& caption) override {
        log << QStringLiteral("site %1 %2").arg(index).arg(caption);
        QVERIFY(items.contains(index));
        items[index] = caption;
    }
    void createSiteItem(int index) override {
        log << QStringLiteral("create %1").arg(index);
        // Items may only be appended: with items 0 and 1, create 2 passes but create 1 fails.
        QVERIFY(index > items.lastKey());  // appended at the end
        items[index] = QString();
    }
    void destroySiteItem(int index) override {
        log << QStringLiteral("destroy %1").arg(index);
        // Index 0 can never be destroyed, so the site menu keeps at least one item.
        QVERIFY(index >= 1 && items.contains(index));
        items.remove(index);
    }
    void setSitesEnabled(bool enabled) override { log << (enabled ? "sites on" : "sites off"); }
    QStringList site() const { return items.values(); }
    void popupSiteMenu() override { log << "popup site"; }
    void popupCommandMenu() override { log << "popup command"; }
};

class FakeUi final : public ShellUi {
public:
    QStringList& log;
    // Runs while the prompt is showing, so a test can act inside it, for example by logging in
    // before showPasswordPrompt returns, as a modal dialog would.
    std::function<void()> onPrompt;
    explicit FakeUi(QStringList& l) : log(l) {}
    void showPasswordPrompt() override {
        log << "prompt";
        if (onPrompt)
            onPrompt();
    }
    void showSiteSettings() override { log << "site settings"; }
    void showPasswordSettings() override { log << "password settings"; }
    // Only records the status; the test process keeps running.
    void quit(int status) override { log << QStringLiteral("quit %1").arg(status); }
};

// The exact order of the steps for a log-in (caption, icon, three enables, then sites on);
// kLogoutSteps below must mirror it step for step.
const QStringList kLoginSteps = {"caption LogInOut ﾛｸﾞｱｳﾄ", "icon in",         "enable Open",
                                 "enable Memory",           "enable Password", "sites on"};
const QStringList kLogoutSteps = {"caption LogInOut ﾛｸﾞｲﾝ", "icon out",         "disable Open",
                                  "disable Memory",         "disable Password", "sites off"};

// The members are built in declaration order, so the state, the log, the fakes and the clock all
// exist before the controller, which is declared last and takes references to them.
struct Harness {
    AppState state;
    QStringList log;
    FakeTray tray{log};
    FakeMenus menus{log};
    FakeUi ui{log};
    RecordingMessageBox boxes;
    FixedClock clock;
    NoKeyRing keyRing;
    TrayController controller{state, tray, menus, ui, boxes, clock, keyRing};
};

// Each entry gets a URL made from its title and one password field, enough for the store to save
// and load it.
SiteEntry entry(const QString& title) {
    SiteEntry e;
    e.title = title;
    e.url = QStringLiteral("https://example.com/") + title;
    e.setField(
        0, SiteField{0, 1, QStringLiteral("password"), QStringLiteral("pw"), QStringLiteral("v")});
    return e;
}

// A data file in folder with the given titles and settings.
QString writeDataFile(const QString& folder, const QStringList& titles, const Settings& settings) {
    AppState s;
    for (const QString& t : titles)
        s.siteTable.append(entry(t));
    s.settings = settings;
    // The file takes the program's usual data file name, so a start on that folder finds it as the
    // portable data file.
    const QString path = QDir(folder).filePath(QLatin1String(kDataFileName));
    saveStore(s, path);
    return path;
}

// The English left in a message box: words of two or more ASCII letters, once the parts that may
// stay as they are (paths, the system's error, the program's name) are taken out.
QStringList englishWords(QString text, const QStringList& asGiven) {
    // Removes the allowed parts first, so English inside a path or a system error is not counted.
    // For example, "エラー: Permission denied in /tmp/x" with {"Permission denied", "/tmp/x"} leaves
    // ["in"].
    for (const QString& part : asGiven)
        text.remove(part);
    text.remove(QStringLiteral("SIRANO"));
    // Single letters do not count; only runs of two or more ASCII letters are reported.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words << it.next().captured();
    return words;
}

// Makes folder refuse new files, also to root (an immutable folder); false when it cannot.
bool makeReadOnly(const QString& folder) {
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    // After chmod 0555, a probe that cannot be opened for writing shows the folder already refuses
    // new files. The root user ignores mode bits, so the probe can still open.
    QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
    if (!probe.open(QIODevice::WriteOnly))
        return true;
    // In that case the probe is removed and the folder is made immutable with chattr. The function
    // succeeds only if chattr succeeds and the probe can no longer be created.
    probe.remove();
    return QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0 &&
           !probe.open(QIODevice::WriteOnly);
}

void makeWritable(const QString& folder) {
    // The immutable flag has to come off first, because an immutable folder's mode cannot be
    // changed. A failing chattr (folder not immutable, or no chattr) is ignored.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

}  // namespace

class TestTrayController : public QObject {
    Q_OBJECT
    QTemporaryDir dataHome_;

private Q_SLOTS:
    // Every controller start in these tests then puts its per-user data folder under dataHome_.
    // The tests compare paths against that folder, and they share it, so a test that adds
    // something there must remove it.
    void initTestCase() {
        // The per-user data folder of these tests.
        qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
    }

    // With no data file beside the executable or in the per-user folder, the start still succeeds.
    // It logs in at once and shows a single "-" site item.
    void startWithoutDataFile() {
        QTemporaryDir exe;
        Harness h;
        // Cleared first, so the later check proves the start sets it.
        h.controller.editorState().asterisk = false;
        QCOMPARE(h.controller.start(exe.path()), std::nullopt);

        QCOMPARE(h.log, QStringList{"tray add in"} + kLoginSteps + QStringList{"site 0 -"});
        QVERIFY(h.state.loggedIn);
        QCOMPARE(h.state.loginTime, QDateTime(QDate(2008, 6, 15), QTime(12, 34, 56)).toUTC());
        QVERIFY(h.controller.editorState().asterisk);
        QCOMPARE(h.state.dataFolder, dataHome_.filePath("sirano"));
        QCOMPARE(h.state.dataFilePath, dataHome_.filePath("sirano/SIRANO.DAT"));
        // Starting with an empty table must not create the data file; only a save would.
        QVERIFY(!QFile::exists(h.state.dataFilePath));  // nothing is written at start
        QVERIFY(h.boxes.asked.isEmpty());
    }

    // --data FILE in a synced folder: the data file is that one; the lock (and with it the
    // browser profile and error.log) stays in a folder of this machine, private, keyed by the
    // path, so nothing of the kind travels with the data. A SIRANO that keeps its lock beside
    // the file is still seen.
    void startWithADataFileElsewhere() {
        QTemporaryDir exe;
        QTemporaryDir synced;
        const QString dataFile = synced.filePath(QStringLiteral("SIRANO.DAT"));
        {
            Harness h;
            QCOMPARE(h.controller.start(exe.path(), dataFile), std::nullopt);
            QCOMPARE(h.state.dataFilePath, dataFile);
            // A data file named outside the exe folder gets its own machine-local folder under
            // "sirano/elsewhere/" in the per-user data folder.
            QVERIFY2(h.state.dataFolder.startsWith(dataHome_.filePath("sirano/elsewhere/")),
                     qPrintable(h.state.dataFolder));
            QVERIFY(QFile::exists(h.state.dataFolder + QStringLiteral("/sirano.lock")));
            // 0x0077 selects the group and other permission bits of QFileDevice::Permissions. None
            // may be set, so the folder is private to its owner.
            QCOMPARE(QFileInfo(h.state.dataFolder).permissions() & 0x0077,
                     QFileDevice::Permissions());
            QCOMPARE(QDir(synced.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList());
            // After the save, the synced folder holds the data file and nothing else.
            h.controller.saveDataFile();
            QCOMPARE(QDir(synced.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{"SIRANO.DAT"});

            // A second copy on the same file is refused by the lock.
            Harness second;
            // The first harness is still in scope and holds the lock, so this start must be
            // refused.
            QCOMPARE(second.controller.start(exe.path(), dataFile), exitstatus::kAlreadyRunning);
        }
        // The lock is taken in the synced folder itself, as a copy that keeps its lock beside the
        // file would do. It is held until the end of the test, so the next start sees it and
        // refuses.
        const auto portable = DataFolderLock::tryAcquire(synced.path());
        QVERIFY(portable);
        Harness h;
        QCOMPARE(h.controller.start(exe.path(), dataFile), exitstatus::kAlreadyRunning);
    }

    // ﾛｸﾞｱｳﾄ keeps the log-in time; every log-in starts it again; log-in and log-out run all
    // their steps in either state.
    void logInAndOutTimes() {
        QTemporaryDir exe;
        Harness h;
        QCOMPARE(h.controller.start(exe.path()), std::nullopt);
        h.log.clear();
        // The time moves on before the log-out, so the unchanged loginTime shows that a log-out
        // keeps it.
        h.clock.advance(90);
        h.controller.toggleLogin();
        QVERIFY(!h.state.loggedIn);
        QCOMPARE(h.state.loginTime, QDateTime(QDate(2008, 6, 15), QTime(12, 34, 56)).toUTC());
        QCOMPARE(h.log, kLogoutSteps);

        h.log.clear();
        // logout is called again while already logged out, and still logs every step; toggleLogin
        // with an empty master password then logs in without a prompt.
        h.controller.logout();
        h.controller.toggleLogin();  // no master password: logged in at once
        h.clock.at = QDateTime(QDate(2008, 6, 16), QTime(0, 0));
        // A second log-in while already logged in repeats all its steps and takes the new clock
        // time.
        h.controller.login();
        QCOMPARE(h.log, kLogoutSteps + kLoginSteps + kLoginSteps);
        QCOMPARE(h.state.loginTime, QDateTime(QDate(2008, 6, 16), QTime(0, 0)).toUTC());
    }

    void startWithDataFile_data() {
        QTest::addColumn<int>("autoLogin");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("promptLogsIn");
        QTest::addColumn<QStringList>("expected");

        // The site menu is built last, after the log-in decision. Item 0 takes the first caption,
        // then each further item is created and captioned.
        const QStringList menu = {"site 0 A&B", "create 1", "site 1 -"};
        // With auto log-in, the start goes straight to the log-in steps.
        QTest::newRow("auto log-in")
            << 1 << "pw" << false << QStringList{"tray add in"} + kLoginSteps + menu;
        // With no auto log-in, the start first logs out, then shows the prompt. Here the prompt
        // returns without logging in.
        QTest::newRow("prompt, cancelled")
            << 0 << "pw" << false
            << QStringList{"tray add in"} + kLogoutSteps + QStringList{"prompt"} + menu;
        // With an empty password and no auto log-in, the prompt is still shown; onPrompt logs in
        // from inside it.
        QTest::newRow("prompt, logged in") << 0 << "" << true
                                           << QStringList{"tray add in"} + kLogoutSteps +
                                                  QStringList{"prompt"} + kLoginSteps + menu;
    }
    void startWithDataFile() {
        QFETCH(int, autoLogin);
        QFETCH(QString, password);
        QFETCH(bool, promptLogsIn);
        QFETCH(QStringList, expected);

        QTemporaryDir exe;  // portable use: the data file beside the executable
        Settings settings{password, int16_t(autoLogin), 5};
        const QString path = writeDataFile(exe.path(), {"A&B", "-"}, settings);
        // Kept to show that the start reads the file but never rewrites it.
        const QByteArray before = readAll(path);

        Harness h;
        h.ui.onPrompt = [&] {
            // Logged out before the prompt shows; the site menu is not yet built.
            QVERIFY(!h.state.loggedIn);
            // Only the initial item is present while the prompt is open.
            QCOMPARE(h.menus.site(), QStringList{"SIRANO"});
            if (promptLogsIn)
                h.controller.login();
        };
        QCOMPARE(h.controller.start(exe.path()), std::nullopt);

        QCOMPARE(h.log, expected);
        QCOMPARE(h.state.loggedIn, autoLogin != 0 || promptLogsIn);
        QCOMPARE(h.state.settings, settings);
        // The "-" title is stored as a site, so both entries count.
        QCOMPARE(h.state.siteTable.siteCount(), int16_t(2));
        QCOMPARE(h.state.dataFilePath, path);
        QCOMPARE(h.menus.site(), (QStringList{"A&B", "-"}));
        QCOMPARE(readAll(path), before);
    }

    // The start takes the table read while the program started when it is the file it loads, and
    // loads the file itself otherwise. The program reads ahead the file the start then loads.
    void startTakesWhatWasReadAheadOfItsFile_data() {
        QTest::addColumn<QString>("readAheadOf");
        QTest::addColumn<bool>("savedSince");
        QTest::newRow("its file") << "data file" << false;
        QTest::newRow("its file, saved again since") << "data file" << true;
        QTest::newRow("another file") << "other" << false;
    }
    void startTakesWhatWasReadAheadOfItsFile() {
        QFETCH(QString, readAheadOf);
        QFETCH(bool, savedSince);
        QTemporaryDir exe;
        QTemporaryDir elsewhere;
        const Settings settings{QString(), 1, 0};
        const QString path = writeDataFile(exe.path(), {"read"}, settings);
        const QString other = writeDataFile(elsewhere.path(), {"other"}, settings);
        // DataFileReadAhead reads the given file; wait() makes sure the read has finished before
        // the start takes it over.
        DataFileReadAhead readAhead(readAheadOf == u"other" ? other : path);
        readAhead.wait();
        // Rewriting the file after the read-ahead changes its stamp, so the start has to load the
        // file again instead of using what was read.
        if (savedSince)
            writeDataFile(exe.path(), {"saved", "since"}, settings);

        Harness h;
        // The read-ahead is moved into the start. If it is of another file, the start ignores it
        // and loads its own file.
        QCOMPARE(h.controller.start(exe.path(), {}, std::move(readAhead)), std::nullopt);
        QCOMPARE(h.state.dataFilePath, path);
        const QStringList expected =
            savedSince ? QStringList{"saved", "since"} : QStringList{"read"};
        QCOMPARE(h.menus.site(), expected);
        // What a later save is compared with is what was taken, and the table as the file has it.
        QCOMPARE(h.state.fileStamp, fileStampOf(path));
        QCOMPARE(h.state.fileContents.siteTable.siteCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY(h.state.fileContents.siteTable.at(i) == h.state.siteTable.at(i));
    }

    void readAheadIsOfTheFileTheStartLoads_data() {
        QTest::addColumn<bool>("named");
        QTest::newRow("in the data folder") << false;
        QTest::newRow("named with --data") << true;
    }
    void readAheadIsOfTheFileTheStartLoads() {
        QFETCH(bool, named);
        QTemporaryDir elsewhere;
        const QString file = QDir(elsewhere.path()).filePath(QStringLiteral("mine.dat"));
        const QByteArray fileArg = QFile::encodeName(file);
        // argv has the form the program receives. With argc 1 only the program name is seen, so no
        // --data is given.
        const char* argv[] = {"sirano", "--data", fileArg.constData()};
        const int argc = named ? 3 : 1;
        // expectedDataFile and dataFileArgument read the same argv; the read-ahead and the start
        // must settle on the same path in both cases.
        const QString expected = expectedDataFile(argc, argv);
        Harness h;
        QCOMPARE(h.controller.start(QCoreApplication::applicationDirPath(),
                                    dataFileArgument(argc, argv)),
                 std::nullopt);
        QCOMPARE(expected, h.state.dataFilePath);
        QFile::remove(h.state.dataFilePath);
    }

    // A folder or a named pipe where the data file belongs stops the start as a damaged file
    // does: nothing logged in, nothing replaced.
    void dataFileThatIsNoFile_data() {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("folder") << false;
        QTest::newRow("named pipe") << true;
    }
    void dataFileThatIsNoFile() {
        QFETCH(bool, pipe);
        QTemporaryDir exe;
        const QString folder = dataHome_.filePath(QStringLiteral("sirano"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/SIRANO.DAT");
        // A FIFO with mode 0600 sits exactly where the data file is looked for.
        if (pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(path));
        // The folder is in the shared dataHome_; removing it keeps later tests that expect no data
        // file there from finding one.
        const auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });

        Harness h;
        // The start ends after adding the tray icon, with no log-in steps and no menu.
        QCOMPARE(h.controller.start(exe.path()), exitstatus::kDataFileUnreadable);
        QCOMPARE(h.log, QStringList{"tray add in"});
        QVERIFY(!h.state.loggedIn);
        QCOMPARE(h.boxes.asked.size(), 1);
        QVERIFY2(h.boxes.asked.first().text.contains(QDir::toNativeSeparators(path)),
                 qPrintable(h.boxes.asked.first().text));
        // The folder is still a folder and the pipe is still not one, so the start replaced
        // nothing.
        QCOMPARE(QFileInfo(path).isDir(), !pipe);
    }

    void damagedDataFile_data() {
        QTest::addColumn<int>("cut");  // bytes dropped from the end, or -1: a broken number
        QTest::newRow("ends early") << 12;
        QTest::newRow("not a number") << -1;
    }
    void damagedDataFile() {
        QFETCH(int, cut);
        QTemporaryDir exe;
        const QString path = writeDataFile(exe.path(), {"one", "two"}, Settings{"pw", 1, 0});
        QByteArray bytes = readAll(path);
        // Chopping 12 bytes cuts the file short in its final record.
        if (cut > 0) {
            bytes.chop(cut);
        } else {
            // The first search finds the end of line one. Searching again from two bytes later
            // finds the end of line two, so the comma found next lies in line three, and "x" goes
            // right after it.
            const int lineEnd = bytes.indexOf("\r\n", bytes.indexOf("\r\n") + 2);
            bytes.insert(bytes.indexOf(",", lineEnd) + 1, "x");  // before the second field count
        }
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        // The same bytes are parsed directly, to learn the line and the reason the box must quote.
        Generator gen;
        std::optional<LoadError> expected;
        try {
            parseDataFile(bytes, gen, path);
        } catch (const LoadError& e) {
            expected = e;
        }
        // A line number is required, so the box has one to show.
        QVERIFY(expected && expected->line() > 0);

        Harness h;
        QCOMPARE(h.controller.start(exe.path()), exitstatus::kDataFileUnreadable);

        QCOMPARE(h.log, QStringList{"tray add in"});  // no log-in decision, no menu
        QCOMPARE(h.boxes.asked.size(), 1);
        const auto& box = h.boxes.asked.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(path), qPrintable(box.text));
        // The line must appear in the Japanese form, "N 行目", with N taken from the parser.
        QVERIFY2(box.text.contains(QStringLiteral("%1 行目").arg(expected->line())),
                 qPrintable(box.text));
        QVERIFY2(box.text.contains(expected->reasonText(Language::Japanese)), qPrintable(box.text));
        // Once the path and the reason's untranslated text are removed, no English word may remain
        // in the box.
        QCOMPARE(englishWords(box.text, {path, expected->reason().text}), QStringList());
        QCOMPARE(readAll(path), bytes);
        QVERIFY(!h.state.loggedIn);
    }

    void secondCopyRefused() {
        QTemporaryDir exe;
        const QString path = writeDataFile(exe.path(), {"one"}, Settings{"", 1, 0});
        const QByteArray before = readAll(path);
        Harness first;
        // The first copy keeps its lock for the rest of the test, so the second start sees it.
        QCOMPARE(first.controller.start(exe.path()), std::nullopt);

        Harness second;
        QCOMPARE(second.controller.start(exe.path()), exitstatus::kAlreadyRunning);
        QCOMPARE(second.log, QStringList{"tray add in"});
        QCOMPARE(second.boxes.asked.size(), 1);
        const QString text = second.boxes.asked.first().text;
        QVERIFY2(text.contains(QStringLiteral("既に起動しています")), qPrintable(text));
        // The box names the folder whose lock is held.
        QVERIFY(text.contains(QDir::toNativeSeparators(exe.path())));
        QCOMPARE(readAll(path), before);
    }

    // A folder that refuses the lock file (read-only, a full disk) is no second copy: the box
    // says so with the reason, in Japanese, and the start ends as for an unusable folder.
    void lockFileCannotBeWritten() {
        QTemporaryDir exe;
        const QString path = writeDataFile(exe.path(), {"one"}, Settings{"", 1, 0});
        const QByteArray before = readAll(path);
        // The start runs only when the folder really refuses new files.
        const bool readOnly = makeReadOnly(exe.path());
        std::optional<int> status;
        Harness h;
        if (readOnly)
            status = h.controller.start(exe.path());
        // Writable again before any check, because a failing QCOMPARE or the QSKIP returns at
        // once, and the temporary folder must still be deletable afterwards.
        makeWritable(exe.path());
        if (!readOnly)
            QSKIP("this system cannot make a folder read-only for the test's user");

        // A lock that cannot be written counts as an unusable data folder, not as a second copy.
        QCOMPARE(status, exitstatus::kNoDataFolder);
        QCOMPARE(h.log, QStringList{"tray add in"});
        QCOMPARE(h.boxes.asked.size(), 1);
        const auto& box = h.boxes.asked.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(!box.text.contains(QStringLiteral("既に起動")), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("ロックファイルを作成できません")),
                 qPrintable(box.text));
        const QString lockFile =
            QDir::toNativeSeparators(QDir(exe.path()).filePath(QLatin1String(kLockFileName)));
        QVERIFY2(box.text.contains(lockFile), qPrintable(box.text));
        // The system's reason, as the system words it.
        QStringList reasons;
        // Any of the three errors is accepted: the system reports EACCES, EPERM or EROFS depending
        // on how the folder was made read-only.
        for (const int error : {EACCES, EPERM, EROFS})
            reasons << QString::fromLocal8Bit(std::strerror(error));
        QVERIFY2(std::any_of(reasons.begin(), reasons.end(),
                             [&](const QString& r) { return box.text.contains(r); }),
                 qPrintable(box.text));
        QCOMPARE(englishWords(box.text, QStringList{lockFile} + reasons), QStringList());
        QVERIFY(!h.state.loggedIn);
        QCOMPARE(readAll(path), before);
    }

    // A data folder that cannot be created: where and why, in Japanese but for the system's error.
    void dataFolderCannotBeCreated() {
        QTemporaryDir home;
        const QString notAFolder = home.filePath(QStringLiteral("file"));
        writeFile(notAFolder, {});
        QTemporaryDir exe;
        const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(notAFolder));
        Harness h;
        const std::optional<int> status = h.controller.start(exe.path());
        // Restored right after the start and before the checks, since a failing check returns at
        // once and would leave the wrong folder for the tests that follow.
        qputenv("XDG_DATA_HOME", oldXdg);

        QCOMPARE(status, exitstatus::kNoDataFolder);
        QCOMPARE(h.log, QStringList{"tray add in"});
        QCOMPARE(h.boxes.asked.size(), 1);
        const QString text = h.boxes.asked.first().text;
        const QString folder = QDir::toNativeSeparators(notAFolder + QStringLiteral("/sirano"));
        const QString systemError = QString::fromLocal8Bit(std::strerror(ENOTDIR));
        QVERIFY2(text.contains(folder), qPrintable(text));
        QVERIFY2(text.contains(systemError), qPrintable(text));
        QCOMPARE(englishWords(text, {folder, systemError}), QStringList());
    }

    // Items are created and destroyed only at the end; every caption is rewritten.
    void menuRebuild() {
        Harness h;
        SiteTable& table = h.state.siteTable;
        // An empty table shows one "-" item.
        h.controller.rebuildSiteMenu();
        QCOMPARE(h.log, QStringList{"site 0 -"});

        for (const char* t : {"a", "b&c", "-", "", "e"})
            table.append(entry(t));
        h.log.clear();
        h.controller.rebuildSiteMenu();
        // An empty title keeps an empty caption, while "-" and "&" are passed through as they are.
        QCOMPARE(h.log, (QStringList{"site 0 a", "create 1", "site 1 b&c", "create 2", "site 2 -",
                                     "create 3", "site 3 ", "create 4", "site 4 e"}));
        QCOMPARE(h.menus.site(), (QStringList{"a", "b&c", "-", "", "e"}));

        // After removing the first entry, a site count of 2 keeps "b&c" and "-". The extra items
        // are then destroyed from index 2 upward.
        table.remove(0);
        table.setSiteCount(2);
        h.log.clear();
        h.controller.rebuildSiteMenu();
        QCOMPARE(h.log,
                 (QStringList{"site 0 b&c", "site 1 -", "destroy 2", "destroy 3", "destroy 4"}));

        // With no sites, item 0 is captioned "-" twice and item 1 is destroyed, which leaves the
        // single "-" item an empty table has.
        table.setSiteCount(0);
        h.log.clear();
        h.controller.rebuildSiteMenu();
        QCOMPARE(h.log, (QStringList{"site 0 -", "site 0 -", "destroy 1"}));
        QCOMPARE(h.menus.site(), QStringList{"-"});
    }

    void trayClick_data() {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("left");
        QTest::addColumn<QStringList>("expected");
        const QStringList site = {"popup site"};
        const QStringList command = {"popup command"};
        // A left click opens the site menu only while logged in; a right click opens the command
        // menu in either state.
        QTest::newRow("left, logged in") << true << true << site;
        QTest::newRow("left, logged out") << false << true << QStringList{};
        QTest::newRow("right, logged in") << true << false << command;
        QTest::newRow("right, logged out") << false << false << command;
    }
    void trayClick() {
        QFETCH(bool, loggedIn);
        QFETCH(bool, left);
        QFETCH(QStringList, expected);
        Harness h;
        h.state.loggedIn = loggedIn;
        h.controller.onTrayClick(left ? TrayClick::Left : TrayClick::Right);
        QCOMPARE(h.log, expected);
    }

    void commands_data() {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ﾛｸﾞｱｳﾄ") << true << "pw"
                                << "LogInOut" << kLogoutSteps;
        QTest::newRow("ﾛｸﾞｲﾝ, no password") << false << ""
                                            << "LogInOut" << kLoginSteps;
        // With a master password, ﾛｸﾞｲﾝ only shows the prompt; the log-in itself is left to the
        // prompt.
        QTest::newRow("ﾛｸﾞｲﾝ, password") << false << "pw"
                                         << "LogInOut" << QStringList{"prompt"};
        QTest::newRow("設定, logged in") << true << ""
                                         << "Open" << QStringList{"site settings"};
        // While logged out, 設定 does nothing.
        QTest::newRow("設定, logged out") << false << ""
                                          << "Open" << QStringList{};
        QTest::newRow("ﾊﾟｽﾜｰﾄﾞ") << true << ""
                                 << "Password" << QStringList{"password settings"};
        QTest::newRow("終了") << true << ""
                              << "End" << QStringList{"tray remove", "quit 0"};
    }
    void commands() {
        QFETCH(bool, loggedIn);
        QFETCH(QString, password);
        QFETCH(QString, command);
        QFETCH(QStringList, expected);
        QTemporaryDir exe;
        Harness h;
        // A real start on an empty exe folder, so the commands run with the data path and the
        // menus a start sets up.
        QCOMPARE(h.controller.start(exe.path()), std::nullopt);
        const QString dataFile = h.state.dataFilePath;
        // Set after the start, so each row picks the state and master password the command sees.
        h.state.loggedIn = loggedIn;
        h.state.settings.masterPassword = password;
        h.log.clear();

        if (command == "LogInOut")
            h.controller.toggleLogin();
        else if (command == "Open")
            h.controller.openSiteSettings();
        else if (command == "Password")
            h.controller.openPasswordSettings();
        else
            h.controller.quitProgram();
        QCOMPARE(h.log, expected);
        QVERIFY(h.boxes.asked.isEmpty());
        // The start wrote no file, so the file still missing shows that none of these commands
        // saves.
        QVERIFY(!QFile::exists(dataFile));  // none of them saves

        h.log.clear();
        // removeIcon logs "tray remove" unless 終了 already removed the icon, so the icon is removed
        // at most once.
        h.controller.removeIcon();  // the icon goes once
        QCOMPARE(h.log.contains("tray remove"), command != "End");
    }

    void aboutBox() {
        Harness h;
        h.controller.showVersion();
        QCOMPARE(h.boxes.asked.size(), 1);
        const auto& box = h.boxes.asked.first();
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QStringLiteral("Information"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        const QStringList lines = box.text.split(QLatin1Char('\r'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("SIRANO Ver.1.3.0"));
        QVERIFY(lines[1].startsWith(QStringLiteral("Copyright")));
        // The about box touches no fake: it adds nothing to the log.
        QVERIFY(h.log.isEmpty());
    }

    void saveWritesTheDataFile() {
        QTemporaryDir dir;
        Harness h;
        h.state.dataFilePath = dir.filePath(QLatin1String(kDataFileName));
        h.state.siteTable.append(entry("one"));
        h.state.settings = Settings{"pw", 0, 3};
        // Written to a path set directly, with no start, then read back with loadStore to compare
        // settings and the site.
        h.controller.saveDataFile();
        AppState back;
        loadStore(back, h.state.dataFilePath);
        QCOMPARE(back.settings, h.state.settings);
        QCOMPARE(back.siteTable.at(0), h.state.siteTable.at(0));
    }
};

// A QCoreApplication without widgets is enough here, because every window, menu and message box is
// a fake.
QTEST_GUILESS_MAIN(TestTrayController)
#include "tst_traycontroller.moc"
