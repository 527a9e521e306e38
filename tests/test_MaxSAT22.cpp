/*
 * Checks the reading and writing of MaxSAT text by passing small inputs through stdio streams and
 * looking at the WCNF that results. A reader hands back either an instance, which the test must
 * delete, or null with an error number, which is a line or a special code. Accepted inputs are
 * judged by writing them back as text, by their counts, and by the links between clauses and
 * variables. Scripted streams can change their content after a rewind, because the reader goes
 * over its input twice. The test over the benchmark instances also needs the xz program and is
 * skipped when there are no such files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/reader.h"
#include "io/writer.h"
#include "support.h"

using namespace Lorvane;

namespace {

// Reads the stream and closes it; the errorLine of a failed read, or -1.
long long readAndClose(FILE* f) {
    uint64_t errorLine = 0;
    WCNF* w = wcnfFromMaxSAT22(f, &errorLine);
    std::fclose(f);
    if (w) {
        deleteWCNF(w);
        return -1;
    }
    // Tests that expect kUnstableInput or kReadFailed cast those codes in the same way, so both
    // sides of the comparison go through one conversion.
    return static_cast<long long>(errorLine);
}

long long readError(const std::string& text) {
    // An empty text gets a temporary file because fmemopen may refuse a size of 0. Dropping const
    // is fine here since the stream is opened for reading only, and the text outlives the stream
    // because readAndClose closes it before returning.
    return readAndClose(text.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
}

// Checks the links of the model: occurrence entries in clause order, then
// literal order.
void expectLinked(const WCNF* w) {
    // seen[v] is both the number of occurrences of v met so far and the index of the entry
    // expected next in its list.
    std::vector<uint64_t> seen(w->numVariables, 0);
    for (uint64_t i = 0; i < w->numClauses; ++i)
        for (uint64_t k = 0; k < w->clauses[i].numLiterals; ++k) {
            const Literal* l = &w->clauses[i].literals[k];
            // The two ASSERT lines guard the indexing that follows them. On failure they leave
            // this function only, and the calling test goes on.
            ASSERT_LT(l->variable, w->numVariables);
            const Variable& v = w->variables[l->variable];
            ASSERT_LT(seen[l->variable], v.numLiterals);
            // For "h 1 -2 0" then "3 -1 0", variable 1 of the text is index 0, and its list must
            // be occurrenceEntry(0, false) followed by occurrenceEntry(1, true).
            EXPECT_EQ(v.literals[seen[l->variable]++], occurrenceEntry(i, l->negated));
        }
    for (uint64_t v = 0; v < w->numVariables; ++v) {
        // The loop above notices a list that is too short; this notices one with entries left
        // over.
        EXPECT_EQ(seen[v], w->variables[v].numLiterals);
        if (seen[v] == 0) {
            EXPECT_EQ(w->variables[v].literals, nullptr);
        }
    }
}

}  // namespace

TEST(Reader, AcceptedLinesReadAsWritten) {
    struct Case {
        const char* input;
        const char* written;
        // vars is the highest variable number used, not how many different ones occur: "h 7 0"
        // gives 7.
        uint64_t vars, hard;
    };
    // The second column is the writer's normal form: single spaces, no comments, and a newline
    // after the last clause. In "5 01 2 0" the 0 that starts "01" closes the clause, so no literal
    // is kept and the rest of the line is dropped like any trailing text.
    const Case cases[] = {
        {"", "", 0, 0},
        {"c only\nc comments\n", "", 0, 0},
        {"h 0\n5 0\n", "h 0\n5 0\n", 0, 1},
        {"h 1 -2 0\n", "h 1 -2 0\n", 2, 1},
        {"h 7 0\n", "h 7 0\n", 7, 1},
        {"h 1 2 0\r\n3 -1 0\r\n", "h 1 2 0\n3 -1 0\n", 2, 1},
        {"h 1 2 0\n4 2 0", "h 1 2 0\n4 2 0\n", 2, 1},
        {"5 1 2 0 c trailing text\n", "5 1 2 0\n", 2, 0},
        {"5 01 2 0\n", "5 0\n", 0, 0},
        {"h1 -2 0\n", "h 1 -2 0\n", 2, 1},
        {"3 - 3 +2 0\n", "3 -3 2 0\n", 3, 0},
        {"2 1 1 -1 0\n", "2 1 1 -1 0\n", 1, 0},
        {"h\t1\v2\f0\n", "h 1 2 0\n", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        WCNF* w = instanceFromText(c.input);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(writeInstance(w), c.written);
        EXPECT_EQ(w->numVariables, c.vars);
        EXPECT_EQ(w->numHardClauses, c.hard);
        expectLinked(w);
        deleteWCNF(w);
    }
}

TEST(Reader, NulLineIsIgnored) {
    // The length is given because a string built from the bare literal would end at the NUL. Each
    // of the three lines has 6 bytes, newline included, which makes 18.
    std::string text("h 1 0\n\0junk\nh 2 0\n", 18);
    WCNF* w = instanceFromText(text);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->numClauses, 2u);
    deleteWCNF(w);
}

TEST(Reader, RepeatedLiteralsAreKeptAndCounted) {
    WCNF* w = instanceFromText("h 1 1 -1 2 0\n");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->clauses[0].numLiterals, 4u);
    // The literals 1, 1 and -1 all belong to index 0, so neither the repeat nor the opposite pair
    // is merged away.
    EXPECT_EQ(w->variables[0].numLiterals, 3u);
    expectLinked(w);
    deleteWCNF(w);
}

TEST(Reader, SyntaxErrorsNameTheirLine) {
    const std::pair<const char*, long long> cases[] = {
        {"h 1\n", 1},
        {"h 1 2\n", 1},
        {"0 1 0\n", 1},
        {"h h 0\n", 1},
        {"h -h 0\n", 1},
        {"p wcnf 3 2 10\n", 1},
        {"\n", 1},
        {" h 1 0\n", 1},
        {"18446744073709551615 1 0\n", 1},
        {"h 18446744073709551615 0\n", 1},
        {"h 1 -0 0\n", 1},
        {"-5 1 0\n", 1},    // a negative weight
        {" -5 1 0\n", 1},
        {"h 1 0\n-18446744073709551615 2 0\n", 2},
        {"x 1 0\n", 1},
        {"c one\nc two\nh 1 x 0\n", 3},
        {"h 1 0\nc\n5 2 0\nh 3\n", 4},
        // Literals run together outnumber the slots counted by white space.
        {"h 1-2 0\n", 1},
        {"h 1 0\nh 1 2", 2},
    };
    for (auto [text, line] : cases) EXPECT_EQ(readError(text), line) << text;
}

// Soft weights are 1 to 2^63 - 1, as the C interface takes them; a larger
// one is a syntax error of its line, in the plain form's place too (a line
// with a weight of 8 digits or more leaves it).
TEST(Reader, SoftWeightsAboveTwoToThe63MinusOneAreSyntaxErrors) {
    // The leading zeros show that the value decides, not the number of digits.
    const std::pair<const char*, bool> cases[] = {
        {"9223372036854775807", true},    // 2^63 - 1
        {"09223372036854775807", true},
        {"9223372036854775808", false},   // 2^63
        {"18446744073709551614", false},  // 2^64 - 2
        {"18446744073709551615", false},  // 2^64 - 1
        {"18446744073709551616", false},  // 2^64
        {"000000000000000000009223372036854775808", false},
    };
    for (auto [weight, accepted] : cases) {
        std::string text = std::string("h 1 0\nc weight\n") + weight + " 1 -2 0\n3 2 0\n";
        SCOPED_TRACE(text);
        EXPECT_EQ(readError(text), accepted ? -1 : 3);
        if (!accepted) continue;
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr);
        // Index 1 is the second clause, as the comment line between them takes no place in the
        // array.
        EXPECT_EQ(w->clauses[1].weight, uint64_t{9223372036854775807});
        deleteWCNF(w);
    }
}

TEST(Reader, HugeVariableNumberIsOutOfMemory) {
    // 2^64 - 2 still passes as a variable number, while 2^64 - 1 is a syntax error in the table
    // above. The 0 expected here cannot be mistaken for a line, since lines count from 1.
    EXPECT_EQ(readError("h 1 0\nh 18446744073709551614 0\n"), 0);
    EXPECT_EQ(readError("h 9223372036854775807 0\n"), 0);
}

// A stream whose content is given per pass, or that fails to read.
struct ScriptedStream {
    // passes[0] is served until the first successful rewind, passes[1] from then on.
    std::string passes[2];
    int pass;
    size_t at;
    bool failRead;
    bool seekable;
};

ssize_t scriptedRead(void* cookie, char* buf, size_t size) {
    auto* s = static_cast<ScriptedStream*>(cookie);
    if (s->failRead) {
        errno = EIO;
        return -1;
    }
    const std::string& text = s->passes[s->pass];
    // Once the pass is used up n is 0, which stdio takes as the end of the stream.
    size_t n = std::min(size, text.size() - s->at);
    std::memcpy(buf, text.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
}

int scriptedSeek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<ScriptedStream*>(cookie);
    // Only a rewind to the start is supported. A seek function must also leave the new position in
    // *offset, and that is already 0 here.
    if (!s->seekable || *offset != 0 || whence != SEEK_SET) return -1;
    s->pass = 1;
    s->at = 0;
    return 0;
}

// The stream is taken by value, so each call starts from its own fresh state. The copy serves as
// the cookie and stays alive long enough, because readAndClose closes the FILE before this
// function returns.
long long readScripted(ScriptedStream stream) {
    cookie_io_functions_t io = {scriptedRead, nullptr, scriptedSeek, nullptr};
    return readAndClose(fopencookie(&stream, "r", io));
}

TEST(Reader, StreamThatCannotBeReadTwiceIsRefused) {
    const long long unstable = static_cast<long long>(kUnstableInput);
    // Not rewindable, like a pipe.
    EXPECT_EQ(readScripted({{"h 1 0\n", ""}, 0, 0, false, false}), unstable);
    // Changed between the passes: more, fewer, or other clause lines.
    EXPECT_EQ(readScripted({{"h 1 0\n", "h 1 0\nh 2 0\n"}, 0, 0, false, true}), unstable);
    EXPECT_EQ(readScripted({{"h 1 0\nh 2 0\n", "h 1 0\n"}, 0, 0, false, true}), unstable);
    // The counterpart of the refusals above: with equal passes the same kind of stream is
    // accepted.
    EXPECT_EQ(readScripted({{"h 1 0\n", "h 1 0\n"}, 0, 0, false, true}), -1);
    // A read error is not the end of the stream.
    EXPECT_EQ(readScripted({{"h 1 0\n", "h 1 0\n"}, 0, 0, true, true}), static_cast<long long>(kReadFailed));
    // A pipe with no clause lines has been read whole: an empty instance.
    EXPECT_EQ(readScripted({{"c nothing\n", ""}, 0, 0, false, false}), -1);
}

TEST(Writer, VariablesLine) {
    // Any nonzero byte is written as 1, so {2, 0} gives "10". With no variables the "v " prefix
    // and the newline remain.
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{1, 0, 1}, "v 101\n"}, {{2, 0}, "v 10\n"}, {{}, "v \n"}};
    for (const auto& [bytes, expected] : cases) {
        char* text = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&text, &size);
        EXPECT_FALSE(wcnfVariablesToMaxSAT22(f, bytes.data(), bytes.size()));
        // open_memstream guarantees text and size only after a flush or close, so the stream is
        // closed before they are read. The buffer then belongs to the test, which frees it.
        std::fclose(f);
        EXPECT_EQ(std::string(text, size), expected);
        std::free(text);
    }
}

TEST(Writer, FailedWriteIsReported) {
    // A full stream: every write fails.
    char small[4];
    FILE* f = fmemopen(small, sizeof small, "w");
    // Without a buffer, output reaches the 4-byte area during the writer's own calls, instead of
    // waiting in stdio for a later flush.
    setvbuf(f, nullptr, _IONBF, 0);
    uint8_t bytes[64] = {};
    EXPECT_TRUE(wcnfVariablesToMaxSAT22(f, bytes, sizeof bytes));
    WCNF* w = instanceFromText("h 1 2 0\n5 3 0\n");
    EXPECT_TRUE(wcnfToMaxSAT22(f, w));
    deleteWCNF(w);
    std::fclose(f);
}

namespace {

// The plain text of a compressed instance, from the system's decompressor.
std::string decompressedText(const std::string& path) {
    std::string text;
    FILE* pipe = popen(("xz -dc '" + path + "'").c_str(), "r");
    if (!pipe) return text;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The loop above has read to the end of the pipe, so xz was not cut off early. A nonzero
    // status means that the command itself failed.
    EXPECT_EQ(pclose(pipe), 0) << path;
    return text;
}

// The clause lines of a text, each as its tokens joined by one space;
// comment lines and the lines the reader ignores are left out.
std::vector<std::string> clauseLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The first character alone decides whether a line is left out.
        if (text[start] != 'c' && text[start] != '\0') {
            std::string line;
            size_t at = start;
            while (at < end) {
                while (at < end && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
                size_t from = at;
                while (at < end && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
                // Only white space was left before the end of the line, so there is no token to
                // add. This is how "h 1  -2 0\r" becomes "h 1 -2 0".
                if (at == from) continue;
                if (!line.empty()) line += ' ';
                line.append(text, from, at - from);
            }
            lines.push_back(line);
        }
        // After a last line without a newline, end is the size of the text, so start passes it and
        // the loop stops.
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Every shared instance, read and written back, is its own text but for
// white space and comments.
TEST(Writer, EveryBenchInstanceWritesBackAsItsText) {
    std::vector<std::string> files = benchInstances();
    if (files.empty()) GTEST_SKIP() << "../shared is absent: no benchmark instances to write back";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::string text = decompressedText(path);
        WCNF* w = instanceFromText(text);
        ASSERT_NE(w, nullptr);
        std::vector<std::string> source = clauseLines(text);
        std::vector<std::string> written = clauseLines(writeInstance(w));
        deleteWCNF(w);
        EXPECT_EQ(written.size(), source.size());
        // The count check above does not end the test, so the comparison is held to the shorter
        // list, and the first differing clause is still found when the counts differ.
        size_t n = std::min(written.size(), source.size());
        size_t first = std::mismatch(written.begin(), written.begin() + n, source.begin()).first - written.begin();
        // Only the first difference is reported, numbered from 1. When first equals n, the common
        // part is the same.
        if (first < n) ADD_FAILURE() << "clause " << first + 1 << ": written \"" << written[first] << "\", source \"" << source[first] << "\"";
    }
}

TEST(OldFormatReader, HeadersDecideHardAndSoft) {
    struct Case {
        const char* input;
        const char* written;  // nullptr: a syntax error on line `line`
        // Counted from 1 over all lines of the input, comments and header included. Accepted cases
        // hold 0 here, which is not looked at.
        long long line;
    };
    // With a top of 10 in the header, weights 10 and 12 make hard clauses and 3 stays soft. A wcnf
    // header without a top makes every clause soft, even one of weight 10, and a cnf header gives
    // each clause the soft weight 1.
    const Case cases[] = {
        {"c old\np wcnf 3 3 10\n10 1 -2 0\n3 2 0\n12 -3 0\n", "h 1 -2 0\n3 2 0\nh -3 0\n", 0},
        {"p wcnf 2 2\n10 1 0\n1 -2 0\n", "10 1 0\n1 -2 0\n", 0},
        {"p cnf 2 2\n1 -2 0\n2 0\n", "1 1 -2 0\n1 2 0\n", 0},
        {"p cnf 2 2\r\n1 -2 0\r\n2 0\r\n", "1 1 -2 0\n1 2 0\n", 0},
        {"p wcnf 2 3 10\n10 1 0\n1 -2 0\n", nullptr, 1},   // count disagrees
        {"c\np wcnf 2 1 10\n10 1 0\np wcnf 2 1 10\n", nullptr, 4},  // second header
        {"p wcnf two 1\n1 1 0\n", nullptr, 1},
        {"p wcnf 2 1 10 7\n1 1 0\n", nullptr, 1},
        {"p cnf 2 1 10\n1 0\n", nullptr, 1},
        {"p dimacs 2 1\n1 0\n", nullptr, 1},
        {"1 1 0\np wcnf 1 1 5\n", nullptr, 1},             // clause before the header
        {"c no header\n1 1 0\n", nullptr, 2},
        {"p wcnf 2 1 10\nh 1 0\n", nullptr, 2},            // no "h" in the old format
        {"p wcnf 2 1 10\n-4 1 0\n", nullptr, 2},           // a negative weight
        // A top of 2^63 or more marks hard clauses; soft weights stay below 2^63.
        {"p wcnf 2 3 9223372036854775808\n9223372036854775808 1 0\n18446744073709551614 2 0\n"
         "9223372036854775807 -1 -2 0\n",
         "h 1 0\nh 2 0\n9223372036854775807 -1 -2 0\n", 0},
        {"p wcnf 2 2 18446744073709551615\n1 1 0\n9223372036854775808 -1 0\n", nullptr, 3},
        {"p wcnf 2 2 18446744073709551615\n1 1 0\n18446744073709551614 -1 0\n", nullptr, 3},
        {"p wcnf 2 1\n9223372036854775808 1 0\n", nullptr, 2},
        {"p wcnf 2 1\n9223372036854775807 1 0\n", "9223372036854775807 1 0\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // fmemopen wants a pointer to writable characters, so the input is copied into a string
        // that outlives the stream.
        std::string text(c.input);
        FILE* f = fmemopen(text.data(), text.size(), "r");
        uint64_t errorLine = 0;
        WCNF* w = wcnfFromOldFormat(f, &errorLine);
        std::fclose(f);
        if (c.written) {
            ASSERT_NE(w, nullptr) << errorLine;
            EXPECT_EQ(writeInstance(w), c.written);
            expectLinked(w);
        } else {
            EXPECT_EQ(w, nullptr);
            EXPECT_EQ(static_cast<long long>(errorLine), c.line);
        }
        // Both branches come here, so a case refused as expected passes a null pointer.
        deleteWCNF(w);
    }
}
