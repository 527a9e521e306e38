// Opening the instance: magic bytes, the decompressors of gzip, xz and
// bzip2, and the spooling of what cannot be rewound into a temporary file.
// Uses the C library, POSIX, zlib, liblzma and libbz2.
#include "io/input.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Lorvane {

namespace {

enum class Format { plain, gzip, xz, bzip2 };

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr unsigned char kBzip2Magic[] = {'B', 'Z', 'h'};
constexpr size_t kLongestMagic = sizeof kXzMagic;

constexpr size_t kChunk = 1 << 16;

bool startsWith(const unsigned char* head, size_t length, const unsigned char* magic, size_t size) {
    return length >= size && std::memcmp(head, magic, size) == 0;
}

// Reads the first bytes of a regular file with pread, so that the stream's
// own position and buffer stay untouched. A file that ends before a full
// magic is taken as plain text and left to the reader.
Format formatOf(FILE* file) {
    unsigned char head[kLongestMagic];
    size_t length = 0;
    while (length < sizeof head) {
        ssize_t n = pread(fileno(file), head + length, sizeof head - length, static_cast<off_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    if (startsWith(head, length, kGzipMagic, sizeof kGzipMagic)) return Format::gzip;
    if (startsWith(head, length, kXzMagic, sizeof kXzMagic)) return Format::xz;
    if (startsWith(head, length, kBzip2Magic, sizeof kBzip2Magic)) return Format::bzip2;
    return Format::plain;
}

// The state behind a decompressing stream. Only the library of `format` is
// used; the others stay zeroed, which their end routines accept.
struct Decoder {
    Format format;
    FILE* file;  // the compressed bytes, read from offset 0
    z_stream gzip;
    bool gzipStarted;
    lzma_stream xz;
    bz_stream bzip2;
    const unsigned char* next;  // unread part of `input`
    size_t available;
    bool inputEnded;  // `file` has nothing more to give
    bool finished;    // the last stream ended with the input
    bool failed;      // sticky: nothing more is decompressed
    int failure;      // errno for the failed state
    unsigned char input[kChunk];
};

enum class Step { progressed, streamEnd, corrupt, noMemory };

void fail(Decoder* d, int why) {
    d->failed = true;
    d->failure = why;
}

// Starts decompression at the beginning of a stream or member; true when the
// library could not get its memory.
bool startStream(Decoder* d) {
    switch (d->format) {
    case Format::gzip:
        if (d->gzipStarted) return inflateReset(&d->gzip) != Z_OK;
        // 16 + window bits: gzip wrapper only, the magic has been checked.
        d->gzipStarted = inflateInit2(&d->gzip, 16 + MAX_WBITS) == Z_OK;
        return !d->gzipStarted;
    case Format::xz:
        // Reuses the memory of a previous decoder on the same stream.
        return lzma_stream_decoder(&d->xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK;
    case Format::bzip2:
        BZ2_bzDecompressEnd(&d->bzip2);
        return BZ2_bzDecompressInit(&d->bzip2, 0, 0) != BZ_OK;
    case Format::plain:
        break;
    }
    return true;
}

void endDecoder(Decoder* d) {
    if (d->gzipStarted) inflateEnd(&d->gzip);
    lzma_end(&d->xz);
    BZ2_bzDecompressEnd(&d->bzip2);
}

void refill(Decoder* d) {
    size_t n = std::fread(d->input, 1, kChunk, d->file);
    d->next = d->input;
    d->available = n;
    if (std::ferror(d->file)) fail(d, EIO);
    else if (std::feof(d->file)) d->inputEnded = true;
}

Step decodeGzip(Decoder* d, char* out, size_t capacity, size_t* produced) {
    z_stream* z = &d->gzip;
    z->next_in = const_cast<Bytef*>(d->next);
    z->avail_in = static_cast<uInt>(d->available);
    z->next_out = reinterpret_cast<Bytef*>(out);
    z->avail_out = static_cast<uInt>(capacity);
    int rc = inflate(z, Z_NO_FLUSH);
    *produced = capacity - z->avail_out;
    d->next = z->next_in;
    d->available = z->avail_in;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return Step::progressed;
    if (rc == Z_STREAM_END) return Step::streamEnd;
    return rc == Z_MEM_ERROR ? Step::noMemory : Step::corrupt;
}

Step decodeXz(Decoder* d, char* out, size_t capacity, size_t* produced) {
    lzma_stream* x = &d->xz;
    x->next_in = d->next;
    x->avail_in = d->available;
    x->next_out = reinterpret_cast<uint8_t*>(out);
    x->avail_out = capacity;
    // LZMA_CONCATENATED needs LZMA_FINISH to tell the last stream's end
    // from a cut in the middle.
    lzma_ret rc = lzma_code(x, d->inputEnded ? LZMA_FINISH : LZMA_RUN);
    *produced = capacity - x->avail_out;
    d->next = x->next_in;
    d->available = x->avail_in;
    if (rc == LZMA_OK) return Step::progressed;
    if (rc == LZMA_STREAM_END) return Step::streamEnd;
    return rc == LZMA_MEM_ERROR ? Step::noMemory : Step::corrupt;
}

Step decodeBzip2(Decoder* d, char* out, size_t capacity, size_t* produced) {
    bz_stream* b = &d->bzip2;
    b->next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(d->next));
    b->avail_in = static_cast<unsigned>(d->available);
    b->next_out = out;
    b->avail_out = static_cast<unsigned>(capacity);
    int rc = BZ2_bzDecompress(b);
    *produced = capacity - b->avail_out;
    d->next = reinterpret_cast<const unsigned char*>(b->next_in);
    d->available = b->avail_in;
    if (rc == BZ_OK) return Step::progressed;
    if (rc == BZ_STREAM_END) return Step::streamEnd;
    return rc == BZ_MEM_ERROR ? Step::noMemory : Step::corrupt;
}

Step decode(Decoder* d, char* out, size_t capacity, size_t* produced) {
    // zlib and libbz2 count in unsigned int.
    if (capacity > UINT_MAX) capacity = UINT_MAX;
    if (d->format == Format::gzip) return decodeGzip(d, out, capacity, produced);
    if (d->format == Format::xz) return decodeXz(d, out, capacity, produced);
    return decodeBzip2(d, out, capacity, produced);
}

// A gzip member or bzip2 stream has ended: the file may go on with another
// one (as `cat a.gz b.gz` makes), which is decompressed in turn.
void endOfStream(Decoder* d) {
    // liblzma walks concatenated streams itself and ends only with the input.
    if (d->format == Format::xz) {
        d->finished = true;
        return;
    }
    if (d->available == 0 && !d->inputEnded) refill(d);
    if (d->failed) return;
    if (d->available == 0) d->finished = true;
    else if (startStream(d)) fail(d, ENOMEM);
}

// The next decompressed bytes: their count, 0 at the end, or -1 with errno
// EIO (corrupt, truncated or unreadable input) or ENOMEM.
ssize_t readDecoded(Decoder* d, char* buffer, size_t size) {
    size_t produced = 0;
    while (produced == 0 && size > 0 && !d->finished && !d->failed) {
        if (d->available == 0 && !d->inputEnded) {
            refill(d);
            if (d->failed) break;
        }
        size_t before = d->available;
        Step step = decode(d, buffer, size, &produced);
        // Every library gets fresh input whenever it has used up its last,
        // so a step that moves nothing means input that ends too early.
        bool stuck = step == Step::progressed && produced == 0 && d->available == before;
        if (step == Step::corrupt || stuck) fail(d, EIO);
        else if (step == Step::noMemory) fail(d, ENOMEM);
        else if (step == Step::streamEnd) endOfStream(d);
    }
    if (d->failed) {
        errno = d->failure;
        return -1;
    }
    return static_cast<ssize_t>(produced);
}

// An unlinked file in $TMPDIR, or where tmpfile() puts it; close-on-exec,
// as the instance itself, so that a host that runs a program meanwhile does
// not hand it the descriptor.
FILE* makeSpoolFile() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) {
        constexpr char kName[] = "/lorvane-XXXXXX";
        size_t length = std::strlen(dir);
        char* path = static_cast<char*>(std::malloc(length + sizeof kName));
        if (path) {
            std::memcpy(path, dir, length);
            std::memcpy(path + length, kName, sizeof kName);
            int fd = mkostemp(path, O_CLOEXEC);
            if (fd >= 0) unlink(path);
            std::free(path);
            if (fd >= 0) {
                FILE* file = fdopen(fd, "w+");
                if (file) return file;
                close(fd);
            }
        }
    }
    return std::tmpfile();
}

// Keeps errno across the clean-up of a failure, for the caller's message.
void closeKeepingErrno(FILE* file) {
    int saved = errno;
    std::fclose(file);
    errno = saved;
}

// Rewinds a spool that has been filled; when that fails, or the filling
// failed as *error says, closes it and returns null.
FILE* finishSpool(FILE* spool, InputError* error) {
    if (*error == InputError::none && (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0))
        *error = InputError::spoolFailed;
    if (*error == InputError::none) return spool;
    closeKeepingErrno(spool);
    return nullptr;
}

// A pipe, FIFO or terminal can be read only once: its bytes, plain or
// compressed, go to a spool file, which is then read like a file. Closes
// `source` unless it is the host's standard input, which stays open.
FILE* spoolRaw(FILE* source, InputError* error) {
    bool owned = source != stdin;
    FILE* spool = makeSpoolFile();
    if (!spool) {
        *error = InputError::spoolFailed;
        if (owned) closeKeepingErrno(source);
        return nullptr;
    }
    char buffer[kChunk];
    size_t n;
    while (*error == InputError::none && (n = std::fread(buffer, 1, sizeof buffer, source)) > 0)
        if (std::fwrite(buffer, 1, n, spool) != n) *error = InputError::spoolFailed;
    if (*error == InputError::none && std::ferror(source)) *error = InputError::readFailed;
    if (owned) closeKeepingErrno(source);
    return finishSpool(spool, error);
}

// Decompresses a regular file once, whole, into a spool file, so that the
// reader's two passes read plain text. A corrupt or truncated file is a read
// error. Closes `file`.
FILE* spoolDecompressed(FILE* file, Format format, InputError* error) {
    Decoder* d = static_cast<Decoder*>(std::calloc(1, sizeof(Decoder)));
    FILE* spool = nullptr;
    if (d) {
        d->format = format;
        d->file = file;
        d->next = d->input;
    }
    if (!d || startStream(d)) {
        *error = InputError::outOfMemory;
    } else if (!(spool = makeSpoolFile())) {
        *error = InputError::spoolFailed;
    } else {
        char buffer[kChunk];
        ssize_t n;
        while ((n = readDecoded(d, buffer, sizeof buffer)) > 0)
            if (std::fwrite(buffer, 1, static_cast<size_t>(n), spool) != static_cast<size_t>(n)) {
                *error = InputError::spoolFailed;
                break;
            }
        if (n < 0) *error = errno == ENOMEM ? InputError::outOfMemory : InputError::readFailed;
        spool = finishSpool(spool, error);
    }
    if (d) {
        endDecoder(d);
        std::free(d);
    }
    closeKeepingErrno(file);
    return spool;
}

// Takes ownership of `file`, a regular file positioned at its start.
FILE* openText(FILE* file, InputError* error) {
    Format format = formatOf(file);
    if (format == Format::plain) return file;
    return spoolDecompressed(file, format, error);
}

// A write beyond the file size limit (ulimit -f) fails with EFBIG and sends
// SIGXFSZ to the writing thread, whose default action kills the process
// without a word. The signal is blocked in this thread while the spool is
// written (and flushed on its close after a failure), and one that the
// writes left pending is taken before the mask is restored, so that the
// failed copy is reported like a full disk. The mask is the thread's own:
// the process's dispositions stay untouched, as a library must leave them
// while other threads read at the same time.
struct FileSizeSignal {
    sigset_t saved;
    bool blocked;  // by this routine, not before
};

void holdFileSizeSignal(FileSizeSignal* state) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    state->blocked = pthread_sigmask(SIG_BLOCK, &only, &state->saved) == 0 && !sigismember(&state->saved, SIGXFSZ);
}

void releaseFileSizeSignal(const FileSizeSignal& state) {
    if (!state.blocked) return;
    int saved = errno;
    sigset_t only, pending;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
        struct timespec now {};
        sigtimedwait(&only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &state.saved, nullptr);
    errno = saved;
}

}  // namespace

namespace {

// Standard input belongs to the host: it is read, never closed. A regular
// file on it is read in place through a stream of its own on a duplicate of
// descriptor 0, which the caller's fclose releases; anything else is copied
// from stdin itself, whose buffer may already hold some of it.
FILE* openStandardInput(InputError* error) {
    struct stat info;
    if (fstat(STDIN_FILENO, &info) != 0) {
        *error = InputError::cannotOpen;
        return nullptr;
    }
    // Standard input entered part way (by a shell group that read some of
    // it) is copied from where it stands, since a rewind would go back to
    // its very start.
    if (!S_ISREG(info.st_mode) || lseek(STDIN_FILENO, 0, SEEK_CUR) != 0) return stdin;
    int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!file) {
        *error = InputError::cannotOpen;
        if (fd >= 0) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
    return file;
}

FILE* openPath(const char* path, InputError* error) {
    FILE* file = std::fopen(path, "re");
    struct stat info;
    if (file && fstat(fileno(file), &info) != 0) {
        closeKeepingErrno(file);
        file = nullptr;
    }
    if (!file) {
        *error = InputError::cannotOpen;
        return nullptr;
    }
    // A regular file is read where it is, from its start.
    if (S_ISREG(info.st_mode)) return file;
    return spoolRaw(file, error);
}

}  // namespace

FILE* openInstance(const char* path, InputError* error) {
    *error = InputError::none;
    bool standardInput = std::strcmp(path, "-") == 0;
    FileSizeSignal fileSize;
    holdFileSizeSignal(&fileSize);
    FILE* file = standardInput ? openStandardInput(error) : openPath(path, error);
    if (file == stdin) file = spoolRaw(stdin, error);
    if (file) file = openText(file, error);
    releaseFileSizeSignal(fileSize);
    return file;
}

}  // namespace Lorvane
