/*
 * Handles the tray program's command line before Qt starts. answerCommandLine looks for --help,
 * --version or a --data with no value, prints the answer and returns an exit status.
 * dataFileArgument returns the absolute path that --data names. expectedDataFile falls back to the
 * data file in the data folder worked out from the executable's folder.
 */
#include "CommandLine.h"

#include "store/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace sirano {
namespace {
// Equal to EX_USAGE in sysexits.h.
constexpr int kUsageStatus = 64;
}  // namespace

std::optional<int> answerCommandLine(int argc, const char* const* argv) {
    // The first of --help, -h or --version in argument order wins; "--version --help" prints only
    // the version.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(
                "Usage: sirano [--data FILE] [--help] [--version]\n"
                "SIRANO lives as an icon in the notification area: left click for the\n"
                "site menu, right click for the commands. Its data file and the rest are\n"
                "described in sirano(1); sirano-cli does the same from a terminal.\n\n"
                "  --data FILE  use FILE as the data file (for example in a folder a sync\n"
                "               tool keeps equal on several machines); this machine's lock,\n"
                "               browser profile and error.log stay in its own data folder\n",
                stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs("sirano " SIRANO_VERSION "\n", stdout);
            return 0;
        }
        // A value is checked only for presence: "--data --help" is not an error here, and the next
        // turn of the loop prints the help.
        if (std::strcmp(arg, "--data") == 0 && (i + 1 == argc || argv[i + 1][0] == '\0')) {
            std::fputs("sirano: --data needs a file.\nTry 'sirano --help'.\n", stderr);
            return kUsageStatus;
        }
    }
    // Nothing was answered, so the tray program starts.
    return std::nullopt;
}

QString dataFileArgument(int argc, const char* const* argv) {
    QString file;
    // The value is skipped with ++i, so it is never read as an option itself. A repeated --data
    // keeps the last one: "--data a --data b" gives b.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0)
            file = QFile::decodeName(argv[++i]);
    }
    // A relative path is made absolute against the current directory; no --data stays empty.
    return file.isEmpty() ? file : QFileInfo(file).absoluteFilePath();
}

QString expectedDataFile(int argc, const char* const* argv) {
    if (QString file = dataFileArgument(argc, argv); !file.isEmpty())
        return file;
    // The link is resolved to the real executable, so a symlink to it still leads to the
    // executable's own folder.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    try {
        // When dataFolderPath finds no usable per-user folder it throws, and the caller gets an
        // empty path.
        return QDir(dataFolderPath(QFileInfo(executable).path()))
            .filePath(QLatin1String(kDataFileName));
    } catch (const DataFolderError&) {
        return {};
    }
}

}  // namespace sirano
