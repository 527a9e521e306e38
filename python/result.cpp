// The Result of a solve: copied out of the solver, its model as a list
// made on first use.

#include "result.h"

#include "convert.h"

namespace lorvane_python {

// Each variable v is read from values[v - 1], so values {0, 1} give [-1, 2]. The list is stored
// only once it is complete: after a failure the next access starts again.
py::object resultModel(Result& result) {
    if (!result.hasModel) return py::none();
    if (!result.model) {
        size_t n = result.values.size();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
        if (!list) throw py::error_already_set();
        for (size_t i = 0; i < n; ++i) {
            long long variable = static_cast<long long>(i) + 1;
            PyObject* literal = PyLong_FromLongLong(result.values[i] ? variable : -variable);
            if (!literal) {
                Py_DECREF(list);
                throw py::error_already_set();
            }
            // SET_ITEM takes over the reference to the literal and does not release an old entry,
            // which is right only for the empty slots of a new list.
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), literal);
        }
        result.model = py::reinterpret_steal<py::object>(list);
    }
    // Callers share this list, so their changes to it show on later accesses; value() reads the
    // values and does not see them.
    return result.model;
}

py::object resultValue(const Result& result, const py::handle& variable) {
    PyObject* index = PyNumber_Index(variable.ptr());
    if (!index) throw py::error_already_set();
    int overflow = 0;
    // An int too large for long long sets overflow and returns -1 without an exception, so only -1
    // with an error set is a failure.
    long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && v < 1)) throw py::value_error("variables are numbered from 1");
    // On overflow v is -1, so overflow is tested before the cast: 2^70 gives None, as any variable
    // past the end does.
    if (!result.hasModel || overflow > 0 || static_cast<unsigned long long>(v) > result.values.size())
        return py::none();
    return py::bool_(result.values[static_cast<size_t>(v - 1)] != 0);
}

namespace {

py::dict statistics(const lorvane_statistics& s) {
    py::dict d;
    d["tries"] = s.tries;
    d["flips"] = s.flips;
    d["hard_flips"] = s.hard_flips;
    d["best_try"] = s.best_try;
    d["best_flip"] = s.best_flip;
    d["sat_calls"] = s.sat_calls;
    d["sat_conflicts"] = s.sat_conflicts;
    d["cores"] = s.cores;
    d["seconds"] = s.seconds;
    d["best_seconds"] = s.best_seconds;
    return d;
}

}  // namespace

std::unique_ptr<Result> collectResult(const Solver& solver, lorvane_status status,
                                      const std::vector<int32_t>& assumptions) {
    auto result = std::make_unique<Result>();
    result->status = status;
    uint64_t high = 0, low = 0;
    if (lorvane_cost(solver.handle, &high, &low) == 0) {
        result->cost = exactInt(high, low);
        const uint8_t* values = lorvane_assignment(solver.handle);
        uint64_t n = lorvane_num_variables(solver.handle);
        result->hasModel = true;
        if (values) result->values.assign(values, values + n);
        // Declared variables that no clause mentions: free, so False unless
        // an assumption of this solve wants them True.
        result->values.resize(numVariables(solver), 0);
        // With n = 3, five declared variables and assumption 5, the values grow to five entries
        // and the last becomes 1, so the model ends in -4, 5. Literals up to n keep the solver's
        // own values.
        for (int32_t literal : assumptions)
            if (literal > 0 && static_cast<uint64_t>(literal) > n && static_cast<uint64_t>(literal) <= result->values.size())
                result->values[static_cast<size_t>(literal) - 1] = 1;
    } else {
        result->cost = py::none();
    }
    // Cleared so that the cost's words cannot pass for a bound if the call writes nothing.
    high = low = 0;
    lorvane_lower_bound(solver.handle, &high, &low);
    result->lowerBound = exactInt(high, low);
    lorvane_statistics stats{};
    // On failure stats stays an empty dict, not None.
    if (lorvane_get_statistics(solver.handle, &stats) == 0) result->stats = statistics(stats);
    return result;
}

const char* statusName(lorvane_status status) {
    switch (status) {
        case LORVANE_OPTIMUM: return "OPTIMUM";
        case LORVANE_SATISFIABLE: return "SATISFIABLE";
        case LORVANE_UNSATISFIABLE: return "UNSATISFIABLE";
        default: return "UNKNOWN";
    }
}

}  // namespace lorvane_python
