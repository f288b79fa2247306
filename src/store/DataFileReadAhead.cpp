#include "DataFileReadAhead.h"

#include "DataFile.h"
#include "DataFileFormat.h"
#include "ThreadHeap.h"

#include <QFileInfo>

namespace sirano {

DataFileReadAhead::DataFileReadAhead(const QString& path) : path_(path) {
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    read_ = std::async(std::launch::async, [path]() -> std::optional<LoadedDataFile> {
        // A failure is not reported here: the caller's own load meets it again and says it.
        try {
            LoadedDataFile file;
            // Taken before reading: a change during the read then shows as a later one.
            file.stamp = fileStampOf(path);
            if (file.stamp)
                growThreadHeap(tableRoomOnCallingThread(file.stamp->size));
            Generator gen;
            file.contents = loadDataFile(path, gen);
            file.generatorState = gen.state();
            file.asRead = file.contents;
            return file;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

void DataFileReadAhead::wait() const {
    if (read_.valid())
        read_.wait();
}

std::optional<LoadedDataFile> DataFileReadAhead::take(const QString& path, Generator& gen) {
    if (!read_.valid())
        return std::nullopt;
    std::optional<LoadedDataFile> file = read_.get();
    if (!file || path != path_ || !file->stamp || fileStampOf(path) != file->stamp)
        return std::nullopt;
    // Every stored text starts the generator afresh, so its state after a load depends on the
    // file alone, not on where it started.
    gen.setState(file->generatorState);
    return file;
}

}  // namespace sirano
