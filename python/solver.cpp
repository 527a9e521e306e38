// The Solver: its busy guard, its settings, the exceptions of the library's
// error kinds, and the methods that add clauses or read a file.

#include "solver.h"

#include <cerrno>
#include <string>
#include <vector>

#include "convert.h"

namespace lorvane_python {

namespace {

PyObject* exceptionOfKind(lorvane_error_kind kind) {
    switch (kind) {
        case LORVANE_ERROR_MEMORY: return PyExc_MemoryError;
        case LORVANE_ERROR_INPUT: return PyExc_ValueError;
        case LORVANE_ERROR_IO: return PyExc_OSError;
        default: return PyExc_RuntimeError;
    }
}

std::string libraryMessage(const Solver& solver) {
    const char* message = lorvane_error(solver.handle);
    return message && *message ? message : "the library failed without saying why";
}

// An OSError with the failure's errno (a subclass such as FileNotFoundError
// where Python has one), its message and, when given, the file.
[[noreturn]] void raiseOSError(const Solver& solver, const std::string& message, const py::handle& path) {
    int error = lorvane_error_errno(solver.handle);
    py::tuple args = path ? py::make_tuple(error, message, path) : py::make_tuple(error, message);
    if (error == 0) args = py::make_tuple(message);
    PyErr_SetObject(PyExc_OSError, args.ptr());
    throw py::error_already_set();
}

// Adds the batch's clauses: hard ones without weights, soft ones with them.
// Clauses with a literal the library refuses are looked for first, and the
// first is handed to the library alone for its message, so that a failure
// adds nothing.
void addBatch(Solver& solver, const ClauseBatch& batch, bool soft) {
    size_t count = batch.ends.size();
    for (size_t i = 0; i < count; ++i) {
        for (size_t k = clauseBegin(batch, i); k < batch.ends[i]; ++k) {
            if (!refusedLiteral(batch.literals[k])) continue;
            const int32_t* first = batch.literals.data() + clauseBegin(batch, i);
            size_t n = batch.ends[i] - clauseBegin(batch, i);
            int failed = soft ? lorvane_add_soft(solver.handle, first, n, batch.weights[i])
                              : lorvane_add_hard(solver.handle, first, n);
            std::string message = failed ? libraryMessage(solver) : "literal 0 or -2147483648";
            PyErr_Format(PyExc_ValueError, "clause %zu: %s", i, message.c_str());
            throw py::error_already_set();
        }
    }
    if (soft) {
        for (size_t i = 0; i < count; ++i) {
            if (batch.weights[i] >= 1 && batch.weights[i] <= static_cast<uint64_t>(INT64_MAX)) continue;
            int32_t none = 1;
            int failed = lorvane_add_soft(solver.handle, &none, 0, batch.weights[i]);
            std::string message = failed ? libraryMessage(solver) : "weight out of range";
            PyErr_Format(PyExc_ValueError, "weight %zu: %s", i, message.c_str());
            throw py::error_already_set();
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const int32_t* first = batch.literals.data() + clauseBegin(batch, i);
        size_t n = batch.ends[i] - clauseBegin(batch, i);
        int failed =
            soft ? lorvane_add_soft(solver.handle, first, n, batch.weights[i]) : lorvane_add_hard(solver.handle, first, n);
        // Out of memory (or an instance too large): the clauses before this one stay added.
        if (failed) raiseLibraryError(solver, ("clause " + std::to_string(i)).c_str());
    }
}

// extend() on a solver already guarded.
void extendGuarded(Solver& solver, const py::handle& clauses, const py::handle& weights) {
    ClauseBatch batch;
    appendBatch(clauses.ptr(), &batch);
    if (weights.is_none()) {
        addBatch(solver, batch, false);
        return;
    }
    appendWeights(weights.ptr(), &batch);
    if (batch.weights.size() != batch.ends.size())
        throw py::value_error("soft clauses and weights differ in number: " + std::to_string(batch.ends.size()) +
                              " clauses, " + std::to_string(batch.weights.size()) + " weights");
    addBatch(solver, batch, true);
}

}  // namespace

void ensureIdle(const Solver& solver) {
    if (solver.busy)
        throw std::runtime_error(
            "this Solver is busy solving, reading or adding clauses (in another thread, or this is its "
            "on_improve callback or a generator it is reading); only interrupt() may be called until that "
            "returns");
}

BusyGuard::BusyGuard(Solver& s) : solver(s) {
    ensureIdle(s);
    s.busy = true;
}

BusyGuard::~BusyGuard() { solver.busy = false; }

void raiseLibraryError(const Solver& solver, const char* prefix) {
    std::string message = libraryMessage(solver);
    if (prefix) message = std::string(prefix) + ": " + message;
    lorvane_error_kind kind = lorvane_error_kind_of(solver.handle);
    if (kind == LORVANE_ERROR_IO) raiseOSError(solver, message, py::handle());
    PyErr_SetString(exceptionOfKind(kind), message.c_str());
    throw py::error_already_set();
}

void checkSetting(const Solver& solver, int failed) {
    if (failed) raiseLibraryError(solver);
}

uint64_t numVariables(const Solver& solver) {
    uint64_t mentioned = lorvane_num_variables(solver.handle);
    return mentioned > solver.declaredVariables ? mentioned : solver.declaredVariables;
}

std::unique_ptr<Solver> makeSolver(bool complete, const py::object& seed, const py::object& threads) {
    auto solver = std::make_unique<Solver>();
    solver->handle = lorvane_new();
    if (!solver->handle) throw std::bad_alloc();
    solver->complete = complete;
    checkSetting(*solver, lorvane_set_complete(solver->handle, complete ? 1 : 0));
    if (!seed.is_none()) {
        uint64_t value = toSetting(seed, "seed", UINT32_MAX, "seeds are from 0 to 4294967295");
        checkSetting(*solver, lorvane_set_seed(solver->handle, static_cast<uint32_t>(value)));
    }
    if (!threads.is_none()) {
        uint64_t value = toSetting(threads, "threads", UINT32_MAX, "0 (one per CPU) or a count of threads");
        checkSetting(*solver, lorvane_set_threads(solver->handle, static_cast<unsigned>(value)));
    }
    return solver;
}

std::unique_ptr<Solver> solverFromWcnf(const py::object& wcnf, bool complete, const py::object& seed,
                                       const py::object& threads) {
    std::unique_ptr<Solver> solver = makeSolver(complete, seed, threads);
    BusyGuard guard(*solver);
    extendGuarded(*solver, wcnf.attr("hard"), py::none());
    extendGuarded(*solver, wcnf.attr("soft"), wcnf.attr("wght"));
    // PySAT's WCNF keeps its variable count in nv; it may name variables no
    // clause mentions, which are the instance's all the same.
    py::object nv = py::getattr(wcnf, "nv", py::none());
    if (!nv.is_none())
        solver->declaredVariables = toSetting(nv, "nv", INT32_MAX, "variables are numbered from 1 to 2147483647");
    return solver;
}

void addHard(Solver& solver, const py::handle& clause) {
    BusyGuard guard(solver);
    std::vector<int32_t> literals = toLiterals(clause);
    if (lorvane_add_hard(solver.handle, literals.data(), literals.size())) raiseLibraryError(solver);
}

void addSoft(Solver& solver, const py::handle& clause, const py::handle& weight) {
    BusyGuard guard(solver);
    std::vector<int32_t> literals = toLiterals(clause);
    uint64_t value = 0;
    if (!toWeight(weight.ptr(), &value)) throw py::error_already_set();
    if (lorvane_add_soft(solver.handle, literals.data(), literals.size(), value)) raiseLibraryError(solver);
}

// Hard clauses without weights, soft ones with them (None: hard).
void extend(Solver& solver, const py::handle& clauses, const py::handle& weights) {
    BusyGuard guard(solver);
    extendGuarded(solver, clauses, weights);
}

// On failure nothing is added: OSError (with the errno) when the file cannot
// be opened or read or is corrupt compressed data, ValueError for what the
// file says (syntax, size), MemoryError when memory ran out.
void readFile(Solver& solver, const py::handle& path, bool oldFormat) {
    BusyGuard guard(solver);
    std::string name = fsPath(path);
    int failed;
    {
        py::gil_scoped_release unlocked;
        failed = lorvane_read(solver.handle, name.c_str(), oldFormat ? 1 : 0);
    }
    if (!failed) return;
    if (lorvane_error_kind_of(solver.handle) == LORVANE_ERROR_IO) raiseOSError(solver, libraryMessage(solver), path);
    raiseLibraryError(solver);
}

}  // namespace lorvane_python
