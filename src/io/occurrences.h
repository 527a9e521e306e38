// The reader's own (for the units of io/ only): the finished instance laid
// out, its clauses' literal slices and its occurrence store. Uses io/builder.
#pragma once

#include "io/builder.h"
#include "io/reader.h"

namespace Lorvane {

// Lays the clauses' literal arrays over the finished literal store and builds
// every variable's occurrence array as a slice of one store, in clause order,
// then literal order; the plan's threads fill a large store at once. True
// when memory ran out.
bool linkInstance(Builder* b, const ReadPlan& plan);

}  // namespace Lorvane
