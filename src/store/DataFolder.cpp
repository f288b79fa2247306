/*
 * Finds or makes the folder that holds the data file, and guards it with a lock file so that one
 * process at a time writes there. dataFolderPath() prefers the executable's folder when the data
 * file already sits there and otherwise uses a per-user folder. machineFolderFor() maps a data
 * file kept anywhere else to a hashed subfolder of the per-user folder. DataFolderLock::acquire()
 * opens and flocks the lock file, then writes holder lines laid out as QLockFile writes them, and
 * the destructor unlinks the file only while it is still that same file. heldInFolder() reads
 * those lines back to judge whether a live process holds a folder.
 */
#include "DataFolder.h"

#include "SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <csignal>

#include <cerrno>
#include <cstring>

namespace sirano {

namespace {

// With an empty folder, which happens when there is no per-user location, the reason alone becomes
// the sentence, capitalised and ended with a period.
QString folderMessage(const QString& folder, const Reason& reason) {
    const QString why = reasonText(reason, Language::English);
    if (folder.isEmpty())
        return why.left(1).toUpper() + why.mid(1) + QLatin1Char('.');
    return QStringLiteral("The data folder %1 cannot be created: %2.").arg(folder, why);
}

}  // namespace

DataFolderError::DataFolderError(QString folder, Reason reason)
    : SiranoError(err::kPathFileAccess, folderMessage(folder, reason)),
      folder_(std::move(folder)),
      reason_(std::move(reason)) {}

QString perUserDataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw DataFolderError({}, Reason{Reason::Kind::NoPerUserFolder});
    return QDir(base).filePath(QStringLiteral("sirano"));
}

// The executable's folder is chosen only when a regular file named kDataFileName is already there;
// otherwise perUserDataFolder() is used, and it throws when the platform gives no writable
// location.
QString dataFolderPath(const QString& executableFolder) {
    if (!executableFolder.isEmpty() &&
        QFileInfo(QDir(executableFolder).filePath(QLatin1String(kDataFileName))).isFile())
        return QDir(executableFolder).absolutePath();
    return perUserDataFolder();
}

void createDataFolder(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return;
    const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    // The folder is made readable, writable and searchable by its owner alone; ENOENT means a
    // parent is missing, so the parents are made and the call is tried once more.
    int made = ::mkdir(path.constData(), S_IRWXU);
    if (made != 0 && errno == ENOENT) {
        // Missing parents get the usual mode; the system's answer for the folder itself is the
        // one to report.
        QFileInfo(folder).absoluteDir().mkpath(QStringLiteral("."));
        made = ::mkdir(path.constData(), S_IRWXU);
    }
    if (made == 0)
        return;
    // errno is kept before the QFileInfo calls below, which may change it.
    const int error = errno;
    // Another start may have made it in the meantime.
    if (error == EEXIST && QFileInfo(folder).isDir())
        return;
    throw DataFolderError(
        folder,
        Reason{Reason::Kind::FolderNotCreated, {}, QString::fromLocal8Bit(std::strerror(error))});
}

QString locateDataFolder(const QString& executableFolder) {
    const QString folder = dataFolderPath(executableFolder);
    createDataFolder(folder);
    return folder;
}

// A file in the executable's folder or the per-user folder gets that folder back; any other file
// gets "elsewhere/" plus the first 16 hex digits of the SHA-256 of its cleaned absolute path, so
// two files in one folder map to different subfolders.
QString machineFolderFor(const QString& dataFile, const QString& executableFolder) {
    const QFileInfo file(dataFile);
    const QString folder = QDir::cleanPath(file.absolutePath());
    if (folder == QDir::cleanPath(QDir(executableFolder).absolutePath()) ||
        folder == QDir::cleanPath(perUserDataFolder()))
        return folder;
    const QByteArray key = QCryptographicHash::hash(
        QFile::encodeName(QDir::cleanPath(file.absoluteFilePath())), QCryptographicHash::Sha256);
    return QDir(perUserDataFolder())
        .filePath(QStringLiteral("elsewhere/") + QString::fromLatin1(key.toHex().left(16)));
}

QString makeMachineFolderFor(const QString& dataFile, const QString& executableFolder) {
    const QString folder = machineFolderFor(dataFile, executableFolder);
    const QString perUser = perUserDataFolder();
    // Only folders inside the per-user folder are created here; the executable's folder is
    // returned as it stands.
    if (folder == perUser || folder.startsWith(perUser + u'/')) {
        createDataFolder(perUser);
        createDataFolder(folder);
    }
    return folder;
}

FolderInUse::FolderInUse(const QString& folder)
    : SiranoError(err::kPathFileAccess,
                  QStringLiteral("SIRANO is running with the data folder %1 (or a sirano-cli "
                                 "command is writing there). Quit it first: it would overwrite "
                                 "the data file with its own copy.")
                      .arg(folder)) {}

namespace {

// Said with the system's own words, as every failure to make a file is.
LockAttempt cannotWrite(int error) {
    // Permission and read-only failures give LockNotAllowed; every other errno gives
    // LockNotWritable.
    const bool refused = error == EACCES || error == EPERM || error == EROFS;
    return {LockAttempt::Outcome::CannotWrite, nullptr,
            Reason{refused ? Reason::Kind::LockNotAllowed : Reason::Kind::LockNotWritable,
                   {},
                   QString::fromLocal8Bit(std::strerror(error))}};
}

// The running program's file name, as QLockFile names a holder.
QByteArray ownProgramName() {
    // readlink() writes no terminating zero, so n serves as the length; a failure (-1) gives an
    // empty name.
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    QByteArray path(target, n > 0 ? n : 0);
    // " (deleted)" is 10 characters, the suffix the link shows once the running executable has
    // been removed.
    if (path.endsWith(" (deleted)"))
        path.chop(10);
    return path.mid(path.lastIndexOf('/') + 1);
}

// What QLockFile writes into a lock file it holds.
QByteArray holderLines() {
    // Five lines: process id, program name, host name, machine id and boot id; heldInFolder()
    // reads the first and the third.
    return QByteArray::number(::getpid()) + '\n' + ownProgramName() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// If the file keeps being replaced, after 100 rounds the attempt is reported as HeldByLiveProcess.
LockAttempt DataFolderLock::acquire(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QLatin1String(kLockFileName)));
    // A holder that lets go removes the file: one opened just before may be locked just after,
    // and is then no longer the folder's lock, so the attempt goes again to the file there now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never through a link (another user's, in a shared folder), never waiting on a pipe.
        const int fd =
            ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            return cannotWrite(errno);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            return cannotWrite(error);
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);
            return cannotWrite(EEXIST);  // something else has the name: a named pipe
        }
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for its
        // holder.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return {LockAttempt::Outcome::HeldByLiveProcess, nullptr, {}};
            return cannotWrite(error);
        }
        struct stat there {};
        // If the name has gone or now names another file, the lock just taken is on a file that is
        // no longer the folder's, so it is dropped and the loop opens the name again.
        if (::stat(path.constData(), &there) != 0 || !sameFile(opened, there)) {
            ::close(fd);
            continue;
        }
        const QByteArray lines = holderLines();
        // The truncate clears longer lines left by an earlier holder; on failure the file is
        // unlinked while still locked, so no half-written holder remains.
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, lines.constData(), static_cast<size_t>(lines.size()), 0) != lines.size()) {
            const int error = errno;
            ::unlink(path.constData());
            ::close(fd);
            return cannotWrite(error);
        }
        // This runs only once the lock is taken.
        removeStaleTemporaries(folder, QLatin1String(kDataFileName));
        return {LockAttempt::Outcome::Taken,
                std::unique_ptr<DataFolderLock>(new DataFolderLock(path, fd)),
                {}};
    }
    return {LockAttempt::Outcome::HeldByLiveProcess, nullptr, {}};
}

DataFolderLock::~DataFolderLock() {
    // Removed while still locked, and only if it is still ours.
    struct stat held {};
    struct stat there {};
    if (::fstat(fd_, &held) == 0 && ::stat(path_.constData(), &there) == 0 && sameFile(held, there))
        ::unlink(path_.constData());
    ::close(fd_);
}

// The outcome and reason are dropped: a folder that is held and one that cannot be written both
// give null.
std::unique_ptr<DataFolderLock> DataFolderLock::tryAcquire(const QString& folder) {
    return acquire(folder).lock;
}

// take decides how the lock is acquired; Taken hands the lock on, a live holder becomes
// FolderInUse, and CannotWrite becomes an error naming the lock file and the system's reason.
std::unique_ptr<DataFolderLock> DataFolderLock::forWriting(const QString& folder,
                                                           const Taker& take) {
    LockAttempt attempt = take(folder);
    switch (attempt.outcome) {
        case LockAttempt::Outcome::Taken:
            return std::move(attempt.lock);
        case LockAttempt::Outcome::HeldByLiveProcess:
            throw FolderInUse(folder);
        case LockAttempt::Outcome::CannotWrite:
            break;
    }
    throw SiranoError(err::kPathFileAccess,
                      QStringLiteral("The lock file %1 cannot be made: %2. Nothing was written.")
                          .arg(QDir(folder).filePath(QLatin1String(kLockFileName)),
                               reasonText(attempt.reason, Language::English)));
}

// True only when the data file's own folder differs from lockFolder and a live process holds a
// lock there.
bool DataFolderLock::heldBeside(const QString& dataFile, const QString& lockFolder) {
    const QString own = QFileInfo(dataFile).absolutePath();
    return QDir::cleanPath(own) != QDir::cleanPath(lockFolder) && heldInFolder(own);
}

bool DataFolderLock::heldInFolder(const QString& folder) {
    const QString path = QDir(folder).filePath(QLatin1String(kLockFileName));
    if (!QFileInfo::exists(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Process, program and host, as QLockFile and acquire() write them.
    const QList<QByteArray> lines = file.read(4096).split('\n');
    // A missing, non-numeric or non-positive process id counts as not held.
    bool ok = false;
    const qint64 pid = lines.value(0).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    const QByteArray host = lines.value(2);
    // An empty host line passes; a different host means the process cannot be checked from here,
    // so the lock counts as not held.
    if (!host.isEmpty() && host != QSysInfo::machineHostName().toUtf8())
        return false;
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
    // user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace sirano
