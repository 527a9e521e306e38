// lorvane-mpi: the thread portfolio on every rank of an MPI job, sharing the
// best result between the ranks.
//
// usage: mpirun -np R lorvane-mpi [OPTION...] FILE   (the options of lorvane)
//
// Every rank reads the instance itself and runs the thread portfolio with
// seeds of its own. A rank announces each strictly better cost of its own at
// once (a few words to every rank); the holder of the best cost sends its
// assignment to the others, as often as a budget of bytes per second allows,
// and their workers start their next tries from it. Rank 0 alone prints: the
// "o" lines of -a (for every better result it holds) and the report, in the
// format of lorvane. With -c rank 0 runs the SAT-based companion beside its
// local searches, against its best, which holds the others' results; its
// proof ends the job. The job ends by the time limit (every rank arms its
// own), a signal (mpirun forwards SIGINT and SIGTERM), a proof or cost 0,
// or when rank 0's search has spent its -t/-l limits; rank 0 then reports
// the best assignment it holds, whole.
//
// Each rank's main thread is its only MPI caller (MPI_THREAD_FUNNELED): it
// runs the solve in a thread of its own and polls the messages, the signals
// and the solve every 2 ms. A dead rank costs the others nothing but its
// messages: no call waits for one rank, except for at most a grace period
// at the end, when rank 0 waits for the others' last results.

#include <fcntl.h>
#include <mpi.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "search/search.h"
#include "cli.h"
#include "model/wcnf.h"
#include "solver.h"

namespace {

enum Tag : int {
    kTagCost = 1,        // a strictly better cost of the sender's own
    kTagAssignment = 2,  // the sender's best assignment
    kTagFinal = 3,       // to rank 0: the sender has ended (with its best when rank 0 lacks it)
    kTagProof = 4,       // to rank 0: the sender proved its result (status 0, 3 or 4)
    kTagStop = 5,        // from rank 0: end now
};

// Every message starts with these words; an assignment follows as bits.
struct Header {
    uint64_t status;
    uint64_t costLow;
    uint64_t costHigh;
    uint64_t numVariables;
};
constexpr size_t kHeaderBytes = sizeof(Header);

// What a rank's main thread polls at; the workers never wait for it.
constexpr long kPollNanos = 2000000;
// The bytes of assignments a rank sends per second at most, in all.
constexpr double kAssignmentBudget = 400e3;
constexpr double kMinSendInterval = 0.05;
// How long rank 0 waits for the others' last results once it has ended.
constexpr double kFinalGrace = 2.0;

using Bytes = std::shared_ptr<std::vector<uint8_t>>;

struct Outgoing {
    MPI_Request request;
    Bytes bytes;  // shared by the copies of one message to several ranks
    int destination;
    bool assignment;
};

struct Incoming {
    MPI_Request request;
    std::vector<uint8_t> bytes;
    int source;
    int tag;
};

struct Exchange {
    int rank = 0;
    int size = 1;
    LorvaneSolver* solver = nullptr;
    uint64_t numVariables = 0;
    std::atomic<bool> stored{false};  // the store hook saw a better local result
    std::atomic<bool> solveDone{false};

    Cost bestKnown = kNoCost;  // the best cost announced by any rank, this one included
    int holder = -1;           // the rank that announced it
    Cost sentCost = kNoCost;   // of this rank's assignment last sent to every rank
    Cost sentToRoot = kNoCost;
    double nextSendAt = 0;
    std::vector<Outgoing> outgoing;
    std::vector<uint8_t> assignmentBusy;  // per rank: an assignment to it is still in flight
    std::vector<Incoming> incoming;
    // The best assignment received, offered again until the solve holds it
    // (a solve that had not begun when it came would have dropped it).
    std::vector<uint8_t> received;
    Cost receivedCost = kNoCost;

    // Rank 0: who has ended, a proof from another rank.
    std::vector<uint8_t> finished;
    int finishedCount = 0;
    uint64_t proofStatus = 2;  // 2: none
    Cost proofCost = kNoCost;
    bool stopReceived = false;
    Cost printed = kNoCost;  // rank 0's last "o" line, under the result's lock

    uint64_t bytesSent = 0;
    uint64_t messagesSent = 0;
    uint64_t bytesReceived = 0;
};

double secondsNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Cost headerCost(const Header& h) { return static_cast<Cost>(h.costHigh) << 64 | h.costLow; }

// A message of the header and, when given, the assignment as bits.
Bytes makeMessage(uint64_t status, Cost cost, uint64_t numVariables, const uint8_t* assignment) {
    Bytes bytes = std::make_shared<std::vector<uint8_t>>(kHeaderBytes + (assignment ? (numVariables + 7) / 8 : 0));
    Header h = {status, static_cast<uint64_t>(cost), static_cast<uint64_t>(cost >> 64), numVariables};
    std::memcpy(bytes->data(), &h, kHeaderBytes);
    if (assignment) {
        uint8_t* bits = bytes->data() + kHeaderBytes;
        for (uint64_t i = 0; i < numVariables; ++i)
            if (assignment[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return bytes;
}

// The assignment of a message, or false when it has none of this width.
bool unpackAssignment(const std::vector<uint8_t>& bytes, uint64_t numVariables, std::vector<uint8_t>* assignment) {
    Header h;
    std::memcpy(&h, bytes.data(), kHeaderBytes);
    if (h.numVariables != numVariables || bytes.size() != kHeaderBytes + (numVariables + 7) / 8) return false;
    const uint8_t* bits = bytes.data() + kHeaderBytes;
    assignment->resize(numVariables + 1);
    for (uint64_t i = 0; i < numVariables; ++i) (*assignment)[i] = bits[i / 8] >> (i % 8) & 1;
    return true;
}

void post(Exchange* ex, int destination, int tag, const Bytes& bytes, bool assignment) {
    Outgoing out = {MPI_REQUEST_NULL, bytes, destination, assignment};
    if (MPI_Isend(bytes->data(), static_cast<int>(bytes->size()), MPI_BYTE, destination, tag, MPI_COMM_WORLD,
                  &out.request) != MPI_SUCCESS)
        return;
    ex->bytesSent += bytes->size();
    ++ex->messagesSent;
    if (assignment) ex->assignmentBusy[static_cast<size_t>(destination)] = 1;
    ex->outgoing.push_back(out);
}

// True when rank 0 is among those it went to.
bool postToOthers(Exchange* ex, int tag, const Bytes& bytes, bool assignment) {
    bool toRoot = false;
    for (int r = 0; r < ex->size; ++r)
        if (r != ex->rank && !(assignment && ex->assignmentBusy[static_cast<size_t>(r)])) {
            post(ex, r, tag, bytes, assignment);
            toRoot = toRoot || r == 0;
        }
    return toRoot;
}

void completeSends(Exchange* ex) {
    size_t kept = 0;
    for (Outgoing& out : ex->outgoing) {
        int done = 0;
        MPI_Test(&out.request, &done, MPI_STATUS_IGNORE);
        if (done) {
            if (out.assignment) ex->assignmentBusy[static_cast<size_t>(out.destination)] = 0;
        } else {
            ex->outgoing[kept++] = std::move(out);
        }
    }
    ex->outgoing.resize(kept);
}

// A copy of the rank's best (its status, cost and assignment).
Result snapshot(Exchange* ex, std::vector<uint8_t>* assignment) {
    LorvaneSolver* s = ex->solver;
    std::lock_guard<std::mutex> lock(s->resultLock);
    Result r = s->result;
    if (hasAssignment(&r)) {
        assignment->assign(s->result.assignment, s->result.assignment + ex->numVariables);
        r.assignment = assignment->data();
    } else {
        r.assignment = nullptr;
    }
    return r;
}

Cost currentCost(Exchange* ex) {
    std::lock_guard<std::mutex> lock(ex->solver->resultLock);
    return hasAssignment(&ex->solver->result) ? ex->solver->result.cost : kNoCost;
}

// Rank 0: an "o" line for a result from another rank that its solve took,
// unless a better one of its own came first.
void noteOffered(Exchange* ex, Cost cost) {
    LorvaneSolver* s = ex->solver;
    std::lock_guard<std::mutex> lock(s->resultLock);
    if (ex->rank != 0 || !hasAssignment(&s->result) || s->result.cost != cost || cost >= ex->printed) return;
    ex->printed = cost;
    cli_noteImprovement(s, &s->result);
}

// Whether the solve has begun (or ended): it starts from "nothing stored",
// so a result offered before would be dropped (and its "o" line printed
// twice). Its workers' counters move from their first poll on.
bool solveBegun(const Exchange* ex) {
    const LorvaneSolver* s = ex->solver;
    return ex->solveDone.load(std::memory_order_acquire) ||
           s->liveTries.load(std::memory_order_relaxed) + s->liveFlips.load(std::memory_order_relaxed) +
                   s->liveHardFlips.load(std::memory_order_relaxed) != 0;
}

void offer(Exchange* ex, const uint8_t* assignment, Cost cost) {
    if (solveBegun(ex) && solver_offerResult(ex->solver, assignment, cost)) noteOffered(ex, cost);
}

void learnCost(Exchange* ex, Cost cost, int rank) {
    if (cost < ex->bestKnown) {
        ex->bestKnown = cost;
        ex->holder = rank;
    }
}

void handle(Exchange* ex, Incoming* in) {
    ex->bytesReceived += in->bytes.size();
    if (in->bytes.size() < kHeaderBytes) return;
    Header h;
    std::memcpy(&h, in->bytes.data(), kHeaderBytes);
    Cost cost = headerCost(h);
    switch (in->tag) {
    case kTagCost:
        learnCost(ex, cost, in->source);
        return;
    case kTagStop:
        ex->stopReceived = true;
        return;
    default:
        break;
    }
    // Assignments: from the holder of a better cost, or a rank's last.
    std::vector<uint8_t> assignment;
    bool withAssignment = in->bytes.size() > kHeaderBytes && unpackAssignment(in->bytes, ex->numVariables, &assignment);
    if (withAssignment) {
        learnCost(ex, cost, in->source);
        if (cost < ex->receivedCost) {
            ex->received.swap(assignment);
            ex->receivedCost = cost;
            offer(ex, ex->received.data(), cost);
        }
    }
    if (ex->rank != 0 || (in->tag != kTagFinal && in->tag != kTagProof)) return;
    if (!ex->finished[static_cast<size_t>(in->source)]) {
        ex->finished[static_cast<size_t>(in->source)] = 1;
        ++ex->finishedCount;
    }
    if (in->tag == kTagProof && ex->proofStatus == 2 && (h.status == 3 || withAssignment)) {
        ex->proofStatus = h.status;
        ex->proofCost = cost;
    }
}

void receive(Exchange* ex) {
    for (;;) {
        int found = 0;
        MPI_Message message;
        MPI_Status status;
        if (MPI_Improbe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &found, &message, &status) != MPI_SUCCESS ||
            !found)
            break;
        int count = 0;
        MPI_Get_count(&status, MPI_BYTE, &count);
        Incoming in;
        in.source = status.MPI_SOURCE;
        in.tag = status.MPI_TAG;
        in.bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
        if (MPI_Imrecv(in.bytes.data(), count, MPI_BYTE, &message, &in.request) != MPI_SUCCESS) break;
        ex->incoming.push_back(std::move(in));
    }
    size_t kept = 0;
    for (size_t i = 0; i < ex->incoming.size(); ++i) {
        int done = 0;
        MPI_Test(&ex->incoming[i].request, &done, MPI_STATUS_IGNORE);
        if (done)
            handle(ex, &ex->incoming[i]);
        else
            ex->incoming[kept++] = std::move(ex->incoming[i]);
    }
    ex->incoming.resize(kept);
}

// This rank's better results: the cost to everyone at once, the assignment
// within the budget.
void share(Exchange* ex) {
    if (ex->stored.exchange(false)) {
        Cost cost = currentCost(ex);
        if (cost < ex->bestKnown) {
            ex->bestKnown = cost;
            ex->holder = ex->rank;
            postToOthers(ex, kTagCost, makeMessage(1, cost, ex->numVariables, nullptr), false);
        }
    }
    if (ex->holder != ex->rank || ex->bestKnown >= ex->sentCost || ex->size == 1) return;
    double now = secondsNow();
    if (now < ex->nextSendAt) return;
    std::vector<uint8_t> assignment;
    Result r = snapshot(ex, &assignment);
    if (!hasAssignment(&r)) return;
    Bytes bytes = makeMessage(1, r.cost, ex->numVariables, r.assignment);
    if (postToOthers(ex, kTagAssignment, bytes, true)) ex->sentToRoot = r.cost;
    ex->sentCost = r.cost;
    double seconds = static_cast<double>(bytes->size()) * (ex->size - 1) / kAssignmentBudget;
    ex->nextSendAt = now + (seconds > kMinSendInterval ? seconds : kMinSendInterval);
}

// The signal that came (SIGINT, SIGTERM or the time limit's SIGALRM), or 0.
int pendingSignal() {
    sigset_t set = lorv_reportSignals();
    timespec zero = {0, 0};
    int signalNumber = sigtimedwait(&set, nullptr, &zero);
    return signalNumber > 0 ? signalNumber : 0;
}

void nap() {
    timespec nap = {0, kPollNanos};
    nanosleep(&nap, nullptr);
}

// mpirun stops passing on its ranks' output once a signal has told it to
// end, so a long report could be cut; when rank 0 is mpirun's own child it
// writes to mpirun's standard output directly. Everything rank 0 prints on
// standard output goes there, so that the lines keep their order.
int launcherOutput() {
    pid_t parent = getppid();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(parent));
    char name[32] = {};
    FILE* comm = std::fopen(path, "r");
    if (!comm) return STDOUT_FILENO;
    bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    if (!read) return STDOUT_FILENO;
    name[std::strcspn(name, "\n")] = '\0';
    if (std::strcmp(name, "mpirun") != 0 && std::strcmp(name, "mpiexec") != 0 && std::strcmp(name, "orterun") != 0)
        return STDOUT_FILENO;
    std::snprintf(path, sizeof path, "/proc/%d/fd/1", static_cast<int>(parent));
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd >= 0 ? fd : STDOUT_FILENO;
}

// The rank from the launcher's environment, before MPI_Init.
int rankFromEnvironment() {
    for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"}) {
        const char* value = std::getenv(name);
        if (value) return std::atoi(value);
    }
    return 0;
}

void runSolve(Exchange* ex) {
    // The result of a solve that failed to start stays "nothing": rank 0
    // reports what it received.
    solver_run(ex->solver);
    ex->solveDone.store(true, std::memory_order_release);
}

// In every store of this rank's own, under the result's lock, after its
// "o" line.
void storeHook(void* data, const Result* stored) {
    Exchange* ex = static_cast<Exchange*>(data);
    ex->printed = stored->cost;
    ex->stored.store(true, std::memory_order_relaxed);
}

// Rank 0 while the instance is read: a signal or the time limit reports
// that nothing is stored yet, as lorvane does, until the poll loop takes
// over.
void watchWhileReading(const std::atomic<bool>* handedOver) {
    sigset_t set = lorv_reportSignals();
    while (!handedOver->load(std::memory_order_acquire)) {
        timespec wait = {0, kPollNanos};
        int signalNumber = sigtimedwait(&set, nullptr, &wait);
        if (signalNumber <= 0) continue;
        // The poll loop may have begun meanwhile: it reports then.
        if (handedOver->load(std::memory_order_acquire)) {
            kill(getpid(), signalNumber);
            return;
        }
        const Result nothing = {2, kNoCost, nullptr};
        cli_writeReport(nothing, 0);
        _exit(0);
    }
}

// Polls until every send has gone or the deadline passed.
void drainSends(Exchange* ex, double seconds) {
    double until = secondsNow() + seconds;
    for (;;) {
        completeSends(ex);
        if (ex->outgoing.empty() || secondsNow() >= until) return;
        nap();
    }
}

void printTraffic(const Exchange& ex, double seconds) {
    std::fprintf(stderr, "c rank %d: sent %llu bytes in %llu messages, received %llu bytes, %.0f bytes/s sent\n",
                 ex.rank, static_cast<unsigned long long>(ex.bytesSent), static_cast<unsigned long long>(ex.messagesSent),
                 static_cast<unsigned long long>(ex.bytesReceived),
                 seconds > 0 ? static_cast<double>(ex.bytesSent) / seconds : 0.0);
}

// MPI_Finalize waits for every rank, and after a rank died it may wait
// for that one for ever (Open MPI 4.1 with --enable-recovery, now and
// then): the report is out by then, so the process ends regardless.
constexpr unsigned kFinalizeSeconds = 5;

void finalize(int status) {
    try {
        std::thread([status] {
            std::this_thread::sleep_for(std::chrono::seconds(kFinalizeSeconds));
            std::fflush(stderr);
            _exit(status);
        }).detach();
    } catch (...) {
        // No watchdog: MPI_Finalize alone.
    }
    MPI_Finalize();
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    cli_startClock();
    const int envRank = rankFromEnvironment();
    // The other ranks keep quiet about the options: one help text, one
    // usage error.
    int savedOut = -1, savedErr = -1;
    if (envRank != 0) {
        int null = open("/dev/null", O_WRONLY);
        savedOut = dup(STDOUT_FILENO);
        savedErr = dup(STDERR_FILENO);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    cli_parseOptions(argc, argv, "Try to solve MaxSAT problem read from FILE using Lorvane on the ranks of an MPI job",
                     &options);
    if (savedOut >= 0) dup2(savedOut, STDOUT_FILENO), close(savedOut);
    if (savedErr >= 0) dup2(savedErr, STDERR_FILENO), close(savedErr);

    // The signals wait for the poll loop (or, while the instance is read,
    // rank 0's watcher) in every thread, MPI's own included.
    cli_blockReportSignals();
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        std::fputs("c MPI could not be started\n", stderr);
        return 1;
    }
    // A rank that dies must not end the others' calls with an error.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    Exchange ex;
    MPI_Comm_rank(MPI_COMM_WORLD, &ex.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ex.size);
    ex.assignmentBusy.assign(static_cast<size_t>(ex.size), 0);
    ex.finished.assign(static_cast<size_t>(ex.size), 0);

    // Seeds of their own per rank and worker. Without -s each rank takes
    // its own time, not rank 0's: after MPI_Init no call waits for every
    // rank, so that one that dies early cannot hold the others.
    unsigned seed = options.settings.seedGiven ? options.settings.seed : static_cast<unsigned>(time(nullptr));
    options.settings.seed = seed + static_cast<unsigned>(ex.rank) * 4096u;
    options.settings.seedGiven = true;
    options.settings.portfolio = true;
    // With -c the SAT side runs on rank 0 alone: on every rank it proved no
    // more of the bench instances, no sooner, and took a thread of each
    // rank from the local search.
    if (ex.rank != 0) options.settings.complete = false;
    const bool verbose = options.verbose;
    if (ex.rank != 0) options.verbose = options.anytime = false;
    if (options.timeLimit > 0 && !cli_armTimeLimit(options.timeLimit)) {
        std::fputs("c Failed to set the time limit\n", stderr);
        MPI_Finalize();
        return 1;
    }
    std::atomic<bool> handedOver{false};
    std::thread watcher;
    if (ex.rank == 0) {
        cli_setOutput(launcherOutput());
        try {
            watcher = std::thread(watchWhileReading, &handedOver);
        } catch (...) {
            // Without it a signal waits for the poll loop.
        }
    }

    FILE* input = nullptr;
    WCNF* wcnf = cli_readInstance(options, &input);
    LorvaneSolver* solver = wcnf ? new (std::nothrow) LorvaneSolver() : nullptr;
    if (wcnf && !solver) {
        std::fputs("c Out of memory\n", stderr);
        deleteWCNF(wcnf);
    }
    bool ready = solver && cli_setUpSolver(solver, options, wcnf, storeHook, &ex);
    handedOver.store(true, std::memory_order_release);
    if (watcher.joinable()) watcher.join();
    if (!ready) {
        // Rank 0 ends the job; another rank leaves the others to it.
        if (ex.rank == 0) {
            postToOthers(&ex, kTagStop, makeMessage(2, kNoCost, 0, nullptr), false);
            drainSends(&ex, 1.0);
        }
        if (solver) {
            solver_finish(solver);
            solver_release(solver);
            delete solver;
        }
        if (input) std::fclose(input);
        MPI_Finalize();
        return 1;
    }
    ex.solver = solver;
    ex.numVariables = solver->numVariables;
    cli_publishSolver(solver);
    std::thread solve;
    try {
        solve = std::thread(runSolve, &ex);
    } catch (...) {
        ex.solveDone.store(true);
    }
    const double started = secondsNow();

    // ---- the poll loop ----
    int signalNumber = 0;
    for (;;) {
        receive(&ex);
        if (ex.received.size() && ex.receivedCost < currentCost(&ex)) offer(&ex, ex.received.data(), ex.receivedCost);
        share(&ex);
        completeSends(&ex);
        signalNumber = pendingSignal();
        if (signalNumber) break;
        if (ex.solveDone.load(std::memory_order_acquire)) break;
        if (ex.stopReceived || ex.proofStatus != 2 || currentCost(&ex) == 0) break;
        nap();
    }
    const bool signalled = signalNumber == SIGINT || signalNumber == SIGTERM;

    if (ex.rank == 0 && signalled) {
        // At once, from the best held now: mpirun kills the ranks soon.
        {
            std::lock_guard<std::mutex> lock(solver->resultLock);
            cli_writeReport(solver->result, solver->numVariables);
        }
        if (verbose) cli_writeFinalStatistics();
        _exit(0);
    }
    solver->interrupted.store(true);
    if (ex.rank == 0 && !signalled) postToOthers(&ex, kTagStop, makeMessage(2, kNoCost, 0, nullptr), false);
    // The solve ends at its next poll; messages keep being taken meanwhile.
    while (!ex.solveDone.load(std::memory_order_acquire)) {
        receive(&ex);
        completeSends(&ex);
        nap();
    }
    if (solve.joinable()) solve.join();
    // What came before the solve had begun (a proof's assignment among them).
    if (ex.received.size() && ex.receivedCost < currentCost(&ex)) offer(&ex, ex.received.data(), ex.receivedCost);

    int status = 0;
    if (ex.rank != 0) {
        if (!signalled) {
            // This rank's last: a proof, or its best when rank 0 may lack it.
            std::vector<uint8_t> assignment;
            Result r = snapshot(&ex, &assignment);
            learnCost(&ex, hasAssignment(&r) ? r.cost : kNoCost, ex.rank);
            bool proof = r.status == 0 || r.status == 3 || r.status == 4;
            bool mine = hasAssignment(&r) && ex.holder == ex.rank && r.cost < ex.sentToRoot;
            post(&ex, 0, proof ? kTagProof : kTagFinal,
                 makeMessage(r.status, r.cost, ex.numVariables, (proof || mine) && hasAssignment(&r) ? r.assignment : nullptr),
                 false);
            drainSends(&ex, 10.0);
        }
        if (verbose) printTraffic(ex, secondsNow() - started);
    } else {
        // Rank 0: the others' last results, unless a proof settled it.
        bool settled = solver->result.status == 0 || solver->result.status == 3 || solver->result.status == 4 ||
                       ex.proofStatus != 2;
        double until = secondsNow() + kFinalGrace;
        while (!settled && ex.finishedCount < ex.size - 1 && secondsNow() < until) {
            receive(&ex);
            completeSends(&ex);
            settled = ex.proofStatus != 2;
            int late = pendingSignal();
            if (late == SIGINT || late == SIGTERM) break;
            nap();
        }
        if (ex.proofStatus != 2) {
            std::lock_guard<std::mutex> lock(solver->resultLock);
            if (ex.proofStatus == 3 && solver->result.status == 2) solver->result.status = 3;
            if ((ex.proofStatus == 4 || ex.proofStatus == 0) && hasAssignment(&solver->result) &&
                solver->result.cost == ex.proofCost)
                solver->result.status = ex.proofCost == 0 ? 0 : 4;
        }
        if (!cli_writeReport(solver->result, solver->numVariables)) {
            std::fputs("c Failed to write result.\n", stderr);
            status = 1;
        }
        if (verbose) {
            cli_writeFinalStatistics();
            cli_printWorkerStatistics(solver);
            printTraffic(ex, secondsNow() - started);
        }
        drainSends(&ex, 1.0);
    }
    // Requests that never completed (to a rank that died) are left to the
    // process's end.
    for (Outgoing& out : ex.outgoing) MPI_Request_free(&out.request);
    for (Incoming& in : ex.incoming) MPI_Cancel(&in.request);
    solver_finish(solver);
    solver_release(solver);
    delete solver;
    std::fclose(input);
    finalize(status);
    return status;
}
