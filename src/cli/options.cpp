// The command lines' options: argp's table, the parsing of each option's
// value (a rejected value is argp's usage error) and the version and bug
// address argp prints. Uses cli/cli.h and the solver record's settings.

#include <argp.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>

#include "cli/cli.h"

// argp reads these two by their global names.
const char* argp_program_version = "Lorvane " LORVANE_VERSION;
// Placeholder until the project has a public address for bug reports.
const char* argp_program_bug_address = "<bugs@lorvane.invalid>";

namespace Lorvane {

namespace {

// Stores the value before checking it; that is harmless because argp_error, under the flags of 0
// given to argp_parse, prints the message and exits, so a rejected value is not used.
void parseUIntOpt(uint64_t* destination, const char* name, const char* text, argp_state* state,
                  bool zeroAllowed = false) {
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end;
    unsigned long long value = std::strtoull(text, &end, 10);
    *destination = value;
    // strtoull returns 0 both for "0" and for text without digits; end == text tells them apart.
    // With zeroAllowed, "0" passes but "abc" is still rejected.
    bool zero = value == 0 && (end == text || !zeroAllowed);
    if (zero || errno == ERANGE) argp_error(state, "Could not parse %s: %s\n", name, text);
}

// argp calls this once per option, argument and parsing event; returning 0 marks the key as
// handled.
error_t parseOpt(int key, char* text, argp_state* state) {
    CliOptions* options = static_cast<CliOptions*>(state->input);
    switch (key) {
    case 't':
        parseUIntOpt(&options->settings.maxTries, "maxTries", text, state);
        return 0;
    case 'l':
        // 0 is allowed: no local search (with -c the SAT side runs alone).
        parseUIntOpt(&options->settings.maxFlips, "maxFlips", text, state, true);
        // Records that the flip count was set explicitly, which the value alone can't show, as 0
        // is a legal choice.
        options->settings.maxFlipsGiven = true;
        return 0;
    case 'f': {
        errno = 0;
        double value = std::strtod(text, nullptr);
        options->settings.maxFlipsFactor = value;
        // Text without a number makes strtod return 0, so the zero test catches it too; the
        // DBL_MAX bounds reject infinities.
        if (value == 0 || value > DBL_MAX || value < -DBL_MAX || errno == ERANGE)
            argp_error(state, "Could not parse %s: %s\n", "maxFlipsFactor", text);
        return 0;
    }
    case 'T': {
        char* end;
        errno = 0;
        double value = std::strtod(text, &end);
        // Written as !(value > 0) so that NaN, for which each comparison is false, is rejected
        // along with zero and negatives. The whole text must be a number: "1.5s" stops at 's' and
        // fails.
        if (end == text || *end != '\0' || errno == ERANGE || !(value > 0) || value > DBL_MAX)
            argp_error(state, "Could not parse %s: %s\n", "timeLimit", text);
        options->timeLimit = value;
        return 0;
    }
    case 's': {
        char* end;
        errno = 0;
        unsigned long long value = std::strtoull(text, &end, 10);
        // strtoull accepts a minus sign and negates modulo 2^64, so "-18446744073709551615" would
        // become 1 and pass the range check; hence the test of the first character. The UINT_MAX
        // bound keeps the cast below from truncating.
        if (end == text || *end != '\0' || errno == ERANGE || value > UINT_MAX || text[0] == '-')
            argp_error(state, "Could not parse %s: %s\n", "seed", text);
        options->settings.seed = static_cast<unsigned>(value);
        options->settings.seedGiven = true;
        return 0;
    }
    case 'a':
        options->anytime = true;
        return 0;
    case 'v':
        options->verbose = true;
        return 0;
    case 'O':
        options->oldFormat = true;
        return 0;
    case 'c':
        options->settings.complete = true;
        return 0;
    case 'j': {
        char* end;
        errno = 0;
        unsigned long long value = std::strtoull(text, &end, 10);
        // 0 passes on purpose, since it asks for one thread per CPU; 4096 is the largest count
        // accepted.
        if (end == text || *end != '\0' || errno == ERANGE || value > 4096 || text[0] == '-')
            argp_error(state, "Could not parse %s: %s\n", "threads", text);
        options->settings.threads = static_cast<unsigned>(value);
        return 0;
    }
    case ARGP_KEY_ARG:
        // arg_num counts the arguments before this one, so a second FILE ends in the usage message
        // and exit.
        if (state->arg_num != 0) argp_state_help(state, stderr, ARGP_HELP_STD_USAGE);
        options->path = text;
        return 0;
    case ARGP_KEY_END:
        // Sent once the arguments are consumed; a path still null means no FILE was given.
        if (!options->path) argp_state_help(state, stderr, ARGP_HELP_STD_USAGE);
        return 0;
    default:
        // Tells argp that this key is not handled here, as with its other event keys.
        return ARGP_ERR_UNKNOWN;
    }
}

}  // namespace

// Defaults are written first, so parsing overrides just what the user gave; the report lines are
// set last, from the final flags.
void cli_parseOptions(int argc, char** argv, const char* about, CliOptions* options) {
    argp_option optionTable[] = {
        {"maxTries", 't', "NUM", 0, "Maximum number of retries (outer loop).\nDefault: UINT64_MAX", 0},
        {"maxFlips", 'l', "NUM", 0,
         "Maximum number of flips (inner loop).\nIf not specified, maxFlipsFactor is used to determine this.\n0: no "
         "local search; with -c the SAT side runs alone, without it no flips are made.",
         0},
        {"maxFlipsFactor", 'f', "NUM", 0,
         "No. of variables * maxFlipsFactor =: maxFlips.\nIgnored if maxFlips is specified directly.\nDefault: 10, or 100 with -c on weighted instances", 0},
        {"timeLimit", 'T', "SECONDS", 0,
         "Report the best result and stop after SECONDS of wall-clock time (a positive decimal).", 0},
        {"seed", 's', "NUM", 0, "Seed of the random generator, 0 to 4294967295.\nDefault: the time in seconds", 0},
        {"anytime", 'a', nullptr, 0, "Print an \"o\" line each time a better result is stored.", 0},
        {"verbose", 'v', nullptr, 0, "Write statistics to standard error as \"c \" lines.", 0},
        {"oldFormat", 'O', nullptr, 0,
         "Read the WCNF format before 2022: a \"p wcnf NV NC TOP\" header, weights >= TOP are hard.", 0},
        {"complete", 'c', nullptr, 0,
         "Run a SAT-based search beside the local search: first feasible assignments, lower bounds, proven optima.",
         0},
        {"threads", 'j', "N", 0,
         "Run N searches at once (0: one per CPU the process may use), sharing one best result; with -c one of "
         "them is the SAT-based search. Default 1. With more than one, runs are not reproducible: the threads race.",
         0},
        {nullptr, 0, nullptr, 0, nullptr, 0},
    };
    argp parser = {optionTable, parseOpt, "FILE", about, nullptr, nullptr, nullptr};
    *options = {nullptr, defaultSolverSettings(), 0, false, false, false};
    // The last argument reaches parseOpt as state->input.
    argp_parse(&parser, argc, argv, 0, nullptr, options);
    cli_setReportLines(options->verbose, options->anytime);
}

}  // namespace Lorvane
