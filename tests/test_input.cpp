#include <gtest/gtest.h>

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "io/input.h"
#include "io/reader.h"
#include "support.h"

using namespace Lorvane;

namespace {

// Each command reads a path and writes its compressed form to standard output.
struct Compressor {
    const char* name;
    const char* command;
};
// The tests run these through the shell, so all three tools must be installed.
const Compressor kCompressors[] = {{"gzip", "gzip -c"}, {"xz", "xz -c"}, {"bzip2", "bzip2 -c"}};

class Input : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    void SetUp() override {
        char pattern[] = "/tmp/lorvane-input-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the path is returned. Writing a name again replaces the earlier file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The output name depends only on the input path: packing the same file with a second tool
    // overwrites the first result, so callers use or copy it before the next call.
    std::string compress(const char* command, const std::string& path) {
        std::string out = path + ".z";
        EXPECT_EQ(std::system((std::string(command) + " '" + path + "' > '" + out + "'").c_str()), 0);
        return out;
    }
    std::string dir;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The instance at path written back, "error N" with the reader's errorLine,
// or "read failed" when opening found the input unreadable.
std::string readBack(const std::string& path) {
    // Starts as a failure, so the check for none below holds only if openInstance has set it.
    InputError error = InputError::cannotOpen;
    FILE* f = openInstance(path.c_str(), &error);
    if (!f && error == InputError::readFailed) return "read failed";
    EXPECT_EQ(error, InputError::none);
    if (!f) return "not opened";
    uint64_t errorLine = 0;
    WCNF* w = wcnfFromMaxSAT22(f, &errorLine);
    EXPECT_EQ(std::fclose(f), 0);
    if (!w) return "error " + std::to_string(errorLine);
    std::string s = writeInstance(w);
    deleteWCNF(w);
    return s;
}

// Reads from the current position to the end and does not rewind; a caller that wants a second
// pass must seek first.
std::string readAll(FILE* f) {
    std::string s;
    char buffer[1000];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    return s;
}

// Random clauses, large enough that every compressed form spans several of
// the decoder's 64 KiB input chunks.
std::string largeText() {
    // The fixed seed lets a failing run be repeated. Every third clause is hard, starting with the
    // first; the others get weights from 1 to 1000.
    std::mt19937 rng(7);
    std::string text = "c random clauses\n";
    for (int i = 0; i < 40000; ++i) {
        text += i % 3 == 0 ? "h" : std::to_string(rng() % 1000 + 1);
        for (int k = 0; k < 3; ++k) text += (rng() % 2 ? " -" : " ") + std::to_string(rng() % 5000 + 1);
        text += " 0\n";
    }
    return text;
}

std::string readError(uint64_t line) { return "error " + std::to_string(line); }

}  // namespace

TEST_F(Input, CompressedFormsReadAsThePlainText) {
    // The edge cases are an empty file, a file without clauses and a last clause without a
    // newline. The plain file sets the expectation, so even an error result has to be the same for
    // the packed forms.
    const std::string texts[] = {"", "c comment only\n", "h 1 -2 0\n3 2 0\nc x\n1 -1 0", largeText()};
    for (size_t t = 0; t < std::size(texts); ++t) {
        std::string plain = write("text" + std::to_string(t), texts[t]);
        std::string expected = readBack(plain);
        for (const Compressor& c : kCompressors) {
            SCOPED_TRACE(std::string(c.name) + " text " + std::to_string(t));
            EXPECT_EQ(readBack(compress(c.command, plain)), expected);
        }
    }
}

TEST_F(Input, ConcatenatedStreamsReadAsOne) {
    std::string text = largeText();
    // Just past the first newline at or after the middle, so both parts consist of whole lines and
    // joining them gives the text back exactly.
    size_t half = text.find('\n', text.size() / 2) + 1;
    std::string first = write("first", text.substr(0, half));
    std::string second = write("second", text.substr(half));
    std::string expected = readBack(write("whole", text));
    for (const Compressor& c : kCompressors) {
        SCOPED_TRACE(c.name);
        // A third, empty stream at the end must not count as trailing junk.
        std::string empty = write("empty", "");
        std::string joined = write("joined", contents(compress(c.command, first)) + contents(compress(c.command, second)) +
                                                 contents(compress(c.command, empty)));
        EXPECT_EQ(readBack(joined), expected);
    }
}

// Device and inode together identify a file, whatever name or descriptor leads to it.
bool sameFile(FILE* f, const std::string& path) {
    struct stat opened, named;
    return fstat(fileno(f), &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

TEST_F(Input, CompressedFileIsDecompressedOnceIntoAPlainFile) {
    std::string text = largeText();
    std::string plain = write("text", text);
    for (const Compressor& c : kCompressors) {
        SCOPED_TRACE(c.name);
        std::string packed = compress(c.command, plain);
        InputError error;
        FILE* f = openInstance(packed.c_str(), &error);
        ASSERT_NE(f, nullptr);
        // The stream is a regular file holding the whole plain text already,
        // not a decoder that a rewind would start again.
        struct stat info;
        ASSERT_EQ(fstat(fileno(f), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(static_cast<size_t>(info.st_size), text.size());
        EXPECT_FALSE(sameFile(f, packed));
        EXPECT_EQ(info.st_nlink, 0u);  // unlinked: nothing is left behind
        // The first pass starts without a seek, so the stream must be handed over at its
        // beginning; the second shows that the text can be read again after a rewind.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(readAll(f), text);
            EXPECT_FALSE(std::ferror(f));
            ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
        }
        std::fclose(f);
    }
}

// A pipe named by a path (as /dev/stdin or a process substitution name
// one) is copied once and read from the copy, plain or compressed.
TEST_F(Input, PipeByPathIsSpooled) {
    std::string text = "c piped\nh 1 -2 0\n3 2 0\n";
    std::string plain = write("text", text);
    std::string expected = readBack(plain);
    // Braced elements are evaluated from left to right, so the gzip bytes are already copied when
    // xz overwrites the same output file.
    for (const std::string& bytes : {text, contents(compress("gzip -c", plain)), contents(compress("xz -c", plain))}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // Small enough for the pipe's buffer: written whole before it is read.
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // With the last write end closed, the reader meets the end of the data; otherwise copying
        // the pipe would wait for more.
        close(ends[1]);
        // On Linux this name opens the pipe behind the descriptor, so the read end must stay open
        // until openInstance returns. It is closed before the parsing, which therefore depends on
        // the copy alone.
        std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
        InputError error;
        FILE* f = openInstance(path.c_str(), &error);
        close(ends[0]);
        ASSERT_NE(f, nullptr);
        struct stat info;
        ASSERT_EQ(fstat(fileno(f), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        uint64_t errorLine = 0;
        WCNF* w = wcnfFromMaxSAT22(f, &errorLine);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(writeInstance(w), expected);
        deleteWCNF(w);
        std::fclose(f);
    }
}

// "-" reads the host's standard input and leaves it open: descriptor 0 and
// the stdin stream work afterwards, for a pipe (copied from stdin) and for a
// regular file (read in place), plain or compressed. In a child process,
// whose descriptor 0 and stdin the test may replace.
TEST_F(Input, StandardInputStaysOpenAfterItIsRead) {
    std::string text = "c from stdin\nh 1 -2 0\n3 2 0\n";
    std::string plain = write("text", text);
    std::string gz = compress("gzip -c", plain);
    std::string expected = readBack(plain);
    enum Outcome { kFine = 0, kSetUp, kNotRead, kWrongText, kDescriptorClosed, kStreamUnusable };
    struct Case {
        const char* name;
        std::string file;
        bool piped;
    };
    for (const Case& c : {Case{"plain pipe", plain, true}, Case{"gzip pipe", gz, true},
                          Case{"plain file", plain, false}, Case{"gzip file", gz, false}}) {
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int source = -1;
            if (c.piped) {
                std::string bytes = contents(c.file);
                int ends[2];
                if (pipe(ends) != 0 || ::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                    _exit(kSetUp);
                close(ends[1]);
                source = ends[0];
            } else {
                source = open(c.file.c_str(), O_RDONLY);
            }
            if (source < 0 || dup2(source, 0) != 0) _exit(kSetUp);
            close(source);
            // As the library's read does: open, read both passes, close.
            InputError error;
            FILE* f = openInstance("-", &error);
            if (!f) _exit(kNotRead);
            uint64_t errorLine = 0;
            WCNF* w = wcnfFromMaxSAT22(f, &errorLine);
            std::fclose(f);
            if (!w) _exit(kNotRead);
            bool same = writeInstance(w) == expected;
            deleteWCNF(w);
            if (!same) _exit(kWrongText);
            if (fcntl(0, F_GETFD) == -1) _exit(kDescriptorClosed);
            // The stream still reads what descriptor 0 gives next.
            int more[2];
            if (pipe(more) != 0 || ::write(more[1], "x", 1) != 1 || dup2(more[0], 0) != 0) _exit(kSetUp);
            close(more[1]);
            std::clearerr(stdin);
            _exit(std::fgetc(stdin) == 'x' ? kFine : kStreamUnusable);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), kFine) << c.name;
    }
}

// The streams of a read are close-on-exec, so that a program the host
// starts meanwhile gets none of them: the file itself and the spool of a
// compressed one in $TMPDIR.
TEST_F(Input, StreamsAreCloseOnExec) {
    std::string plain = write("text", "h 1 0\n");
    const char* saved = std::getenv("TMPDIR");
    std::string savedDir = saved ? saved : "";
    setenv("TMPDIR", dir.c_str(), 1);
    for (const std::string& path : {plain, compress("gzip -c", plain)}) {
        InputError error;
        FILE* f = openInstance(path.c_str(), &error);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0) << path;
        std::fclose(f);
    }
    if (saved) setenv("TMPDIR", savedDir.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST_F(Input, BenchInstanceMatchesTheSystemDecompressor) {
    std::vector<std::string> files = benchInstances();
    if (files.empty()) GTEST_SKIP() << "no shared bench instances";
    // Only the largest file on disk is tried; of equal sizes the first stays.
    std::string largest = files[0];
    for (const std::string& p : files)
        if (std::filesystem::file_size(p) > std::filesystem::file_size(largest)) largest = p;
    WCNF* expected = loadInstance(largest);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(readBack(largest), writeInstance(expected));
    deleteWCNF(expected);
}

TEST_F(Input, BrokenCompressedFilesAreReadErrors) {
    std::string plain = write("text", largeText());
    std::string gz = contents(compress("gzip -c", plain));
    std::string xz = contents(compress("xz -c", plain));
    std::string bz2 = contents(compress("bzip2 -c", plain));
    std::string smallGz = contents(compress("gzip -c", write("small", "h 1 0\n")));
    // Takes its string by value, so the original bytes remain usable for the other rows. XOR with
    // a nonzero mask is certain to change the byte.
    auto flipped = [](std::string s, size_t at) {
        s[at] = static_cast<char>(s[at] ^ 0x55);
        return s;
    };
    // A gzip stream ends in a 4-byte checksum and a 4-byte length: dropping 4 bytes removes just
    // the length, and the sixth byte from the end lies in the checksum. The magic-only rows keep 6
    // bytes for xz, 2 for gzip and 3 for bzip2.
    const std::pair<const char*, std::string> cases[] = {
        {"xz cut in the middle", xz.substr(0, xz.size() / 2)},
        {"xz without its last byte", xz.substr(0, xz.size() - 1)},
        {"xz magic only", xz.substr(0, 6)},
        {"gzip cut in the middle", gz.substr(0, gz.size() / 2)},
        {"gzip without its length trailer", gz.substr(0, gz.size() - 4)},
        {"gzip with a byte changed in the middle", flipped(gz, gz.size() / 2)},
        {"gzip with a wrong checksum", flipped(smallGz, smallGz.size() - 6)},
        {"gzip followed by junk", smallGz + "junk"},
        {"gzip magic only", gz.substr(0, 2)},
        {"bzip2 cut in the middle", bz2.substr(0, bz2.size() / 2)},
        {"bzip2 without its last byte", bz2.substr(0, bz2.size() - 1)},
        {"bzip2 with a byte changed in the middle", flipped(bz2, bz2.size() / 2)},
        {"bzip2 magic only", bz2.substr(0, 3)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // This result comes from openInstance alone, so the damage must be found while opening and
        // not surface later as a parse error with a line number.
        EXPECT_EQ(readBack(write("broken", bytes)), "read failed");
    }
}

TEST_F(Input, ShortOrUnknownHeadsArePlainText) {
    // Too short for a full magic, or a magic that is not at the start: handed
    // to the reader as they are.
    const std::pair<const char*, std::string> cases[] = {
        {"\x1f", readError(1)}, {"BZ", readError(1)}, {"\xfd" "7zX", readError(1)}, {"h 1 0 \x1f\x8b\n", "h 1 0\n"}};
    // The heads hold 1 of 2 gzip bytes, 2 of 3 for bzip2 and 4 of 6 for xz. The xz literal is
    // split because the digit 7 would otherwise join the hex escape.
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes);
        std::string path = write("plain", bytes);
        InputError error;
        FILE* f = openInstance(path.c_str(), &error);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(sameFile(f, path));  // read where it is, not copied
        std::fclose(f);
        EXPECT_EQ(readBack(path), expected);
    }
}

TEST_F(Input, MissingFileCannotBeOpened) {
    // Starts as none, so the code expected below must come from the call.
    InputError error = InputError::none;
    EXPECT_EQ(openInstance((dir + "/absent.wcnf.gz").c_str(), &error), nullptr);
    EXPECT_EQ(error, InputError::cannotOpen);
}
