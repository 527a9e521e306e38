// The reader's own (for the units of io/ only): how a line's text is told
// apart and scanned, inline because the parsers call it for every byte or
// token: the kinds of lines, the classes of characters, and numbers read as
// strtoull reads them. Uses the standard library only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Lorvane {

// How clause lines are read: the 2022 format, or the older one with a
// "p wcnf NV NC [TOP]" or "p cnf NV NC" header.
struct LineFormat {
    bool old;
    bool seenHeader;
    bool weighted;    // "p wcnf": every clause line starts with its weight
    bool hasTop;
    uint64_t top;     // with hasTop, a weight of at least top is hard
    uint64_t clauses; // the header's clause count
};

inline bool isClauseLine(const char* line) { return line[0] != 'c' && line[0] != '\0'; }

inline bool isHeaderLine(const LineFormat& format, const char* line) { return format.old && line[0] == 'p'; }

// isspace of the POSIX locale, inline: the reader calls it for every byte.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White space inside a line's text. The line feed ends the text, and what
// follows it reads as the end of the text too, so a skip that stops at the
// line feed ends where one that steps over it would.
inline bool isLineSpace(char c) { return c == ' ' || c == '\t' || (c >= '\v' && c <= '\r'); }

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// Runs of up to 7 digits, the usual variable numbers and weights, are found
// and converted in one 8-byte word (on little-endian machines): its first
// byte that is no digit ends the run, and a few multiplications sum the
// digits.
constexpr bool kWordDigits = std::endian::native == std::endian::little;

inline uint64_t loadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Nonzero in every byte of the word that is no decimal digit, up to the
// first such byte at least. A digit is 0x30-0x39: high nibble 3, and still 3
// after adding 6; a carry out of a byte can only come from one behind the
// first non-digit.
inline uint64_t nonDigitBytes(uint64_t word) {
    constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
    constexpr uint64_t kThrees = 0x3030303030303030;
    return ((word & kHighNibbles) ^ kThrees) | (((word + 0x0606060606060606) & kHighNibbles) ^ kThrees);
}

// The value of the word's first n digits (1 <= n <= 7).
inline uint64_t wordDigitsValue(uint64_t word, unsigned n) {
    // The digits at the top of the word, zeros (leading ones) below; then
    // pairs of digits summed into every other byte, and the four pairs into
    // the upper half by two multiplications side by side.
    uint64_t digits = (word & 0x0F0F0F0F0F0F0F0F) << (64 - 8 * n);
    digits = digits * 10 + (digits >> 8);
    constexpr uint64_t kPairs = 0x000000FF000000FF;
    return ((digits & kPairs) * (100 + (uint64_t{1000000} << 32)) +
            ((digits >> 16) & kPairs) * (1 + (uint64_t{10000} << 32))) >> 32;
}

// The run of decimal digits at the cursor (the first byte is one) as a
// number, the cursor moved behind it; true when it does not fit 64 bits.
inline __attribute__((always_inline)) bool scanDigits(const char** cursor, uint64_t* value) {
    const char* p = *cursor;
    if constexpr (kWordDigits) {
        uint64_t word = loadWord(p);
        uint64_t other = nonDigitBytes(word);
        if (other != 0) {
            unsigned n = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;  // at least 1
            *value = wordDigitsValue(word, n);
            *cursor = p + n;
            return false;
        }
    }
    const char* digits = p;
    uint64_t number = 0;
    while (isDigit(*p)) number = number * 10 + static_cast<uint64_t>(*p++ - '0');
    *cursor = p;
    // Up to 19 digits always fit; a longer run (leading zeros, say) is
    // summed again with a test on every step.
    if (p - digits > 19) {
        number = 0;
        for (const char* d = digits; d != p; ++d)
            if (__builtin_mul_overflow(number, 10, &number) ||
                __builtin_add_overflow(number, static_cast<uint64_t>(*d - '0'), &number))
                return true;
    }
    *value = number;
    return false;
}

// strtoull in base 10 from the cursor, and the test that the value is
// neither 0 nor UINT64_MAX: leading white space, one optional sign ("-"
// negates modulo 2^64), then the digits; too many for 64 bits read as
// UINT64_MAX. True when the number is not acceptable; the cursor then stands
// anywhere in the token. *skippedSpace tells whether white space was skipped.
inline __attribute__((always_inline)) bool scanNumber(const char** cursor, uint64_t* value, bool* skippedSpace) {
    const char* p = *cursor;
    while (isLineSpace(*p)) ++p;
    *skippedSpace = p != *cursor;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (!isDigit(*p)) return true;
    uint64_t number;
    if (scanDigits(&p, &number)) return true;
    *cursor = p;
    if (negative) number = 0 - number;
    *value = number;
    return number == 0 || number == UINT64_MAX;
}

// Soft weights are 1 to 2^63 - 1, as the C interface takes them: the costs'
// 128-bit sums and the companion's bounds rely on it. A larger weight on a
// clause line is a syntax error of that line; only the old format's hard
// marker (a weight of at least its top) may lie above.
constexpr uint64_t kMaxSoftWeight = (uint64_t{1} << 63) - 1;

// A weight token: a "-" before the number is refused (strtoull would read
// "-5" as 2^64 - 5, a weight no file means, whose costs would then wrap).
// The range of soft weights is the caller's to test (see kMaxSoftWeight).
inline bool scanWeight(const char** cursor, uint64_t* weight) {
    const char* p = *cursor;
    while (isLineSpace(*p)) ++p;
    if (*p == '-') return true;
    bool skipped;
    return scanNumber(cursor, weight, &skipped);
}

// Maximal runs of white space from the cursor to the end of the line's text.
inline uint64_t countSpaceRuns(const char* p) {
    uint64_t runs = 0;
    bool inRun = false;
    for (; *p != '\n' && *p != '\0'; ++p) {
        bool space = isSpace(*p);
        if (space && !inRun) ++runs;
        inRun = space;
    }
    return runs;
}

}  // namespace Lorvane
