// The reader against the line-by-line reader it replaced (reference_reader.h):
// on the same text both give the same instance, the same occurrence order,
// and the same syntax error on the same line, or both run out of memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "instance_builder.h"
#include "io/reader.h"
#include "reference_reader.h"

using namespace Lorvane;

namespace {

using Reader = WCNF* (*)(FILE*, uint64_t*);

// What a read gives, in a form two readers can be compared by: "error N",
// or the instance with every link spelled out by index. Closes f.
template <class Read>
std::string outcomeOf(FILE* f, Read read) {
    uint64_t errorLine = 12345;
    WCNF* w = read(f, &errorLine);
    std::fclose(f);
    if (!w) return "error " + std::to_string(errorLine);
    std::string s = "vars " + std::to_string(w->numVariables) + " clauses " + std::to_string(w->numClauses) +
                    " hard " + std::to_string(w->numHardClauses) + "\n";
    for (uint64_t i = 0; i < w->numClauses; ++i) {
        const Clause& c = w->clauses[i];
        s += std::to_string(c.weight) + ":";
        for (uint64_t k = 0; k < c.numLiterals; ++k) {
            const Literal& l = c.literals[k];
            s += l.negated ? " -" : " ";
            s += std::to_string(l.variable);
        }
        s += "\n";
    }
    for (uint64_t v = 0; v < w->numVariables; ++v) {
        const Variable& x = w->variables[v];
        s += "v";
        s += std::to_string(v);
        s += ":";
        if ((x.numLiterals == 0) != (x.literals == nullptr)) s += "(null mismatch)";
        for (uint64_t k = 0; k < x.numLiterals; ++k) {
            s += " ";
            s += std::to_string(occurrenceClause(x.literals[k]));
            s += occurrenceNegated(x.literals[k]) ? "-" : "+";
        }
        s += "\n";
    }
    deleteWCNF(w);
    return s;
}

std::string outcome(const std::string& text, Reader reader) {
    FILE* f = text.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    return outcomeOf(f, reader);
}

// The text as a regular file read with `plan`; *inPieces tells whether it
// was read in pieces.
std::string plannedOutcome(const std::string& text, const ReadPlan& plan, bool* inPieces) {
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fseek(f, 0, SEEK_SET);
    return outcomeOf(f, [&](FILE* stream, uint64_t* errorLine) {
        return wcnfFromMaxSAT22Planned(stream, errorLine, plan, inPieces);
    });
}

// The first line where two outcomes differ, for a message of bounded size.
std::string firstDifference(const std::string& got, const std::string& expected) {
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    size_t start = got.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return "reader: " + got.substr(start, 200) + "\nreference: " + expected.substr(start, 200);
}

std::string shown(const std::string& text) { return text.size() <= 400 ? text : text.substr(0, 400) + "..."; }

void expectSameAsReference(const std::string& text) {
    std::pair<Reader, Reader> readers[] = {{wcnfFromMaxSAT22, reference::wcnfFromMaxSAT22},
                                           {wcnfFromOldFormat, reference::wcnfFromOldFormat}};
    for (auto [reader, reference] : readers) {
        std::string got = outcome(text, reader);
        std::string expected = outcome(text, reference);
        if (got != expected)
            ADD_FAILURE() << (reader == wcnfFromMaxSAT22 ? "2022 format" : "old format") << ", text: " << shown(text)
                          << "\n" << firstDifference(got, expected);
    }
}

// Pieces of lines that the two readers might treat differently.
const char* const kWeights[] = {"h", "1", "5", "+3", "-5", " 7", "\t2", "0", "00012", "h1", "9223372036854775807", "9223372036854775808", "18446744073709551614",
                                "18446744073709551615", "99999999999999999999", "000000000000000000000000009", "x",
                                "", " h", "-", "+", "p", "c", "7x"};
const char* const kLiterals[] = {"1", "2", "-3", "4", "- 5", "+6", "--7", "-+2", "+-2", "01", "-01", "-0", "h", "-h",
                                 "x", "1-2", "3h", "12", "-\t4", "- -3", "18446744073709551615",
                                 "-18446744073709551615", "--18446744073709551615", "99999999999999999999",
                                 "00000000000000000000000000011", "- ", "3", "1"};
const char* const kSpaces[] = {" ", " ", " ", "  ", "\t", "\r", "\v", "\f", ""};
const char* const kTails[] = {"", "", "", " ", " c text", " 1 2", "\r", "x", "0", " \r", "\t\t"};
const char* const kEnds[] = {"\n", "\n", "\n", "\n", "\r\n", "\n\n", ""};

template <size_t N>
const char* pick(const char* const (&table)[N], std::mt19937_64& rng) {
    return table[rng() % N];
}

std::string randomLine(std::mt19937_64& rng) {
    switch (rng() % 16) {
    case 0:
        return "c comment 1 2 0";
    case 1:
        return std::string("\0 1 0", 5);
    case 2:
        switch (rng() % 4) {
        case 0: return "p wcnf 3 4 10";
        case 1: return "p wcnf 3 4 9223372036854775808";  // soft weights below the top are still bounded
        case 2: return "p wcnf 3 4";
        default: return "p cnf 4 3";
        }
    case 3:
        return "";
    default:
        break;
    }
    std::string line = pick(kWeights, rng);
    line += pick(kSpaces, rng);
    uint64_t literals = rng() % 5;
    for (uint64_t k = 0; k < literals; ++k) {
        line += pick(kLiterals, rng);
        line += pick(kSpaces, rng);
    }
    if (rng() % 8 != 0) {
        line += "0";
        if (rng() % 10 == 0) line += pick(kLiterals, rng);
    }
    line += pick(kTails, rng);
    if (rng() % 20 == 0) line.insert(rng() % (line.size() + 1), 1, '\0');
    return line;
}

// 1 to maxLines random lines, the last one now and then without its end.
std::string randomText(std::mt19937_64& rng, uint64_t maxLines) {
    std::string text;
    uint64_t lines = 1 + rng() % maxLines;
    for (uint64_t i = 0; i < lines; ++i) {
        text += randomLine(rng);
        if (i + 1 < lines || rng() % 3) text += pick(kEnds, rng);
    }
    return text;
}

}  // namespace

TEST(ReaderEquivalence, RandomLinesGiveTheReferenceOutcome) {
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < propertyRounds(4000); ++round) {
        expectSameAsReference(randomText(rng, 6));
        if (HasFailure()) break;
    }
}

TEST(ReaderEquivalence, TableOfMalformedLines) {
    // One line each, after a good first line, so that the line number shows.
    const char* const lines[] = {
        "h 1",  "h 1 2", "0 1 0", "h h 0", "h -h 0", "p wcnf 3 2 10", "", " h 1 0", " 5 1 0", "+5 1 0", "-5 1 0",
        "5 - 3 0", "5 -- 3 0", "5 --18446744073709551615 0", "5 -18446744073709551615 0", "5 1-2 0", "5 1-2 0 x",
        "5 1 -2 0 junk", "5 01 2 0", "5 0001 2 0", "h 1 2\t\t0", "h 1 2\r", "h 1 2 0\r", "h\t1\v2\f0", "h\r1 0",
        "5 99999999999999999999 0", "5 00000000000000000000000000001 0", "5 1h 0", "5 1 x 0", "5 1 - 0", "h 1 -",
        "18446744073709551614 1 0", "18446744073709551615 1 0", "h 18446744073709551614 0", "h 18446744073709551614",
        "h 1-18446744073709551614 0", "h 1-18446744073709551614 0 x", "x 1 0", "\t", "h 0x", "5 0 1 2",
        "9223372036854775807 1 0", "9223372036854775808 1 0", "09223372036854775808 1 0", "9223372036854775809 1 0",
    };
    for (const char* line : lines) {
        expectSameAsReference(std::string("h 1 0\n") + line + "\n");
        expectSameAsReference(std::string("h 1 0\n") + line);
        expectSameAsReference(std::string("p wcnf 2 2 10\n10 1 0\n") + line + "\n");
        expectSameAsReference(std::string("p wcnf 2 2\n10 1 0\n") + line + "\n");
        expectSameAsReference(std::string("p wcnf 2 2 9223372036854775809\n10 1 0\n") + line + "\n");
    }
}

TEST(ReaderEquivalence, LinesAcrossReadBlocksAndLongerThanABlock) {
    // Several MiB of clause lines, one of them longer than the reader's block
    // of 1 MiB, and errors near the end, so that lines cross block borders;
    // enough literals that the occurrences are laid out block by block.
    std::mt19937_64 rng(7);
    std::string text;
    while (text.size() < (size_t{5} << 20)) {
        if (text.size() > (size_t{2} << 20) && text.size() < (size_t{2} << 20) + 100) {
            text += "h";
            for (int k = 0; k < 180000; ++k) {
                text += " ";
                text += std::to_string(1 + rng() % 70000);
            }
            text += " 0\n";
        }
        text += std::to_string(1 + rng() % 9);
        for (uint64_t k = 0, n = 1 + rng() % 12; k < n; ++k) {
            text += rng() % 2 ? " -" : " ";
            text += std::to_string(1 + rng() % 70000);
        }
        text += rng() % 50 == 0 ? " 0\r\n" : " 0\n";
    }
    expectSameAsReference(text);
    expectSameAsReference(text + "h 1 2");
    expectSameAsReference(text + "h 1 -x 0\nh 2 0\n");
    std::string noFinalFeed = text;
    noFinalFeed.pop_back();
    expectSameAsReference(noFinalFeed);
}

TEST(ReaderEquivalence, PlainLinesOfEveryLengthAndNumberWidth) {
    // Lines in the plain form that the reader takes in 64-byte windows, of
    // every length around the window's, with numbers of 1 to 7 digits, now
    // and then one of 8 (which leaves the plain form part way through a
    // line), and now and then one flaw that leaves the plain form late in the
    // line: the literals already stored must not count. Numbers of 6 and 7
    // digits only in every tenth text, which then has a million variables.
    std::mt19937_64 rng(64);
    const char* const flaws[] = {"  ", "\t1", " -0", " 0 x", " 05", " 00", "-1", " +3", " 1-2", "\r1", " h", "\f", "x"};
    for (int round = 0; round < propertyRounds(150); ++round) {
        uint64_t widest = round % 10 == 0 ? 7 : 5;
        // A first line that names the highest variable: the lines after it
        // need no new variable records, the condition of the plain form.
        std::string text = "h " + std::to_string(widest == 7 ? 1100000 : 100000) + " 0\n";
        uint64_t lines = 1 + rng() % 40;
        for (uint64_t i = 0; i < lines; ++i) {
            std::string line = rng() % 3 == 0 ? "h" : std::to_string(1 + rng() % 9999999);
            uint64_t literals = rng() % 30;
            uint64_t width = 1 + rng() % widest;
            uint64_t flawAt = rng() % 6 == 0 ? rng() % (literals + 1) : UINT64_MAX;
            for (uint64_t k = 0; k < literals; ++k) {
                if (k == flawAt) line += flaws[rng() % std::size(flaws)];
                uint64_t digits = rng() % 8 == 0 ? 1 + rng() % widest : width;
                uint64_t number = 1 + rng() % 9;
                for (uint64_t d = 1; d < digits; ++d) number = number * 10 + rng() % 10;
                // 8 digits: leading zeros after a "-".
                if (rng() % 50 == 0) {
                    line += " -00000001";
                } else {
                    line += rng() % 2 ? " -" : " ";
                    line += std::to_string(number % 1100000 + 1);
                }
            }
            if (flawAt == literals) line += flaws[rng() % std::size(flaws)];
            if (rng() % 20 != 0) line += " 0";
            text += line;
            if (i + 1 < lines || rng() % 2) text += "\n";
        }
        expectSameAsReference(text);
        if (HasFailure()) break;
    }
}

// Reads that share their work among threads: a regular file cut into pieces
// parsed at once, and occurrences filled by several threads. Each gives the
// reference's outcome; a valid text is read in pieces, and a text with an
// error anywhere falls back to one thread, so that the error and its line
// are that read's.
TEST(ReaderEquivalence, ReadsInPiecesAndThreadsGiveTheReferenceOutcome) {
    std::mt19937_64 rng(2512);
    for (int round = 0; round < propertyRounds(600); ++round) {
        std::string text = randomText(rng, 12);
        std::string expected = outcome(text, reference::wcnfFromMaxSAT22);
        bool inPieces;
        ReadPlan plan{3, 2 + static_cast<unsigned>(rng() % 5), 0};
        std::string got = plannedOutcome(text, plan, &inPieces);
        if (got != expected)
            ADD_FAILURE() << "in pieces, text: " << shown(text) << "\n" << firstDifference(got, expected);
        if (HasFailure()) break;
    }

    // Clause lines of every form the reader takes (weights beyond the plain
    // form's 7 digits, tabs, CR LF, comments, a NUL first), then the same
    // text with one error in its last part, and without its final feed.
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        switch (rng() % 8) {
        case 0: text += "c a comment 1 2 0\n"; break;
        case 1: text += std::string("\0 junk 0\n", 9); break;
        case 2: text += "123456789012 " + std::to_string(1 + rng() % 900) + " 0\r\n"; break;
        case 3:
            text += "h\t" + std::to_string(1 + rng() % 900) + "  -" + std::to_string(1 + rng() % 900) + " 0\n";
            break;
        default:
            text += rng() % 2 ? "h" : std::to_string(1 + rng() % 99);
            for (uint64_t k = 0, n = rng() % 9; k < n; ++k)
                text += (rng() % 2 ? " -" : " ") + std::to_string(1 + rng() % 900);
            text += " 0\n";
        }
    }
    std::string noFinalFeed = text + "h 901 0";
    std::string withError = text + "h 1 2 0\n5 1 -x 0\nh 3 0\n";
    std::string tooLargeVariable = text + "h 2147483649 0\n";
    const std::pair<const std::string*, bool> cases[] = {
        {&text, true}, {&noFinalFeed, true}, {&withError, false}, {&tooLargeVariable, false}};
    for (auto [input, readInPieces] : cases) {
        std::string expected = outcome(*input, reference::wcnfFromMaxSAT22);
        for (unsigned pieces : {2u, 5u, 16u}) {
            bool inPieces;
            EXPECT_EQ(plannedOutcome(*input, ReadPlan{4, pieces, 0}, &inPieces), expected) << pieces << " pieces";
            EXPECT_EQ(inPieces, readInPieces) << pieces << " pieces";
        }
        // One thread's parse (a stream without a file), several fill.
        FILE* memory = fmemopen(const_cast<char*>(input->data()), input->size(), "r");
        auto oneThreadParse = [](FILE* f, uint64_t* e) {
            return wcnfFromMaxSAT22Planned(f, e, ReadPlan{4, 0, 0}, nullptr);
        };
        EXPECT_EQ(outcomeOf(memory, oneThreadParse), expected);
    }
}
