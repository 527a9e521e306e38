// The reader's own (for the units of io/ only): a large regular file of the
// 2022 format read in pieces by several threads. Uses io/reader's plan.
#pragma once

#include <cstdio>

#include "io/reader.h"
#include "model/wcnf.h"

namespace Lorvane {

// The instance read in pieces, or null when the one-thread read must read
// it (everything made here is then freed, and the stream is untouched).
WCNF* readInPieces(FILE* stream, const ReadPlan& plan);

}  // namespace Lorvane
