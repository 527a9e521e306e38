// Python values as the library takes them: exact integers, literals,
// clauses and weights (batches with the CPython API, no pybind11 cast per
// literal), the settings of a solver and of a solve, and paths.

#include "convert.h"

#include <cmath>

namespace lorvane_python {

namespace {

// The largest time limit the C interface takes; a longer finite one is
// passed as this, so that it still acts as a limit.
constexpr double kLongestTimeLimit = 1e300;

// Bools are ints to Python; as a literal, seed or limit one is a mistake.
bool refuseBool(PyObject* object, const char* what, const char* expected = "an int") {
    if (!PyBool_Check(object)) return false;
    PyErr_Format(PyExc_TypeError, "%s must be %s, not a bool", what, expected);
    return true;
}

}  // namespace

// Builds high * 2^64 + low as (high << 64) | low; the shifted value has 64 zero low bits, so the
// OR adds without a carry. High 1 and low 5 give 18446744073709551621. Returns a new reference, or
// null with a Python exception set.
PyObject* newExactInt(uint64_t high, uint64_t low) {
    if (high == 0) return PyLong_FromUnsignedLongLong(low);
    PyObject* h = PyLong_FromUnsignedLongLong(high);
    PyObject* shift = PyLong_FromLong(64);
    PyObject* l = PyLong_FromUnsignedLongLong(low);
    // An operand that could not be created skips the steps depending on it, so its exception stays
    // pending; Py_XDECREF accepts the nulls this leaves.
    PyObject* shifted = h && shift ? PyNumber_Lshift(h, shift) : nullptr;
    PyObject* sum = shifted && l ? PyNumber_Or(shifted, l) : nullptr;
    Py_XDECREF(h);
    Py_XDECREF(shift);
    Py_XDECREF(l);
    Py_XDECREF(shifted);
    return sum;
}

py::object exactInt(uint64_t high, uint64_t low) {
    PyObject* value = newExactInt(high, low);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// The converters of single items return false with a Python exception set,
// so that the batch converters run without a C++ exception per item.

namespace {

// The range check admits 0 and INT32_MIN, the two values refusedLiteral picks out.
bool toLiteral(PyObject* item, int32_t* out) {
    if (PyBool_Check(item)) {
        PyErr_SetString(PyExc_TypeError, "a literal must be a nonzero int, not a bool");
        return false;
    }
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
    // -1 is both the error return and a valid literal, so only a pending exception marks failure.
    // An int too large for long long raises nothing and is reported through overflow instead.
    if (value == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "literal %R out of range: variables are numbered from 1 to %d", item,
                     INT32_MAX);
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

// Literals before a bad item stay in the vector on failure: [1, 2, "x"] leaves 1 and 2 behind. A
// caller must not use them as a clause.
bool appendClause(PyObject* clause, std::vector<int32_t>* literals) {
    int32_t literal;
    if (PyList_Check(clause)) {
        // The size is read on every step: an item's __index__ could change the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(clause); ++i) {
            // The list lends this reference. Converting the item can run Python code that drops it
            // from the list, so a reference of our own keeps it alive until toLiteral is done.
            PyObject* item = PyList_GET_ITEM(clause, i);
            Py_INCREF(item);
            bool ok = toLiteral(item, &literal);
            Py_DECREF(item);
            if (!ok) return false;
            literals->push_back(literal);
        }
        return true;
    }
    if (PyTuple_Check(clause)) {
        // A tuple cannot change size and holds its items, so one size read and borrowed references
        // are enough here.
        Py_ssize_t n = PyTuple_GET_SIZE(clause);
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!toLiteral(PyTuple_GET_ITEM(clause, i), &literal)) return false;
            literals->push_back(literal);
        }
        return true;
    }
    // Bytes would otherwise pass as a clause, since iterating them yields ints: b"ab" would become
    // the literals 97 and 98.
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
    // PyIter_Next returns null both at the end and when the iterator raises; the pending exception
    // tells them apart.
    return ok && !PyErr_Occurred();
}

// Only what uint64_t cannot hold is refused here.
bool toWeight(PyObject* object, uint64_t* out) {
    if (PyBool_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "a weight must be an int, not a bool");
        return false;
    }
    PyObject* index = PyNumber_Index(object);
    if (!index) return false;
    bool negative = PyObject_RichCompareBool(index, py::int_(0).ptr(), Py_LT) == 1;
    unsigned long long value = negative ? 0 : PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // 2^64 - 1 equals the error return, so it counts as a failure only with an exception pending.
    // That exception is replaced by a ValueError naming the original object.
    if (negative || (value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "weight %R out of range: weights are from 1 to %lld", object,
                     static_cast<long long>(INT64_MAX));
        return false;
    }
    *out = value;
    return true;
}

// ends[i] is one past the last literal of clause i. Clauses [1, 2] and [-3] give ends {2, 3}, so
// clause 1 begins at 2 and stops before 3.
size_t clauseBegin(const ClauseBatch& batch, size_t i) { return i == 0 ? 0 : batch.ends[i - 1]; }

namespace {

// Prefixes the pending Python error's message with the clause's index.
void nameClause(const char* what, size_t index) {
    // Fetching clears the error and hands over its three references; normalizing makes value an
    // exception instance whose text can be read. The type is kept, so a bad third clause [True]
    // raises TypeError "clause 2: a literal must be a nonzero int, not a bool".
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* text = value ? PyObject_Str(value) : nullptr;
    if (text) {
        PyErr_Format(type, "%s %zu: %U", what, index, text);
        Py_DECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        // Takes back all three references and replaces whatever error PyObject_Str raised, so the
        // original one is reported.
        PyErr_Restore(type, value, traceback);
    }
}

}  // namespace

// The index in messages counts from 0 within this call, not from the clauses already in the batch.
// When this throws, the batch keeps what was appended before the failure.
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
        // Recorded only once the clause is complete; an empty clause repeats the previous end.
        batch->ends.push_back(batch->literals.size());
        ++index;
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred()) throw py::error_already_set();
}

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

bool refusedLiteral(int32_t literal) { return literal == 0 || literal == INT32_MIN; }


std::string fsPath(const py::handle& path) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
    // The explicit size keeps embedded null bytes in the string, so the check below can find them;
    // as a C string the path would be cut at the first one.
    std::string text(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
    return text;
}

uint64_t toSetting(const py::handle& object, const char* name, uint64_t max, const char* rangeText) {
    if (refuseBool(object.ptr(), name)) throw py::error_already_set();
    PyObject* index = PyNumber_Index(object.ptr());
    if (!index) throw py::error_already_set();
    unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (PyErr_Occurred() || value > max) {
        // Negative values and those above 2^64 - 1 arrive with an exception, those merely above
        // max without one; both end in the same ValueError. Clearing comes first because repr can
        // run Python code, which must not start with an exception pending.
        PyErr_Clear();
        throw py::value_error(std::string(name) + " " + py::repr(object).cast<std::string>() + " out of range: " +
                              rangeText);
    }
    return value;
}

uint64_t toCount(const py::handle& object, const char* name) {
    uint64_t value = toSetting(object, name, UINT64_MAX, "from 1 to 2^64 - 1");
    // Zero has a meaning of its own in the C interface: lorvane_set_max_flips takes it as "from
    // the factor".
    if (value == 0) throw py::value_error(std::string(name) + " must be at least 1 (None: unlimited)");
    return value;
}

double toSeconds(const py::handle& object) {
    if (refuseBool(object.ptr(), "time_limit", "a number of seconds")) throw py::error_already_set();
    double seconds = PyFloat_AsDouble(object.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // NaN compares false with everything, so the <= 0 test alone would let it through.
    if (std::isnan(seconds) || seconds <= 0)
        throw py::value_error("time_limit must be a positive number of seconds (None or math.inf: none)");
    // Only positive infinity gets here. It becomes 0, which lorvane_set_time_limit takes as no
    // limit; a 0 from the caller was refused above, so it cannot turn the limit off.
    if (std::isinf(seconds)) return 0;
    return seconds > kLongestTimeLimit ? kLongestTimeLimit : seconds;
}

}  // namespace lorvane_python
