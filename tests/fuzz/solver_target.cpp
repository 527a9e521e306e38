/*
 * Solves a small instance through the C interface and compares the answers with an exhaustive
 * search over its assignments. The input is parsed as a whole, and its first eight bytes also
 * choose the settings. Each clause is kept in two forms: as parsed, to be added to the solver, and
 * as bit masks, for the brute force. One solver may solve twice, first with half of the clauses
 * and then with the rest added. A check returns null or the text of a fault, and the first fault
 * ends the work.
 */
#include "solver_target.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/reader.h"
#include "lorvane.h"
#include "model/wcnf.h"

using namespace Lorvane;

namespace {

using Cost = unsigned __int128;

// Keeps an assignment within the 32-bit masks and one enumeration within 65536 assignments.
constexpr uint64_t kMostVariables = 16;
// Clauses times assignments that the brute force may try for one solve.
constexpr uint64_t kMaxWork = uint64_t{1} << 22;
// Over at most 2^22 clauses, weights up to this limit sum to less than 2^85, so a cost cannot
// overflow its 128 bits.
constexpr uint64_t kMaxWeight = (uint64_t{1} << 63) - 1;

// A clause over at most 16 variables as two masks: it holds under the
// assignment `a` (bit v - 1 for variable v) when a meets `positive` or
// misses a bit of `negative`.
struct MaskClause {
    uint32_t positive;
    uint32_t negative;
    uint64_t weight;  // 0: hard
};

// A clause without literals has two zero masks and never holds; one with a variable in both
// polarities always does. With positive 01 and negative 10 (binary), only a = 10 falsifies the
// clause.
bool holds(const MaskClause& c, uint32_t a) { return ((a & c.positive) | (~a & c.negative)) != 0; }

// The settings a solve runs with, from the first bytes of the input (which
// are also part of its text: a seed's first line is a comment).
struct Settings {
    uint32_t seed;
    bool complete;
    bool twoSolves;    // first with the first half of the clauses, then with all
    bool assume;       // one assumption in the last solve
    bool localSearch;  // off: with the companion, it runs alone
    uint64_t maxTries;
    uint64_t maxFlips;  // 0: from the factor
    // The whole byte modulo the number of variables picks the variable; the top bit makes the
    // literal negative.
    uint8_t assumption;
};

// Bytes past the end of a short input count as zero. A fifth byte of 0x1d (binary 11101) turns on
// complete, twoSolves and assume, and turns the local search off.
Settings settingsOf(const uint8_t* data, size_t size) {
    uint8_t b[8] = {};
    std::memcpy(b, data, size < sizeof b ? size : sizeof b);
    Settings s;
    s.seed = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    s.complete = (b[4] & 3) != 0;
    s.twoSolves = (b[4] & 4) != 0;
    s.assume = (b[4] & 8) != 0;
    s.localSearch = (b[4] & 16) == 0;
    s.maxTries = 1 + b[5] % 4;
    s.maxFlips = b[6] % 32;
    s.assumption = b[7];
    return s;
}

// What brute force knows of the first `count` clauses with the assumption
// mask (bits that must be `assumed`): whether any assignment satisfies the
// hard clauses, and the least cost of those that do.
struct Truth {
    bool feasible;
    Cost optimum;
};

// Falsified hard clauses add nothing, so the sum is a valid cost only for an assignment that
// satisfiesHard accepts.
Cost costOf(const std::vector<MaskClause>& clauses, size_t count, uint32_t a) {
    Cost cost = 0;
    for (size_t i = 0; i < count; ++i)
        if (clauses[i].weight != 0 && !holds(clauses[i], a)) cost += clauses[i].weight;
    return cost;
}

bool satisfiesHard(const std::vector<MaskClause>& clauses, size_t count, uint32_t a) {
    for (size_t i = 0; i < count; ++i)
        if (clauses[i].weight == 0 && !holds(clauses[i], a)) return false;
    return true;
}

// With mask 0 and assumed 0 no assignment is filtered out. With 2 variables, mask 10 and assumed
// 00 (binary), only assignments 0 and 1 are tried. Zero variables still give one round, the empty
// assignment.
Truth bruteForce(const std::vector<MaskClause>& clauses, size_t count, uint64_t variables, uint32_t mask,
                 uint32_t assumed) {
    Truth truth{false, 0};
    for (uint64_t a = 0; a < uint64_t{1} << variables; ++a) {
        uint32_t assignment = static_cast<uint32_t>(a);
        if ((assignment & mask) != assumed || !satisfiesHard(clauses, count, assignment)) continue;
        Cost cost = costOf(clauses, count, assignment);
        // The optimum starts at 0, which no cost could undercut, so the first feasible assignment
        // must replace it unconditionally.
        if (!truth.feasible || cost < truth.optimum) truth.optimum = cost;
        truth.feasible = true;
    }
    return truth;
}

Cost joined(uint64_t high, uint64_t low) { return Cost{high} << 64 | low; }

// The decimal text of a cost, as lorvane_cost_text gives it.
void decimal(Cost cost, char* text) {
    // A 128-bit number has at most 39 digits, which leaves room for the terminator in the caller's
    // buffer of the same size.
    char digits[48];
    int n = 0;
    // Digits come out lowest first and are reversed below; the body runs at least once, so that 0
    // gives "0".
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(cost % 10));
        cost /= 10;
    } while (cost != 0);
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
}

// One solve of the first `count` clauses (all added), checked; the
// companion alone makes no flip and proves its answer.
const char* solveChecked(lorvane* solver, const std::vector<MaskClause>& clauses, size_t count, uint64_t variables,
                         uint32_t mask, uint32_t assumed, bool companionAlone) {
    lorvane_status status = lorvane_solve(solver);
    // An error is left to the switch below, which reports it as a failed solve.
    if (companionAlone && status != LORVANE_ERROR) {
        lorvane_statistics statistics{};
        if (lorvane_get_statistics(solver, &statistics) != 0) return "no statistics";
        if (statistics.flips != 0 || statistics.hard_flips != 0) return "flips without the local search";
        if (status != LORVANE_OPTIMUM && status != LORVANE_UNSATISFIABLE) return "the companion alone proved nothing";
    }
    Truth truth = bruteForce(clauses, count, variables, mask, assumed);
    uint64_t high, low;
    // Asked for under every status, because UNSATISFIABLE and UNKNOWN must come with neither cost
    // nor assignment.
    bool hasCost = lorvane_cost(solver, &high, &low) == 0;
    const uint8_t* values = lorvane_assignment(solver);
    switch (status) {
    case LORVANE_SATISFIABLE:
    case LORVANE_OPTIMUM: {
        if (!hasCost || !values) return "a result without its cost or assignment";
        if (lorvane_num_variables(solver) != variables) return "the number of variables is not the highest one";
        uint32_t a = 0;
        for (uint64_t v = 0; v < variables; ++v) {
            if (values[v] > 1) return "an assignment byte that is neither 0 nor 1";
            // The interface numbers variables from 1, the assignment array from 0.
            if (lorvane_value(solver, v + 1) != values[v]) return "lorvane_value differs from the assignment";
            a |= uint32_t{values[v]} << v;
        }
        if (!satisfiesHard(clauses, count, a)) return "the assignment falsifies a hard clause";
        if ((a & mask) != assumed) return "the assignment falsifies an assumption";
        Cost cost = costOf(clauses, count, a);
        if (joined(high, low) != cost) return "the reported cost is not the assignment's cost";
        char expected[48];
        decimal(cost, expected);
        if (std::strcmp(lorvane_cost_text(solver), expected) != 0) return "the cost's text is not its value";
        // The assignment has passed the hard clauses and the assumption, so its cost cannot be
        // below the optimum: a difference means above. SATISFIABLE may cost more.
        if (status == LORVANE_OPTIMUM && cost != truth.optimum) return "OPTIMUM above the optimum";
        break;
    }
    case LORVANE_UNSATISFIABLE:
        if (truth.feasible) return "UNSATISFIABLE, but an assignment satisfies the hard clauses";
        [[fallthrough]];
    case LORVANE_UNKNOWN:
        if (hasCost || values) return "a cost or an assignment without a feasible result";
        if (lorvane_cost_text(solver)[0] != '\0') return "a cost's text without a feasible result";
        break;
    case LORVANE_ERROR:
        return "the solve failed";
    default:
        return "a status outside the interface's";
    }
    uint64_t boundHigh, boundLow;
    // Checked after UNKNOWN too. Without a feasible assignment there is no optimum to compare
    // with.
    if (truth.feasible && lorvane_lower_bound(solver, &boundHigh, &boundLow) == 0 &&
        joined(boundHigh, boundLow) > truth.optimum)
        return "a lower bound above the optimum";
    return nullptr;
}

// Variables are stored from 0 but passed as signed numbers from 1, since 0 has no sign: variable 2
// negated becomes -3. The caller's vector is only a buffer reused between calls.
bool addClause(lorvane* solver, const Clause& clause, std::vector<int32_t>* literals) {
    literals->clear();
    for (uint64_t k = 0; k < clause.numLiterals; ++k) {
        int32_t v = static_cast<int32_t>(clause.literals[k].variable + 1);
        literals->push_back(clause.literals[k].negated ? -v : v);
    }
    return clause.weight == 0 ? lorvane_add_hard(solver, literals->data(), literals->size()) == 0
                              : lorvane_add_soft(solver, literals->data(), literals->size(), clause.weight) == 0;
}

const char* solveInstance(const WCNF* wcnf, const Settings& settings) {
    uint64_t variables = wcnf->numVariables;
    std::vector<MaskClause> clauses;
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        const Clause& clause = wcnf->clauses[i];
        MaskClause c{0, 0, clause.weight};
        for (uint64_t k = 0; k < clause.numLiterals; ++k)
            (clause.literals[k].negated ? c.negative : c.positive) |= uint32_t{1} << clause.literals[k].variable;
        clauses.push_back(c);
    }
    lorvane* solver = lorvane_new();
    if (!solver) return nullptr;  // out of memory
    bool set = lorvane_set_seed(solver, settings.seed) == 0 && lorvane_set_complete(solver, settings.complete) == 0 &&
               lorvane_set_max_tries(solver, settings.maxTries) == 0 &&
               lorvane_set_max_flips(solver, settings.maxFlips) == 0 &&
               lorvane_set_local_search(solver, settings.localSearch) == 0;
    // With both switches off nothing is demanded of the status, so UNKNOWN passes.
    bool companionAlone = settings.complete && !settings.localSearch;
    const char* fault = set ? nullptr : "a setting was refused";
    std::vector<int32_t> literals;
    // Five clauses are split into 2 and 3; a single clause gives half 0, and the first solve is
    // skipped.
    size_t half = settings.twoSolves ? clauses.size() / 2 : 0;
    for (size_t i = 0; !fault && i < half; ++i)
        if (!addClause(solver, wcnf->clauses[i], &literals)) fault = "a valid clause was refused";
    // The first half alone, before the rest is added; its highest variable
    // may be lower.
    if (!fault && half != 0) {
        uint64_t highest = 0;
        for (size_t i = 0; i < half; ++i)
            for (uint64_t k = 0; k < wcnf->clauses[i].numLiterals; ++k)
                highest = std::max(highest, uint64_t{wcnf->clauses[i].literals[k].variable} + 1);
        fault = solveChecked(solver, clauses, half, highest, 0, 0, companionAlone);
    }
    for (size_t i = half; !fault && i < clauses.size(); ++i)
        if (!addClause(solver, wcnf->clauses[i], &literals)) fault = "a valid clause was refused";
    uint32_t mask = 0, assumed = 0;
    if (!fault && settings.assume && variables != 0) {
        // With 4 variables, byte 0x85 (133) gives v = 1 and a negative sign: mask 2, assumed 0,
        // literal -2.
        uint32_t v = settings.assumption % variables;
        bool negative = (settings.assumption & 0x80) != 0;
        mask = uint32_t{1} << v;
        assumed = negative ? 0 : mask;
        int32_t literal = static_cast<int32_t>(v + 1);
        if (lorvane_assume(solver, negative ? -literal : literal) != 0) fault = "a valid assumption was refused";
    }
    if (!fault) fault = solveChecked(solver, clauses, clauses.size(), variables, mask, assumed, companionAlone);
    // Reached after a fault as well; the fault texts are string literals and outlive the solver.
    lorvane_free(solver);
    return fault;
}

}  // namespace

const char* fuzzSolverInput(const uint8_t* data, size_t size) {
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!stream) return nullptr;
    uint64_t errorLine = 0;
    WCNF* wcnf = wcnfFromMaxSAT22(stream, &errorLine);
    std::fclose(stream);
    if (!wcnf) return nullptr;
    // The variable limit comes first, so the shift count is at most 16. The last test rejects
    // clause counts whose shifted product would wrap around to a small number. With 16 variables,
    // 64 clauses are the most that pass.
    bool small = wcnf->numVariables <= kMostVariables && (wcnf->numClauses << wcnf->numVariables) <= kMaxWork &&
                 wcnf->numClauses <= kMaxWork;
    for (uint64_t i = 0; small && i < wcnf->numClauses; ++i) small = wcnf->clauses[i].weight <= kMaxWeight;
    const char* fault = small ? solveInstance(wcnf, settingsOf(data, size)) : nullptr;
    deleteWCNF(wcnf);
    return fault;
}
