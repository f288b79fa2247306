// The bytes of "SIRANO.DAT", in and out: the header with the scrambled settings, then one line
// per entry (docs/data-file.md).
#pragma once

#include "DataFileErrors.h"
#include "Generator.h"
#include "HugePageBytes.h"
#include "StoreContents.h"

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace sirano {

// Parses the bytes of a data file (CP932, or UTF-8 behind a byte-order mark). fileName only
// names the file in errors. Throws LoadError.
StoreContents parseDataFile(const QByteArray& bytes, Generator& gen, const QString& fileName);
// About the memory that parsing a file of fileBytes takes on the calling thread (none for a large
// file, whose halves are each read on a thread of their own), for growThreadHeap().
std::size_t tableRoomOnCallingThread(qsizetype fileBytes);
// Serialises: CP932 when every plain text fits it, else UTF-8 with a byte-order mark.
// Throws SaveError (9) for settings outside the header's widths (login flag 0-9, minutes 0-999).
QByteArray serializeDataFile(const SiteTable& table, const Settings& settings, Generator& gen);

// The bytes of a data file as written: a large table in two parts, made side by side, which the
// file takes one after the other.
struct DataFileBytes {
    HugePageBytes first;
    HugePageBytes rest;
    QByteArray joined() &&;
};
// serializeDataFile() without the joining.
DataFileBytes serializeDataFileInParts(const SiteTable& table, const Settings& settings,
                                       Generator& gen);

}  // namespace sirano
