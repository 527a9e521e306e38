// The Solver record over one lorvane handle, the guard that keeps a second
// thread (or a callback) off it while a method works on it, the exceptions
// raised from the library's error kinds, and the methods that add clauses
// or read a file.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "lorvane.h"

namespace lorvane_python {

namespace py = pybind11;

struct Solver {
    lorvane* handle = nullptr;
    bool complete = true;
    // Set while a method works on the handle: during a solve or a read (the
    // GIL released), and while clauses or assumptions are converted (a
    // generator runs Python code, which lets other threads in). While it is
    // set only interrupt() may touch the handle. Read and written with the
    // GIL held, by a BusyGuard only.
    bool busy = false;
    // Variables a formula declared beyond those its clauses mention (from_wcnf's
    // nv): they count in num_variables and models, as False when unassumed.
    uint64_t declaredVariables = 0;

    Solver() = default;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;
    ~Solver() { lorvane_free(handle); }
};

// RuntimeError unless the solver is idle.
void ensureIdle(const Solver& solver);

// Checks that the solver is idle and marks it busy with no Python code in
// between (the GIL is held throughout), until the guard goes, on every path.
struct BusyGuard {
    Solver& solver;
    explicit BusyGuard(Solver& s);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
};

// Raises the library's last failure as the exception of its kind, with its
// message (never an empty one).
[[noreturn]] void raiseLibraryError(const Solver& solver, const char* prefix = nullptr);
void checkSetting(const Solver& solver, int failed);

// The instance's variables: the library's count or the declared ones.
uint64_t numVariables(const Solver& solver);

std::unique_ptr<Solver> makeSolver(bool complete, const py::object& seed, const py::object& threads);
std::unique_ptr<Solver> solverFromWcnf(const py::object& wcnf, bool complete, const py::object& seed,
                                       const py::object& threads);
void addHard(Solver& solver, const py::handle& clause);
void addSoft(Solver& solver, const py::handle& clause, const py::handle& weight);
void extend(Solver& solver, const py::handle& clauses, const py::handle& weights);
void readFile(Solver& solver, const py::handle& path, bool oldFormat);

}  // namespace lorvane_python
