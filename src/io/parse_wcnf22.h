// The reader's own (for the units of io/ only): clause lines of the 2022
// format. The plain form, nearly every line of a real file, is parsed
// inline in the loops of both reads. Uses io/builder and io/scan.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/builder.h"
#include "io/scan.h"

namespace Lorvane {

// Bit i of *spaces / *feeds set where p[i] is ' ' / '\n', for i < 64.
inline void maskWindow(const char* p, uint64_t* spaces, uint64_t* feeds) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i feed = _mm_set1_epi8('\n');
    uint64_t s = 0, f = 0;
    for (unsigned i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        s |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)))) << (16 * i);
        f |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)))) << (16 * i);
    }
    *spaces = s;
    *feeds = f;
#else
    uint64_t s = 0, f = 0;
    for (unsigned i = 0; i < 64; ++i) {
        s |= static_cast<uint64_t>(p[i] == ' ') << i;
        f |= static_cast<uint64_t>(p[i] == '\n') << i;
    }
    *spaces = s;
    *feeds = f;
#endif
}

// A clause line of the 2022 format in its plain form, the form of nearly
// every line of a real file: "h" or a weight of up to 7 digits, then
// literals of up to 7 digits with an optional "-", each after one space,
// then " 0" and the line feed. Such a line reads as parseClause reads it,
// with none of its checks per literal: the tokens start behind the spaces,
// which 64-byte windows give as bits, so each token is parsed on its own
// instead of after the one before it. Anything else, and a line that would
// need memory or name a variable beyond the checked ones, is left to
// parseClause: false, and nothing counts but literals stored beyond the
// used ones. True: the clause is read, *feed at its line feed. kCount: the
// builder counts occurrences behind the parse (see countBehind). Always
// inlined: it runs once per line in the loops of both reads.
template <bool kCount = true>
inline __attribute__((always_inline)) bool parsePlainClause(const char* line, Builder* b, const char** feed) {
    if constexpr (!kWordDigits) return false;
    WCNF* wcnf = b->wcnf;
    uint64_t weight = 0;
    if (*line == 'h') {
        if (line[1] != ' ') return false;
    } else {
        uint64_t word = loadWord(line);
        uint64_t other = nonDigitBytes(word);
        if ((other & 0xFF) != 0 || other == 0) return false;
        unsigned n = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
        if (static_cast<char>(word >> (8 * n)) != ' ') return false;
        weight = wordDigitsValue(word, n);
        if (weight == 0) return false;
    }
    Clause* clause = &wcnf->clauses[wcnf->numClauses];
    Literal* out = wcnf->literalStore + b->numLiterals;
    uint64_t room = b->literalCapacity - b->numLiterals;
    uint64_t count = 0;
    uint64_t highest = 0;
    uint64_t carry = 0;  // a space at the last byte of the window before
    const uint32_t* counts = b->counts;
    uint64_t checked = b->variablesChecked;
    for (const char* base = line;; base += 64) {
        uint64_t spaces, feeds;
        maskWindow(base, &spaces, &feeds);
        uint64_t starts = (spaces << 1) | carry;
        if (feeds != 0) starts &= (feeds & (0 - feeds)) - 1;  // the line's bytes only
        carry = spaces >> 63;
        for (; starts != 0; starts &= starts - 1) {
            const char* token = base + __builtin_ctzll(starts);
            bool negated = *token == '-';
            const char* digits = token + negated;
            uint64_t word = loadWord(digits);
            uint64_t other = nonDigitBytes(word);
            if ((other & 0xFF) != 0 || other == 0) return false;
            unsigned n = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
            char after = static_cast<char>(word >> (8 * n));
            if (static_cast<char>(word) == '0') {
                // The terminator, alone before the line feed.
                if (negated || n != 1 || after != '\n') return false;
                if (highest > wcnf->numVariables) {
                    if (highest > b->variablesChecked) return false;
                    wcnf->numVariables = highest;
                }
                ++wcnf->numClauses;
                clause->weight = weight;
                clause->numLiterals = count;
                wcnf->numHardClauses += weight == 0;
                b->numLiterals += count;
                *feed = digits + 1;
                return true;
            }
            if (after != ' ' || count == room) return false;
            uint64_t number = wordDigitsValue(word, n);
            if (number > highest) highest = number;
            // Its count is taken a few lines later (countBehind); asked for now.
            if (kCount && number <= checked) __builtin_prefetch(&counts[number - 1], 1);
            storeLiteral(&out[count++], negated, number);
        }
        if (feeds != 0) return false;  // no terminator
    }
}

// One clause line of the 2022 format, into the next clause record; returns
// as parseLiterals does.
int parseClause(const char* line, Builder* b, const char** terminator);

}  // namespace Lorvane
