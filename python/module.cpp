// The module's definitions: the classes Status, Result and Solver, their
// methods and their documentation. The work is done in convert.cpp (Python
// values), solver.cpp (the Solver and its clauses), solve.cpp (a solve and
// its callbacks) and result.cpp (what a solve returns).

#include <pybind11/pybind11.h>

#include <string>

#include "lorvane.h"
#include "result.h"
#include "solve.h"
#include "solver.h"

namespace py = pybind11;
using namespace lorvane_python;

namespace {

// pickle's protocols 0 and 1 would make a bare pybind11 base object of any
// class without __reduce__, which aborts the interpreter: every class has one.
// A Status pickles as its value; a Result or a Solver (a solver's native
// state) cannot be pickled, at any protocol.
py::tuple reduceStatus(lorvane_status value) {
    // Unpickling calls the Status class with this integer, so the constructor that pybind11 gives
    // every enum makes the value again. The cast to int is needed: returning the enum itself would
    // have pickle reduce the same object again, without end.
    return py::make_tuple(py::type::of<lorvane_status>(), py::make_tuple(static_cast<int>(value)));
}

// Bound as __reduce__ of Result and Solver, so T is deduced from the class it is registered for.
// It has a return type only because a bound method needs one that pybind11 can convert; control
// leaves by the exception. The copy module falls back on the same hook, so copy.copy and
// copy.deepcopy of these objects raise this TypeError too.
template <class T>
py::object refusePickle(const T&) {
    // The name is read from the registered Python class, so the message follows the name given to
    // py::class_: for Result it reads "cannot pickle a lorvane.Result".
    std::string name = py::str(py::type::of<T>().attr("__name__"));
    throw py::type_error("cannot pickle a lorvane." + name);
}

// The example can be checked by hand: the hard clause wants variable 1 or 2 true and the soft
// clause wants 1 false, so 1 false with 2 true falsifies nothing. The cost is then 0, which needs
// no further proof to be optimal, and the model is [-1, 2].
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

// This text has no "--" line, so its first line stays visible as ordinary documentation; the
// machine-readable signature is in the text of __init__ below. The defaults are written out here,
// in that text and in the py::arg values, and from_wcnf repeats them, so a changed default has to
// be changed in each place.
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

// CPython cuts everything up to the blank line after "--" out of __doc__ and offers it as
// __text_signature__. That is why the signature appears twice: the first is for inspect.signature,
// the second is what help() shows in the text. The first line must begin with the method's exact
// name and keep the form "name(...)", then "--", then an empty line, or CPython leaves it in the
// documentation and reports no signature. The defaults are plain text and must agree with the
// py::arg defaults of solve below.
const char* kSolveDoc = R"doc(solve(self, /, time_limit=None, max_tries=None, max_flips=None, assumptions=(), on_improve=None)
--

solve(time_limit=None, max_tries=None, max_flips=None, assumptions=(), on_improve=None) -> Result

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

// The extension lorvane._lorvane; the package lorvane (lorvane/__init__.py)
// re-exports it, and lorvane/_lorvane.pyi gives its types.
PYBIND11_MODULE(_lorvane, m) {
    // Each method's documentation begins with its text signature (the line
    // before "--"), which inspect.signature reads; pybind11's own would hide it.
    py::options options;
    // This has to come before the first def, because pybind11 composes a function's documentation
    // while it is being registered. The setting lasts as long as the options object, which goes at
    // the end of this function and restores the earlier state.
    options.disable_function_signatures();
    m.doc() = kModuleDoc;
    m.attr("__version__") = lorvane_version();
    // Python gets a copy of the constant. Assigning another number to the attribute changes
    // nothing in solve(), which reads the C++ constant when neither time_limit nor max_tries is
    // given and complete is False.
    m.attr("LOCAL_SEARCH_TIME_LIMIT") = kLocalSearchTimeLimit;

    // LORVANE_ERROR has no member here because it does not reach Python as a status: solve() turns
    // it into an exception before a Result is made. The members are not exported to the module, so
    // they are reached as Status.OPTIMUM and not as a bare OPTIMUM. A status added to the library
    // needs a value here and a case in statusName.
    py::enum_<lorvane_status>(m, "Status", "What a solve found (the values are IPAMIR's).")
        .value("OPTIMUM", LORVANE_OPTIMUM, "The assignment is optimal: cost 0, or proven by the companion.")
        .value("SATISFIABLE", LORVANE_SATISFIABLE, "A feasible assignment, not proven optimal.")
        .value("UNSATISFIABLE", LORVANE_UNSATISFIABLE,
               "The hard clauses (with the assumptions) are proven unsatisfiable.")
        .value("UNKNOWN", LORVANE_UNKNOWN, "Stopped before any feasible assignment was found.")
        .def("__reduce__", &reduceStatus);

    // There is no py::init, so Python code cannot construct a Result; solve() makes one through
    // collectResult, whose unique_ptr matches pybind11's default holder and passes ownership to
    // the Python object. The getters for cost, lower_bound and stats return the objects already
    // held, so stats is the same dict on every access. model is bound to a function taking a
    // non-const Result because its first access builds the list and keeps it.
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
             "value(self, var, /)\n--\n\nvalue(var) -> True, False or None: the value of variable var (>= 1) in the assignment; None when "
             "there is no assignment or var is not a variable of the instance.")
        .def_property_readonly(
            "lower_bound", [](const Result& r) { return r.lowerBound; },
            "The lower bound on the optimum that the companion proved, an exact int (0 without it).")
        .def_property_readonly(
            "stats", [](const Result& r) { return r.stats; },
            "A dict: tries, flips, hard_flips, best_try, best_flip (local search), sat_calls, sat_conflicts, cores "
            "(companion), seconds (wall-clock time of the solve), best_seconds (when its best result was stored).")
        .def("__repr__", [](const Result& r) {
            // The cost goes through Python's own repr because it is a Python object: an int above
            // 2^64 prints exactly, and a Result without an assignment prints cost=None.
            return std::string("<lorvane.Result ") + statusName(r.status) +
                   " cost=" + py::repr(r.cost).cast<std::string>() + ">";
        })
        .def("__reduce__", &refusePickle<Result>);

    // Arguments that may be None are declared with py::none() defaults and converted by the bound
    // functions, which then word the errors themselves. The default for assumptions is an empty
    // tuple and not a list because pybind11 makes the default object once, at import, and passes
    // that same object to every call. No binding releases the GIL through a call guard; solve()
    // does it itself around the library call alone, since the rest of its work handles Python
    // objects.
    py::class_<Solver>(m, "Solver", kSolverDoc)
        .def(py::init(&makeSolver), py::arg("complete") = true, py::arg("seed") = py::none(), py::kw_only(),
             py::arg("threads") = py::none(),
             "__init__(self, /, complete=True, seed=None, *, threads=None)\n--\n\nA Solver of no clauses yet.")
        .def("add_hard", &addHard, py::arg("clause"),
             "add_hard(self, /, clause)\n--\n\nadd_hard(clause): adds a hard clause, any iterable of nonzero ints (empty: the instance becomes "
             "unsatisfiable). ValueError for a literal 0 or one out of range, TypeError for a non-int.")
        .def("add_soft", &addSoft, py::arg("clause"), py::arg("weight") = 1,
             "add_soft(self, /, clause, weight=1)\n--\n\nadd_soft(clause, weight=1): adds a soft clause that costs weight (an int from 1 to 2**63 - 1) when "
             "falsified; an empty one costs its weight always. ValueError for a literal 0 or a weight out of "
             "range.")
        .def("extend", &extend, py::arg("clauses"), py::arg("weights") = py::none(),
             "extend(self, /, clauses, weights=None)\n--\n\nextend(clauses, weights=None): adds many clauses at once (an iterable of iterables of ints), "
             "converted without a Python call per literal: hard clauses, or with weights (an iterable of as many "
             "ints) soft clauses of those weights. A bad clause or weight raises (ValueError / TypeError naming "
             "its index) and adds none of them.")
        .def("read", &readFile, py::arg("path"), py::arg("old_format") = false,
             "read(self, /, path, old_format=False)\n--\n\nread(path, old_format=False): adds every clause of a WCNF file, as the command line reads it: the "
             "2022 format (or with old_format=True the one before, with a 'p wcnf' header), plain or compressed "
             "with gzip, xz or bzip2; '-' reads standard input. On failure nothing is added: OSError when the "
             "file cannot be opened or read (or is corrupt compressed data), ValueError for a syntax error (the "
             "message names the line; a soft weight outside 1 to 2**63 - 1 is one) or an instance too large, "
             "MemoryError when memory ran out.")
        .def("solve", &solve, py::arg("time_limit") = py::none(), py::arg("max_tries") = py::none(),
             py::arg("max_flips") = py::none(), py::arg("assumptions") = py::tuple(),
             py::arg("on_improve") = py::none(), kSolveDoc)
        .def(
            "interrupt", [](Solver& s) { lorvane_interrupt(s.handle); },
            "interrupt(self, /)\n--\n\ninterrupt(): ends the running solve soon with the best result so far. Safe from any thread and from "
            "a signal handler. Called when no solve runs, it makes the next solve end at once.")
        .def_property_readonly(
            "num_variables",
            [](const Solver& s) {
                // A solve runs without the GIL, so another thread, or on_improve itself, can get
                // here while the library is changing the solver's state; the check comes before
                // the count is read. interrupt() above has no such check because it must reach a
                // solve that is running, and complete below reads only a field of the wrapper, not
                // the library's handle.
                ensureIdle(s);
                // collectResult sizes the assignment by this same count, so len(r.model) equals
                // what num_variables was when that solve returned.
                return numVariables(s);
            },
            "The largest variable mentioned so far (or declared by a file's header).")
        .def_property_readonly(
            "complete", [](const Solver& s) { return s.complete; }, "Whether the companion runs beside the local search.")
        .def_static(
            "from_wcnf",
            &solverFromWcnf,
            py::arg("wcnf"), py::arg("complete") = true, py::arg("seed") = py::none(), py::kw_only(),
            py::arg("threads") = py::none(),
            "from_wcnf(wcnf, complete=True, seed=None, *, threads=None)\n--\n\nSolver.from_wcnf(wcnf, complete=True, seed=None, *, threads=None) -> Solver: a Solver holding the "
            "clauses of any object with lists 'hard' (hard clauses), 'soft' (soft clauses) and 'wght' (their "
            "weights), such as PySAT's WCNF (PySAT is not imported).")
        .def("__reduce__", &refusePickle<Solver>);
}
