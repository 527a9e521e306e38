// The reader's own (for the units of io/ only): a stream or a range of a
// file read in large blocks of whole lines. Uses nothing of the other layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Lorvane {

#ifdef LORVANE_READ_BLOCK
// Test builds (tiny blocks) only: the block and the sizes that decide on
// pieces (io/piece_reader) may be changed between reads with
// setTestReadSizes, so that the fuzz target reads the same text with tiny
// blocks, with the default build's, and in tiny pieces.
struct TestReadSizes {
    size_t block;
    uint64_t splitMinBytes;
    uint64_t pieceMinBytes;
};
extern TestReadSizes testReadSizes;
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

// A source of the stream, read with fread; true when memory ran out.
bool openSource(LineSource* source, FILE* stream);
// A source of the file's bytes [begin, end) of fd, read with pread; true
// when memory ran out.
bool openRange(LineSource* source, int fd, uint64_t begin, uint64_t end);
// The next run of whole lines, [*lines, *complete): every line in it ends
// with its line feed, a last line without one is given one. False when no
// line is left.
bool nextLines(LineSource* source, char** lines, char** complete);

// The line feed that ends the line at `from`, within a run of whole lines
// that ends at `complete`; after a clause's terminator it is usually the
// next byte.
inline const char* feedFrom(const char* from, const char* complete) {
    if (*from == '\n') return from;
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(complete - from)));
}

}  // namespace Lorvane
