// IPAMIR called the way the incremental track's applications call it, on
// seeded random instances made here, with every answer checked:
//   load       10^6 ternary hard clauses through ipamir_add_hard, against
//              lorvane_read of the same clauses from a file (no solve);
//   trees      boosted decision trees: 20 solves over the same hard clauses,
//              every soft literal's weight changed between solves;
//   extension  extension enforcement: a large load, then two solves;
//   ext-inc    70 solves, each after adding a few hard clauses, and one
//              solve of the final instance on a fresh solver beside them;
//   biobj      bi-objective search: a totalizer over a second objective,
//              its outputs assumed, the bound tightened until unsatisfiable;
//   wcnf       an incremental WCNF file: clauses in chunks, a solve after
//              each chunk;
//   tracing    many small solves assuming soft literals true or false;
//   tiny       21 solves of a tiny instance, each optimum checked against
//              brute force.
// It uses include/ipamir.h and include/lorvane.h only, so that it builds
// against any build's liblorvane.a (bench/ipamir_compare.sh runs two builds
// side by side).
//
// Every model of a solve is checked: each hard clause and assumption holds
// under ipamir_val_lit and the weights of the true soft literals add up to
// ipamir_val_obj; a solve without a stop must answer 30 (20 only where the
// pattern ends in unsatisfiability). A failure is printed and makes the
// program exit with 1. Each pattern has a time cap: loading stops adding at
// the cap and a terminate callback ends a solve at it; the row says so.
//
// bench_ipamir [--pattern NAME[,NAME...]|all] [--seed N] [--cap SECONDS]
//              [--load-clauses N] [--extension-clauses N] [--build LABEL]
//              [--no-header]
// One tab-separated row per pattern: pattern, build, load s, solves,
// median and max s per solve, whole run s (time inside the interface's
// calls), a digest of the answers (equal for two correct builds when
// neither hit the cap) and a note.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "ipamir.h"
#include "lorvane.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Options {
    std::vector<std::string> patterns;
    std::string build = "this";
    uint64_t seed = 1;
    double cap = 60;
    uint64_t loadClauses = 1000000;
    uint64_t extensionClauses = 100000;
    bool header = true;
};

// splitmix64: the same stream on every machine and library.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    bool coin() { return (next() >> 63) != 0; }
};

// What the benchmark itself knows of the instance, to check models with.
struct Instance {
    std::vector<int32_t> hard;                      // every hard clause, each ended by 0
    std::vector<int32_t> softOrder;                 // soft literals, in the order of declaration
    std::unordered_map<int32_t, uint64_t> weight;   // the current weight of each soft literal
};

// One pattern on one solver. Time is counted inside the interface's calls
// only, not in making instances or checking models.
struct Run {
    const char* pattern = "";
    void* solver = nullptr;
    Instance instance;
    Clock::time_point deadline;
    bool capped = false;   // the cap was hit: the pattern ended there
    bool failed = false;   // a wrong answer or a wrong status
    double loadSeconds = 0;
    double otherSeconds = 0;  // init, release, assumptions
    std::vector<double> solveSeconds;
    uint64_t digest = 1469598103934665603ULL;  // FNV-1a over each solve's status and cost
    std::string note;
};

int terminateAtDeadline(void* state) { return Clock::now() >= static_cast<Run*>(state)->deadline ? 1 : 0; }

void fail(Run& run, const std::string& what) {
    std::fprintf(stderr, "FAILURE: pattern %s, solve %zu: %s\n", run.pattern, run.solveSeconds.size(), what.c_str());
    if (!run.failed) run.note = "WRONG: " + what + (run.note.empty() ? "" : "; " + run.note);
    run.failed = true;
}

void mix(Run& run, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        run.digest ^= (value >> (8 * i)) & 0xff;
        run.digest *= 1099511628211ULL;
    }
}

void startRun(Run& run, const char* pattern, double cap) {
    run.pattern = pattern;
    run.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cap));
    const auto start = Clock::now();
    run.solver = ipamir_init();
    if (run.solver != nullptr) ipamir_set_terminate(run.solver, &run, terminateAtDeadline);
    run.otherSeconds += secondsSince(start);
    if (run.solver == nullptr) fail(run, "ipamir_init gave null");
}

void endRun(Run& run) {
    const auto start = Clock::now();
    ipamir_release(run.solver);
    run.otherSeconds += secondsSince(start);
    run.solver = nullptr;
}

// Adds hard clauses (each ended by 0) through ipamir_add_hard, timed as one
// batch; stops at the cap. False when the cap was hit.
bool addHard(Run& run, const std::vector<int32_t>& clauses) {
    const auto start = Clock::now();
    size_t closed = 0;
    size_t end = 0;  // the clauses before it went in
    for (size_t i = 0; i < clauses.size(); ++i) {
        ipamir_add_hard(run.solver, clauses[i]);
        if (clauses[i] != 0) continue;
        end = i + 1;
        if ((++closed & 1023) == 0 && Clock::now() >= run.deadline) break;
    }
    run.loadSeconds += secondsSince(start);
    run.instance.hard.insert(run.instance.hard.end(), clauses.begin(), clauses.begin() + static_cast<ptrdiff_t>(end));
    if (end < clauses.size()) {
        run.capped = true;
        char text[160];
        std::snprintf(text, sizeof text, "cap hit while loading, after %zu clauses", closed);
        run.note = text;
        return false;
    }
    return true;
}

void setSoft(Run& run, int32_t literal, uint64_t weight) {
    const auto start = Clock::now();
    ipamir_add_soft_lit(run.solver, literal, weight);
    run.loadSeconds += secondsSince(start);
    auto [it, inserted] = run.instance.weight.emplace(literal, weight);
    if (inserted) run.instance.softOrder.push_back(literal);
    it->second = weight;
}

bool isTrue(void* solver, int32_t literal) { return ipamir_val_lit(solver, literal) == literal; }

// Checks the model of the solve just made; false (and a failure) when wrong.
bool checkModel(Run& run, const std::vector<int32_t>& assumptions) {
    const std::vector<int32_t>& hard = run.instance.hard;
    size_t begin = 0;
    for (size_t i = 0; i < hard.size(); ++i) {
        if (hard[i] != 0) continue;
        bool satisfied = false;
        for (size_t j = begin; j < i && !satisfied; ++j) satisfied = isTrue(run.solver, hard[j]);
        if (!satisfied) {
            fail(run, "hard clause " + std::to_string(begin) + " (literal offset) falsified");
            return false;
        }
        begin = i + 1;
    }
    for (int32_t literal : assumptions) {
        if (!isTrue(run.solver, literal)) {
            fail(run, "assumption " + std::to_string(literal) + " does not hold");
            return false;
        }
    }
    uint64_t cost = 0;  // saturated at UINT64_MAX, as ipamir_val_obj is
    for (int32_t literal : run.instance.softOrder) {
        const int32_t value = ipamir_val_lit(run.solver, literal);
        if (value != literal && value != -literal) {
            fail(run, "soft literal " + std::to_string(literal) + " has no value (" + std::to_string(value) + ")");
            return false;
        }
        const uint64_t weight = value == literal ? run.instance.weight[literal] : 0;
        cost = weight > UINT64_MAX - cost ? UINT64_MAX : cost + weight;
    }
    const uint64_t expected = cost;
    const uint64_t reported = ipamir_val_obj(run.solver);
    if (reported != expected) {
        fail(run, "ipamir_val_obj " + std::to_string(reported) + " but the true soft literals weigh " + std::to_string(expected));
        return false;
    }
    return true;
}

// Assumes, solves and checks. unsatAllowed: 20 is a right answer here.
// Returns the status, or -1 when the pattern must end (the cap, a failure).
int solveChecked(Run& run, const std::vector<int32_t>& assumptions, bool unsatAllowed = false) {
    if (run.failed || run.capped) return -1;
    auto start = Clock::now();
    for (int32_t literal : assumptions) ipamir_assume(run.solver, literal);
    run.otherSeconds += secondsSince(start);
    start = Clock::now();
    const int status = ipamir_solve(run.solver);
    run.solveSeconds.push_back(secondsSince(start));
    const bool stopped = Clock::now() >= run.deadline;
    if (status == 10 || status == 30) {
        if (!checkModel(run, assumptions)) return -1;
    }
    if (stopped && (status == 0 || status == 10)) {
        run.capped = true;
        run.note = "cap hit in solve " + std::to_string(run.solveSeconds.size()) + " (status " + std::to_string(status) + ")";
        return -1;
    }
    if (status != 30 && !(unsatAllowed && status == 20)) {
        fail(run, "status " + std::to_string(status) + " without a stop");
        return -1;
    }
    mix(run, static_cast<uint64_t>(status));
    mix(run, status == 30 ? ipamir_val_obj(run.solver) : 0);
    return status;
}

// ---- instances ----

// A hidden assignment that every generated hard clause satisfies, so that
// the instances are satisfiable (with assumptions that agree with it).
std::vector<bool> plantedAssignment(Rng& rng, uint32_t variables) {
    std::vector<bool> planted(variables + 1);
    for (uint32_t v = 1; v <= variables; ++v) planted[v] = rng.coin();
    return planted;
}

int32_t agreeing(const std::vector<bool>& planted, uint32_t v) { return planted[v] ? static_cast<int32_t>(v) : -static_cast<int32_t>(v); }

// A clause of `width` distinct variables from [low, high], random signs,
// one sign turned to agree with the planted assignment when none did.
void plantedClause(Rng& rng, const std::vector<bool>& planted, uint32_t low, uint32_t high, int width, std::vector<int32_t>& out) {
    int32_t chosen[8];
    for (int k = 0; k < width; ++k) {
        uint32_t v;
        bool repeated;
        do {
            v = low + static_cast<uint32_t>(rng.below(high - low + 1));
            repeated = false;
            for (int j = 0; j < k; ++j) repeated |= static_cast<uint32_t>(std::abs(chosen[j])) == v;
        } while (repeated);
        chosen[k] = rng.coin() ? static_cast<int32_t>(v) : -static_cast<int32_t>(v);
    }
    bool satisfied = false;
    for (int k = 0; k < width; ++k) satisfied |= chosen[k] == agreeing(planted, static_cast<uint32_t>(std::abs(chosen[k])));
    if (!satisfied) {
        const int k = static_cast<int>(rng.below(static_cast<uint64_t>(width)));
        chosen[k] = -chosen[k];
    }
    out.insert(out.end(), chosen, chosen + width);
    out.push_back(0);
}

std::vector<int32_t> plantedClauses(Rng& rng, const std::vector<bool>& planted, uint32_t low, uint32_t high, size_t count, int width) {
    std::vector<int32_t> clauses;
    clauses.reserve(count * static_cast<size_t>(width + 1));
    for (size_t i = 0; i < count; ++i) plantedClause(rng, planted, low, high, width, clauses);
    return clauses;
}

// `count` soft literals on distinct random variables of [1, variables],
// each true under the planted assignment (so that it is no free optimum).
std::vector<int32_t> softLiterals(Rng& rng, const std::vector<bool>& planted, size_t count) {
    const uint32_t variables = static_cast<uint32_t>(planted.size() - 1);
    std::vector<uint32_t> pool(variables);
    for (uint32_t v = 0; v < variables; ++v) pool[v] = v + 1;
    std::vector<int32_t> literals;
    for (size_t i = 0; i < count && i < pool.size(); ++i) {
        std::swap(pool[i], pool[i + rng.below(pool.size() - i)]);
        literals.push_back(agreeing(planted, pool[i]));
    }
    return literals;
}

// Hard clauses of `width` distinct soft literals each: at least one of them
// true, a cost to pay (a weighted hitting set under the rest). The planted
// assignment, which makes every soft literal true, satisfies them.
std::vector<int32_t> coverClauses(Rng& rng, const std::vector<int32_t>& soft, size_t count, int width) {
    std::vector<int32_t> clauses;
    for (size_t i = 0; i < count; ++i) {
        int32_t chosen[8];
        for (int k = 0; k < width; ++k) {
            bool repeated;
            do {
                chosen[k] = soft[rng.below(soft.size())];
                repeated = false;
                for (int j = 0; j < k; ++j) repeated |= chosen[j] == chosen[k];
            } while (repeated);
        }
        clauses.insert(clauses.end(), chosen, chosen + width);
        clauses.push_back(0);
    }
    return clauses;
}

// ---- the patterns ----

void patternTrees(Run& run, Rng& rng) {
    const uint32_t n = 400;
    const auto planted = plantedAssignment(rng, n);
    const auto soft = softLiterals(rng, planted, 60);
    auto clauses = plantedClauses(rng, planted, 1, n, 1000, 3);
    const auto cover = coverClauses(rng, soft, 50, 3);
    clauses.insert(clauses.end(), cover.begin(), cover.end());
    if (!addHard(run, clauses)) return;
    for (int round = 0; round < 20; ++round) {
        for (int32_t literal : soft) setSoft(run, literal, 1 + rng.below(1000));
        if (solveChecked(run, {}) < 0) return;
    }
}

void patternExtension(Run& run, Rng& rng, uint64_t clauses) {
    const uint32_t n = static_cast<uint32_t>(std::max<uint64_t>(clauses / 3, 400));
    const auto planted = plantedAssignment(rng, n);
    const auto soft = softLiterals(rng, planted, 300);
    for (size_t i = 0; i < 200; ++i) setSoft(run, soft[i], 1);
    auto hard = plantedClauses(rng, planted, 1, n, clauses > 150 ? clauses - 150 : 0, 3);
    const auto cover = coverClauses(rng, soft, std::min<uint64_t>(clauses, 150), 3);
    hard.insert(hard.end(), cover.begin(), cover.end());
    if (!addHard(run, hard)) return;
    if (solveChecked(run, {}) < 0) return;
    // The second solve: the rest of the soft literals and one raised weight.
    for (size_t i = 200; i < soft.size(); ++i) setSoft(run, soft[i], 1);
    setSoft(run, soft[0], 5);
    solveChecked(run, {});
}

void patternExtensionIncremental(Run& run, Rng& rng, double cap) {
    const uint32_t n = 5000;
    const auto planted = plantedAssignment(rng, n);
    const auto soft = softLiterals(rng, planted, 300);
    for (int32_t literal : soft) setSoft(run, literal, 1 + rng.below(10));
    auto clauses = plantedClauses(rng, planted, 1, n, 12000, 3);
    const auto cover = coverClauses(rng, soft, 100, 3);
    clauses.insert(clauses.end(), cover.begin(), cover.end());
    if (!addHard(run, clauses)) return;
    if (solveChecked(run, {}) < 0) return;
    // Each step's clauses cover more, so that the optimum rises.
    for (int step = 1; step < 70; ++step) {
        if (!addHard(run, coverClauses(rng, soft, 4, 2 + static_cast<int>(rng.below(2))))) return;
        if (solveChecked(run, {}) < 0) return;
    }
    // The final instance on a fresh solver, one solve: what 70 solves cost
    // against one from scratch.
    Run fresh;
    startRun(fresh, run.pattern, cap);
    for (int32_t literal : run.instance.softOrder) setSoft(fresh, literal, run.instance.weight[literal]);
    if (addHard(fresh, run.instance.hard) && solveChecked(fresh, {}) >= 0) {
        if (ipamir_val_obj(fresh.solver) != ipamir_val_obj(run.solver)) fail(run, "a fresh solver's optimum differs from the last incremental one");
        double total = 0;
        for (double s : run.solveSeconds) total += s;
        char text[200];
        std::snprintf(text, sizeof text, "70 solves %.3f s = %.2f x one from scratch (%.3f s)", total, total / fresh.solveSeconds[0],
                      fresh.solveSeconds[0]);
        run.note = text;
    } else if (fresh.failed) {
        fail(run, "the fresh solver: " + fresh.note);
    } else {
        run.note = "the solve from scratch hit the cap";
    }
    endRun(fresh);
}

// The totalizer's clauses for "at least j of the inputs are true implies
// output j": outputs[j - 1] for j = 1..inputs.size(). next: the next free
// variable, advanced.
std::vector<int32_t> totalizer(const std::vector<int32_t>& inputs, int32_t& next, std::vector<int32_t>& clauses) {
    if (inputs.size() == 1) return inputs;
    const size_t half = inputs.size() / 2;
    const auto left = totalizer({inputs.begin(), inputs.begin() + static_cast<ptrdiff_t>(half)}, next, clauses);
    const auto right = totalizer({inputs.begin() + static_cast<ptrdiff_t>(half), inputs.end()}, next, clauses);
    std::vector<int32_t> outputs(inputs.size());
    for (auto& o : outputs) o = next++;
    for (size_t i = 0; i <= left.size(); ++i) {
        for (size_t j = 0; j <= right.size(); ++j) {
            if (i + j == 0) continue;
            if (i > 0) clauses.push_back(-left[i - 1]);
            if (j > 0) clauses.push_back(-right[j - 1]);
            clauses.push_back(outputs[i + j - 1]);
            clauses.push_back(0);
        }
    }
    return outputs;
}

void patternBiObjective(Run& run, Rng& rng) {
    const uint32_t n = 300;
    const auto planted = plantedAssignment(rng, n);
    const auto literals = softLiterals(rng, planted, 60);
    auto clauses = plantedClauses(rng, planted, 1, n, 700, 3);
    const auto cover = coverClauses(rng, literals, 25, 3);
    clauses.insert(clauses.end(), cover.begin(), cover.end());
    if (!addHard(run, clauses)) return;
    const std::vector<int32_t> first(literals.begin(), literals.begin() + 40);
    const std::vector<int32_t> second(literals.begin() + 40, literals.end());
    for (int32_t literal : first) setSoft(run, literal, 1 + rng.below(20));
    if (solveChecked(run, {}) < 0) return;
    const auto countTrue = [&] {
        size_t count = 0;
        for (int32_t literal : second) count += isTrue(run.solver, literal) ? 1 : 0;
        return count;
    };
    size_t bound = countTrue();
    int32_t next = static_cast<int32_t>(n) + 1;
    clauses.clear();
    const auto outputs = totalizer(second, next, clauses);
    if (!addHard(run, clauses)) return;
    while (bound > 0) {
        // At most bound - 1 of the second objective's literals true.
        const int status = solveChecked(run, {-outputs[bound - 1]}, true);
        if (status < 0) return;
        if (status == 20) {
            run.note = "unsatisfiable below " + std::to_string(bound) + " of the second objective";
            return;
        }
        const size_t count = countTrue();
        if (count >= bound) {
            fail(run, "the second objective is " + std::to_string(count) + " under the bound " + std::to_string(bound - 1));
            return;
        }
        bound = count;
    }
}

void patternIncrementalWcnf(Run& run, Rng& rng) {
    const uint32_t perChunk = 150;
    const int chunks = 10, softPerChunk = 15;
    const auto planted = plantedAssignment(rng, chunks * perChunk);
    uint32_t variables = 0;
    int32_t relax = static_cast<int32_t>(chunks * perChunk);  // the soft clauses' relaxation variables follow
    std::vector<int32_t> softUnits;  // the soft clauses (l), l false under the planted assignment
    for (int chunk = 0; chunk < chunks; ++chunk) {
        variables += perChunk;
        std::vector<int32_t> clauses;
        // Most clauses on the new variables, some reaching back.
        for (int i = 0; i < 400; ++i) plantedClause(rng, planted, i % 4 == 0 ? 1 : variables - perChunk + 1, variables, 3, clauses);
        // A soft clause (l) of weight w is the hard clause (l or r) and r
        // soft of weight w; pairs of them exclude each other.
        std::vector<std::pair<int32_t, uint64_t>> softs;
        for (int i = 0; i < softPerChunk; ++i) {
            const int32_t literal = -agreeing(planted, variables - perChunk + 1 + static_cast<uint32_t>(rng.below(perChunk)));
            softUnits.push_back(literal);
            clauses.insert(clauses.end(), {literal, ++relax, 0});
            softs.emplace_back(relax, 1 + rng.below(20));
        }
        for (int i = 0; i < 10; ++i) {
            const int32_t a = softUnits[softUnits.size() - 1 - rng.below(softPerChunk)];
            const int32_t b = softUnits[rng.below(softUnits.size())];
            if (a != b) clauses.insert(clauses.end(), {-a, -b, 0});
        }
        if (!addHard(run, clauses)) return;
        for (auto [literal, weight] : softs) setSoft(run, literal, weight);
        if (solveChecked(run, {}) < 0) return;
    }
}

void patternTracing(Run& run, Rng& rng) {
    const uint32_t n = 300;
    const auto planted = plantedAssignment(rng, n);
    const auto soft = softLiterals(rng, planted, 60);
    auto clauses = plantedClauses(rng, planted, 1, n, 750, 3);
    const auto cover = coverClauses(rng, soft, 40, 3);
    clauses.insert(clauses.end(), cover.begin(), cover.end());
    if (!addHard(run, clauses)) return;
    for (int32_t literal : soft) setSoft(run, literal, 1 + rng.below(50));
    int unsatisfiable = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<int32_t> assumptions;
        const uint64_t count = 1 + rng.below(4);
        for (uint64_t k = 0; k < count; ++k) {
            const int32_t literal = soft[rng.below(soft.size())];
            assumptions.push_back(rng.coin() ? literal : -literal);
        }
        const int status = solveChecked(run, assumptions, true);
        if (status < 0) return;
        unsatisfiable += status == 20 ? 1 : 0;
    }
    run.note = std::to_string(unsatisfiable) + " of 60 unsatisfiable";
}

// The optimum of the run's instance under the assumptions by enumeration;
// UINT64_MAX when unsatisfiable.
uint64_t bruteForceOptimum(const Run& run, uint32_t variables, const std::vector<int32_t>& assumptions) {
    uint64_t best = UINT64_MAX;
    for (uint32_t bits = 0; bits < (1u << variables); ++bits) {
        const auto holds = [&](int32_t literal) {
            const bool value = (bits >> (std::abs(literal) - 1)) & 1;
            return literal > 0 ? value : !value;
        };
        bool ok = true;
        for (int32_t literal : assumptions) ok = ok && holds(literal);
        bool clause = false;
        for (int32_t literal : run.instance.hard) {
            if (!ok) break;
            if (literal == 0) {
                ok = clause;
                clause = false;
            } else {
                clause = clause || holds(literal);
            }
        }
        if (!ok) continue;
        uint64_t cost = 0;
        for (int32_t literal : run.instance.softOrder) cost += holds(literal) ? run.instance.weight.at(literal) : 0;
        best = std::min(best, cost);
    }
    return best;
}

void patternTiny(Run& run, Rng& rng) {
    const uint32_t n = 8;
    const auto planted = plantedAssignment(rng, n);
    const auto soft = softLiterals(rng, planted, 5);
    std::vector<int32_t> clauses;
    for (int i = 0; i < 12; ++i) plantedClause(rng, planted, 1, n, 2 + static_cast<int>(rng.below(2)), clauses);
    const auto cover = coverClauses(rng, soft, 3, 2);
    clauses.insert(clauses.end(), cover.begin(), cover.end());
    if (!addHard(run, clauses)) return;
    for (int32_t literal : soft) setSoft(run, literal, 1 + rng.below(9));
    for (int round = 0; round < 21; ++round) {
        std::vector<int32_t> assumptions;
        if (round % 3 == 1) {
            const int32_t literal = static_cast<int32_t>(1 + rng.below(n));
            assumptions.push_back(rng.coin() ? literal : -literal);
        }
        if (round % 3 == 2) setSoft(run, soft[rng.below(soft.size())], rng.below(10));
        const int status = solveChecked(run, assumptions, true);
        if (status < 0) return;
        const uint64_t optimum = bruteForceOptimum(run, n, assumptions);
        if (status == 20 ? optimum != UINT64_MAX : ipamir_val_obj(run.solver) != optimum) {
            fail(run, "status " + std::to_string(status) + ", cost " + std::to_string(ipamir_val_obj(run.solver)) + ", but the optimum is " +
                          (optimum == UINT64_MAX ? std::string("none (unsatisfiable)") : std::to_string(optimum)));
            return;
        }
    }
}

// 10^6 random ternary clauses through ipamir_add_hard, against lorvane_read
// of the same clauses from a file. No solve.
void patternLoad(Run& run, Rng& rng, uint64_t count) {
    const uint32_t n = static_cast<uint32_t>(std::max<uint64_t>(count / 4, 10));
    const auto planted = plantedAssignment(rng, n);
    const auto clauses = plantedClauses(rng, planted, 1, n, count, 3);
    char path[] = "/tmp/bench_ipamir_XXXXXX";
    const int fd = mkstemp(path);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        fail(run, "no temporary file");
        return;
    }
    bool lineStart = true;
    for (int32_t literal : clauses) {
        if (lineStart) std::fputs("h ", file);
        if (literal == 0) std::fputs("0\n", file);
        else std::fprintf(file, "%" PRId32 " ", literal);
        lineStart = literal == 0;
    }
    std::fclose(file);

    auto start = Clock::now();
    lorvane* reader = lorvane_new();
    const int read = reader == nullptr ? -1 : lorvane_read(reader, path, 0);
    const double readSeconds = secondsSince(start);
    const uint64_t readVariables = lorvane_num_variables(reader);
    lorvane_free(reader);
    unlink(path);
    if (read != 0) {
        fail(run, "lorvane_read of the temporary file failed");
        return;
    }
    if (readVariables != n) {
        fail(run, "lorvane_read gave " + std::to_string(readVariables) + " variables, not " + std::to_string(n));
        return;
    }

    const bool complete = addHard(run, clauses);
    char text[200];
    if (complete) {
        std::snprintf(text, sizeof text, "%" PRIu64 " clauses; lorvane_read %.3f s; ratio %.2f", count, readSeconds, run.loadSeconds / readSeconds);
        run.note = text;
    } else {
        std::snprintf(text, sizeof text, "; lorvane_read of all %" PRIu64 " %.3f s", count, readSeconds);
        run.note += text;
    }
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 == 1 ? values[m] : (values[m - 1] + values[m]) / 2;
}

void printRow(const Run& run, const std::string& build) {
    double solving = 0, longest = 0;
    for (double s : run.solveSeconds) {
        solving += s;
        longest = std::max(longest, s);
    }
    const double whole = run.loadSeconds + run.otherSeconds + solving;
    std::printf("%s\t%s\t%.3f\t%zu\t%.4f\t%.4f\t%.3f\t%016" PRIx64 "\t%s\n", run.pattern, build.c_str(), run.loadSeconds,
                run.solveSeconds.size(), median(run.solveSeconds), longest, whole, run.digest,
                run.capped ? (run.note.empty() ? "cap hit" : run.note.c_str()) : run.note.c_str());
    std::fflush(stdout);
}

const char* const allPatterns[] = {"load", "trees", "extension", "ext-inc", "biobj", "wcnf", "tracing", "tiny"};

// Runs one pattern on a fresh solver and prints its row. False on a failure.
bool runPattern(const std::string& name, const Options& options) {
    // Each pattern its own stream, the same whichever others run.
    uint64_t stream = options.seed;
    for (char c : name) stream = stream * 131 + static_cast<unsigned char>(c);
    Rng rng{stream};
    const char* pattern = "";
    for (const char* known : allPatterns)
        if (name == known) pattern = known;
    Run run;
    startRun(run, pattern, options.cap);
    if (run.solver != nullptr) {
        if (name == "load") patternLoad(run, rng, options.loadClauses);
        else if (name == "trees") patternTrees(run, rng);
        else if (name == "extension") patternExtension(run, rng, options.extensionClauses);
        else if (name == "ext-inc") patternExtensionIncremental(run, rng, options.cap);
        else if (name == "biobj") patternBiObjective(run, rng);
        else if (name == "wcnf") patternIncrementalWcnf(run, rng);
        else if (name == "tracing") patternTracing(run, rng);
        else if (name == "tiny") patternTiny(run, rng);
    }
    endRun(run);
    printRow(run, options.build);
    return !run.failed;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_ipamir [--pattern NAME[,NAME...]|all] [--seed N] [--cap SECONDS]\n"
                 "                    [--load-clauses N] [--extension-clauses N] [--build LABEL] [--no-header]\n"
                 "patterns: load trees extension ext-inc biobj wcnf tracing tiny\n");
    std::exit(2);
}

bool parseOptions(int argc, char** argv, Options& options) {
    std::string patterns = "all";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--no-header") options.header = false;
        else if (!hasValue) return false;
        else if (arg == "--pattern") patterns = argv[++i];
        else if (arg == "--seed") options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--cap") options.cap = std::strtod(argv[++i], nullptr);
        else if (arg == "--load-clauses") options.loadClauses = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--extension-clauses") options.extensionClauses = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--build") options.build = argv[++i];
        else return false;
    }
    if (options.cap <= 0 || options.loadClauses == 0 || options.extensionClauses == 0) return false;
    if (patterns == "all") patterns = "load,trees,extension,ext-inc,biobj,wcnf,tracing,tiny";
    size_t begin = 0;
    while (begin <= patterns.size()) {
        const size_t comma = std::min(patterns.find(',', begin), patterns.size());
        const std::string name = patterns.substr(begin, comma - begin);
        if (std::find(std::begin(allPatterns), std::end(allPatterns), name) == std::end(allPatterns)) return false;
        options.patterns.push_back(name);
        begin = comma + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) usage();
    if (options.header) std::printf("pattern\tbuild\tload_s\tsolves\tmedian_s\tmax_s\twhole_s\tdigest\tnote\n");
    bool ok = true;
    for (const std::string& name : options.patterns) ok = runPattern(name, options) && ok;
    if (!ok) std::fprintf(stderr, "FAILURE: at least one wrong answer (see above)\n");
    return ok ? 0 : 1;
}
