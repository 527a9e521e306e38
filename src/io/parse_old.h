// The reader's own (for the units of io/ only): the format before 2022, its
// header line and its clause lines. Uses io/builder and io/scan.
#pragma once

#include <cstdint>

#include "io/builder.h"
#include "io/scan.h"

namespace Lorvane {

// The header line [line, stop) as getline would hand it over; 2 when memory
// ran out, else whether parseHeader refused it.
int parseHeaderLine(const char* line, const char* stop, uint64_t counted, LineFormat* format);

// One clause line of the older format, into the next clause record.
int parseOldClause(const char* line, Builder* b, const LineFormat& format, const char** terminator);

}  // namespace Lorvane
