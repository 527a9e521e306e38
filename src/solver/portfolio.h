// Several searches at once on one prepared instance: local-search workers
// with seeds of their own and, with the companion, one thread that runs the
// SAT side alone; one shared best result.
#pragma once

namespace Lorvane {

struct LorvaneSolver;

// The CPUs this process may run on.
unsigned portfolio_threadsAvailable();

// Runs `threads` threads on what solver_prepare and solver_allocate made,
// with the solver's result as the shared best (under its resultLock). A
// worker publishes only a strictly better cost, with its whole assignment;
// each try of a worker starts from the shared best when it is better than
// the worker's own. A proof, cost 0 or a stop request ends every thread;
// so does the end of the last local-search worker. Only the calling thread
// calls the terminate callback and reads the clock for the time limit; the
// workers see the stop it sets. False (error set) when not even one
// worker's memory could be had; workers whose memory or thread could not be
// had are left out, and when no thread at all can start, the calling
// thread runs one worker itself.
bool portfolio_run(LorvaneSolver* s, unsigned threads);

}  // namespace Lorvane
