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
// at the end, when rank 0 waits for the others' last results. The others
// end only on rank 0's word to stop (their own limits may come first), for
// as long as rank 0 says it is alive.

#include <errno.h>
#include <fcntl.h>
#include <mpi.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/syscall.h>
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
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "io/writer.h"
#include "solver/frontend.h"
#include "solver/solver.h"

using namespace Lorvane;

namespace {

enum Tag : int {
    kTagCost = 1,        // a strictly better cost of the sender's own
    kTagAssignment = 2,  // the sender's best assignment
    kTagFinal = 3,       // to rank 0: the sender has ended (with its best when rank 0 lacks it)
    kTagProof = 4,       // to rank 0: the sender proved its result (status 0, 3 or 4)
    kTagStop = 5,        // from rank 0: end now
    kTagAlive = 6,       // from rank 0 until its word to stop: it still runs
};

// Every message starts with these words; an assignment follows as bits.
struct Header {
    uint64_t status;
    uint64_t costLow;
    uint64_t costHigh;
    uint64_t numVariables;
    uint64_t fingerprint;  // of the sender's instance: messages from another instance are ignored
};
constexpr size_t kHeaderBytes = sizeof(Header);

// What a rank's main thread polls at; the workers never wait for it.
constexpr long kPollNanos = 2000000;
// The bytes of assignments a rank sends per second at most, in all.
constexpr double kAssignmentBudget = 400e3;
constexpr double kMinSendInterval = 0.05;
// How long rank 0 waits for the others' last results once it has ended.
constexpr double kFinalGrace = 2.0;
// Rank 0 says it is alive this often until it tells the others to stop; a
// rank that hears nothing from it for kRootSilence seconds (or, before its
// first word, for as long again as twice this rank's own reading) takes it
// for dead and ends: with --enable-recovery nothing else would end it.
constexpr double kAliveInterval = 0.25;
constexpr double kRootSilence = 5.0;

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
    uint64_t fingerprint = 0;
    int reportFd = STDOUT_FILENO;    // rank 0: where its report and "o" lines go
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

    // Rank 0: when it next says it is alive; none once it sent its word to stop.
    double nextAliveAt = 0;
    bool stopSent = false;
    // Another rank: by when a word from rank 0 must come, or it is taken for dead.
    double rootDeadline = 0;

    std::vector<uint8_t> foreign;  // per rank: sent something this instance disowns (said once)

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
Bytes makeMessage(uint64_t status, Cost cost, uint64_t numVariables, const uint8_t* assignment,
                  uint64_t fingerprint) {
    Bytes bytes = std::make_shared<std::vector<uint8_t>>(kHeaderBytes + (assignment ? (numVariables + 7) / 8 : 0));
    Header h = {status, static_cast<uint64_t>(cost), static_cast<uint64_t>(cost >> 64), numVariables, fingerprint};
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

// Whether the assignment satisfies every hard clause of this rank's
// instance and its soft clauses' weights it falsifies add up to cost: a
// rank whose instance differs (another file of the same width) could
// otherwise make this one adopt, and report, what it never checked.
bool costsAsSaid(const Exchange* ex, const uint8_t* assignment, Cost cost) {
    Cost total;
    return solver_costOf(ex->solver, assignment, &total) && total == cost;
}

// Ignores the rank from now on, with one line on standard error.
void disown(Exchange* ex, int rank, const char* why) {
    if (ex->foreign[static_cast<size_t>(rank)]) return;
    ex->foreign[static_cast<size_t>(rank)] = 1;
    std::fprintf(stderr, "c rank %d: ignoring rank %d, which %s\n", ex->rank, rank, why);
    // A rank 0 that waits for every rank's last result need not wait for it.
    if (ex->rank == 0 && !ex->finished[static_cast<size_t>(rank)]) {
        ex->finished[static_cast<size_t>(rank)] = 1;
        ++ex->finishedCount;
    }
}

void handle(Exchange* ex, Incoming* in) {
    ex->bytesReceived += in->bytes.size();
    if (in->bytes.size() < kHeaderBytes) return;
    Header h;
    std::memcpy(&h, in->bytes.data(), kHeaderBytes);
    Cost cost = headerCost(h);
    if (in->source == 0) ex->rootDeadline = secondsNow() + kRootSilence;
    // Rank 0's word to stop holds whatever it read; everything else must
    // come from a rank that read the same instance.
    if (in->tag == kTagStop) {
        ex->stopReceived = true;
        return;
    }
    if (in->tag == kTagAlive) return;
    if (h.fingerprint != ex->fingerprint || h.numVariables != ex->numVariables) {
        disown(ex, in->source, "read another instance");
        return;
    }
    if (ex->foreign[static_cast<size_t>(in->source)]) return;
    if (in->tag == kTagCost) {
        learnCost(ex, cost, in->source);
        return;
    }
    // Assignments: from the holder of a better cost, or a rank's last.
    std::vector<uint8_t> assignment;
    bool withAssignment = in->bytes.size() > kHeaderBytes && unpackAssignment(in->bytes, ex->numVariables, &assignment);
    if (withAssignment && !costsAsSaid(ex, assignment.data(), cost)) {
        disown(ex, in->source, "sent an assignment whose cost on this rank's instance differs");
        return;
    }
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

// Rank 0, every poll: a few words to every rank now and then, until it
// told them to stop (past that, nothing new may be posted: see closeExchange).
void sayAlive(Exchange* ex) {
    if (ex->stopSent || ex->size == 1) return;
    double now = secondsNow();
    if (now < ex->nextAliveAt) return;
    ex->nextAliveAt = now + kAliveInterval;
    postToOthers(ex, kTagAlive, makeMessage(1, kNoCost, ex->numVariables, nullptr, ex->fingerprint), false);
}

// Another rank: rank 0 has said nothing for too long.
bool rootSilent(const Exchange* ex) {
    return ex->rank != 0 && !ex->stopReceived && secondsNow() > ex->rootDeadline;
}

// Rank 0: the word to stop, once; no word of being alive follows it.
void tellOthersToStop(Exchange* ex) {
    if (ex->stopSent) return;
    ex->stopSent = true;
    postToOthers(ex, kTagStop, makeMessage(2, kNoCost, 0, nullptr, 0), false);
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
    if (ex->rank == 0) sayAlive(ex);
}

// This rank's better results: the cost to everyone at once, the assignment
// within the budget.
void share(Exchange* ex) {
    if (ex->stored.exchange(false)) {
        Cost cost = currentCost(ex);
        if (cost < ex->bestKnown) {
            ex->bestKnown = cost;
            ex->holder = ex->rank;
            postToOthers(ex, kTagCost, makeMessage(1, cost, ex->numVariables, nullptr, ex->fingerprint), false);
        }
    }
    if (ex->holder != ex->rank || ex->bestKnown >= ex->sentCost || ex->size == 1) return;
    double now = secondsNow();
    if (now < ex->nextSendAt) return;
    std::vector<uint8_t> assignment;
    Result r = snapshot(ex, &assignment);
    if (!hasAssignment(&r)) return;
    Bytes bytes = makeMessage(1, r.cost, ex->numVariables, r.assignment, ex->fingerprint);
    if (postToOthers(ex, kTagAssignment, bytes, true)) ex->sentToRoot = r.cost;
    ex->sentCost = r.cost;
    double seconds = static_cast<double>(bytes->size()) * (ex->size - 1) / kAssignmentBudget;
    ex->nextSendAt = now + (seconds > kMinSendInterval ? seconds : kMinSendInterval);
}

// The signal that came (SIGINT, SIGTERM or the time limit's SIGALRM), or 0.
int pendingSignal() {
    sigset_t set = solver_reportSignals();
    timespec zero = {0, 0};
    int signalNumber = sigtimedwait(&set, nullptr, &zero);
    return signalNumber > 0 ? signalNumber : 0;
}

void nap() {
    timespec nap = {0, kPollNanos};
    nanosleep(&nap, nullptr);
}

// mpirun stops passing on its ranks' output once a signal has told it to
// end (measured with Open MPI 4.1.4: about 2 kB of a report written at
// once got through), and it kills the ranks about a second later. So rank
// 0, when it is mpirun's own child, writes everything it prints on
// standard output through a duplicate of mpirun's own descriptor 1
// (pidfd_getfd): the same open file, the same offset, so whatever else
// writes there (mpirun's other output, a shell's next command, 2>&1)
// writes after it instead of over it, as reopening /proc/PID/fd/1 would.
// Elsewhere (no permission, another launcher) it writes through its own
// standard output, as every line goes through one channel to keep order.
int reportChannel() {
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
    int process = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (process < 0) return STDOUT_FILENO;
    int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, STDOUT_FILENO, 0));
    close(process);
    // The parent may have ended and its pid been reused meanwhile.
    if (fd >= 0 && getppid() != parent) {
        close(fd);
        fd = -1;
    }
    return fd >= 0 ? fd : STDOUT_FILENO;
}

// The report as lorvane writes it, built whole first and then written in
// one write(2) where the kernel allows (a regular file takes it at once):
// no other writer's line lands inside it, and a signal that comes while it
// is written finds it whole or not begun.
bool writeWholeReport(int fd, const Result& result, uint64_t numVariables) {
    std::string text;
    try {
        text.reserve(64 + (hasAssignment(&result) ? numVariables : 0));
    } catch (const std::bad_alloc&) {
        return cli_writeReport(result, numVariables);
    }
    text += result.status == 0 || result.status == 4 ? "s OPTIMUM FOUND\n"
            : result.status == 3                     ? "s UNSATISFIABLE\n"
                                                     : "s UNKNOWN\n";
    if (hasAssignment(&result)) {
        char digits[48];
        text += "o ";
        text.append(digits, writeReportNumber(result.cost, digits));
        text += "\nv ";
        for (uint64_t i = 0; i < numVariables; ++i) text += result.assignment[i] ? '1' : '0';
        text += '\n';
    }
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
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
// over. A signal that came before this thread began waits for it.
void watchWhileReading(const std::atomic<bool>* handedOver, int reportFd) {
    sigset_t set = solver_reportSignals();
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
        _exit(writeWholeReport(reportFd, nothing, 0) ? 0 : 1);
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

// How long the closing handshake may take before a rank gives up on the
// others (one of them died).
constexpr double kClosingSeconds = 4.0;
// MPI_Finalize waits for every rank, and after a rank died it may wait
// for that one for ever (Open MPI 4.1 with --enable-recovery, now and
// then): the report is out by then, so the process ends regardless.
constexpr unsigned kFinalizeSeconds = 5;

// Before MPI_Finalize every send must have completed: one above the eager
// limit completes only once its receiver takes it, and one left pending
// makes mpirun call the rank's end improper. Two non-blocking barriers,
// receiving all along: past the first nobody posts anything new, past the
// second every rank's sends have completed. False when the others did not
// all come in time (a rank died).
bool closeExchange(Exchange* ex) {
    double until = secondsNow() + kClosingSeconds;
    MPI_Request barrier = MPI_REQUEST_NULL;
    if (MPI_Ibarrier(MPI_COMM_WORLD, &barrier) != MPI_SUCCESS) return false;
    bool second = false;
    for (;;) {
        receive(ex);
        completeSends(ex);
        int done = 0;
        if (barrier != MPI_REQUEST_NULL && MPI_Test(&barrier, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
        if (barrier == MPI_REQUEST_NULL || done) {
            if (second) return true;
            if (ex->outgoing.empty()) {
                if (MPI_Ibarrier(MPI_COMM_WORLD, &barrier) != MPI_SUCCESS) return false;
                second = true;
            } else {
                barrier = MPI_REQUEST_NULL;
            }
        }
        if (secondsNow() >= until) return false;
        nap();
    }
}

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

// ---- the steps of main ----

// The options; the other ranks keep quiet about them: one help text, one
// usage error.
void parseQuietly(int argc, char** argv, int envRank, CliOptions* options) {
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
                     options);
    if (savedOut >= 0) dup2(savedOut, STDOUT_FILENO), close(savedOut);
    if (savedErr >= 0) dup2(savedErr, STDERR_FILENO), close(savedErr);
}

// Seeds of their own per rank and worker. Without -s each rank takes its
// own time, not rank 0's: after MPI_Init no call waits for every rank, so
// that one that dies early cannot hold the others. With -c the SAT side
// runs on rank 0 alone: on every rank it proved no more of the bench
// instances, no sooner, and took a thread of each rank from the local
// search.
void configureRank(const Exchange& ex, CliOptions* options) {
    unsigned seed = options->settings.seedGiven ? options->settings.seed : static_cast<unsigned>(time(nullptr));
    options->settings.seed = seed + static_cast<unsigned>(ex.rank) * 4096u;
    options->settings.seedGiven = true;
    options->settings.portfolio = true;
    if (ex.rank != 0) {
        options->settings.complete = false;
        options->verbose = options->anytime = false;
    }
}

// Reads the instance and sets up the solver; rank 0 meanwhile answers a
// signal with "s UNKNOWN". Null when it failed (its message written).
LorvaneSolver* readAndSetUp(Exchange* ex, const CliOptions& options, FILE** input) {
    std::atomic<bool> handedOver{false};
    std::thread watcher;
    if (ex->rank == 0) {
        try {
            watcher = std::thread(watchWhileReading, &handedOver, ex->reportFd);
        } catch (...) {
            // Without it a signal waits for the poll loop.
        }
    }
    WCNF* wcnf = cli_readInstance(options, input);
    LorvaneSolver* solver = wcnf ? new (std::nothrow) LorvaneSolver() : nullptr;
    if (wcnf && !solver) {
        std::fputs("c Out of memory\n", stderr);
        deleteWCNF(wcnf);
    }
    bool ready = solver && cli_setUpSolver(solver, options, wcnf, storeHook, ex);
    handedOver.store(true, std::memory_order_release);
    if (watcher.joinable()) watcher.join();
    if (ready) return solver;
    if (solver) {
        solver_finish(solver);
        solver_release(solver);
        delete solver;
    }
    return nullptr;
}

// Why the poll loop ended.
enum class End { solveDone, stopped, signalled, timeUp, rootLost };

// Shares and takes results until the solve ends, a signal or the time
// limit comes, rank 0 says stop, or a proof or cost 0 settles it.
End pollUntilEnd(Exchange* ex, int* signalNumber) {
    for (;;) {
        receive(ex);
        if (ex->received.size() && ex->receivedCost < currentCost(ex)) offer(ex, ex->received.data(), ex->receivedCost);
        share(ex);
        completeSends(ex);
        *signalNumber = pendingSignal();
        if (*signalNumber == SIGALRM) return End::timeUp;
        if (*signalNumber) return End::signalled;
        if (ex->solveDone.load(std::memory_order_acquire)) return End::solveDone;
        if (ex->stopReceived || ex->proofStatus != 2 || currentCost(ex) == 0) return End::stopped;
        if (rootSilent(ex)) return End::rootLost;
        nap();
    }
}

// Rank 0 on SIGINT or SIGTERM: the report at once from the best held now
// (mpirun kills the ranks about a second after it forwarded the signal),
// then the others are told to end. Does not return.
[[noreturn]] void reportOnSignal(Exchange* ex, bool verbose, bool reported) {
    LorvaneSolver* solver = ex->solver;
    bool written = reported;
    if (!reported) {
        std::lock_guard<std::mutex> lock(solver->resultLock);
        written = writeWholeReport(ex->reportFd, solver->result, solver->numVariables);
    }
    if (!written) std::fputs("c Failed to write result.\n", stderr);
    if (verbose && !reported) {
        cli_writeFinalStatistics();
        cli_printWorkerStatistics(solver);
    }
    tellOthersToStop(ex);
    drainSends(ex, 0.05);
    std::fflush(stderr);
    _exit(written ? 0 : 1);
}

// Another rank on SIGINT or SIGTERM: mpirun kills every rank as soon as
// the others have ended, rank 0 possibly in the middle of its report, so
// this one waits for rank 0's word (or mpirun's SIGKILL) first.
[[noreturn]] void endOnSignal(Exchange* ex) {
    double until = secondsNow() + kFinalGrace;
    while (!ex->stopReceived && secondsNow() < until) {
        receive(ex);
        completeSends(ex);
        nap();
    }
    std::fflush(stderr);
    _exit(0);
}

// How long rank 0 waits for its solve to stop before it reports from the
// best it holds (the SAT side may take seconds to see the stop).
constexpr double kStopWait = 0.1;

// Interrupts the solve and waits for it, taking messages all along; a
// signal meanwhile ends at once. Rank 0 reports from what it holds once
// kStopWait has passed (*reported says it did) and waits no longer: the
// job's end must not wait for the SAT side to see the stop.
void stopSolve(Exchange* ex, bool verbose, bool* reported, int* status) {
    ex->solver->interrupted.store(true);
    double reportAt = secondsNow() + kStopWait;
    while (!ex->solveDone.load(std::memory_order_acquire)) {
        receive(ex);
        completeSends(ex);
        int late = pendingSignal();
        if (late == SIGINT || late == SIGTERM) {
            if (ex->rank == 0) reportOnSignal(ex, verbose, *reported);
            endOnSignal(ex);
        }
        if (ex->rank == 0 && !*reported && secondsNow() >= reportAt) {
            std::lock_guard<std::mutex> lock(ex->solver->resultLock);
            if (!writeWholeReport(ex->reportFd, ex->solver->result, ex->solver->numVariables)) {
                std::fputs("c Failed to write result.\n", stderr);
                *status = 1;
            }
            *reported = true;
            return;
        }
        nap();
    }
}

// Another rank whose solve has ended: rank 0 ends the job (its limits may
// be further off), so this one waits for its word to stop, taking messages;
// a signal ends at once, the time limit changes nothing. False when rank 0
// went silent.
bool waitForRoot(Exchange* ex) {
    while (!ex->stopReceived) {
        receive(ex);
        completeSends(ex);
        int late = pendingSignal();
        if (late == SIGINT || late == SIGTERM) endOnSignal(ex);
        if (rootSilent(ex)) return false;
        nap();
    }
    return true;
}

// Another rank when rank 0 has gone silent: it cannot tell whether a report
// came, so it fails, at once (MPI_Finalize would wait for the dead rank;
// the solve may still run).
[[noreturn]] void abandonJob(const Exchange* ex) {
    std::fprintf(stderr, "c rank %d: no word from rank 0 for %.0f s; it may have died without a report\n", ex->rank,
                 kRootSilence);
    std::fflush(stderr);
    _exit(1);
}

// Another rank's last word to rank 0: a proof, or its best when rank 0
// may lack it.
void sendLast(Exchange* ex) {
    std::vector<uint8_t> assignment;
    Result r = snapshot(ex, &assignment);
    learnCost(ex, hasAssignment(&r) ? r.cost : kNoCost, ex->rank);
    bool proof = r.status == 0 || r.status == 3 || r.status == 4;
    bool mine = hasAssignment(&r) && ex->holder == ex->rank && r.cost < ex->sentToRoot;
    post(ex, 0, proof ? kTagProof : kTagFinal,
         makeMessage(r.status, r.cost, ex->numVariables, (proof || mine) && hasAssignment(&r) ? r.assignment : nullptr,
                     ex->fingerprint),
         false);
}

// Rank 0: the others' last results, unless a proof settled it; a signal
// meanwhile reports at once.
void collectLast(Exchange* ex, bool verbose, bool reported) {
    LorvaneSolver* solver = ex->solver;
    bool settled = solver->result.status == 0 || solver->result.status == 3 || solver->result.status == 4 ||
                   ex->proofStatus != 2;
    double until = secondsNow() + kFinalGrace;
    while (!settled && ex->finishedCount < ex->size - 1 && secondsNow() < until) {
        receive(ex);
        completeSends(ex);
        settled = ex->proofStatus != 2;
        int late = pendingSignal();
        if (late == SIGINT || late == SIGTERM) reportOnSignal(ex, verbose, reported);
        nap();
    }
    if (ex->proofStatus == 2) return;
    std::lock_guard<std::mutex> lock(solver->resultLock);
    if (ex->proofStatus == 3 && solver->result.status == 2) solver->result.status = 3;
    if ((ex->proofStatus == 4 || ex->proofStatus == 0) && hasAssignment(&solver->result) &&
        solver->result.cost == ex->proofCost)
        solver->result.status = ex->proofCost == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a signal from the very start waits for whoever reports
    // (rank 0's watcher, then the poll loop), in every thread, MPI's own
    // included.
    cli_blockReportSignals();
    cli_startClock();
    CliOptions options;
    const int envRank = rankFromEnvironment();
    parseQuietly(argc, argv, envRank, &options);
    const bool verbose = options.verbose;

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
    ex.foreign.assign(static_cast<size_t>(ex.size), 0);
    configureRank(ex, &options);
    if (options.timeLimit > 0 && !cli_armTimeLimit(options.timeLimit)) {
        std::fputs("c Failed to set the time limit\n", stderr);
        MPI_Finalize();
        return 1;
    }
    if (ex.rank == 0) {
        ex.reportFd = reportChannel();
        cli_setOutput(ex.reportFd);
    }

    FILE* input = nullptr;
    const double reading = secondsNow();
    LorvaneSolver* solver = readAndSetUp(&ex, options, &input);
    if (!solver) {
        // Rank 0 ends the job; another rank leaves the others to it.
        if (ex.rank == 0) tellOthersToStop(&ex);
        closeExchange(&ex);
        if (input) std::fclose(input);
        finalize(1);
        return 1;
    }
    ex.solver = solver;
    ex.numVariables = solver->numVariables;
    ex.fingerprint = solver_instanceFingerprint(solver);
    cli_publishSolver(solver);
    std::thread solve;
    try {
        solve = std::thread(runSolve, &ex);
    } catch (...) {
        ex.solveDone.store(true);
    }
    const double started = secondsNow();
    // Rank 0 reads the same file: its first word may take as long again.
    ex.rootDeadline = started + kRootSilence + 2 * (started - reading);

    int signalNumber = 0;
    End end = pollUntilEnd(&ex, &signalNumber);
    if (end == End::signalled) {
        if (ex.rank == 0) reportOnSignal(&ex, verbose, false);
        endOnSignal(&ex);
    }
    if (end == End::rootLost) abandonJob(&ex);
    if (ex.rank == 0) tellOthersToStop(&ex);
    bool reported = false;
    int status = 0;
    stopSolve(&ex, verbose, &reported, &status);
    // Rank 0 may have reported while its solve still stops.
    const bool solveEnded = ex.solveDone.load(std::memory_order_acquire);
    if (solveEnded && solve.joinable()) solve.join();
    // What came before the solve had begun (a proof's assignment among them).
    if (ex.received.size() && ex.receivedCost < currentCost(&ex)) offer(&ex, ex.received.data(), ex.receivedCost);

    if (ex.rank != 0) {
        if (!waitForRoot(&ex)) abandonJob(&ex);
        sendLast(&ex);
    } else {
        if (!reported) {
            collectLast(&ex, verbose, reported);
            if (!writeWholeReport(ex.reportFd, solver->result, solver->numVariables)) {
                std::fputs("c Failed to write result.\n", stderr);
                status = 1;
            }
        }
        if (verbose) {
            cli_writeFinalStatistics();
            cli_printWorkerStatistics(solver);
        }
    }
    bool closed = closeExchange(&ex);
    receive(&ex);
    if (verbose) printTraffic(ex, secondsNow() - started);
    // Requests that never completed (to a rank that died) are left to the
    // process's end.
    if (!closed) {
        for (Outgoing& out : ex.outgoing) MPI_Request_free(&out.request);
        for (Incoming& in : ex.incoming) MPI_Cancel(&in.request);
    }
    if (!solveEnded) {
        // The solve still uses the solver: the process ends around it.
        finalize(status);
        std::fflush(stderr);
        _exit(status);
    }
    solver_finish(solver);
    solver_release(solver);
    delete solver;
    std::fclose(input);
    finalize(status);
    return status;
}
