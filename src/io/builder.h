// The reader's own (for the units of io/ only): the instance being built
// while the clause lines are parsed, the literals of one clause line, and
// the occurrence counts taken behind the parse (inline: the parse calls them
// for every line). Uses model/wcnf.
#pragma once

#include <bit>
#include <cstdint>

#include "model/wcnf.h"

namespace Lorvane {

// The literals are collected in clause order in one growing array, and each
// variable's occurrences are counted a few lines behind the parse, while the
// literals are still in the cache; the clauses' pointers into the array are
// set once it no longer moves, and the occurrences are laid out only then, in
// a loop of their own.
struct Builder {
    WCNF* wcnf;
    uint64_t numLiterals;
    uint64_t literalCapacity;
    uint64_t variablesChecked;  // variable records up to this number can be had
    uint32_t* counts;           // occurrences of each of the variablesChecked variables
    uint64_t countedLiterals;   // the literals counted so far, the first of the store
    // A piece of a read in parallel: its records are a run of the instance's,
    // its literals a stretch of the store that must not grow, and it counts
    // no occurrences. A line that would need more (a literal beyond the
    // stretch, a variable beyond variablesChecked) fails with kGiveUp.
    bool piece;
};

constexpr int kGiveUp = 4;

// Whether records for variable numbers up to `number` can be had: 0 when
// they can, 2 when memory ran out, 3 when the number is above kMaxVariables
// (tested after the memory, so that a number no machine could hold still
// reads as out of memory). They are made only at the end, for the highest
// number read, but memory runs out where that number is read, as when the
// array grew with every new highest number: a trial allocation tells,
// touching no page. It asks for twice the room first, so that rising numbers
// cost few trials.
int checkVariables(Builder* b, uint64_t number);

// The one place where a literal record is written, as one 4-byte store:
// setting the bit-fields reads the word first (GCC does so even for a whole
// record assigned at once), and that read of a page not yet touched maps the
// zero page, which the write then faults again. On little-endian machines the
// ABIs allocate bit-fields from the lowest bit: the variable in bits 0-30.
inline void storeLiteral(Literal* literal, bool negated, uint64_t number) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t word = static_cast<uint32_t>(number - 1) | static_cast<uint32_t>(negated) << 31;
        *literal = std::bit_cast<Literal>(word);
    } else {
        *literal = Literal{static_cast<uint32_t>(number - 1), negated};
    }
}

// The literals of a clause line, from the cursor (the first literal's first
// character) to its terminator, a token that begins with "0"; 0: read (with
// *terminator at its "0"), 1: syntax error, 2: out of memory, 3: a variable
// number above kMaxVariables, kGiveUp: see Builder.piece.
//
// The line has as many literal slots as maximal runs of white space from the
// cursor to the end of its text, and more literals than slots are a syntax
// error (only literals run together, as in "1-2 0", or a missing terminator
// get there). The slots are counted only when needed: the runs passed while
// parsing are a lower bound, enough for every line whose literals are
// separated by white space; the exact count is taken before memory is grown
// for a literal (an excess literal is a syntax error before that growth can
// fail), and at the terminator when the runs passed are too few.
int parseLiterals(const char* cursor, Builder* b, uint64_t clauseIndex, const char** terminator);

constexpr uint64_t kAhead = 16;  // prefetch distance of the scattered loops

// Counts the occurrences of the stored literals up to `end`. A count read at
// random from memory would stall the parse; the count of a literal kAhead
// ahead is asked for first, and the parse of the lines between hides the wait.
inline void countOccurrences(Builder* b, uint64_t end) {
    const Literal* store = b->wcnf->literalStore;
    uint32_t* counts = b->counts;
    for (uint64_t k = b->countedLiterals; k < end; ++k) {
        if (k + kAhead < b->numLiterals) __builtin_prefetch(&counts[store[k + kAhead].variable], 1);
        ++counts[store[k].variable];
    }
    b->countedLiterals = end;
}

// Counts the literals of the lines read but the last kAhead or so.
inline void countBehind(Builder* b) {
    if (b->numLiterals >= b->countedLiterals + 2 * kAhead) countOccurrences(b, b->numLiterals - kAhead);
}

}  // namespace Lorvane
