// The calls into CaDiCaL, the layer's own: the measure of the SAT side's
// work (a Learner that counts conflicts weighed by their learnt clauses, a
// Terminator that ends a call at its budget or on a stop request), new
// variables and clauses, one call within a budget, the phases it starts from
// and the model it found. It may use the record (sat/engine.h) and CaDiCaL.
#pragma once

#include <cadical.hpp>

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <new>
#include <vector>

#include "sat/engine.h"

namespace Lorvane {

// Monotonic clock in nanoseconds: turns in time and the deadlines of calls.
inline uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Asks, inside CaDiCaL's search, whether to end the call: on a stop
// request of the solver around it, once the call's work reaches its budget,
// or (turns in time) at its deadline. CaDiCaL polls it after a fixed number
// of its loop's steps, so the point where a work budget ends a call is the
// same in every run; the deadline makes it end within a poll's gap of the
// turn's end (a clock read per poll: about 20 ns, against gaps of
// microseconds between polls).
struct StopPoll : CaDiCaL::Terminator {
    bool (*stopRequested)(void*) = nullptr;
    void* data = nullptr;
    const uint64_t* units = nullptr;   // the work counted so far
    uint64_t unitsLimit = UINT64_MAX;  // end the call at this much work
    uint64_t deadline = UINT64_MAX;    // end the call at this time of nowNs()
    bool stopped = false;              // a stop request was seen: every later poll ends at once
    // For -v: the longest gap between two polls within a call.
    uint64_t lastPoll = 0;             // 0: no poll yet in this call
    uint64_t worstGap = 0;
    uint64_t polls = 0;
    bool terminate() override {
        ++polls;
        uint64_t now = nowNs();
        if (lastPoll != 0 && now - lastPoll > worstGap) worstGap = now - lastPoll;
        lastPoll = now;
        if (stopped || (units && *units >= unitsLimit) || now >= deadline) return true;
        if (stopRequested && stopRequested(data)) stopped = true;
        return stopped;
    }
};

// The check for cost 0 ends after this much work: in time, units of the
// clock (20 s of the SAT side's turns).
constexpr uint64_t kZeroMaxTime = 2000000;
inline uint64_t zeroMaxWork(const Engine& e) { return e.settings.timeTurns ? kZeroMaxTime : kZeroMaxWork; }

// Whether the run around asked to stop (polled between the SAT side's steps
// and during its loading); remembered once seen, from the loading on.
inline bool stopSeen(Engine& e) {
    if (!e.poll) return e.settings.stopRequested && e.settings.stopRequested(e.settings.stopData);
    if (!e.poll->stopped && e.poll->stopRequested && e.poll->stopRequested(e.poll->data)) e.poll->stopped = true;
    return e.poll->stopped;
}

// A conflict's work grows with its learnt clause: on 300k-clause random
// instances (learnt clauses of about 400 literals) a conflict took about as
// long as 20 to 50 on structured ones (about 10 literals).
constexpr uint64_t kLiteralsPerUnit = 32;

// Counts the clauses CaDiCaL learns, one per conflict, and their work: the
// measure of the SAT side's budgets. CaDiCaL asks for this interface; it
// exports nothing.
struct ConflictCounter : CaDiCaL::Learner {
    uint64_t count = 0;
    uint64_t units = 0;   // work: 1 + length / kLiteralsPerUnit per conflict
    uint64_t failAt = 0;  // for tests: throw at this conflict, from inside CaDiCaL's search (0: never)
    bool threw = false;   // it threw: CaDiCaL was between two steps of its analysis, its state whole
    bool learning(int size) override {
        units += 1 + static_cast<uint64_t>(size) / kLiteralsPerUnit;
        if (++count == failAt) {
            threw = true;
            throw std::bad_alloc();
        }
        return false;
    }
    void learn(int) override {}
};

// CaDiCaL grows its variable tables in steps (reserve, a variable beyond
// them) and shrinks them when it compacts inside solve; in each it moves
// its table of values before it records the tables' new size, so an
// allocation that fails in between leaves a solver whose destructor frees
// a pointer into the middle of a block ("free(): invalid pointer", or a
// heap silently corrupted). Such calls run with e.resizing set: when an
// exception leaves one, the solver is torn and is never deleted.
//
// Before a growth it can foresee (the tables have room for the reserved
// variables, then twice as many each time: true until CaDiCaL first
// compacts), the companion maps that growth's bytes once and gives them
// back: when they are not there, it fails by itself, before CaDiCaL is
// touched, and the solver can be released. kTableBytesPerVar covers the
// new tables (141 to 145 bytes a variable measured for reserve) and
// kOldTableBytesPerVar the largest old one, alive while it is copied.
constexpr uint64_t kTableBytesPerVar = 160;
constexpr uint64_t kOldTableBytesPerVar = 48;

void checkTableRoom(Engine& e, uint64_t vars);

inline void reserveVariables(Engine& e, int n) {
    checkTableRoom(e, static_cast<uint64_t>(n));
    e.resizing = true;
    e.solver->reserve(n);
    e.resizing = false;
}

// Inline: the loading and the totalizers make their clauses through them.
inline int newVar(Engine& e) {
    if (e.maxVar >= INT32_MAX - 2) throw std::bad_alloc();
    checkTableRoom(e, static_cast<uint64_t>(e.maxVar) + 1);
    ++e.maxVar;
    e.resizing = true;
    e.solver->freeze(e.maxVar);
    e.resizing = false;
    return e.maxVar;
}

inline void addClause(Engine& e, std::initializer_list<int> lits) {
    for (int l : lits)
        if (l != 0) e.solver->add(l);
    e.solver->add(0);
}

// One CaDiCaL call within `limit` units of work; returns 10, 20 or 0 (limit
// reached, deadline or stop) and charges its work to *used. With turns in
// time a unit is also kNsPerUnit of the clock: the call ends at whichever
// comes first, its work measured, and it charges the time it took.
int solveWithin(Engine& e, const std::vector<int>& assumptions, uint64_t limit, uint64_t* used);

// Steers CaDiCaL's phases to the stored assignment (once per stored cost).
void setPhases(Engine& e, const Result* result);

// The model of the last call into e.model.
void readModel(Engine& e);

// After a call into CaDiCaL threw: the SAT side is off for the rest of the
// run, with a line saying why (sat/turns.cpp).
void switchOff(Engine& e, const char* why);

}  // namespace Lorvane
