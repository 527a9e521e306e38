// The Python module "lorvane": the C interface of lorvane.h as a class
// Solver and a class Result. Clauses are converted here with the CPython
// API (no per-literal pybind11 casts), the GIL is released while a solve or
// a read runs, and Python's signal handlers run during a solve on the main
// thread, so that Ctrl-C ends it with the best result found so far.

#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lorvane.h"

namespace py = pybind11;

namespace {

// With complete=False and neither time_limit nor max_tries, a local search
// would end only at cost 0; a solve then stops after this many seconds.
constexpr double kLocalSearchTimeLimit = 10.0;
// How often a solve on the main thread takes the GIL to run Python's signal
// handlers: often enough for Ctrl-C to feel immediate, rarely enough to cost
// nothing measurable.
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(5);

// ---- exact integers ----

// high * 2^64 + low as a Python int (a new reference; null with an error set).
PyObject* newExactInt(uint64_t high, uint64_t low) {
    // Values below 2^64 take the direct route. Above that the number is put together with a shift
    // and an OR, which equals a sum because the low 64 bits of the shifted part are zero: high 1
    // and low 5 give 2^64 + 5 = 18446744073709551621.
    if (high == 0) return PyLong_FromUnsignedLongLong(low);
    PyObject* h = PyLong_FromUnsignedLongLong(high);
    PyObject* shift = PyLong_FromLong(64);
    PyObject* l = PyLong_FromUnsignedLongLong(low);
    // Each step runs only when its inputs exist, so after a failure the later steps are skipped,
    // the result is null and the Python error stays pending. Py_XDECREF accepts null, which lets
    // success and failure share one cleanup.
    PyObject* shifted = h && shift ? PyNumber_Lshift(h, shift) : nullptr;
    PyObject* sum = shifted && l ? PyNumber_Or(shifted, l) : nullptr;
    Py_XDECREF(h);
    Py_XDECREF(shift);
    Py_XDECREF(l);
    Py_XDECREF(shifted);
    return sum;
}

// The throwing form of newExactInt for code that may raise C++ exceptions. reinterpret_steal takes
// over the new reference without raising its count, so nothing is left to release here.
py::object exactInt(uint64_t high, uint64_t low) {
    PyObject* value = newExactInt(high, low);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// ---- literals, clauses and weights from Python objects ----
// These return false with a Python exception set, so that the batch
// converters can run without a C++ exception per item.

bool toLiteral(PyObject* item, int32_t* out) {
    // This test comes before PyLong_Check because Python's bool is a subclass of int: True would
    // otherwise pass as literal 1 and False as literal 0.
    if (PyBool_Check(item)) {
        PyErr_SetString(PyExc_TypeError, "a literal must be a nonzero int, not a bool");
        return false;
    }
    // On overflow the conversion returns -1 and sets this flag without raising. A result of -1 can
    // therefore be the literal -1, an overflow or a real error, and the two tests below tell these
    // apart.
    int overflow = 0;
    long long value;
    if (PyLong_Check(item)) {
        value = PyLong_AsLongLongAndOverflow(item, &overflow);
    } else {  // numpy's integers and anything else with __index__
        PyObject* index = PyNumber_Index(item);
        if (!index) return false;
        value = PyLong_AsLongLongAndOverflow(index, &overflow);
        Py_DECREF(index);
    }
    if (value == -1 && PyErr_Occurred()) return false;
    // 0 and INT32_MIN fit an int32_t and pass here, although neither is a usable literal. They are
    // caught later, when the library refuses them in its own words (see refusedLiteral).
    if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "literal %R out of range: variables are numbered from 1 to %d", item,
                     INT32_MAX);
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

// Appends the literals of one clause (a list, a tuple or any iterable).
bool appendClause(PyObject* clause, std::vector<int32_t>* literals) {
    int32_t literal;
    if (PyList_Check(clause)) {
        // The size is read on every step: an item's __index__ could change the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clause); ++i) {
            PyObject* item = PyList_GET_ITEM(clause, i);
            // The list lends the item without a reference of its own. The item's __index__ may run
            // Python code that removes it from the list, so a reference is held until toLiteral is
            // done with it, error message included.
            Py_INCREF(item);
            bool ok = toLiteral(item, &literal);
            Py_DECREF(item);
            if (!ok) return false;
            // When a later item fails, the literals appended up to then stay in the vector.
            // Callers must drop the vector on false, as toLiterals and extend do by throwing while
            // it is a local.
            literals->push_back(literal);
        }
        return true;
    }
    if (PyTuple_Check(clause)) {
        // A tuple cannot change its length, so unlike the list above its size is read once, and
        // its items stay alive as long as the tuple does.
        Py_ssize_t n = PyTuple_GET_SIZE(clause);
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!toLiteral(PyTuple_GET_ITEM(clause, i), &literal)) return false;
            literals->push_back(literal);
        }
        return true;
    }
    // These types are refused before the generic iteration. Iterating bytes yields ints, so
    // b"\x01\x02" would turn into the clause [1, 2] unnoticed, while a str or an int would fail
    // with a message that does not mention clauses.
    if (PyLong_Check(clause) || PyUnicode_Check(clause) || PyBytes_Check(clause)) {
        PyErr_Format(PyExc_TypeError, "a clause must be an iterable of ints, not %.100s", Py_TYPE(clause)->tp_name);
        return false;
    }
    PyObject* iterator = PyObject_GetIter(clause);
    if (!iterator) return false;
    bool ok = true;
    while (PyObject* item = PyIter_Next(iterator)) {
        ok = toLiteral(item, &literal);
        Py_DECREF(item);
        if (!ok) break;
        literals->push_back(literal);
    }
    Py_DECREF(iterator);
    // PyIter_Next returns null both at the end and when the iterator raises, so the loop's end
    // alone does not mean success. The pending error tells whether a generator failed halfway
    // through the clause.
    return ok && !PyErr_Occurred();
}

// A weight as the library takes it. Every value from 0 to 2^64 - 1 is
// passed on, so that the library words the refusal of 0 and of those above
// 2^63 - 1; only what uint64_t cannot hold is refused here.
bool toWeight(PyObject* object, uint64_t* out) {
    if (PyBool_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "a weight must be an int, not a bool");
        return false;
    }
    PyObject* index = PyNumber_Index(object);
    if (!index) return false;
    // Negative numbers are sorted out first, and the unsigned conversion is skipped for them. They
    // then share the error below with numbers of 2^64 and more, so that -5 and 2**64 get the same
    // ValueError instead of Python's OverflowError.
    bool negative = PyObject_RichCompareBool(index, py::int_(0).ptr(), Py_LT) == 1;
    unsigned long long value = negative ? 0 : PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // The largest uint64_t has the same bits as the conversion's error value. 2^64 - 1 is
    // therefore a failure only with an error pending; without one it is passed on like any other
    // number.
    if (negative || (value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "weight %R out of range: weights are from 1 to %lld", object,
                     static_cast<long long>(INT64_MAX));
        return false;
    }
    *out = value;
    return true;
}

// Many clauses as one block of literals, converted before any is added, so
// that a bad clause adds nothing.
struct ClauseBatch {
    // The literals of all clauses stand one after another, without separators. The clauses [1, 2],
    // [] and [-3] give literals {1, 2, -3} and ends {2, 2, 3}: an empty clause shows as an end
    // equal to the one before it.
    std::vector<int32_t> literals;
    std::vector<size_t> ends;  // clause i is literals[ends[i-1], ends[i])
    // Entry i belongs to clause i. It stays empty for hard clauses; for soft ones extend makes
    // sure that there are as many weights as ends before addBatch indexes both.
    std::vector<uint64_t> weights;
};

// Clause 0 has no end before it to start from, hence the special case. With ends {2, 2, 3}, clause
// 2 begins at ends[1] = 2 and holds the single literal at index 2.
size_t clauseBegin(const ClauseBatch& batch, size_t i) { return i == 0 ? 0 : batch.ends[i - 1]; }

// Prefixes the pending Python error's message with the clause's index.
void nameClause(const char* what, size_t index) {
    PyObject *type, *value, *traceback;
    // Fetching moves the pending error out of the interpreter and leaves its three references to
    // this function. Normalizing then makes the value a real exception object, whose str() is the
    // message to be prefixed.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* text = value ? PyObject_Str(value) : nullptr;
    if (text) {
        // A new error of the same type replaces the old one, with a text such as "clause 3: a
        // literal must be a nonzero int, not a bool". The index counts from 0. The old exception
        // object and its traceback are released, so attributes it carried do not survive.
        PyErr_Format(type, "%s %zu: %U", what, index, text);
        Py_DECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        // Without a text to prefix, the original error goes back unchanged. PyErr_Restore takes
        // the three references, so they must not be released here, and it replaces an error raised
        // by str() itself.
        PyErr_Restore(type, value, traceback);
    }
}

// Takes any iterable of clauses, generators included, and reads it once. An end is recorded after
// each clause, so literals and ends agree as long as no clause fails; on failure the batch is left
// half filled and the exception makes the caller discard it.
void appendBatch(PyObject* clauses, ClauseBatch* batch) {
    PyObject* iterator = PyObject_GetIter(clauses);
    if (!iterator) throw py::error_already_set();
    size_t index = 0;
    while (PyObject* clause = PyIter_Next(iterator)) {
        bool ok = appendClause(clause, &batch->literals);
        Py_DECREF(clause);
        if (!ok) {
            nameClause("clause", index);
            Py_DECREF(iterator);
            throw py::error_already_set();
        }
        batch->ends.push_back(batch->literals.size());
        ++index;
    }
    Py_DECREF(iterator);
    // An error raised by the outer iterator, not by a clause, arrives here and is passed on
    // without an index, since no clause is to blame for it.
    if (PyErr_Occurred()) throw py::error_already_set();
}

// Works like appendBatch, with the index of the weight in the message. The number of weights is
// not compared with the number of clauses here, because the iterable may have no length before it
// is used up; extend compares them afterwards.
void appendWeights(PyObject* weights, ClauseBatch* batch) {
    PyObject* iterator = PyObject_GetIter(weights);
    if (!iterator) throw py::error_already_set();
    size_t index = 0;
    while (PyObject* weight = PyIter_Next(iterator)) {
        uint64_t value = 0;
        bool ok = toWeight(weight, &value);
        Py_DECREF(weight);
        if (!ok) {
            nameClause("weight", index);
            Py_DECREF(iterator);
            throw py::error_already_set();
        }
        batch->weights.push_back(value);
        ++index;
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred()) throw py::error_already_set();
}

std::vector<int32_t> toLiterals(const py::handle& clause) {
    std::vector<int32_t> literals;
    if (!appendClause(clause.ptr(), &literals)) throw py::error_already_set();
    return literals;
}

// These are the two values toLiteral lets through that cannot be literals: 0 names no variable,
// and the negation of INT32_MIN does not fit an int32_t. addBatch and solve use this test to find
// them before they change the instance.
bool refusedLiteral(int32_t literal) { return literal == 0 || literal == INT32_MIN; }

// ---- the solver ----

struct Solver {
    // Owned by this object and freed in the destructor. Copying is deleted because a second owner
    // would free the same handle again.
    lorvane* handle = nullptr;
    // Mirrors the setting given to the library in makeSolver. solve() reads it to decide on the
    // default time limit, and the Python property "complete" returns it without touching the
    // handle.
    bool complete = true;
    // A solve or a read runs with the GIL released: until it returns, only
    // interrupt() may touch the handle. Read and written with the GIL held.
    bool busy = false;

    Solver() = default;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;
    ~Solver() { lorvane_free(handle); }
};

void ensureIdle(const Solver& solver) {
    // A flag instead of a lock: on_improve runs while its own solve is still in progress, so
    // waiting there for the solver to become idle would never end. An exception lets the callback
    // fail and the solve finish. pybind11 turns std::runtime_error into Python's RuntimeError.
    if (solver.busy)
        throw std::runtime_error(
            "this Solver is solving or reading (in another thread, or this is its on_improve callback); "
            "only interrupt() may be called until that returns");
}

[[noreturn]] void raiseLibraryError(const Solver& solver, PyObject* type) {
    // The text comes from the handle's error state, so this has to follow directly on the call
    // that failed, with no other library call on the same handle in between.
    PyErr_SetString(type, lorvane_error(solver.handle));
    throw py::error_already_set();
}

void checkSetting(const Solver& solver, int failed) {
    if (failed) raiseLibraryError(solver, PyExc_ValueError);
}

// Adds the batch's clauses: hard ones without weights, soft ones with them.
// Clauses with a literal the library refuses are looked for first, and the
// first is handed to the library alone for its message, so that a failure
// adds nothing.
void addBatch(Solver& solver, const ClauseBatch& batch, bool soft) {
    size_t count = batch.ends.size();
    // Three passes: look for a refused literal, then for a refused weight, and only then add. A
    // single pass that added as it checked would leave clauses 0 and 1 in the instance when clause
    // 2 is bad.
    for (size_t i = 0; i < count; ++i) {
        for (size_t k = clauseBegin(batch, i); k < batch.ends[i]; ++k) {
            if (!refusedLiteral(batch.literals[k])) continue;
            const int32_t* first = batch.literals.data() + clauseBegin(batch, i);
            size_t n = batch.ends[i] - clauseBegin(batch, i);
            int failed = soft ? lorvane_add_soft(solver.handle, first, n, batch.weights[i])
                              : lorvane_add_hard(solver.handle, first, n);
            std::string message = failed ? lorvane_error(solver.handle) : "literal 0 or -2147483648";
            PyErr_Format(PyExc_ValueError, "clause %zu: %s", i, message.c_str());
            throw py::error_already_set();
        }
    }
    if (soft) {
        for (size_t i = 0; i < count; ++i) {
            // The range is tested here only to find the first weight to report; the wording comes
            // from the library. INT64_MAX is converted to unsigned so that both sides of the
            // comparison have the same type: 2^63 - 1 passes and 2^63 does not.
            if (batch.weights[i] >= 1 && batch.weights[i] <= static_cast<uint64_t>(INT64_MAX)) continue;
            int32_t none = 1;
            // The bad weight is sent with a clause of length 0, which leaves the weight as the one
            // thing to complain about. The variable exists to give the call a valid address; the
            // length says that no literal is to be read from it.
            int failed = lorvane_add_soft(solver.handle, &none, 0, batch.weights[i]);
            std::string message = failed ? lorvane_error(solver.handle) : "weight out of range";
            PyErr_Format(PyExc_ValueError, "weight %zu: %s", i, message.c_str());
            throw py::error_already_set();
        }
    }
    // Literals and weights have passed both searches by now, so a failure in this loop is reported
    // as lack of memory and not as a bad argument.
    for (size_t i = 0; i < count; ++i) {
        const int32_t* first = batch.literals.data() + clauseBegin(batch, i);
        size_t n = batch.ends[i] - clauseBegin(batch, i);
        int failed =
            soft ? lorvane_add_soft(solver.handle, first, n, batch.weights[i]) : lorvane_add_hard(solver.handle, first, n);
        if (failed) {  // out of memory: the clauses before this one stay added
            PyErr_Format(PyExc_MemoryError, "clause %zu: %s", i, lorvane_error(solver.handle));
            throw py::error_already_set();
        }
    }
}

std::unique_ptr<Solver> makeSolver(bool complete, const py::object& seed, const py::object& threads) {
    // The Solver owns the handle from the moment it is assigned, so the exceptions thrown further
    // down for a bad seed or thread count free it on their way out.
    auto solver = std::make_unique<Solver>();
    solver->handle = lorvane_new();
    if (!solver->handle) throw std::bad_alloc();
    solver->complete = complete;
    // Passed on for true as well as for false, so that the handle and the member cannot disagree
    // whatever the library's own default is.
    checkSetting(*solver, lorvane_set_complete(solver->handle, complete ? 1 : 0));
    if (!seed.is_none()) {
        unsigned long long value = 0;
        PyObject* index = PyNumber_Index(seed.ptr());
        if (!index) throw py::error_already_set();
        value = PyLong_AsUnsignedLongLong(index);
        Py_DECREF(index);
        // Two kinds of bad seed meet here. -1 and 2**64 leave an error pending from the
        // conversion, while 4294967296 converts without one and fails the comparison. Both end in
        // the same ValueError.
        if (PyErr_Occurred() || value > UINT32_MAX) {
            // The pending error has to go before repr() runs, because Python code must not be
            // called with an exception already set.
            PyErr_Clear();
            throw py::value_error("seed " + py::repr(seed).cast<std::string>() +
                                  " out of range: seeds are from 0 to 4294967295");
        }
        checkSetting(*solver, lorvane_set_seed(solver->handle, static_cast<uint32_t>(value)));
    }
    if (!threads.is_none()) {
        PyObject* index = PyNumber_Index(threads.ptr());
        if (!index) throw py::error_already_set();
        unsigned long long value = PyLong_AsUnsignedLongLong(index);
        Py_DECREF(index);
        // The upper bound is checked before the value is narrowed to unsigned; 2^32 would
        // otherwise wrap around to 0, which asks for one worker per CPU. A plain 0 is allowed
        // through with that meaning.
        if (PyErr_Occurred() || value > UINT32_MAX) {
            PyErr_Clear();
            throw py::value_error("threads " + py::repr(threads).cast<std::string>() +
                                  " out of range: 0 (one per CPU) or a count of threads");
        }
        checkSetting(*solver, lorvane_set_threads(solver->handle, static_cast<unsigned>(value)));
    }
    return solver;
}

// The whole clause is converted before the library is called, so a bad item in the middle of it
// leaves the instance as it was.
void addHard(Solver& solver, const py::handle& clause) {
    ensureIdle(solver);
    std::vector<int32_t> literals = toLiterals(clause);
    if (lorvane_add_hard(solver.handle, literals.data(), literals.size()))
        raiseLibraryError(solver, PyExc_ValueError);
}

// Clause and weight are both converted before the library sees either. A weight of 0 gets through
// toWeight and is refused by the library, which raises ValueError here.
void addSoft(Solver& solver, const py::handle& clause, const py::handle& weight) {
    ensureIdle(solver);
    std::vector<int32_t> literals = toLiterals(clause);
    uint64_t value = 0;
    if (!toWeight(weight.ptr(), &value)) throw py::error_already_set();
    if (lorvane_add_soft(solver.handle, literals.data(), literals.size(), value))
        raiseLibraryError(solver, PyExc_ValueError);
}

// Hard clauses without weights, soft ones with them (None: hard).
void extend(Solver& solver, const py::handle& clauses, const py::handle& weights) {
    ensureIdle(solver);
    // The batch is local, so an exception from any of the conversions below throws the half-filled
    // batch away before the solver has been given a clause.
    ClauseBatch batch;
    appendBatch(clauses.ptr(), &batch);
    // Only None means hard clauses. An empty list of weights takes the soft path, and together
    // with three clauses it fails the comparison below with "3 clauses, 0 weights".
    if (weights.is_none()) {
        addBatch(solver, batch, false);
        return;
    }
    appendWeights(weights.ptr(), &batch);
    // This must come before addBatch, which reads weights[i] for every clause and would run past
    // the end if there were fewer weights than clauses.
    if (batch.weights.size() != batch.ends.size())
        throw py::value_error("soft clauses and weights differ in number: " + std::to_string(batch.ends.size()) +
                              " clauses, " + std::to_string(batch.weights.size()) + " weights");
    addBatch(solver, batch, true);
}

// The path as bytes in the file system's encoding (str, bytes or os.PathLike).
std::string fsPath(const py::handle& path) {
    PyObject* encoded = nullptr;
    // On success the converter hands over a new bytes object. Its contents are copied into a
    // string, which keeps the name usable while the GIL is released in readFile.
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
    std::string text(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    // The name reaches the library as a C string, which ends at the first null byte: "a\0b" would
    // open the file "a".
    if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
    return text;
}

void readFile(Solver& solver, const py::handle& path, bool oldFormat) {
    ensureIdle(solver);
    std::string name = fsPath(path);
    int failed;
    // Set before the GIL is released and cleared after it is taken back. Another Python thread can
    // run only in between, so it finds the flag set and is turned away by ensureIdle.
    solver.busy = true;
    {
        py::gil_scoped_release unlocked;
        failed = lorvane_read(solver.handle, name.c_str(), oldFormat ? 1 : 0);
    }
    solver.busy = false;
    if (!failed) return;
    std::string message = lorvane_error(solver.handle);
    // A file that cannot be opened is an OSError with its errno; one that
    // opens but is refused is a ValueError (syntax, size), memory a
    // MemoryError, and a failed read or decompression an OSError.
    if (name != "-") {
        // Opening the file again serves to get the reason as an errno, since the failed read
        // leaves just a message. If this succeeds, the file could be opened and the fault lies in
        // its contents or in reading it. "-" is standard input and has no file to try.
        int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because building the Python objects in the next step may change
            // errno.
            int error = errno;
            // Python calls OSError with the tuple's items as arguments. The errno then selects the
            // subclass, so that ENOENT raises FileNotFoundError, and the third item becomes the
            // exception's filename.
            PyErr_SetObject(PyExc_OSError, py::make_tuple(error, message, path).ptr());
            throw py::error_already_set();
        }
        close(fd);
    }
    // The exception type follows from words in the library's message: "memory" wins over the
    // others, then "line" and "too large" mean a refused file, and everything else is an OSError.
    // Rewording those messages changes what Python callers have to catch.
    bool memory = message.find("memory") != std::string::npos;
    bool refused = message.find("line") != std::string::npos || message.find("too large") != std::string::npos;
    PyErr_SetString(memory ? PyExc_MemoryError : refused ? PyExc_ValueError : PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

// ---- the result ----

struct Result {
    lorvane_status status = LORVANE_UNKNOWN;
    py::object cost;         // None without an assignment
    py::object lowerBound;
    py::dict stats;
    std::vector<uint8_t> values;  // variable v at v - 1; empty without an assignment
    // Kept apart from values because an instance without variables can have an assignment that is
    // empty. The model is then [], while None means that there is no assignment at all.
    bool hasModel = false;
    py::object model;  // the list, made on first use
};

py::object resultModel(Result& result) {
    if (!result.hasModel) return py::none();
    // The list is built on the first access and returned again on later ones. A caller who changes
    // it sees the change on the next access, but value() answers from the values array and is not
    // affected.
    if (!result.model) {
        size_t n = result.values.size();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
        if (!list) throw py::error_already_set();
        for (size_t i = 0; i < n; ++i) {
            long long variable = static_cast<long long>(i) + 1;
            // The sign carries the value: values {0, 1} become [-1, 2].
            PyObject* literal = PyLong_FromLongLong(result.values[i] ? variable : -variable);
            if (!literal) {
                Py_DECREF(list);
                throw py::error_already_set();
            }
            // PyList_SET_ITEM takes over the reference to the literal, so it is not released here.
            // If a later literal fails, releasing the list also releases those already stored;
            // slots not yet filled are null, which the list's cleanup accepts.
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), literal);
        }
        result.model = py::reinterpret_steal<py::object>(list);
    }
    return result.model;
}

py::object resultValue(const Result& result, const py::handle& variable) {
    PyObject* index = PyNumber_Index(variable.ptr());
    if (!index) throw py::error_already_set();
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // On overflow v is -1 whatever the sign of the number was, so v is compared with 1 only when
    // there was none. 0 and -10**30 raise ValueError, while 10**30 goes on to the next test.
    if (overflow < 0 || (overflow == 0 && v < 1)) throw py::value_error("variables are numbered from 1");
    // A variable beyond the instance is answered with None and not with an error, and 10**30
    // counts as one. The overflow test stands before the cast because v holds no usable number in
    // that case.
    if (!result.hasModel || overflow > 0 || static_cast<unsigned long long>(v) > result.values.size())
        return py::none();
    return py::bool_(result.values[static_cast<size_t>(v - 1)] != 0);
}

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

// Everything is copied out of the handle into Python objects and a vector, so the Result stays
// valid when the solver runs again or is freed. It creates Python objects, so the GIL must be
// held, and the solve must have returned.
std::unique_ptr<Result> collectResult(Solver& solver, lorvane_status status) {
    auto result = std::make_unique<Result>();
    result->status = status;
    uint64_t high = 0, low = 0;
    // A return of 0 means that there is an assignment with a cost; otherwise cost is None and
    // hasModel stays false. This does not depend on the status, so a solve that was interrupted
    // still delivers what it found.
    if (lorvane_cost(solver.handle, &high, &low) == 0) {
        result->cost = exactInt(high, low);
        const uint8_t* values = lorvane_assignment(solver.handle);
        uint64_t n = lorvane_num_variables(solver.handle);
        result->hasModel = true;
        if (values) result->values.assign(values, values + n);
    } else {
        result->cost = py::none();
    }
    // Cleared so that the cost does not show up as the lower bound. The return value of the next
    // call is not looked at: if it stores nothing, the bound is 0.
    high = low = 0;
    lorvane_lower_bound(solver.handle, &high, &low);
    result->lowerBound = exactInt(high, low);
    lorvane_statistics stats{};
    // If the statistics are not available, stats remains the empty dict it was constructed as.
    if (lorvane_get_statistics(solver.handle, &stats) == 0) result->stats = statistics(stats);
    return result;
}

// ---- solving ----

// What the callbacks of one solve share. The Python parts are touched only
// with the GIL held.
struct SolveContext {
    lorvane* handle;
    PyObject* onImprove;  // borrowed; null: none
    bool checkSignals;
    std::thread::id caller;  // Python runs signal handlers on this thread only
    std::chrono::steady_clock::time_point start;
    std::atomic<int64_t> lastCheck;  // steady_clock nanoseconds
    // The first exception raised during the solve (by on_improve or a
    // signal handler); it is raised from solve() once the result is made.
    PyObject* errorType = nullptr;
    // With errorType these are owned references, taken over from PyErr_Fetch. A non-null errorType
    // marks that an error is kept; the value and the traceback may be null even then.
    PyObject* errorValue = nullptr;
    PyObject* errorTraceback = nullptr;
};

// Takes the pending Python error for the end of the solve and stops it.
void keepError(SolveContext* context) {
    PyObject *type, *value, *traceback;
    // A pending error belongs to the thread that raised it, and on_improve may run on a worker of
    // the solve. Fetching it clears it there, so that it can be restored on the thread that called
    // solve().
    PyErr_Fetch(&type, &value, &traceback);
    // The first error wins. Later ones are released, because solve() can raise just one and the
    // first is what ended the search.
    if (context->errorType) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        context->errorType = type;
        context->errorValue = value;
        context->errorTraceback = traceback;
    }
    lorvane_interrupt(context->handle);
}

double elapsedSeconds(const SolveContext* context) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - context->start).count();
}

void onImprove(void* data, uint64_t high, uint64_t low) {
    auto* context = static_cast<SolveContext*>(data);
    // Measured before the GIL is requested, so the time spent waiting for other Python threads
    // does not count into the moment reported to the callback.
    double elapsed = elapsedSeconds(context);
    // Works on any thread, including workers that Python has not seen before. It must be paired
    // with the release at the end of the function on every path, so there is no early return in
    // between.
    PyGILState_STATE gil = PyGILState_Ensure();
    // Read only now because the GIL guards it. Once an error is kept the solve is on its way to
    // stopping, and further improvements are not reported to Python.
    if (!context->errorType) {
        PyObject* cost = newExactInt(high, low);
        PyObject* seconds = cost ? PyFloat_FromDouble(elapsed) : nullptr;
        // The chain stops at the first null, and a missing result means that an error is pending,
        // whether from creating the arguments or from the callback. The callback's return value is
        // ignored.
        PyObject* returned = seconds ? PyObject_CallFunctionObjArgs(context->onImprove, cost, seconds, nullptr) : nullptr;
        Py_XDECREF(cost);
        Py_XDECREF(seconds);
        if (returned)
            Py_DECREF(returned);
        else
            keepError(context);
    }
    PyGILState_Release(gil);
}

// Polled by the solve every few milliseconds of work: on the main thread,
// runs Python's signal handlers (the default SIGINT handler raises
// KeyboardInterrupt) at most every kSignalCheckInterval.
int onTerminate(void* data) {
    auto* context = static_cast<SolveContext*>(data);
    // A worker thread's poll: the handlers cannot run there, and an error
    // kept on the caller's thread has interrupted the solve already.
    if (std::this_thread::get_id() != context->caller) return 0;
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    int64_t last = context->lastCheck.load(std::memory_order_relaxed);
    // The clock is compared before the GIL is asked for, since waiting for the GIL is the
    // expensive part. With the last check at 100 ms, a poll at 103 ms returns here and one at 105
    // ms goes on.
    if (now - last < std::chrono::duration_cast<std::chrono::nanoseconds>(kSignalCheckInterval).count()) return 0;
    // The time is stamped before the check itself. A poll that finds the stamp already moved
    // leaves the check to the one that moved it.
    if (!context->lastCheck.compare_exchange_strong(last, now, std::memory_order_relaxed)) return 0;
    PyGILState_STATE gil = PyGILState_Ensure();
    int stop = 0;
    // Nonzero means that a handler raised. A handler that returns normally gives 0, so the solve
    // continues unless the handler called interrupt().
    if (PyErr_CheckSignals() != 0) {
        keepError(context);
        stop = 1;
    }
    // Also catches an error that on_improve left behind on another thread; reading it needs the
    // GIL, which is still held here.
    if (context->errorType) stop = 1;
    PyGILState_Release(gil);
    return stop;
}

bool onMainThread() {
    // Python's own notion of the main thread is asked for, because PyErr_CheckSignals does nothing
    // on any other. On the other threads solve() does not install onTerminate, and the search is
    // spared the polling.
    py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

uint64_t toCount(const py::handle& object, const char* name) {
    PyObject* index = PyNumber_Index(object.ptr());
    if (!index) throw py::error_already_set();
    unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // 2^64 - 1 is a permitted count and looks like the conversion's error value, so the pending
    // error decides. Negative numbers and those from 2^64 up both end here.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error(std::string(name) + " " + py::repr(object).cast<std::string>() +
                              " out of range: from 1 to 2^64 - 1");
    }
    if (value == 0) throw py::value_error(std::string(name) + " must be at least 1 (None: unlimited)");
    return value;
}

py::object solve(Solver& solver, const py::object& timeLimit, const py::object& maxTries, const py::object& maxFlips,
                 const py::object& assumptions, const py::object& improve) {
    ensureIdle(solver);
    // All arguments are checked before the first setting is made further down, so a call with a
    // bad argument does not alter the limits on the handle.
    if (!improve.is_none() && !PyCallable_Check(improve.ptr())) throw py::type_error("on_improve must be callable");

    double seconds = 0;  // the library's "none"
    if (!timeLimit.is_none()) {
        seconds = PyFloat_AsDouble(timeLimit.ptr());
        // -1.0 is what the conversion returns on failure, but also what it returns for -1. Without
        // an error pending it is an ordinary negative number and is refused by the next test.
        if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        // NaN needs its own test, since every comparison with it is false. Zero has to be refused
        // before infinity is mapped to 0 below; afterwards the two could not be told apart.
        if (std::isnan(seconds) || seconds <= 0)
            throw py::value_error("time_limit must be a positive number of seconds (None or math.inf: none)");
        if (std::isinf(seconds)) seconds = 0;
    } else if (!solver.complete && maxTries.is_none()) {
        // Applies when neither limit was given; max_flips alone does not prevent it, because it
        // bounds a single try and not their number. An explicit math.inf went through the branch
        // above and stays unlimited.
        seconds = kLocalSearchTimeLimit;
    }
    // None is written as UINT64_MAX for tries but as 0 for flips. toCount refuses 0, so a caller's
    // max_flips cannot be taken for the default.
    uint64_t tries = maxTries.is_none() ? UINT64_MAX : toCount(maxTries, "max_tries");
    uint64_t flips = maxFlips.is_none() ? 0 : toCount(maxFlips, "max_flips");

    std::vector<int32_t> assumed = toLiterals(assumptions);
    // A refused literal goes to the library first, for its message, before
    // any other is assumed: a failed call leaves nothing for the next solve.
    for (int32_t literal : assumed)
        if (refusedLiteral(literal)) {
            if (lorvane_assume(solver.handle, literal)) raiseLibraryError(solver, PyExc_ValueError);
            throw py::value_error("assumption 0 or -2147483648");
        }

    // All three limits are set on every solve, defaults included, so that those of an earlier
    // solve do not carry over to this one.
    checkSetting(solver, lorvane_set_time_limit(solver.handle, seconds));
    checkSetting(solver, lorvane_set_max_tries(solver.handle, tries));
    checkSetting(solver, lorvane_set_max_flips(solver.handle, flips));
    // Assumptions come after the limits: if a limit is refused, the exception leaves before any
    // literal has been assumed.
    for (int32_t literal : assumed) checkSetting(solver, lorvane_assume(solver.handle, literal));

    // Lives in this stack frame and is reached by the callbacks through its address, so they must
    // be removed before the function ends. The callable is borrowed; the argument of solve() keeps
    // it alive meanwhile.
    SolveContext context{solver.handle, improve.is_none() ? nullptr : improve.ptr(), onMainThread(),
                         std::this_thread::get_id(), std::chrono::steady_clock::now(), {0}};
    // Callbacks that are not needed are passed as null. A solve off the main thread without
    // on_improve then has no reason to take the GIL until it is finished.
    lorvane_set_improve(solver.handle, context.onImprove ? onImprove : nullptr, &context);
    lorvane_set_terminate(solver.handle, context.checkSignals ? onTerminate : nullptr, &context);
    lorvane_status status;
    // Set while the GIL is still held and cleared once it is held again, as in readFile. From here
    // on other threads, and on_improve itself, are refused everything but interrupt() on the
    // handle.
    solver.busy = true;
    {
        py::gil_scoped_release unlocked;
        status = lorvane_solve(solver.handle);
    }
    solver.busy = false;
    // The handle lives on after this call while the context does not, so both pointers are taken
    // out before anything below can throw.
    lorvane_set_improve(solver.handle, nullptr, nullptr);
    lorvane_set_terminate(solver.handle, nullptr, nullptr);

    if (status == LORVANE_ERROR) {
        // The library's failure takes precedence: an exception kept from a callback is released,
        // and no Result is made.
        Py_XDECREF(context.errorType);
        Py_XDECREF(context.errorValue);
        Py_XDECREF(context.errorTraceback);
        std::string message = lorvane_error(solver.handle);
        PyErr_SetString(message.find("memory") != std::string::npos ? PyExc_MemoryError : PyExc_RuntimeError,
                        message.c_str());
        throw py::error_already_set();
    }
    // Made before the kept exception is raised, so that even a solve ended by Ctrl-C has a Result
    // to attach. The cast gives ownership to Python.
    py::object result = py::cast(collectResult(solver, status));
    if (context.errorType) {
        // The solve ended for this exception: it goes on with the result as
        // its attribute "result".
        PyErr_NormalizeException(&context.errorType, &context.errorValue, &context.errorTraceback);
        // An exception class may refuse new attributes. That second error is dropped, and the
        // original exception goes on without its result.
        if (context.errorValue && PyObject_SetAttrString(context.errorValue, "result", result.ptr()) != 0)
            PyErr_Clear();
        // Takes over the three kept references, so they are not released here. error_already_set
        // then picks the error up from the interpreter and carries it to Python.
        PyErr_Restore(context.errorType, context.errorValue, context.errorTraceback);
        throw py::error_already_set();
    }
    return result;
}

// Used for the text of a Result; a status outside the three named cases reads as UNKNOWN.
const char* statusName(lorvane_status status) {
    switch (status) {
        case LORVANE_OPTIMUM: return "OPTIMUM";
        case LORVANE_SATISFIABLE: return "SATISFIABLE";
        case LORVANE_UNSATISFIABLE: return "UNSATISFIABLE";
        default: return "UNKNOWN";
    }
}

// ---- documentation ----

const char* kModuleDoc = R"doc(Lorvane: a weighted partial MaxSAT solver.

A stochastic local search with dynamic clause weights, optionally beside a
core-guided SAT search on CaDiCaL (the "companion", on by default here) that
proves optima and unsatisfiability.

    import lorvane
    s = lorvane.Solver(seed=1)
    s.add_hard([1, 2])
    s.add_soft([-1], weight=3)
    r = s.solve()
    r.status, r.cost, r.model     # Status.OPTIMUM, 0, [-1, 2]

Literals are nonzero ints, v or -v for variable v >= 1; weights are ints from
1 to 2**63 - 1; costs are exact ints (they may exceed 2**64).
)doc";

const char* kSolverDoc = R"doc(Solver(complete=True, seed=None, *, threads=None)

One MaxSAT instance and its solver.

complete: run the SAT-based companion beside the local search. It proves
    optima (status OPTIMUM above cost 0) and unsatisfiability, so that a
    solve without limits ends when the optimum is proven. With
    complete=False only the local search runs: it proves nothing but cost 0.
seed: seed of the random generator, 0 to 4294967295 (None: the time in
    seconds). The same seed, clauses and limits give the same result, as
    the command line's -s, -t and -l do.
threads: local-search workers (0: one per CPU; None: one). With more than
    one, results are not reproducible.

Clauses may be added between solves; every solve works on all the clauses
added so far. Each method but interrupt() must wait until a running solve()
or read() of this solver returns (RuntimeError otherwise). The memory is
freed when the object goes.
)doc";

const char* kSolveDoc = R"doc(solve(time_limit=None, max_tries=None, max_flips=None, assumptions=(), on_improve=None) -> Result

Solves the clauses added so far and returns a Result.

time_limit: wall-clock seconds (-T), a positive number; math.inf: none.
    None: none with complete=True; with complete=False and max_tries also
    None, 10 seconds (lorvane.LOCAL_SEARCH_TIME_LIMIT), since a local search
    alone ends only at cost 0. Pass math.inf to run until interrupt().
max_tries: tries (restarts) of the local search (-t), >= 1; None: unlimited.
max_flips: flips per try (-l), >= 1; None: 10 x the number of variables
    (100 x with complete=True on weighted instances).
assumptions: literals that must hold in this solve only.
on_improve: on_improve(cost, elapsed) is called on every strictly better
    result (cost an exact int, elapsed seconds since the solve began), from
    the solving thread, holding the GIL only for the call.

Without a limit a solve with complete=True runs until it proves the
optimum or unsatisfiability; interrupt() or Ctrl-C ends it sooner with the
best result found so far.

The GIL is released while the solve runs, so other Python threads, and
other Solvers in them, run at the same time. On the main thread Python's
signal handlers run every few milliseconds during the solve. If one raises
(Ctrl-C: KeyboardInterrupt), or on_improve raises, the solve ends with the
best result found so far and that exception is raised from solve(), with the
Result as its attribute "result":

    try:
        r = s.solve()
    except KeyboardInterrupt as e:
        r = e.result       # the best found before Ctrl-C

A signal handler that does not raise (for example one that calls
s.interrupt()) lets solve() return its Result normally.

Raises ValueError for a bad limit or assumption, RuntimeError (MemoryError
when memory ran out) when the solve could not run.
)doc";

}  // namespace

PYBIND11_MODULE(lorvane, m) {
    m.doc() = kModuleDoc;
    m.attr("__version__") = lorvane_version();
    m.attr("LOCAL_SEARCH_TIME_LIMIT") = kLocalSearchTimeLimit;

    py::enum_<lorvane_status>(m, "Status", "What a solve found (the values are IPAMIR's).")
        .value("OPTIMUM", LORVANE_OPTIMUM, "The assignment is optimal: cost 0, or proven by the companion.")
        .value("SATISFIABLE", LORVANE_SATISFIABLE, "A feasible assignment, not proven optimal.")
        .value("UNSATISFIABLE", LORVANE_UNSATISFIABLE,
               "The hard clauses (with the assumptions) are proven unsatisfiable.")
        .value("UNKNOWN", LORVANE_UNKNOWN, "Stopped before any feasible assignment was found.");

    py::class_<Result>(m, "Result", "The outcome of Solver.solve(); its fields do not change.")
        .def_property_readonly(
            "status", [](const Result& r) { return r.status; }, "A lorvane.Status.")
        .def_property_readonly(
            "cost", [](const Result& r) { return r.cost; },
            "The exact cost (sum of the weights of the falsified soft clauses) of the assignment found, an int; "
            "None when no feasible assignment was found.")
        .def_property_readonly("model", &resultModel,
                               "The assignment as signed literals of every variable, [1, -2, 3, ...] (variable v "
                               "at index v - 1: v when true, -v when false), as PySAT gives models; None when no "
                               "feasible assignment was found. The same list on every access.")
        .def("value", &resultValue, py::arg("var"),
             "value(var) -> True, False or None: the value of variable var (>= 1) in the assignment; None when "
             "there is no assignment or var is not a variable of the instance.")
        .def_property_readonly(
            "lower_bound", [](const Result& r) { return r.lowerBound; },
            "The lower bound on the optimum that the companion proved, an exact int (0 without it).")
        .def_property_readonly(
            "stats", [](const Result& r) { return r.stats; },
            "A dict: tries, flips, hard_flips, best_try, best_flip (local search), sat_calls, sat_conflicts, cores "
            "(companion), seconds (wall-clock time of the solve), best_seconds (when its best result was stored).")
        .def("__repr__", [](const Result& r) {
            // The cost goes through Python's repr, so large costs appear in full and a missing one
            // as None: "<lorvane.Result UNSATISFIABLE cost=None>".
            return std::string("<lorvane.Result ") + statusName(r.status) +
                   " cost=" + py::repr(r.cost).cast<std::string>() + ">";
        });

    py::class_<Solver>(m, "Solver", kSolverDoc)
        .def(py::init(&makeSolver), py::arg("complete") = true, py::arg("seed") = py::none(), py::kw_only(),
             py::arg("threads") = py::none())
        .def("add_hard", &addHard, py::arg("clause"),
             "add_hard(clause): adds a hard clause, any iterable of nonzero ints (empty: the instance becomes "
             "unsatisfiable). ValueError for a literal 0 or one out of range, TypeError for a non-int.")
        .def("add_soft", &addSoft, py::arg("clause"), py::arg("weight") = 1,
             "add_soft(clause, weight=1): adds a soft clause that costs weight (an int from 1 to 2**63 - 1) when "
             "falsified; an empty one costs its weight always. ValueError for a literal 0 or a weight out of "
             "range.")
        .def("extend", &extend, py::arg("clauses"), py::arg("weights") = py::none(),
             "extend(clauses, weights=None): adds many clauses at once (an iterable of iterables of ints), "
             "converted without a Python call per literal: hard clauses, or with weights (an iterable of as many "
             "ints) soft clauses of those weights. A bad clause or weight raises (ValueError / TypeError naming "
             "its index) and adds none of them.")
        .def("read", &readFile, py::arg("path"), py::arg("old_format") = false,
             "read(path, old_format=False): adds every clause of a WCNF file, as the command line reads it: the "
             "2022 format (or with old_format=True the one before, with a 'p wcnf' header), plain or compressed "
             "with gzip, xz or bzip2; '-' reads standard input. On failure nothing is added: OSError when the "
             "file cannot be opened or read (or is corrupt compressed data), ValueError for a syntax error (the "
             "message names the line) or an instance too large, MemoryError when memory ran out.")
        .def("solve", &solve, py::arg("time_limit") = py::none(), py::arg("max_tries") = py::none(),
             py::arg("max_flips") = py::none(), py::arg("assumptions") = py::tuple(),
             py::arg("on_improve") = py::none(), kSolveDoc)
        .def(
            "interrupt", [](Solver& s) { lorvane_interrupt(s.handle); },
            "interrupt(): ends the running solve soon with the best result so far. Safe from any thread and from "
            "a signal handler. Called when no solve runs, it makes the next solve end at once.")
        .def_property_readonly(
            "num_variables",
            [](const Solver& s) {
                // The count is read from the handle, which is off limits during a solve. The
                // property "complete" reads a member of Solver instead and needs no such check.
                ensureIdle(s);
                return lorvane_num_variables(s.handle);
            },
            "The largest variable mentioned so far (or declared by a file's header).")
        .def_property_readonly(
            "complete", [](const Solver& s) { return s.complete; }, "Whether the companion runs beside the local search.")
        .def_static(
            "from_wcnf",
            [](const py::object& wcnf, bool complete, const py::object& seed, const py::object& threads) {
                // The solver is not visible to Python until it is returned. If either extend
                // fails, the exception destroys it together with the clauses already added, so the
                // caller does not get a partly filled one.
                std::unique_ptr<Solver> solver = makeSolver(complete, seed, threads);
                extend(*solver, wcnf.attr("hard"), py::none());
                extend(*solver, wcnf.attr("soft"), wcnf.attr("wght"));
                return solver;
            },
            py::arg("wcnf"), py::arg("complete") = true, py::arg("seed") = py::none(), py::kw_only(),
            py::arg("threads") = py::none(),
            "Solver.from_wcnf(wcnf, complete=True, seed=None, *, threads=None) -> Solver: a Solver holding the "
            "clauses of any object with lists 'hard' (hard clauses), 'soft' (soft clauses) and 'wght' (their "
            "weights), such as PySAT's WCNF (PySAT is not imported).");
}
