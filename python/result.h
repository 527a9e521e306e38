// The Result of a solve: its status, exact cost and bound, statistics and
// model, copied out of the solver when the solve returns so that later
// calls on the solver leave it alone.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "lorvane.h"
#include "solver.h"

namespace lorvane_python {

namespace py = pybind11;

struct Result {
    lorvane_status status = LORVANE_UNKNOWN;
    py::object cost;         // None without an assignment
    py::object lowerBound;
    py::dict stats;
    std::vector<uint8_t> values;  // variable v at v - 1; empty without an assignment
    bool hasModel = false;
    py::object model;  // the list, made on first use
};

// The model as a list of signed literals, made on first use.
py::object resultModel(Result& result);
// True, False or None (no model, or not a variable of the instance).
py::object resultValue(const Result& result, const py::handle& variable);
// The solver's outcome; assumptions are the solve's (they decide declared
// variables that no clause mentions).
std::unique_ptr<Result> collectResult(const Solver& solver, lorvane_status status,
                                      const std::vector<int32_t>& assumptions);
const char* statusName(lorvane_status status);

}  // namespace lorvane_python
