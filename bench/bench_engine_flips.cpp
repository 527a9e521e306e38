// Times the inner loop of the search, selectVariable then flipVariable, from a
// random assignment with the instance's own parameters, on every instance of
// the shared benchmark folder and on the *.wcnf files of the directories
// given as arguments; then replays the same flips in a model of the limit.
//
// usage: bench_engine_flips [DIR|FILE...]
//   LORVANE_BENCH_SECONDS: time per instance and repetition, default 2
//   LORVANE_BENCH_REPEATS: repetitions, default 1; the fastest counts
//
// "ns/occ" is the time per occurrence of the flipped variables, the walk that
// a flip makes, so that instances of different density compare.
//
// "limit" is the same figure for the model: the recorded flips replayed from
// the same start with only the memory traffic that no implementation of the
// search state avoids. Per occurrence it reads and writes the clause's count
// of true literals (with the XOR of their variables beside it, in a record
// per clause of the real record's 32 bytes, asked for 12 occurrences ahead);
// per clause that changes state it reads the clause's literals and writes
// their scores (8 bytes per variable): all of them when the count crosses
// between 0 and 1, the critical one when it crosses between 1 and 2. No
// weights, lists, selection or random draws. "ratio" is real / limit.
// "limit16" is the model with the 16 bytes per clause that it needs, less
// memory than the real state takes.
//
// "flip" is the real figure of flipVariable alone, timed call by call in
// the replay below; "fratio" is flip / limit, the flip against its model.
//
// "lim+sel" adds what no implementation of the same search avoids in the
// selection: before each flip that drew from the decreasing variables, every
// draw reads an entry of a list of that length and then the drawn
// variable's score (each drawn variable as recorded in an untimed replay of
// the same run; the entries' positions random). It leaves out the stuck
// steps (weights and the falsified clauses' draws). "ratio+sel" is real /
// lim+sel.

#include "../src/search/params.cpp"
#include "../src/search/memory_plan.cpp"
#include "../src/search/clause_order.cpp"
#include "../src/search/driver.cpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <x86intrin.h>

#include "engine_support.h"
#include "support.h"

using namespace Lorvane;

namespace {

struct Timing {
    uint64_t flips = 0;
    uint64_t occurrences = 0;
    double seconds = 0;
    double flipSeconds = 0;  // in flipVariable alone (measured in the replay)
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void setStartValues(WCNF* wcnf) {
    lorv_srand(1);
    for (uint64_t v = 0; v < wcnf->numVariables; ++v) wcnf->variables[v].value = lorv_rand() % 2;
}

// Large arrays as the driver gets them: fresh memory asked for huge pages
// before the first touch.
template <class T>
struct Fresh {
    T* data = nullptr;
    explicit Fresh(uint64_t n) {
        data = static_cast<T*>(allocateLarge(n * sizeof(T)));
        if (!data) std::abort();
    }
    ~Fresh() { std::free(data); }
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;
};

// What a replay records of the selection: per flip the length of the list
// of decreasing variables that it drew from (0 when stuck), and the drawn
// variables, bmsSize per such flip.
struct Draws {
    std::vector<uint32_t> listLengths;
    std::vector<uint32_t> drawn;
    uint64_t perPick = 0;
};

// The draws that pickDecreasingVar is about to make, from a copy of the
// generator; the variable it then picks checks the copy.
void recordDraws(const Params* params, const SearchState* s, Draws* draws) {
    uint32_t length = static_cast<uint32_t>(s->numDecreasingVars);
    draws->listLengths.push_back(length);
    if (length == 0) return;
    RandomState saved = testGenerator;
    Modulus count = modulusOf(length);
    const uint64_t n = params->bmsSize <= 1 ? 1 : params->bmsSize;
    draws->perPick = n;
    for (uint64_t k = 0; k < n; ++k)
        draws->drawn.push_back(s->decreasingVars[remainderOf(static_cast<uint32_t>(lorv_rand()), count)]);
    testGenerator = saved;
}

uint32_t bestOfLastDraws(const Params* params, const SearchState* s, const Draws& draws) {
    const uint64_t n = params->bmsSize <= 1 ? 1 : params->bmsSize;
    const uint32_t* d = draws.drawn.data() + draws.drawn.size() - n;
    uint32_t best = d[0];
    for (uint64_t k = 1; k < n; ++k)
        if (s->scores[d[k]] > s->scores[best]) best = d[k];
    return best;
}

// The timed run (draws null): flips for the budget, recorded in flipped.
// The replay: the same start and the same first flipped->size() flips,
// untimed, with their draws.
Timing timeSearch(WCNF* wcnf, double budget, std::vector<uint32_t>* flipped, Draws* draws = nullptr) {
    const uint64_t replayFlips = draws ? flipped->size() : 0;
    MemoryRequirements req;
    std::vector<uint64_t> varCounts(wcnf->numVariables + 1);
    Fresh<uint8_t> block(lorv_calcMemoryRequirements(wcnf, varCounts.data(), &req));
    SearchState state;
    SearchState* s = &state;
    cutWorkingBlock(block.data, &req, s);
    recordClauseRanges(wcnf, s);
    s->random = &testGenerator;  // the selection draws from the generator that setStartValues seeds
    Params params{};
    lorv_params(wcnf, &params);
    setStartValues(wcnf);
    resetWeights(wcnf, &params, s);
    Cost cost = 0;
    initAlgo(wcnf, s, &cost);

    Timing t;
    Cost bestCost = UINT64_MAX;
    auto start = Clock::now();
    const uint64_t startTicks = __rdtsc();
    uint64_t flipTicks = 0;
    bool solved = false;
    while (!solved && (draws ? t.flips < replayFlips : t.seconds < budget)) {
        for (int i = 0; i < 4096 && !(draws && t.flips == replayFlips); ++i) {
            if (s->numFalsifiedHard + s->numFalsifiedSoft == 0) {
                solved = true;  // nothing left to improve
                break;
            }
            bool hardFalsified = s->numFalsifiedHard != 0;
            if (!hardFalsified && cost < bestCost) bestCost = cost;
            if (draws) recordDraws(&params, s, draws);
            Variable* v = selectVariable(wcnf, &params, bestCost, cost, hardFalsified, s);
            uint32_t index = static_cast<uint32_t>(v - wcnf->variables);
            if (draws) {
                if (draws->listLengths.back() != 0 && bestOfLastDraws(&params, s, *draws) != index) {
                    std::fputs("c the replay's draws are not the selection's\n", stderr);
                    std::abort();
                }
                if ((*flipped)[t.flips] != index) {
                    std::fputs("c the replay left the timed run's flips\n", stderr);
                    std::abort();
                }
            }
            if (draws) {
                uint64_t before = __rdtsc();
                flipVariable(v, wcnf, s, &cost);
                flipTicks += __rdtsc() - before;
            } else {
                flipVariable(v, wcnf, s, &cost);
                flipped->push_back(index);
            }
            t.occurrences += v->numLiterals;
            ++t.flips;
        }
        t.seconds = secondsSince(start);
    }
    // The time-stamp counter ticks at a constant rate: the replay's own
    // length converts its ticks.
    uint64_t ticks = __rdtsc() - startTicks;
    if (ticks != 0) t.flipSeconds = t.seconds * static_cast<double>(flipTicks) / static_cast<double>(ticks);
    return t;
}

// The model's clause record: the count, the XOR and the literal range, padded
// to the size of the real record (Padding 16) or left at the 16 bytes that
// they need (Padding 0).
template <int Padding>
struct ModelClause {
    uint32_t numTrue;
    uint32_t trueVars;
    uint32_t firstLiteral;
    uint32_t numLiterals;
    uint8_t padding[Padding];
};

template <>
struct ModelClause<0> {
    uint32_t numTrue;
    uint32_t trueVars;
    uint32_t firstLiteral;
    uint32_t numLiterals;
};

static_assert(sizeof(ModelClause<16>) == sizeof(ClauseState), "the model's record has the real one's size");

// Draws: with the selection's reads (lim+sel), else null.
template <int Padding>
double timeLimit(WCNF* wcnf, const std::vector<uint32_t>& flipped, const Draws* draws = nullptr) {
    using ModelClause = ::ModelClause<Padding>;
    uint64_t numClauses = wcnf->numClauses;
    uint64_t numVariables = wcnf->numVariables;
    Fresh<ModelClause> clauseArray(numClauses);
    ModelClause* clauses = clauseArray.data;
    Fresh<uint64_t> occStartArray(numVariables + 1);
    uint64_t* occStarts = occStartArray.data;
    std::fill(occStarts, occStarts + numVariables + 1, 0);
    for (uint64_t c = 0; c < numClauses; ++c)
        for (uint64_t i = 0; i < wcnf->clauses[c].numLiterals; ++i) ++occStarts[wcnf->clauses[c].literals[i].variable + 1];
    for (uint64_t v = 0; v < numVariables; ++v) occStarts[v + 1] += occStarts[v];
    Fresh<uint32_t> occurrenceArray(occStarts[numVariables]);
    uint32_t* occurrences = occurrenceArray.data;
    Fresh<uint32_t> literalArray(occStarts[numVariables]);
    uint32_t* literals = literalArray.data;
    uint64_t numLiterals = 0;
    std::vector<uint64_t> fill(occStarts, occStarts + numVariables);
    Fresh<int64_t> scoreArray(numVariables);
    int64_t* scores = scoreArray.data;
    std::fill(scores, scores + numVariables, 0);
    Fresh<uint8_t> valueArray(numVariables);
    uint8_t* values = valueArray.data;
    Fresh<uint32_t> listArray(numVariables);
    uint32_t* list = listArray.data;
    std::fill(list, list + numVariables, 0);
    setStartValues(wcnf);
    for (uint64_t v = 0; v < numVariables; ++v) values[v] = wcnf->variables[v].value;
    for (uint64_t c = 0; c < numClauses; ++c) {
        const Clause& clause = wcnf->clauses[c];
        ModelClause& mc = clauses[c];
        mc.numTrue = 0;
        mc.trueVars = 0;
        mc.firstLiteral = static_cast<uint32_t>(numLiterals);
        mc.numLiterals = static_cast<uint32_t>(clause.numLiterals);
        for (uint64_t i = 0; i < clause.numLiterals; ++i) {
            const Literal& l = clause.literals[i];
            literals[numLiterals++] = static_cast<uint32_t>(l.variable);
            occurrences[fill[l.variable]++] = static_cast<uint32_t>(c << 1 | (l.negated ? 1 : 0));
            if (values[l.variable] != l.negated) {
                ++mc.numTrue;
                mc.trueVars ^= static_cast<uint32_t>(l.variable);
            }
        }
    }

    auto start = Clock::now();
    ModelClause* cs = clauses;
    const uint32_t* lits = literals;
    int64_t* sc = scores;
    // The drawn variable comes from the list entry in the real selection: the
    // model's read of the score waits for the entry too.
    static volatile uint32_t zero = 0;
    const uint32_t entryMask = zero;
    uint64_t positions = 0x9E3779B97F4A7C15ull;  // xorshift state of the entries' positions
    const uint32_t* drawn = draws ? draws->drawn.data() : nullptr;
    int64_t picked = 0;
    for (uint64_t f = 0; f < flipped.size(); ++f) {
        if (draws && draws->listLengths[f] != 0) {
            const uint64_t length = draws->listLengths[f];
            // As the selection does: the entries of a batch first, the
            // scores asked for, then compared.
            int64_t best = INT64_MIN;
            for (uint64_t done = 0; done < draws->perPick;) {
                uint32_t batch[32];
                uint64_t n = std::min<uint64_t>(32, draws->perPick - done);
                for (uint64_t k = 0; k < n; ++k) {
                    positions ^= positions << 13;
                    positions ^= positions >> 7;
                    positions ^= positions << 17;
                    uint32_t entry = list[(positions >> 32) * length >> 32];
                    batch[k] = *drawn++ ^ (entry & entryMask);
                    __builtin_prefetch(&sc[batch[k]]);
                }
                for (uint64_t k = 0; k < n; ++k)
                    if (sc[batch[k]] > best) best = sc[batch[k]];
                done += n;
            }
            picked += best;
        }
        const uint32_t v = flipped[f];
        uint32_t value = values[v] ^= 1;
        const uint32_t* occ = occurrences + occStarts[v];
        uint64_t n = occStarts[v + 1] - occStarts[v];
        for (uint64_t i = 0; i < n; ++i) {
            if (i + kPrefetchDistance < n) __builtin_prefetch(&cs[occ[i + kPrefetchDistance] >> 1], 1);
            ModelClause* mc = &cs[occ[i] >> 1];
            uint32_t t = mc->numTrue;
            uint32_t x = mc->trueVars;
            mc->trueVars = x ^ v;
            if ((occ[i] & 1) == value) {
                mc->numTrue = t - 1;
                if (t == 1)
                    for (uint32_t k = 0; k < mc->numLiterals; ++k) ++sc[lits[mc->firstLiteral + k]];
                else if (t == 2)
                    --sc[x ^ v];
            } else {
                mc->numTrue = t + 1;
                if (t == 0)
                    for (uint32_t k = 0; k < mc->numLiterals; ++k) --sc[lits[mc->firstLiteral + k]];
                else if (t == 1)
                    ++sc[x];
            }
        }
    }
    double seconds = secondsSince(start);
    // Keeps the model's stores from being optimised away.
    int64_t sum = 0;
    for (uint64_t v = 0; v < numVariables; ++v) sum += scores[v];
    if (sum == INT64_MIN || picked == INT64_MIN) std::puts("");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("LORVANE_BENCH_SECONDS");
    double budget = env ? std::atof(env) : 2.0;
    const char* repeatEnv = std::getenv("LORVANE_BENCH_REPEATS");
    int repeats = repeatEnv ? std::max(1, std::atoi(repeatEnv)) : 1;
    std::vector<std::string> files = instanceArguments(argc, argv);

    std::printf("%-44s %9s %9s %9s %12s %8s %8s %7s %8s %8s %7s %8s %9s\n", "instance", "vars", "clauses",
                "occ/flip", "flips/s", "ns/occ", "limit", "ratio", "limit16", "flip", "fratio", "lim+sel", "ratio+sel");
    for (const std::string& file : files) {
        WCNF* wcnf = loadInstanceOrSay(file);
        if (!wcnf) continue;
        // Every repetition makes the same flips from the same start for as
        // long as the budget allows; the fastest of each kind counts, as the
        // one least disturbed by other processes on the machine.
        Timing t;
        double limitPerOcc = 0;
        double limit16PerOcc = 0;
        double limitSelPerOcc = 0;
        double flipOnlyPerOcc = 0;
        for (int rep = 0; rep < repeats; ++rep) {
            std::vector<uint32_t> flipped;
            Timing run = timeSearch(wcnf, budget, &flipped);
            if (run.seconds == 0) run.seconds = 1e-9;
            double occ = run.occurrences ? double(run.occurrences) : 1;
            double limit = timeLimit<16>(wcnf, flipped) * 1e9 / occ;
            double limit16 = timeLimit<0>(wcnf, flipped) * 1e9 / occ;
            Draws draws;
            double flipPerOcc = timeSearch(wcnf, budget, &flipped, &draws).flipSeconds * 1e9 / occ;
            double limitSel = timeLimit<16>(wcnf, flipped, &draws) * 1e9 / occ;
            if (rep == 0 || double(run.flips) / run.seconds > double(t.flips) / t.seconds) t = run;
            if (rep == 0 || limit < limitPerOcc) limitPerOcc = limit;
            if (rep == 0 || limit16 < limit16PerOcc) limit16PerOcc = limit16;
            if (rep == 0 || limitSel < limitSelPerOcc) limitSelPerOcc = limitSel;
            if (rep == 0 || flipPerOcc < flipOnlyPerOcc) flipOnlyPerOcc = flipPerOcc;
        }
        double perFlip = t.flips ? double(t.occurrences) / double(t.flips) : 0;
        double nsPerOcc = t.occurrences ? t.seconds * 1e9 / double(t.occurrences) : 0;
        std::printf("%-44s %9llu %9llu %9.1f %12.0f %8.2f %8.2f %7.2f %8.2f %8.2f %7.2f %8.2f %9.2f\n",
                    instanceName(file).c_str(), static_cast<unsigned long long>(wcnf->numVariables),
                    static_cast<unsigned long long>(wcnf->numClauses), perFlip, double(t.flips) / t.seconds,
                    nsPerOcc, limitPerOcc, limitPerOcc > 0 ? nsPerOcc / limitPerOcc : 0.0, limit16PerOcc,
                    flipOnlyPerOcc, limitPerOcc > 0 ? flipOnlyPerOcc / limitPerOcc : 0.0, limitSelPerOcc,
                    limitSelPerOcc > 0 ? nsPerOcc / limitSelPerOcc : 0.0);
        std::fflush(stdout);
        deleteWCNF(wcnf);
    }
    return 0;
}
