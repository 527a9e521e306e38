// Python values as the library takes them: exact integers both ways,
// literals, clauses and weights (one by one or in batches converted without
// a pybind11 cast per literal), counts, seconds and paths. Nothing here
// touches a solver.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvane_python {

namespace py = pybind11;

// high * 2^64 + low as a Python int (a new reference; null with an error set).
PyObject* newExactInt(uint64_t high, uint64_t low);
py::object exactInt(uint64_t high, uint64_t low);

// Appends the literals of one clause (a list, a tuple or any iterable);
// false with a Python exception set.
bool appendClause(PyObject* clause, std::vector<int32_t>* literals);
// A weight from 0 to 2^64 - 1 (the library words the refusal of 0 and of
// those above 2^63 - 1); false with a Python exception set.
bool toWeight(PyObject* object, uint64_t* out);
std::vector<int32_t> toLiterals(const py::handle& clause);
bool refusedLiteral(int32_t literal);

// Many clauses as one block of literals, converted before any is added, so
// that a bad clause adds nothing.
struct ClauseBatch {
    std::vector<int32_t> literals;
    std::vector<size_t> ends;  // clause i is literals[ends[i-1], ends[i])
    std::vector<uint64_t> weights;
};

size_t clauseBegin(const ClauseBatch& batch, size_t i);
void appendBatch(PyObject* clauses, ClauseBatch* batch);
void appendWeights(PyObject* weights, ClauseBatch* batch);

// An int setting (not a bool) from 0 to max; ValueError with range_text
// ("from ... to ...") beyond it.
uint64_t toSetting(const py::handle& object, const char* name, uint64_t max, const char* rangeText);
// max_tries and max_flips: from 1 to 2^64 - 1.
uint64_t toCount(const py::handle& object, const char* name);
// A time limit as lorvane_set_time_limit takes it (0: none).
double toSeconds(const py::handle& object);

// The path as bytes in the file system's encoding (str, bytes or os.PathLike).
std::string fsPath(const py::handle& path);

}  // namespace lorvane_python
