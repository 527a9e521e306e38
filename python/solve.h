// Solver.solve(): the limits and assumptions of one solve, the callbacks
// that call on_improve and run Python's signal handlers, and the exception
// that ended a solve raised with its Result.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>

#include "solver.h"

namespace lorvane_python {

namespace py = pybind11;

// With complete=False and neither time_limit nor max_tries, a local search
// would end only at cost 0; a solve then stops after this many seconds.
constexpr double kLocalSearchTimeLimit = 10.0;

py::object solve(Solver& solver, const py::object& timeLimit, const py::object& maxTries, const py::object& maxFlips,
                 const py::object& assumptions, const py::object& improve);

}  // namespace lorvane_python
