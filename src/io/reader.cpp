#include "io/reader.h"

#include "model/common.h"
#include "io/parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The reader scans large blocks read with fread, so any FILE* serves (memory
// streams without a descriptor included), and parses numbers by hand; a large
// regular file is read in pieces by several threads at once. Its
// results are those of a reader that takes the stream line by line with
// getline and converts numbers with strtoull: a line's text ends at its line
// feed or at its first NUL byte, and every rule below is stated in those terms.

namespace {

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

bool isClauseLine(const char* line) { return line[0] != 'c' && line[0] != '\0'; }

bool isHeaderLine(const LineFormat& format, const char* line) { return format.old && line[0] == 'p'; }

// isspace of the POSIX locale, inline: the reader calls it for every byte.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White space inside a line's text. The line feed ends the text, and what
// follows it reads as the end of the text too, so a skip that stops at the
// line feed ends where one that steps over it would.
bool isLineSpace(char c) { return c == ' ' || c == '\t' || (c >= '\v' && c <= '\r'); }

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// ---- reading the stream in blocks ----

#ifndef LORVANE_READ_BLOCK
constexpr size_t kBlock = size_t{1} << 20;
#else
// Test builds (tiny blocks) only: the block and the sizes that decide on
// pieces (further down) may be changed between reads with
// setTestReadSizes, so that the fuzz target reads the same text with tiny
// blocks, with the default build's, and in tiny pieces.
struct TestReadSizes {
    size_t block;
    uint64_t splitMinBytes;
    uint64_t pieceMinBytes;
};
TestReadSizes testReadSizes{LORVANE_READ_BLOCK, uint64_t{16} << 20, uint64_t{4} << 20};
const size_t& kBlock = testReadSizes.block;
#endif
// Zeroed bytes behind the buffer, so that the scanners may load a whole word
// or 64 bytes from any byte of a line without a bound check.
constexpr size_t kSlack = 64;

// The unread bytes of the stream are buffer[begin, end); one byte beyond the
// capacity takes the line feed that ends a last line without one. A source
// reads the stream with fread, or with fd set the file's bytes [offset,
// limit) with pread, which several threads may do at once.
struct LineSource {
    FILE* stream;
    char* buffer;
    size_t capacity;
    size_t begin;
    size_t end;
    bool ended;   // the stream has given all it will
    bool noMemory;
    int fd;
    uint64_t offset;
    uint64_t limit;
    bool readFailed;  // a pread failed
};

bool openSource(LineSource* source, FILE* stream) {
    *source = LineSource{stream, static_cast<char*>(std::calloc(kBlock + 1 + kSlack, 1)), kBlock, 0, 0, false, false,
                         -1, 0, 0, false};
    return source->buffer == nullptr;
}

bool openRange(LineSource* source, int fd, uint64_t begin, uint64_t end) {
    bool noMemory = openSource(source, nullptr);
    source->fd = fd;
    source->offset = begin;
    source->limit = end;
    return noMemory;
}

size_t readRange(LineSource* source, char* into, size_t room) {
    uint64_t left = source->limit - source->offset;
    if (room > left) room = static_cast<size_t>(left);
    for (;;) {
        ssize_t n = room ? pread(source->fd, into, room, static_cast<off_t>(source->offset)) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            source->readFailed = true;
            return 0;
        }
        source->offset += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
    }
}

// Moves the unread bytes to the front and reads more behind them, growing the
// buffer when a line does not fit; false at the end of the stream (a read
// error included: like getline, the reader then ends the pass).
bool fill(LineSource* source) {
    if (source->ended) return false;
    size_t unread = source->end - source->begin;
    if (source->begin != 0) std::memmove(source->buffer, source->buffer + source->begin, unread);
    source->begin = 0;
    source->end = unread;
    if (unread == source->capacity) {
        size_t capacity = source->capacity * 2;
        bool fits = capacity > source->capacity && capacity < SIZE_MAX - 1 - kSlack;
        char* grown = fits ? static_cast<char*>(std::realloc(source->buffer, capacity + 1 + kSlack)) : nullptr;
        if (!grown) {
            source->noMemory = true;
            source->ended = true;
            return false;
        }
        std::memset(grown + source->capacity + 1 + kSlack, 0, capacity - source->capacity);
        source->buffer = grown;
        source->capacity = capacity;
    }
    char* into = source->buffer + source->end;
    size_t room = source->capacity - source->end;
    size_t n = source->fd < 0 ? std::fread(into, 1, room, source->stream) : readRange(source, into, room);
    source->end += n;
    if (n == 0) source->ended = true;
    return n != 0;
}

// The next run of whole lines, [*lines, *complete): every line in it ends
// with its line feed, a last line without one is given one. False when no
// line is left.
bool nextLines(LineSource* source, char** lines, char** complete) {
    size_t searched = source->begin;
    for (;;) {
        if (searched < source->end) {
            char* feed = static_cast<char*>(memrchr(source->buffer + searched, '\n', source->end - searched));
            if (feed) {
                *lines = source->buffer + source->begin;
                *complete = feed + 1;
                source->begin = static_cast<size_t>(feed + 1 - source->buffer);
                return true;
            }
        }
        size_t unread = source->end - source->begin;
        if (!fill(source)) break;
        searched = unread;  // the bytes moved to the front hold no line feed
    }
    // A line that did not fit stays unread: the pass fails for memory, not
    // for whatever its first part would say.
    if (source->begin == source->end || source->noMemory) return false;
    *lines = source->buffer + source->begin;
    source->buffer[source->end] = '\n';
    *complete = source->buffer + source->end + 1;
    source->begin = source->end;
    return true;
}

// The line feed that ends the line at `from`, within a run of whole lines
// that ends at `complete`; after a clause's terminator it is usually the
// next byte.
const char* feedFrom(const char* from, const char* complete) {
    if (*from == '\n') return from;
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(complete - from)));
}

// The first pass looks at every byte 16 at a time (GCC's vector extension,
// portable SIMD): a byte of a vector is all ones where a comparison holds.
typedef unsigned char Bytes __attribute__((vector_size(16)));

Bytes loadBytes(const char* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// What the first pass counts over whole lines: their number, those that are
// no clause lines (a comment, a NUL first, the older format's header), and
// the bytes up to ' ': every literal slot is a run of white space, which
// holds at least one of them, so they bound the literals from above.
struct LineCounts {
    uint64_t lines;
    uint64_t others;
    uint64_t lowBytes;
};

bool isOtherLine(char first, bool old) { return first == 'c' || first == '\0' || (old && first == 'p'); }

void countLines(const char* p, const char* complete, bool old, LineCounts* counts) {
    // The first byte starts a line; every other line starts behind a feed,
    // which the vectors find by a second load one byte before the first.
    counts->others += isOtherLine(*p, old);
    const char* q = p + 1;
    Bytes others = {}, feeds = {}, low = {};
    unsigned rounds = 0;
    auto flush = [&] {
        for (unsigned i = 0; i < sizeof(Bytes); ++i) {
            counts->others += others[i];
            counts->lines += feeds[i];
            counts->lowBytes += low[i];
        }
        others = feeds = low = Bytes{};
        rounds = 0;
    };
    Bytes header;
    for (unsigned i = 0; i < sizeof(Bytes); ++i) header[i] = old ? 'p' : 'c';
    for (; complete - q >= static_cast<ptrdiff_t>(sizeof(Bytes)); q += sizeof(Bytes)) {
        Bytes here = loadBytes(q);
        Bytes before = loadBytes(q - 1);
        Bytes first = (Bytes)(here == 'c') | (Bytes)(here == 0) | (Bytes)(here == header);
        others -= (Bytes)(before == '\n') & first;
        feeds -= (Bytes)(before == '\n');
        low -= (Bytes)(before <= ' ');
        if (++rounds == 255) flush();  // a byte counts up to 255
    }
    flush();
    for (; q < complete; ++q) {
        counts->others += q[-1] == '\n' && isOtherLine(*q, old);
        counts->lines += q[-1] == '\n';
        counts->lowBytes += static_cast<unsigned char>(q[-1]) <= ' ';
    }
    // The last byte, a line feed, ends the last line.
    counts->lines += 1;
    counts->lowBytes += 1;
}

// ---- numbers ----

// Runs of up to 7 digits, the usual variable numbers and weights, are found
// and converted in one 8-byte word (on little-endian machines): its first
// byte that is no digit ends the run, and a few multiplications sum the
// digits.
constexpr bool kWordDigits = std::endian::native == std::endian::little;

uint64_t loadWord(const char* p) {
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

// A weight token: a "-" before the number is refused (strtoull would read
// "-5" as 2^64 - 5, a weight no file means, whose costs would then wrap).
bool scanWeight(const char** cursor, uint64_t* weight) {
    const char* p = *cursor;
    while (isLineSpace(*p)) ++p;
    if (*p == '-') return true;
    bool skipped;
    return scanNumber(cursor, weight, &skipped);
}

// Maximal runs of white space from the cursor to the end of the line's text.
uint64_t countSpaceRuns(const char* p) {
    uint64_t runs = 0;
    bool inRun = false;
    for (; *p != '\n' && *p != '\0'; ++p) {
        bool space = isSpace(*p);
        if (space && !inRun) ++runs;
        inRun = space;
    }
    return runs;
}

// ---- the instance being read ----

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
int checkVariables(Builder* b, uint64_t number) {
    if (number > SIZE_MAX / sizeof(Variable)) return 2;
    uint64_t ahead = number < SIZE_MAX / sizeof(Variable) / 2 ? number * 2 : number;
    void* trial = std::malloc(ahead * sizeof(Variable));
    if (!trial && ahead != number) {
        ahead = number;
        trial = std::malloc(number * sizeof(Variable));
    }
    if (!trial) return 2;
    std::free(trial);
    // Memory for the records is there, but a literal names its variable in 31 bits.
    if (number > kMaxVariables) return 3;
    uint64_t checked = ahead < kMaxVariables ? ahead : kMaxVariables;
    // The counts grow with the checked numbers. Fresh zeroed memory: pages of
    // numbers never named are never touched.
    uint32_t* counts = static_cast<uint32_t*>(std::calloc(checked, sizeof(uint32_t)));
    if (!counts) return 2;
    adviseHugePages(counts, checked * sizeof(uint32_t));
    if (b->counts) std::memcpy(counts, b->counts, b->variablesChecked * sizeof(uint32_t));
    std::free(b->counts);
    b->counts = counts;
    b->variablesChecked = checked;
    return 0;
}

// Doubles the literal store; near the end of the memory, grows it by less.
bool reserveLiteral(Builder* b) {
    WCNF* wcnf = b->wcnf;
    uint64_t capacity = b->literalCapacity ? b->literalCapacity * 2 : 1024;
    if (capacity > SIZE_MAX / sizeof(Literal)) capacity = SIZE_MAX / sizeof(Literal);
    if (capacity == b->literalCapacity) return true;
    Literal* grown = static_cast<Literal*>(std::realloc(wcnf->literalStore, capacity * sizeof(Literal)));
    if (!grown) {
        capacity = b->literalCapacity + b->literalCapacity / 8 + 1024;
        grown = static_cast<Literal*>(std::realloc(wcnf->literalStore, capacity * sizeof(Literal)));
    }
    if (!grown) return true;
    adviseHugePages(grown, capacity * sizeof(Literal));
    wcnf->literalStore = grown;
    b->literalCapacity = capacity;
    return false;
}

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
int parseLiterals(const char* cursor, Builder* b, uint64_t clauseIndex, const char** terminator) {
    WCNF* wcnf = b->wcnf;
    Clause* clause = &wcnf->clauses[clauseIndex];
    const char* start = cursor;
    // The builder's fields in locals: the stores into the literals could
    // otherwise alias them and force a reload per literal.
    Literal* store = wcnf->literalStore;
    uint64_t used = b->numLiterals;
    uint64_t capacity = b->literalCapacity;
    uint64_t highest = wcnf->numVariables;
    uint64_t checked = b->variablesChecked;
    uint64_t runs = 0;
    uint64_t slots = UINT64_MAX;  // not counted yet
    uint64_t stored = 0;
    int rc = 0;
    while (*cursor != '0') {
        bool negated = *cursor == '-';
        cursor += negated;
        uint64_t number;
        if (isDigit(*cursor)) [[likely]] {
            if (scanDigits(&cursor, &number) || number == 0 || number == UINT64_MAX) {
                rc = 1;
                break;
            }
        } else {
            bool skipped;
            if (*cursor == 'h' || scanNumber(&cursor, &number, &skipped)) {
                rc = 1;
                break;
            }
            runs += skipped;
        }
        ++stored;
        if (number > highest) {
            if (number > checked) [[unlikely]] {
                // Before memory is asked for: is this literal beyond the slots?
                if (slots == UINT64_MAX) slots = runs + countSpaceRuns(cursor);
                if (stored > slots) {
                    rc = 1;
                    break;
                }
                if (b->piece) {
                    rc = kGiveUp;
                    break;
                }
                rc = checkVariables(b, number);
                if (rc != 0) break;
                checked = b->variablesChecked;
            }
            highest = number;
        }
        if (used == capacity) [[unlikely]] {
            if (slots == UINT64_MAX) slots = runs + countSpaceRuns(cursor);
            if (stored > slots) {
                rc = 1;
                break;
            }
            b->numLiterals = used;
            if (b->piece) {
                rc = kGiveUp;
                break;
            }
            if (reserveLiteral(b)) {
                rc = 2;
                break;
            }
            store = wcnf->literalStore;
            capacity = b->literalCapacity;
        }
        storeLiteral(&store[used++], negated, number);
        if (isLineSpace(*cursor)) {
            ++runs;
            do ++cursor;
            while (isLineSpace(*cursor));
        }
    }
    b->numLiterals = used;
    wcnf->numVariables = highest;
    if (rc != 0) return rc;
    if (stored > runs) {
        if (slots == UINT64_MAX) slots = countSpaceRuns(start);
        if (stored > slots) return 1;
    }
    clause->numLiterals = stored;
    *terminator = cursor;
    return 0;
}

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
// builder counts occurrences behind the parse (see countBehind).
template <bool kCount = true>
bool parsePlainClause(const char* line, Builder* b, const char** feed) {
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

constexpr uint64_t kAhead = 16;  // prefetch distance of the scattered loops

// Counts the occurrences of the stored literals up to `end`. A count read at
// random from memory would stall the parse; the count of a literal kAhead
// ahead is asked for first, and the parse of the lines between hides the wait.
void countOccurrences(Builder* b, uint64_t end) {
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

// One clause line of the 2022 format, into the next clause record.
int parseClause(const char* line, Builder* b, const char** terminator) {
    WCNF* wcnf = b->wcnf;
    uint64_t index = wcnf->numClauses++;
    Clause* clause = &wcnf->clauses[index];
    const char* cursor = line;
    if (*cursor == 'h') {
        clause->weight = 0;
        ++cursor;
    } else if (scanWeight(&cursor, &clause->weight)) {
        return 1;
    }
    if (clause->weight == 0) ++wcnf->numHardClauses;
    while (isLineSpace(*cursor)) ++cursor;
    return parseLiterals(cursor, b, index, terminator);
}

// A header token: digits only, as a whole word.
bool readHeaderNumber(char** cursor, uint64_t* value) {
    skipWhitespace(cursor);
    if (**cursor < '0' || **cursor > '9') return true;
    errno = 0;
    *value = std::strtoull(*cursor, cursor, 10);
    return errno == ERANGE || (**cursor != '\0' && !isSpace(**cursor));
}

bool readWord(char** cursor, const char* word) {
    skipWhitespace(cursor);
    size_t n = std::strlen(word);
    if (std::strncmp(*cursor, word, n) != 0 || (*cursor)[n] == '\0' || !isSpace((*cursor)[n])) return true;
    *cursor += n;
    return false;
}

// "p wcnf NV NC [TOP]" or "p cnf NV NC" as a NUL-terminated text with its
// line feed; true when malformed, repeated, or when its clause count is not
// the number of clause lines.
bool parseHeader(char* line, uint64_t counted, LineFormat* format) {
    if (format->seenHeader) return true;
    char* cursor = line + 1;
    uint64_t variables;
    if (readWord(&cursor, "wcnf") == false) {
        format->weighted = true;
    } else if (readWord(&cursor, "cnf") == false) {
        format->weighted = false;
    } else {
        return true;
    }
    if (readHeaderNumber(&cursor, &variables) || readHeaderNumber(&cursor, &format->clauses)) return true;
    skipWhitespace(&cursor);
    if (*cursor != '\0') {
        if (!format->weighted || readHeaderNumber(&cursor, &format->top) || format->top == 0) return true;
        format->hasTop = true;
        skipWhitespace(&cursor);
        if (*cursor != '\0') return true;
    }
    format->seenHeader = true;
    return format->clauses != counted;
}

// The header line [line, stop) as getline would hand it over; 2 when memory
// ran out, else whether parseHeader refused it.
int parseHeaderLine(const char* line, const char* stop, uint64_t counted, LineFormat* format) {
    size_t length = static_cast<size_t>(stop - line);
    char* text = static_cast<char*>(std::malloc(length + 2));
    if (!text) return 2;
    std::memcpy(text, line, length);
    text[length] = '\n';
    text[length + 1] = '\0';
    int rc = parseHeader(text, counted, format) ? 1 : 0;
    std::free(text);
    return rc;
}

// One clause line of the older format, into the next clause record.
int parseOldClause(const char* line, Builder* b, const LineFormat& format, const char** terminator) {
    if (!format.seenHeader) return 1;
    WCNF* wcnf = b->wcnf;
    uint64_t index = wcnf->numClauses++;
    Clause* clause = &wcnf->clauses[index];
    const char* cursor = line;
    clause->weight = 1;
    if (format.weighted && (*cursor == 'h' || scanWeight(&cursor, &clause->weight))) return 1;
    if (format.hasTop && clause->weight >= format.top) clause->weight = 0;
    if (clause->weight == 0) ++wcnf->numHardClauses;
    while (isLineSpace(*cursor)) ++cursor;
    return parseLiterals(cursor, b, index, terminator);
}

// The first pass: counts the clause lines and the bytes that bound the
// literals (LineCounts); *readFailed tells a read error apart from the end of
// the stream.
uint64_t countClauseLines(FILE* stream, const LineFormat& format, bool* readFailed, bool* noMemory,
                          uint64_t* literalBound) {
    LineSource source;
    *readFailed = false;
    *literalBound = 0;
    *noMemory = openSource(&source, stream);
    if (*noMemory) return 0;
    LineCounts counts{};
    char* lines;
    char* complete;
    while (nextLines(&source, &lines, &complete)) countLines(lines, complete, format.old, &counts);
    std::free(source.buffer);
    *noMemory = source.noMemory;
    *readFailed = std::ferror(stream) != 0;
    *literalBound = counts.lowBytes;
    return counts.lines - counts.others;
}


// Turns each variable's count into the start of its slice of the occurrence
// store (fewer than 2^32 literals: the starts fit 32 bits).
void placeSlices(uint32_t* counts, uint64_t numVariables) {
    uint32_t start = 0;
    for (uint64_t v = 0; v < numVariables; ++v) {
        uint32_t count = counts[v];
        counts[v] = start;
        start += count;
    }
}

// Walks the literal store in order, with the index of the clause that holds
// each literal: the clauses' slices follow each other in clause order.
struct LiteralWalk {
    const Clause* clauses;
    uint64_t clause;     // the clause of literal k
    uint64_t clauseEnd;  // one past its last literal in the store
};

inline uint32_t entryAt(LiteralWalk* walk, const Literal* literals, uint64_t k) {
    while (k == walk->clauseEnd) walk->clauseEnd += walk->clauses[++walk->clause].numLiterals;
    return occurrenceEntry(walk->clause, literals[k].negated);
}

LiteralWalk walkFrom(const WCNF* wcnf) {
    // Starts before clause 0 so that the first entryAt steps onto it.
    return LiteralWalk{wcnf->clauses, UINT64_MAX, 0};
}

// The occurrence store in variable order and, per variable, in the order of
// the literals, filled straight from the literals: marks[v] is the next slot
// of variable v, from the start of its slice to the end, which is the start
// of the next one. Every store goes to a slot of its own variable, far from
// the last one; asking for the marks and the slots of the literals some way
// ahead lets those misses overlap. (With 4-byte entries on huge pages this
// beat a two-pass fill by blocks of variables on every large instance
// measured, and also 4 or 8 passes over the literals that each fill the
// slices of one range of variables, a range whose slots fit the cache.)
void fillOccurrences(const WCNF* wcnf, uint64_t numLiterals, uint32_t* marks, uint32_t* occurrences) {
    const Literal* literals = wcnf->literalStore;
    LiteralWalk walk = walkFrom(wcnf);
    // Two steps ahead: the mark a literal will read, then the slot it will write.
    for (uint64_t k = 0; k < numLiterals; ++k) {
        if (k + 2 * kAhead < numLiterals) __builtin_prefetch(&marks[literals[k + 2 * kAhead].variable], 1);
        if (k + kAhead < numLiterals) __builtin_prefetch(&occurrences[marks[literals[k + kAhead].variable]], 1);
        occurrences[marks[literals[k].variable]++] = entryAt(&walk, literals, k);
    }
}

// ---- the occurrence store filled by several threads ----
//
// The clauses are cut into groups of consecutive clauses, each of about the
// same number of literals, and each group counts its own occurrences of
// every variable. A variable's slice then holds its occurrences group after
// group, which is clause order; each group fills its parts of the slices from
// its own literals, as fillOccurrences fills the whole store.

struct GroupJobs {
    const WCNF* wcnf;
    uint32_t* marks;        // the slices' starts
    uint32_t* occurrences;
    unsigned numGroups;
    uint64_t firstClause[kMaxWorkers + 1];   // group g: clauses [firstClause[g], firstClause[g + 1])
    uint64_t firstLiteral[kMaxWorkers + 1];  // and the literals they hold
    uint32_t* counts[kMaxWorkers];           // each group's counts, then its next slot of each variable
};

void countGroup(void* context, unsigned g) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    uint64_t numVariables = jobs->wcnf->numVariables;
    uint32_t* counts = static_cast<uint32_t*>(std::calloc(numVariables, sizeof(uint32_t)));
    jobs->counts[g] = counts;
    if (!counts) return;
    const Literal* literals = jobs->wcnf->literalStore;
    for (uint64_t k = jobs->firstLiteral[g]; k < jobs->firstLiteral[g + 1]; ++k) ++counts[literals[k].variable];
}

// For a range of variables: their counts over all groups.
void sumGroupCounts(void* context, unsigned part) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    uint64_t numVariables = jobs->wcnf->numVariables;
    uint64_t end = numVariables * (part + 1) / jobs->numGroups;
    for (uint64_t v = numVariables * part / jobs->numGroups; v < end; ++v) {
        uint32_t count = 0;
        for (unsigned g = 0; g < jobs->numGroups; ++g) count += jobs->counts[g][v];
        jobs->marks[v] = count;
    }
}

// For a range of variables: each group's counts become its first slot, after
// the groups before it, from the start of the variable's slice.
void placeGroupSlots(void* context, unsigned part) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    uint64_t numVariables = jobs->wcnf->numVariables;
    uint64_t end = numVariables * (part + 1) / jobs->numGroups;
    for (uint64_t v = numVariables * part / jobs->numGroups; v < end; ++v) {
        uint32_t slot = jobs->marks[v];
        for (unsigned g = 0; g < jobs->numGroups; ++g) {
            uint32_t count = jobs->counts[g][v];
            jobs->counts[g][v] = slot;
            slot += count;
        }
    }
}

// The group's literals into their slots, with prefetching as in fillOccurrences.
void fillGroup(void* context, unsigned g) {
    GroupJobs* jobs = static_cast<GroupJobs*>(context);
    const Literal* literals = jobs->wcnf->literalStore;
    const Clause* clauses = jobs->wcnf->clauses;
    uint32_t* marks = jobs->counts[g];
    uint32_t* occurrences = jobs->occurrences;
    uint64_t end = jobs->firstLiteral[g + 1];
    uint64_t c = jobs->firstClause[g];
    uint64_t clauseEnd = jobs->firstLiteral[g];
    for (uint64_t k = jobs->firstLiteral[g]; k < end; ++k) {
        if (k + 2 * kAhead < end) __builtin_prefetch(&marks[literals[k + 2 * kAhead].variable], 1);
        if (k + kAhead < end) __builtin_prefetch(&occurrences[marks[literals[k + kAhead].variable]], 1);
        while (k >= clauseEnd) clauseEnd += clauses[c++].numLiterals;
        occurrences[marks[literals[k].variable]++] = occurrenceEntry(c - 1, literals[k].negated);
    }
}

// Cuts the clauses into `groups` groups of about equal numbers of literals.
void cutGroups(GroupJobs* jobs, uint64_t numLiterals) {
    const WCNF* wcnf = jobs->wcnf;
    uint64_t c = 0;
    uint64_t k = 0;
    jobs->firstClause[0] = jobs->firstLiteral[0] = 0;
    for (unsigned g = 1; g < jobs->numGroups; ++g) {
        uint64_t target = numLiterals * g / jobs->numGroups;
        while (c < wcnf->numClauses && k < target) k += wcnf->clauses[c++].numLiterals;
        jobs->firstClause[g] = c;
        jobs->firstLiteral[g] = k;
    }
    jobs->firstClause[jobs->numGroups] = wcnf->numClauses;
    jobs->firstLiteral[jobs->numGroups] = numLiterals;
}

// Groups for `threads` threads whose counts, a passing peak of the read,
// take at most about half the memory of the occurrence store, or 16 MiB;
// fewer than 2: fill on one thread.
unsigned groupsFor(const WCNF* wcnf, uint64_t numLiterals, unsigned threads) {
    uint64_t budget = numLiterals * sizeof(uint32_t) / 2;
    if (budget < (uint64_t{16} << 20)) budget = uint64_t{16} << 20;
    uint64_t perGroup = wcnf->numVariables * sizeof(uint32_t);
    uint64_t fit = perGroup ? budget / perGroup : threads;
    return fit < threads ? static_cast<unsigned>(fit) : threads;
}

// The store filled by `groups` groups; marks are left at the ends of the
// slices, as fillOccurrences leaves them. False when memory ran out (nothing
// is changed then).
bool fillInGroups(const WCNF* wcnf, uint64_t numLiterals, unsigned groups, uint32_t* marks, uint32_t* occurrences) {
    GroupJobs jobs{wcnf, marks, occurrences, groups, {}, {}, {}};
    cutGroups(&jobs, numLiterals);
    runJobs(groups, countGroup, &jobs);
    bool haveCounts = true;
    for (unsigned g = 0; g < groups; ++g) haveCounts &= jobs.counts[g] != nullptr;
    if (haveCounts) {
        runJobs(groups, sumGroupCounts, &jobs);
        placeSlices(marks, wcnf->numVariables);
        runJobs(groups, placeGroupSlots, &jobs);
        runJobs(groups, fillGroup, &jobs);
        // The last group's next slots are the slices' ends.
        std::memcpy(marks, jobs.counts[groups - 1], wcnf->numVariables * sizeof(uint32_t));
    }
    for (unsigned g = 0; g < groups; ++g) std::free(jobs.counts[g]);
    releaseWorkerMemory();
    return haveCounts;
}

// Lays the clauses' literal arrays over the finished literal store and builds
// every variable's occurrence array as a slice of one store, in clause order,
// then literal order; the plan's threads fill a large store at once. True
// when memory ran out.
bool linkInstance(Builder* b, const ReadPlan& plan) {
    WCNF* wcnf = b->wcnf;
    if (b->numLiterals < b->literalCapacity && b->numLiterals != 0) {
        // Shrinking keeps the contents; a failed shrink keeps the larger array.
        Literal* shrunk = static_cast<Literal*>(std::realloc(wcnf->literalStore, b->numLiterals * sizeof(Literal)));
        if (shrunk) wcnf->literalStore = shrunk;
    }
    adviseHugePages(wcnf->literalStore, b->numLiterals * sizeof(Literal), true);
    Literal* next = wcnf->literalStore;
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        Clause* clause = &wcnf->clauses[i];
        if (clause->numLiterals == 0) continue;
        clause->literals = next;
        next += clause->numLiterals;
    }
    uint64_t numVariables = wcnf->numVariables;
    if (numVariables == 0) return false;
    // Every flip reads a variable record at random.
    wcnf->variables = static_cast<Variable*>(allocateLarge(numVariables * sizeof(Variable)));
    if (!wcnf->variables) return true;
    std::memset(wcnf->variables, 0, numVariables * sizeof(Variable));
    if (b->numLiterals == 0) return false;
    uint32_t* occurrences = static_cast<uint32_t*>(allocateLarge(b->numLiterals * sizeof(uint32_t)));
    if (!occurrences) return true;
    uint32_t* marks = b->counts;
    bool large = b->numLiterals >= plan.fillMinLiterals && plan.threads > 1;
    unsigned groups = large ? groupsFor(wcnf, b->numLiterals, plan.threads) : 1;
    if (groups < 2 || !fillInGroups(wcnf, b->numLiterals, groups, marks, occurrences)) {
        // The counts of the parse, unless it read in pieces, which count none.
        if (b->countedLiterals != b->numLiterals) countOccurrences(b, b->numLiterals);
        placeSlices(marks, numVariables);
        fillOccurrences(wcnf, b->numLiterals, marks, occurrences);
    }
    // Each mark now stands at the end of its variable's slice.
    wcnf->occurrenceStore = occurrences;
    uint32_t start = 0;
    for (uint64_t v = 0; v < numVariables; ++v) {
        Variable* variable = &wcnf->variables[v];
        variable->numLiterals = marks[v] - start;
        variable->literals = variable->numLiterals ? occurrences + start : nullptr;
        start = marks[v];
    }
    return false;
}

// ---- a large regular file read in pieces ----
//
// The file is cut at line feeds into pieces, each read by one thread with
// pread. The first pass counts each piece's clause lines and literal bound,
// which place its clause records and its stretch of the literal store; the
// second parses every piece into its place, and the stretches are then
// closed up. Whatever a piece holds that this cannot take as the one-thread
// read would (a syntax error, a variable beyond the records, a file that
// changed, a failed read, memory) makes the read start again on one thread,
// so that every error, and its line, stays exactly that read's.

constexpr unsigned kMaxPieces = 2 * kMaxWorkers;
#ifndef LORVANE_READ_BLOCK
constexpr uint64_t kSplitMinBytes = uint64_t{16} << 20;
constexpr uint64_t kPieceMinBytes = uint64_t{4} << 20;
#else
const uint64_t& kSplitMinBytes = testReadSizes.splitMinBytes;
const uint64_t& kPieceMinBytes = testReadSizes.pieceMinBytes;
#endif

struct Piece {
    uint64_t begin;  // the file's bytes [begin, end), whole lines
    uint64_t end;
    LineCounts counts;
    uint64_t firstClause;   // its first clause record
    uint64_t firstLiteral;  // its stretch of the store, counts.lowBytes long
    uint64_t numLiterals;
    uint64_t numHardClauses;
    uint64_t highest;  // its highest variable number
    bool failed;
};

struct PieceJobs {
    int fd;
    WCNF* wcnf;
    Piece* pieces;
};

uint64_t clauseLines(const LineCounts& counts) { return counts.lines - counts.others; }

void countPiece(void* context, unsigned i) {
    PieceJobs* jobs = static_cast<PieceJobs*>(context);
    Piece* piece = &jobs->pieces[i];
    LineSource source;
    if (openRange(&source, jobs->fd, piece->begin, piece->end)) {
        piece->failed = true;
        return;
    }
    char* lines;
    char* complete;
    while (nextLines(&source, &lines, &complete)) countLines(lines, complete, false, &piece->counts);
    std::free(source.buffer);
    piece->failed = source.noMemory || source.readFailed;
}

// The clause lines of a piece into its records and stretch; false on
// anything the one-thread read must see for itself.
bool parsePieceLines(LineSource* source, Builder* b, uint64_t clauses) {
    WCNF* view = b->wcnf;
    char* lines;
    char* complete;
    while (nextLines(source, &lines, &complete)) {
        const char* line = lines;
        while (line != complete) {
            if (!isClauseLine(line)) {
                line = feedFrom(line, complete) + 1;
                continue;
            }
            if (view->numClauses == clauses) return false;
            const char* feed;
            if (parsePlainClause<false>(line, b, &feed)) {
                line = feed + 1;
                continue;
            }
            const char* terminator;
            if (parseClause(line, b, &terminator) != 0) return false;
            line = feedFrom(terminator + 1, complete) + 1;
        }
    }
    return !source->noMemory && !source->readFailed && view->numClauses == clauses;
}

void parsePiece(void* context, unsigned i) {
    PieceJobs* jobs = static_cast<PieceJobs*>(context);
    Piece* piece = &jobs->pieces[i];
    uint64_t clauses = clauseLines(piece->counts);
    WCNF view{};
    view.clauses = jobs->wcnf->clauses + piece->firstClause;
    view.literalStore = jobs->wcnf->literalStore + piece->firstLiteral;
    std::memset(view.clauses, 0, clauses * sizeof(Clause));
    Builder b{&view, 0, piece->counts.lowBytes, kMaxVariables, nullptr, 0, true};
    LineSource source;
    if (openRange(&source, jobs->fd, piece->begin, piece->end)) {
        piece->failed = true;
        return;
    }
    piece->failed = !parsePieceLines(&source, &b, clauses);
    std::free(source.buffer);
    piece->numLiterals = b.numLiterals;
    piece->numHardClauses = view.numHardClauses;
    piece->highest = view.numVariables;
}

// The start of the line that holds byte `at` - 1 or comes after it (the
// size when none does); UINT64_MAX when a read failed.
uint64_t lineStartFrom(int fd, uint64_t at, uint64_t size) {
    char window[4096];
    for (uint64_t from = at - 1; from < size;) {
        ssize_t n = pread(fd, window, sizeof window, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return UINT64_MAX;
        const char* feed = static_cast<const char*>(std::memchr(window, '\n', static_cast<size_t>(n)));
        if (feed) return from + static_cast<uint64_t>(feed - window) + 1;
        from += static_cast<uint64_t>(n);
    }
    return size;
}

// Cuts [0, size) into up to `wanted` pieces of whole lines; their number, 0
// when a read failed.
unsigned cutPieces(int fd, uint64_t size, unsigned wanted, Piece* pieces) {
    unsigned n = 0;
    uint64_t begin = 0;
    for (unsigned i = 1; i <= wanted; ++i) {
        uint64_t end = i == wanted ? size : lineStartFrom(fd, size / wanted * i, size);
        if (end == UINT64_MAX) return 0;
        if (end <= begin) continue;
        pieces[n++] = Piece{begin, end, {}, 0, 0, 0, 0, 0, false};
        begin = end;
    }
    return n;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Closes up the pieces' stretches of the store, in order: each moves down
// onto the end of the one before.
uint64_t closeUpStretches(Literal* store, const Piece* pieces, unsigned n) {
    uint64_t used = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (pieces[i].firstLiteral != used)
            std::memmove(store + used, store + pieces[i].firstLiteral, pieces[i].numLiterals * sizeof(Literal));
        used += pieces[i].numLiterals;
    }
    return used;
}

bool joinPieces(Builder* b, const Piece* pieces, unsigned n, const ReadPlan& plan) {
    WCNF* wcnf = b->wcnf;
    for (unsigned i = 0; i < n; ++i) {
        wcnf->numClauses += clauseLines(pieces[i].counts);
        wcnf->numHardClauses += pieces[i].numHardClauses;
        if (pieces[i].highest > wcnf->numVariables) wcnf->numVariables = pieces[i].highest;
    }
    b->numLiterals = closeUpStretches(wcnf->literalStore, pieces, n);
    if (b->numLiterals >= kMaxLiterals) return false;
    if (wcnf->numVariables != 0 && checkVariables(b, wcnf->numVariables) != 0) return false;
    return !linkInstance(b, plan);
}

// The instance read in pieces, or null when the one-thread read must read
// it (everything made here is then freed, and the stream is untouched).
WCNF* readInPieces(FILE* stream, const ReadPlan& plan) {
    int fd = fileno(stream);
    struct stat before;
    if (fd < 0 || fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || std::ftell(stream) != 0) return nullptr;
    uint64_t size = static_cast<uint64_t>(before.st_size);
    unsigned wanted = plan.pieces;
    if (wanted == 0) {
        uint64_t bySize = size / kPieceMinBytes;
        uint64_t twoPerThread = 2 * uint64_t{plan.threads};
        wanted = size < kSplitMinBytes ? 1 : static_cast<unsigned>(bySize < twoPerThread ? bySize : twoPerThread);
    }
    if (wanted > kMaxPieces) wanted = kMaxPieces;
    if (wanted < 2 || plan.threads < 2 || size == 0) return nullptr;
    Piece pieces[kMaxPieces];
    unsigned n = cutPieces(fd, size, wanted, pieces);
    if (n == 0) return nullptr;

    Builder b{static_cast<WCNF*>(std::calloc(1, sizeof(WCNF))), 0, 0, 0, nullptr, 0, false};
    if (!b.wcnf) return nullptr;
    PieceJobs jobs{fd, b.wcnf, pieces};
    runJobs(n, countPiece, &jobs);
    uint64_t clauses = 0;
    uint64_t bound = 0;
    bool failed = false;
    for (unsigned i = 0; i < n; ++i) {
        pieces[i].firstClause = clauses;
        pieces[i].firstLiteral = bound;
        clauses += clauseLines(pieces[i].counts);
        bound += pieces[i].counts.lowBytes;
        failed |= pieces[i].failed;
    }
    WCNF* wcnf = b.wcnf;
    bool placed = !failed && clauses != 0 && clauses < kMaxOccurrenceClauses && bound <= SIZE_MAX / sizeof(Literal);
    if (placed) {
        wcnf->clauses = static_cast<Clause*>(allocateLarge(clauses * sizeof(Clause)));
        wcnf->literalStore = static_cast<Literal*>(allocateLarge(bound * sizeof(Literal)));
        b.literalCapacity = bound;
        placed = wcnf->clauses && wcnf->literalStore;
    }
    if (placed) {
        runJobs(n, parsePiece, &jobs);
        for (unsigned i = 0; i < n; ++i) failed |= pieces[i].failed;
        struct stat after;
        placed = !failed && fstat(fd, &after) == 0 && sameFile(before, after) && joinPieces(&b, pieces, n, plan);
    }
    std::free(b.counts);
    if (!placed) deleteWCNF(wcnf);
    releaseWorkerMemory();
    return placed ? wcnf : nullptr;
}

WCNF* failRead(Builder* b, char* buffer, uint64_t* errorLine, uint64_t why) {
    std::free(buffer);
    std::free(b->counts);
    deleteWCNF(b->wcnf);
    *errorLine = why;
    return nullptr;
}

WCNF* readInstance(FILE* stream, uint64_t* errorLine, LineFormat format, const ReadPlan& plan, bool* inPieces) {
    if (inPieces) *inPieces = false;
    if (!format.old) {
        if (WCNF* read = readInPieces(stream, plan)) {
            if (inPieces) *inPieces = true;
            return read;
        }
    }
    Builder b{static_cast<WCNF*>(std::calloc(1, sizeof(WCNF))), 0, 0, 0, nullptr, 0, false};
    if (!b.wcnf) return nullptr;
    WCNF* wcnf = b.wcnf;

    bool readFailed;
    bool noMemory;
    uint64_t literalBound;
    uint64_t counted = countClauseLines(stream, format, &readFailed, &noMemory, &literalBound);
    if (noMemory) return failRead(&b, nullptr, errorLine, 0);
    if (readFailed) return failRead(&b, nullptr, errorLine, kReadFailed);
    if (counted == 0 && !format.old) return wcnf;
    // Occurrence entries name a clause in 31 bits.
    if (counted >= kMaxOccurrenceClauses) return failRead(&b, nullptr, errorLine, kInstanceTooLarge);
    // A pipe cannot be rewound; its second pass would read nothing.
    if (std::fseek(stream, 0, SEEK_SET) != 0) return failRead(&b, nullptr, errorLine, kUnstableInput);
    std::clearerr(stream);

    if (counted != 0) {
        wcnf->clauses = static_cast<Clause*>(allocateLarge(counted * sizeof(Clause)));
        if (!wcnf->clauses) return failRead(&b, nullptr, errorLine, 0);
        std::memset(wcnf->clauses, 0, counted * sizeof(Clause));
    }
    // The literal store at its bound at once, if that can be had: it then
    // never grows (a growth would copy it), and what it does not use is never
    // touched and is given back at the end. Without it, it grows as needed.
    if (literalBound != 0 && literalBound <= SIZE_MAX / sizeof(Literal)) {
        Literal* store = static_cast<Literal*>(allocateLarge(literalBound * sizeof(Literal)));
        if (store) {
            wcnf->literalStore = store;
            b.literalCapacity = literalBound;
        }
    }

    LineSource source;
    if (openSource(&source, stream)) return failRead(&b, nullptr, errorLine, 0);
    uint64_t lineNumber = 0;
    char* lines;
    char* complete;
    while (nextLines(&source, &lines, &complete)) {
        const char* line = lines;
        while (line != complete) {
            ++lineNumber;
            const char* feed;
            if (isHeaderLine(format, line)) {
                feed = feedFrom(line, complete);
                int rc = parseHeaderLine(line, feed, counted, &format);
                if (rc != 0) return failRead(&b, source.buffer, errorLine, rc == 1 ? lineNumber : 0);
                line = feed + 1;
                continue;
            }
            if (!isClauseLine(line)) {
                line = feedFrom(line, complete) + 1;
                continue;
            }
            // More clause lines than counted: the file changed between the passes.
            if (wcnf->numClauses == counted) return failRead(&b, source.buffer, errorLine, kUnstableInput);
            if (!format.old && parsePlainClause(line, &b, &feed)) {
                countBehind(&b);
                line = feed + 1;
                continue;
            }
            const char* terminator;
            int rc = format.old ? parseOldClause(line, &b, format, &terminator) : parseClause(line, &b, &terminator);
            if (rc == 1) return failRead(&b, source.buffer, errorLine, lineNumber);
            if (rc == 2) return failRead(&b, source.buffer, errorLine, 0);
            if (rc == 3) return failRead(&b, source.buffer, errorLine, kInstanceTooLarge);
            countBehind(&b);
            // The line ends at the first line feed behind its terminator.
            line = feedFrom(terminator + 1, complete) + 1;
        }
    }
    if (source.noMemory) return failRead(&b, source.buffer, errorLine, 0);
    if (std::ferror(stream)) return failRead(&b, source.buffer, errorLine, kReadFailed);
    if (wcnf->numClauses != counted) return failRead(&b, source.buffer, errorLine, kUnstableInput);
    // An old-format file without its header: the error is on the first line.
    if (format.old && !format.seenHeader) return failRead(&b, source.buffer, errorLine, 1);
    std::free(source.buffer);
    // Occurrence counts are 32-bit.
    if (b.numLiterals >= kMaxLiterals) return failRead(&b, nullptr, errorLine, kInstanceTooLarge);
    countOccurrences(&b, b.numLiterals);
    if (linkInstance(&b, plan)) return failRead(&b, nullptr, errorLine, 0);
    std::free(b.counts);
    return wcnf;
}

}  // namespace

uint64_t findNumClauses(FILE* stream) {
    bool readFailed;
    bool noMemory;
    uint64_t literalBound;
    uint64_t count = countClauseLines(stream, LineFormat{}, &readFailed, &noMemory, &literalBound);
    rewind(stream);
    return count;
}

#ifdef LORVANE_READ_BLOCK
// Declared by the tests that call it (tests/fuzz/read_sizes.h).
void setTestReadSizes(size_t block, uint64_t splitMinBytes, uint64_t pieceMinBytes) {
    testReadSizes = TestReadSizes{block, splitMinBytes, pieceMinBytes};
}
#endif

ReadPlan defaultReadPlan() { return ReadPlan{workerCount(), 0, kFillMinLiterals}; }

WCNF* wcnfFromMaxSAT22(FILE* stream, uint64_t* errorLine) {
    return readInstance(stream, errorLine, LineFormat{}, defaultReadPlan(), nullptr);
}

WCNF* wcnfFromMaxSAT22Planned(FILE* stream, uint64_t* errorLine, const ReadPlan& plan, bool* inPieces) {
    return readInstance(stream, errorLine, LineFormat{}, plan, inPieces);
}

WCNF* wcnfFromOldFormat(FILE* stream, uint64_t* errorLine) {
    LineFormat format{};
    format.old = true;
    return readInstance(stream, errorLine, format, defaultReadPlan(), nullptr);
}

bool readUInt(char** cursor, uint64_t* value) {
    if (**cursor == 'h') {
        *value = 0;
        ++*cursor;
        return false;
    }
    *value = std::strtoull(*cursor, cursor, 10);
    return *value == 0 || *value == UINT64_MAX;
}

void skipWhitespace(char** cursor) {
    while (isSpace(**cursor)) ++*cursor;
}

uint64_t findNumLiterals(const char* cursor) { return countSpaceRuns(cursor); }

bool wcnfVariablesToMaxSAT22(FILE* stream, const uint8_t* values, uint64_t numVariables) {
    if (std::fputs("v ", stream) == EOF) return true;
    for (uint64_t i = 0; i < numVariables; ++i)
        if (std::fputc(values[i] ? '1' : '0', stream) == EOF) return true;
    return std::fputc('\n', stream) == EOF;
}

bool wcnfToMaxSAT22(FILE* stream, const WCNF* wcnf) {
    for (uint64_t i = 0; i < wcnf->numClauses; ++i) {
        const Clause* clause = &wcnf->clauses[i];
        if (clause->weight == 0 ? std::fputs("h ", stream) == EOF
                                : std::fprintf(stream, "%llu ", static_cast<unsigned long long>(clause->weight)) < 0)
            return true;
        for (uint64_t k = 0; k < clause->numLiterals; ++k) {
            const Literal* literal = &clause->literals[k];
            if (literal->negated && std::fputc('-', stream) == EOF) return true;
            if (std::fprintf(stream, "%llu ", static_cast<unsigned long long>(literal->variable + 1)) < 0) return true;
        }
        if (std::fputs("0\n", stream) == EOF) return true;
    }
    return false;
}
