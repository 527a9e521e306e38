// Solver.solve(): the GIL is released while the library solves; on_improve
// is called with it taken, and on the main thread Python's signal handlers
// run every few milliseconds, so that Ctrl-C ends a solve with the best
// result found so far.

#include "solve.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "convert.h"
#include "result.h"

namespace lorvane_python {

namespace {

// How often a solve on the main thread takes the GIL to run Python's signal
// handlers: often enough for Ctrl-C to feel immediate, rarely enough to cost
// nothing measurable.
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(5);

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
    PyObject* errorValue = nullptr;
    PyObject* errorTraceback = nullptr;
};

// Takes the pending Python error for the end of the solve and stops it.
void keepError(SolveContext* context) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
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
    double elapsed = elapsedSeconds(context);
    PyGILState_STATE gil = PyGILState_Ensure();
    if (!context->errorType) {
        PyObject* cost = newExactInt(high, low);
        PyObject* seconds = cost ? PyFloat_FromDouble(elapsed) : nullptr;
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
    if (now - last < std::chrono::duration_cast<std::chrono::nanoseconds>(kSignalCheckInterval).count()) return 0;
    if (!context->lastCheck.compare_exchange_strong(last, now, std::memory_order_relaxed)) return 0;
    PyGILState_STATE gil = PyGILState_Ensure();
    int stop = 0;
    if (PyErr_CheckSignals() != 0) {
        keepError(context);
        stop = 1;
    }
    if (context->errorType) stop = 1;
    PyGILState_Release(gil);
    return stop;
}

bool onMainThread() {
    py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

}  // namespace

py::object solve(Solver& solver, const py::object& timeLimit, const py::object& maxTries, const py::object& maxFlips,
                 const py::object& assumptions, const py::object& improve) {
    // Converting the assumptions and asking for the main thread run Python
    // code, which lets other threads in: the solver is busy from here on.
    BusyGuard guard(solver);
    if (!improve.is_none() && !PyCallable_Check(improve.ptr())) throw py::type_error("on_improve must be callable");

    double seconds = 0;  // the library's "none"
    if (!timeLimit.is_none()) {
        seconds = toSeconds(timeLimit);
    } else if (!solver.complete && maxTries.is_none()) {
        seconds = kLocalSearchTimeLimit;
    }
    uint64_t tries = maxTries.is_none() ? UINT64_MAX : toCount(maxTries, "max_tries");
    uint64_t flips = maxFlips.is_none() ? 0 : toCount(maxFlips, "max_flips");

    std::vector<int32_t> assumed = toLiterals(assumptions);
    // A refused literal goes to the library first, for its message, before
    // any other is assumed: a failed call leaves nothing for the next solve.
    for (int32_t literal : assumed)
        if (refusedLiteral(literal)) {
            if (lorvane_assume(solver.handle, literal)) raiseLibraryError(solver);
            throw py::value_error("assumption 0 or -2147483648");
        }

    checkSetting(solver, lorvane_set_time_limit(solver.handle, seconds));
    checkSetting(solver, lorvane_set_max_tries(solver.handle, tries));
    checkSetting(solver, lorvane_set_max_flips(solver.handle, flips));
    for (int32_t literal : assumed) checkSetting(solver, lorvane_assume(solver.handle, literal));

    SolveContext context{solver.handle, improve.is_none() ? nullptr : improve.ptr(), onMainThread(),
                         std::this_thread::get_id(), std::chrono::steady_clock::now(), {0}};
    lorvane_set_improve(solver.handle, context.onImprove ? onImprove : nullptr, &context);
    lorvane_set_terminate(solver.handle, context.checkSignals ? onTerminate : nullptr, &context);
    lorvane_status status;
    {
        py::gil_scoped_release unlocked;
        status = lorvane_solve(solver.handle);
    }
    lorvane_set_improve(solver.handle, nullptr, nullptr);
    lorvane_set_terminate(solver.handle, nullptr, nullptr);

    if (status == LORVANE_ERROR) {
        Py_XDECREF(context.errorType);
        Py_XDECREF(context.errorValue);
        Py_XDECREF(context.errorTraceback);
        raiseLibraryError(solver);
    }
    py::object result = py::cast(collectResult(solver, status, assumed));
    if (context.errorType) {
        // The solve ended for this exception: it goes on with the result as
        // its attribute "result".
        PyErr_NormalizeException(&context.errorType, &context.errorValue, &context.errorTraceback);
        if (context.errorValue && PyObject_SetAttrString(context.errorValue, "result", result.ptr()) != 0)
            PyErr_Clear();
        PyErr_Restore(context.errorType, context.errorValue, context.errorTraceback);
        throw py::error_already_set();
    }
    return result;
}

}  // namespace lorvane_python
