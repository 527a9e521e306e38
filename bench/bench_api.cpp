// The library's C interface and IPAMIR beside the command line:
//  (a) the same seed and limits through lorvane_solve and through the
//      binary (a subprocess): the same cost and assignment, and the ratio of
//      their run times (each with its read);
//  (b) a large instance built clause by clause through lorvane_add_*
//      against lorvane_read of its file;
//  (c) an incremental IPAMIR sequence of 50 solves (assumptions, a new
//      soft clause, a changed weight) on one solver, against a fresh solver
//      per solve.
//
// bench_api [--binary PATH] [--tries N] [--flips N] [--seed N] [--parts abc]
//           [--large FILE] [--ipamir FILE] [FILE|DIR ...]
// FILE|DIR: the instances of (a), default a few small shared ones; --large:
// a plain WCNF file for (b) (skipped without it; tools/gen_bench.sh makes
// them); --ipamir: the instance of (c), default a small shared one;
// --parts: which of (a), (b), (c) to run, default all.
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ipamir.h"
#include "lorvane.h"
#include "support.h"

namespace {

// Seconds on the monotonic clock, so that the difference of two calls isn't disturbed when the
// system time is set. The value alone means nothing.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- a WCNF 2022 text reader of its own, for (b) and (c) ----

struct Clauses {
    std::vector<int32_t> literals;  // every clause's literals, each clause ended by 0
    std::vector<uint64_t> weights;  // per clause; 0: hard
    // The highest variable number seen, not how many variables occur: the single clause "1 -7 0"
    // gives 7. Part (c) numbers its new variables from here.
    uint64_t variables = 0;
};

// Reads "h ..." and "W ..." lines; compressed files through the system's
// decompressors. False on anything it does not understand.
bool readClauses(const std::string& path, Clauses* out) {
    // On false, out may hold part of the file, down to half a clause, so callers drop it. On true,
    // there are as many zeros in literals as entries in weights, which lets callers walk the two
    // in step.
    std::string command;
    // The length is compared first: for a path shorter than the suffix the subtraction would wrap
    // around.
    const auto ends = [&](const char* suffix) {
        return path.size() >= std::strlen(suffix) && path.compare(path.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
    };
    FILE* in = nullptr;
    bool piped = false;
    if (ends(".xz") || ends(".gz") || ends(".bz2")) {
        command = std::string(ends(".xz") ? "xz" : ends(".gz") ? "gzip" : "bzip2") + " -dc '" + path + "'";
        in = popen(command.c_str(), "r");
        piped = true;
    } else {
        in = std::fopen(path.c_str(), "r");
    }
    if (in == nullptr) return false;
    // getline allocates this buffer and grows it as lines need, so one free after the loop is
    // enough, whether the loop ended well or not.
    char* line = nullptr;
    size_t capacity = 0;
    bool ok = true;
    while (ok && getline(&line, &capacity, in) >= 0) {
        char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        // Comment and blank lines add no clause and no weight.
        if (*p == 'c' || *p == '\n' || *p == '\r' || *p == '\0') continue;
        uint64_t weight = 0;
        if (*p == 'h') {
            ++p;
        } else {
            char* end = nullptr;
            weight = std::strtoull(p, &end, 10);
            // Weight 0 marks a hard clause in Clauses, so a soft clause of weight 0 is refused
            // rather than turned hard. A line that starts with neither h nor a number, such as a
            // "p wcnf" header, fails here too.
            if (end == p || weight == 0) ok = false;
            p = end;
        }
        // Reads up to the closing 0, which is stored as well. "h 1 -2 0" appends 1, -2, 0 and
        // raises variables to 2 if it was lower. Whatever follows the 0 on the line is ignored.
        for (;;) {
            char* end = nullptr;
            const long literal = std::strtol(p, &end, 10);
            // No number left before a 0 came: the clause isn't closed on its own line, or holds
            // something that isn't a number.
            if (end == p) {
                ok = false;
                break;
            }
            p = end;
            out->literals.push_back(static_cast<int32_t>(literal));
            if (literal == 0) break;
            const uint64_t variable = static_cast<uint64_t>(literal < 0 ? -literal : literal);
            if (variable > out->variables) out->variables = variable;
        }
        out->weights.push_back(weight);
    }
    std::free(line);
    if (piped) {
        // popen succeeds even if the shell then can't run the decompressor, and a damaged archive
        // may still yield some good lines. Only the exit status tells.
        if (pclose(in) != 0) ok = false;
    } else {
        std::fclose(in);
    }
    return ok;
}

// ---- (a) the library against the binary ----

struct Run {
    // Stays false on every early return, so a run that broke off can't count as the same as
    // another.
    bool ok = false;
    // Kept as text, so that the library's and the binary's are compared character by character.
    // Empty when there is no solution to report.
    std::string cost;
    std::string values;  // '0'/'1' per variable
    double seconds = 0;
};

// The clock starts before the solver is made and stops right after the solve, so the time takes in
// the read but not the copying of the result.
Run runLibrary(const std::string& path, uint32_t seed, uint64_t tries, uint64_t flips) {
    Run run;
    const double start = now();
    lorvane* s = lorvane_new();
    if (s == nullptr) return run;
    if (lorvane_read(s, path.c_str(), 0) != 0) {
        std::fprintf(stderr, "lorvane_read: %s\n", lorvane_error(s));
        lorvane_free(s);
        return run;
    }
    lorvane_set_seed(s, seed);
    lorvane_set_max_tries(s, tries);
    lorvane_set_max_flips(s, flips);
    const lorvane_status status = lorvane_solve(s);
    run.seconds = now() - start;
    if (status == LORVANE_SATISFIABLE || status == LORVANE_OPTIMUM) {
        run.cost = lorvane_cost_text(s);
        // Copied into the run as '0' and '1', the form of the binary's "v" line, before
        // lorvane_free ends the solver's life.
        const uint8_t* values = lorvane_assignment(s);
        for (uint64_t v = 0; v < lorvane_num_variables(s); ++v) run.values.push_back(values[v] ? '1' : '0');
    }
    // Any status but an error counts as a run, also one without a solution; cost and values are
    // then empty.
    run.ok = status != LORVANE_ERROR;
    lorvane_free(s);
    return run;
}

Run runBinary(const std::string& binary, const std::string& path, uint32_t seed, uint64_t tries, uint64_t flips) {
    Run run;
    const std::string command = "'" + binary + "' -s " + std::to_string(seed) + " -t " + std::to_string(tries) + " -l " +
                                std::to_string(flips) + " '" + path + "'";
    const double start = now();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return run;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    // Reading to the end of the output keeps the binary from blocking on a full pipe.
    while ((length = getline(&line, &capacity, out)) >= 0) {
        std::string text(line, static_cast<size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // rfind from position 0 tests for a prefix. Each "o" line replaces the one before, so the
        // last cost printed remains.
        if (text.rfind("o ", 0) == 0) run.cost = text.substr(2);
        if (text.rfind("v ", 0) == 0) run.values = text.substr(2);
    }
    std::free(line);
    // pclose waits for the process to end, so the time taken after it covers start, read, solve,
    // output and exit.
    run.ok = pclose(out) == 0;
    run.seconds = now() - start;
    return run;
}

void compareWithBinary(const std::string& binary, const std::vector<std::string>& files, uint32_t seed, uint64_t tries,
                       uint64_t flips) {
    std::printf("(a) library against the binary: seed %u, -t %" PRIu64 " -l %" PRIu64 "\n", seed, tries, flips);
    std::printf("%-40s %14s %14s %6s %10s %10s %7s\n", "instance", "cost lib", "cost bin", "same", "lib s", "bin s", "ratio");
    for (const std::string& path : files) {
        const Run library = runLibrary(path, seed, tries, flips);
        const Run command = runBinary(binary, path, seed, tries, flips);
        // Both runs must have succeeded; after that, two runs without a solution compare as the
        // same, their texts being empty on both sides.
        const bool same = library.ok && command.ok && library.cost == command.cost && library.values == command.values;
        std::printf("%-40s %14s %14s %6s %10.3f %10.3f %7.3f\n", instanceName(path).c_str(),
                    library.cost.empty() ? "-" : library.cost.c_str(), command.cost.empty() ? "-" : command.cost.c_str(),
                    same ? "yes" : "NO", library.seconds, command.seconds,
                    command.seconds > 0 ? library.seconds / command.seconds : 0.0);
    }
}

// ---- (b) building a large instance ----

void compareBuildWithRead(const std::string& path) {
    // Parsed up front and timed apart, so that the time of the lorvane_add_* calls has no file
    // reading in it.
    Clauses clauses;
    const double parseStart = now();
    if (!readClauses(path, &clauses)) {
        std::fprintf(stderr, "(b) cannot read %s\n", path.c_str());
        return;
    }
    const double parsed = now() - parseStart;

    const double addStart = now();
    lorvane* built = lorvane_new();
    size_t begin = 0, clause = 0;
    bool ok = built != nullptr;
    // i looks for the closing zeros, begin is the start of the current clause and clause its index
    // in weights. For 1 -2 0 3 0: at i = 2 two literals from position 0, then begin = 3, and at i
    // = 4 one literal. The 0 itself isn't passed on. The first refused clause ends the loop.
    for (size_t i = 0; ok && i < clauses.literals.size(); ++i) {
        if (clauses.literals[i] != 0) continue;
        const uint64_t weight = clauses.weights[clause++];
        ok = (weight == 0 ? lorvane_add_hard(built, clauses.literals.data() + begin, i - begin)
                          : lorvane_add_soft(built, clauses.literals.data() + begin, i - begin, weight)) == 0;
        begin = i + 1;
    }
    const double added = now() - addStart;

    const double readStart = now();
    lorvane* read = lorvane_new();
    // The file is read only if the build went well, since the ratios need both.
    ok = ok && read != nullptr && lorvane_read(read, path.c_str(), 0) == 0;
    const double readSeconds = now() - readStart;

    // What each costs up to the search: a solve of one flip, which also
    // takes in the clauses that lorvane_add_* only stored.
    const auto minimalSolve = [](lorvane* s) {
        // The same seed and limits for both solvers, so that the two solves differ only in how the
        // clauses came in.
        lorvane_set_seed(s, 1);
        lorvane_set_max_tries(s, 1);
        lorvane_set_max_flips(s, 1);
        const double start = now();
        const lorvane_status status = lorvane_solve(s);
        // A negative time marks a failed solve; a measured one can't be negative.
        return status == LORVANE_ERROR ? -1.0 : now() - start;
    };
    const double builtSolve = ok ? minimalSolve(built) : -1;
    const double readSolve = ok ? minimalSolve(read) : -1;
    std::printf("\n(b) building %s (%zu clauses, %zu literals)\n", instanceName(path).c_str(), clauses.weights.size(),
                clauses.literals.size() - clauses.weights.size());
    if (!ok || builtSolve < 0 || readSolve < 0) {
        std::printf("failed: %s\n", built ? lorvane_error(built) : "out of memory");
    } else {
        std::printf("lorvane_add_*: %.3f s (the bench's own parse before it: %.3f s), then a one-flip solve %.3f s\n", added,
                    parsed, builtSolve);
        std::printf("lorvane_read:  %.3f s, then a one-flip solve %.3f s\n", readSeconds, readSolve);
        // The two variable counts are a check that both ways gave an instance of the same size.
        std::printf("ratio add/read: %.3f; with the one-flip solve: %.3f; variables %" PRIu64 " and %" PRIu64 "\n",
                    added / readSeconds, (added + builtSolve) / (readSeconds + readSolve), lorvane_num_variables(built),
                    lorvane_num_variables(read));
    }
    lorvane_free(built);
    lorvane_free(read);
}

// ---- (c) an incremental IPAMIR sequence ----

// The IPAMIR calls made so far, to be replayed on a fresh solver.
struct Calls {
    std::vector<int32_t> hard;                       // 0-ended clauses
    // A later entry for a literal replaces its weight, as IPAMIR has it, so the order must be
    // kept: (4, 5) then (4, 6) leaves weight 6.
    std::vector<std::pair<int32_t, uint64_t>> soft;  // in call order, repeats included
};

// The hard literals go in one by one with their zeros, which close the clauses. Assumptions aren't
// recorded, since they hold for one solve only.
void replay(void* solver, const Calls& calls) {
    for (int32_t literal : calls.hard) ipamir_add_hard(solver, literal);
    for (const auto& [literal, weight] : calls.soft) ipamir_add_soft_lit(solver, literal, weight);
}

void incrementalIpamir(const std::string& path) {
    Clauses clauses;
    if (!readClauses(path, &clauses)) {
        std::fprintf(stderr, "(c) cannot read %s\n", path.c_str());
        return;
    }
    // Hard clauses as they are; a soft clause C of weight w: the soft
    // literal -l for a unit (l), else C with a new blocking literal b
    // (hard) and b soft.
    Calls calls;
    // The last variable number in use. With 10 variables in the file the first blocking literal is
    // 11.
    int32_t next = static_cast<int32_t>(clauses.variables);
    size_t begin = 0, clause = 0;
    for (size_t i = 0; i < clauses.literals.size(); ++i) {
        if (clauses.literals[i] != 0) continue;
        const uint64_t weight = clauses.weights[clause++];
        if (weight == 0) {
            // With its closing 0, unlike the soft clause below, where b has to go in before the 0.
            calls.hard.insert(calls.hard.end(), clauses.literals.begin() + begin, clauses.literals.begin() + i + 1);
        } else if (i - begin == 1) {
            // A soft literal costs its weight when it is true. The clause (l) costs when l is
            // false, that is when -l is true.
            calls.soft.emplace_back(-clauses.literals[begin], weight);
        } else {
            // With 10 variables, the clause (1 -2) of weight 5 becomes the hard clause 1 -2 11 0
            // and the soft literal 11 of weight 5: falsifying both literals forces 11 and its
            // cost. An empty soft clause becomes the hard unit 11, so its weight is always paid.
            calls.hard.insert(calls.hard.end(), clauses.literals.begin() + begin, clauses.literals.begin() + i);
            calls.hard.push_back(++next);
            calls.hard.push_back(0);
            calls.soft.emplace_back(next, weight);
        }
        begin = i + 1;
    }
    // Kept apart from next, which goes on growing, so that the random changes below pick variables
    // of the file and not blocking literals.
    const int32_t originals = static_cast<int32_t>(clauses.variables);
    std::printf("\n(c) IPAMIR, 50 solves on %s (%" PRIu64 " variables, %zu clauses)\n", instanceName(path).c_str(),
                clauses.variables, clauses.weights.size());
    // The draws below take a remainder by this number, which mustn't be 0.
    if (originals == 0) return;

    // A fixed seed: the same instance gets the same sequence of changes in every run.
    std::mt19937_64 random(17);
    void* incremental = ipamir_init();
    replay(incremental, calls);
    double incrementalSeconds = 0, freshSeconds = 0, rebuildSeconds = 0;
    int agree = 0, rebuilds = 0;
    std::printf("%5s %-12s %6s %22s %6s %22s %10s %10s\n", "solve", "change", "inc", "obj", "fresh", "obj", "inc s", "fresh s");
    for (int step = 0; step < 50; ++step) {
        // Empty on the steps that change the instance; those solve without assumptions.
        std::vector<int32_t> assumptions;
        const char* change = "assume";
        // Out of every five steps, the second adds a clause, the fourth changes a weight and the
        // other three assume two literals. Each change goes both to the incremental solver and
        // into calls, or the fresh solver would get another instance.
        if (step % 5 == 1) {
            // A new soft clause over two original variables.
            change = "soft clause";
            for (int k = 0; k < 2; ++k) {
                const int32_t variable = static_cast<int32_t>(1 + random() % static_cast<uint64_t>(originals));
                const int32_t literal = random() % 2 ? variable : -variable;
                ipamir_add_hard(incremental, literal);
                calls.hard.push_back(literal);
            }
            ipamir_add_hard(incremental, ++next);
            ipamir_add_hard(incremental, 0);
            calls.hard.push_back(next);
            calls.hard.push_back(0);
            const uint64_t weight = 1 + random() % 10;
            ipamir_add_soft_lit(incremental, next, weight);
            calls.soft.emplace_back(next, weight);
        } else if (step % 5 == 3 && !calls.soft.empty()) {
            // A soft literal's weight raised, or lowered every other time.
            const auto& [literal, weight] = calls.soft[random() % calls.soft.size()];
            // Steps 3, 13, 23, 33 and 43 lower, steps 8, 18 and so on raise. A weight of 1 is
            // raised even on a lowering step, as it would drop to 0.
            const bool lower = step % 10 == 3 && weight > 1;
            change = lower ? "lower weight" : "raise weight";
            const uint64_t changed = lower ? weight - 1 : weight + 1;
            ipamir_add_soft_lit(incremental, literal, changed);
            // Appended rather than edited in place, so that the fresh solver gets the same calls
            // in the same order.
            calls.soft.emplace_back(literal, changed);
            rebuilds += lower;
        } else {
            for (int k = 0; k < 2; ++k) {
                const int32_t variable = static_cast<int32_t>(1 + random() % static_cast<uint64_t>(originals));
                assumptions.push_back(random() % 2 ? variable : -variable);
            }
        }

        for (int32_t literal : assumptions) ipamir_assume(incremental, literal);
        // Only the solve is timed here; the changes and assumptions have already been passed in.
        double start = now();
        const int incrementalCode = ipamir_solve(incremental);
        const double incrementalTime = now() - start;
        incrementalSeconds += incrementalTime;
        const uint64_t incrementalObjective = ipamir_val_obj(incremental);

        // The fresh solver's time covers init, the replay of all calls so far, the assumptions and
        // the solve. Its release is left out.
        start = now();
        void* fresh = ipamir_init();
        replay(fresh, calls);
        const double built = now() - start;
        for (int32_t literal : assumptions) ipamir_assume(fresh, literal);
        const int freshCode = ipamir_solve(fresh);
        const double freshTime = now() - start;
        freshSeconds += freshTime;
        rebuildSeconds += built;
        const uint64_t freshObjective = ipamir_val_obj(fresh);
        ipamir_release(fresh);

        // 30 is IPAMIR's code for a proven optimum. Only then must the objectives be equal; for
        // other codes the same code is enough.
        agree += incrementalCode == freshCode && (incrementalCode != 30 || incrementalObjective == freshObjective);
        std::printf("%5d %-12s %6d %22" PRIu64 " %6d %22" PRIu64 " %10.4f %10.4f\n", step + 1, change, incrementalCode,
                    incrementalObjective, freshCode, freshObjective, incrementalTime, freshTime);
    }
    ipamir_release(incremental);
    std::printf("per solve: incremental %.4f s, fresh %.4f s (of which building %.4f s), ratio %.3f; "
                "answers agree %d/50; lowered weights (a rebuild inside) %d\n",
                incrementalSeconds / 50, freshSeconds / 50, rebuildSeconds / 50,
                freshSeconds > 0 ? incrementalSeconds / freshSeconds : 0.0, agree, rebuilds);
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary = LORVANE_BINARY;
    std::string large, ipamirFile, parts = "abc";
    uint64_t tries = 3, flips = 200000;
    uint32_t seed = 1;
    // Starts with argv[0], so that instanceArguments gets an argument list of the usual shape,
    // with the options taken out.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option in last place has no value; it falls through to rest and is taken for an
        // instance, as is an unknown option.
        const bool value = i + 1 < argc;
        if (arg == "--binary" && value) binary = argv[++i];
        else if (arg == "--large" && value) large = argv[++i];
        else if (arg == "--ipamir" && value) ipamirFile = argv[++i];
        else if (arg == "--parts" && value) parts = argv[++i];
        else if (arg == "--tries" && value) tries = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--flips" && value) flips = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--seed" && value) seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else rest.push_back(argv[i]);
    }
    std::vector<std::string> files;
    if (rest.size() > 1) {
        files = instanceArguments(static_cast<int>(rest.size()), rest.data());
    } else if (!sharedDir().empty()) {
        for (const char* name : {"uuf50-0101.cnf", "johnson8_4_4", "warehouses_wt-warehouse0.wcsp", "ram_k3_n9", "KSEM09-200.cnf"})
            files.push_back(sharedDir() + "/bench/instances/" + name + ".wcnf.xz");
    }
    // Set even when instances for (a) are named, so (c) still runs then unless --parts leaves it
    // out.
    if (ipamirFile.empty() && !sharedDir().empty())
        ipamirFile = sharedDir() + "/bench/instances/warehouses_wt-warehouse0.wcsp.wcnf.xz";
    if (files.empty() && large.empty() && ipamirFile.empty()) {
        std::fprintf(stderr, "no instance: name some, or put the shared data beside the project\n");
        return 1;
    }
    // Only the presence of a letter counts: "ca" runs (a), then (c).
    const auto part = [&](char name) { return parts.find(name) != std::string::npos; };
    if (part('a') && !files.empty()) compareWithBinary(binary, files, seed, tries, flips);
    if (part('b') && !large.empty()) compareBuildWithRead(large);
    if (part('c') && !ipamirFile.empty()) incrementalIpamir(ipamirFile);
    return 0;
}
