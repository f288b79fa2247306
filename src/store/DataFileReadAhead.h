// The data file read on a thread of its own while the program starts: a full table takes about
// as long to read as Qt takes to start, and neither needs the other until the table is used.
#pragma once

#include "FileStamp.h"
#include "Generator.h"
#include "StoreContents.h"

#include <QString>
#include <future>
#include <optional>

namespace sirano {

// A data file as loaded, with the stamp it had before the read.
struct LoadedDataFile {
    StoreContents contents;
    std::optional<FileStamp> stamp;
    uint32_t generatorState = 0;  // as the load left the generator
    // A second copy of contents, kept as the file's (the base of later merges) while the other is
    // changed. Made by the thread that read the file: on another thread, copying a full table
    // took a millisecond (its shared texts' counts sit in the reader's processor cache).
    std::optional<StoreContents> asRead;
};

// Its destruction waits for the read.
class DataFileReadAhead {
public:
    DataFileReadAhead() = default;  // nothing read
    // Starts reading path (a plain data file; an encrypted one is left to the caller); nothing
    // for an empty path or one where nothing is.
    explicit DataFileReadAhead(const QString& path);

    // Waits for the read (take() does too).
    void wait() const;
    // Waits for the read. What it loaded when it read path and the file there is still the one it
    // read; gen is then left as loading it here would leave it. Nothing otherwise (another path, a
    // file changed or gone since, one that did not load): the caller loads it, which also gives a
    // failure its message. Once: later calls give nothing.
    std::optional<LoadedDataFile> take(const QString& path, Generator& gen);

private:
    QString path_;
    std::future<std::optional<LoadedDataFile>> read_;
};

}  // namespace sirano
