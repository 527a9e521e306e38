// The reordering of the clauses that the search makes first (hard clauses
// first, the hard 2-clauses first among them, the occurrence entries
// renumbered after it). Uses the instance records.
#pragma once

#include <cstdint>

#include "model/wcnf.h"

namespace Lorvane {

// Partitions the clauses in place; returns how many satisfy the predicate
// (they stand first). The occurrence entries are not renumbered: origins,
// when given, is permuted like the clauses, so that the caller can.
uint64_t moveClausesFirst(WCNF* wcnf, bool (*predicate)(const Clause*), uint32_t* origins = nullptr);
bool isHard2Clause(const Clause* clause);
// The reordering that lorv_solve makes first (hard clauses first, the hard
// 2-clauses first among them, the occurrences renumbered), made once on an
// instance that several searches then share: on it their own reordering
// finds nothing to move and writes nothing. scratch: 2 x numClauses entries.
void lorv_orderClauses(WCNF* wcnf, uint32_t* scratch);

}  // namespace Lorvane
