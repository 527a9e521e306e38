// Reading a stream (fread) or a range of a regular file (pread, several
// threads at once) in large blocks of whole lines, and the block sizes of
// the test builds. Uses the standard library and POSIX only.
#include "io/blocks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Lorvane {

#ifdef LORVANE_READ_BLOCK
TestReadSizes testReadSizes{LORVANE_READ_BLOCK, uint64_t{16} << 20, uint64_t{4} << 20};
#endif

namespace {

#ifndef LORVANE_READ_BLOCK
constexpr size_t kBlock = size_t{1} << 20;
#else
const size_t& kBlock = testReadSizes.block;
#endif

}  // namespace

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

namespace {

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

}  // namespace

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

#ifdef LORVANE_READ_BLOCK
// Declared by the tests that call it (tests/fuzz/read_sizes.h).
void setTestReadSizes(size_t block, uint64_t splitMinBytes, uint64_t pieceMinBytes) {
    testReadSizes = TestReadSizes{block, splitMinBytes, pieceMinBytes};
}
#endif

}  // namespace Lorvane
