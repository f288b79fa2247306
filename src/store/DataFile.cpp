#include "DataFile.h"

#include "HugePageBytes.h"
#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace sirano {
namespace {

using Why = Reason::Kind;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The whole file. Opened without blocking and checked to be a regular file before any read: a
// named pipe or a device at the path would otherwise hang the load or never end it. Read, never
// mapped: another program (a sync tool, cp) may cut the file short during the load, which a
// mapping would answer with SIGBUS.
HugePageBytes readDataFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw LoadError(err::kFileNotFound, path, 0, 0, Reason{Why::FileMissing});
        throw LoadError(err::kPathFileAccess, path, 0, 0,
                        Reason{Why::CannotOpen, {}, systemError(error)});
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw LoadError(err::kPathFileAccess, path, 0, 0,
                        Reason{Why::CannotRead, {}, systemError(errno)});
    if (!S_ISREG(st.st_mode))
        throw LoadError(err::kPathFileAccess, path, 0, 0, Reason{Why::NotRegularFile});
    // The bytes the file holds now are what is parsed; a file cut short meanwhile is read as cut
    // short.
    const auto size = static_cast<size_t>(st.st_size);
    HugePageBytes bytes;
    try {
        bytes = HugePageBytes(size);
    } catch (const std::bad_alloc&) {
        throw LoadError(err::kPathFileAccess, path, 0, 0,
                        Reason{Why::CannotRead, {}, systemError(ENOMEM)});
    }
    char* const start = bytes.data();
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd, start + filled, size - filled);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw LoadError(err::kPathFileAccess, path, 0, 0,
                            Reason{Why::CannotRead, {}, systemError(errno)});
        }
        filled += static_cast<size_t>(got);
    }
    bytes.setSize(filled);
    return bytes;
}

}  // namespace

StoreContents loadDataFile(const QString& path, Generator& gen, DataFileAccess* access) {
    const HugePageBytes file = readDataFile(path);
    const PlainBytes plain = plainDataFileBytes(file.rawData(), path, access);
    return parseDataFile(plain.bytes(), gen, path);
}

void saveDataFile(const QString& path, Generator& gen, const SiteTable& table,
                  const Settings& settings, const DataFileKey* key) {
    const bool existed = QFileInfo::exists(path);
    DataFileBytes bytes;
    try {
        bytes = serializeDataFileInParts(table, settings, gen);
    } catch (const SaveError& e) {
        throw SaveError(e.number(), path, e.reason(), existed);
    }
    QByteArray sealed;
    std::array<QByteArrayView, 2> parts{bytes.first.view(), bytes.rest.view()};
    if (key) {
        QByteArray plain = std::move(bytes).joined();
        sealed = sealEnvelope(plain, *key);
        wipe(plain);
        parts = {sealed, {}};
    }
    if (const auto failed = writeFileAtomically(path, parts))
        throw SaveError(err::kPathFileAccess, path, failed->reason, existed);
}

}  // namespace sirano
