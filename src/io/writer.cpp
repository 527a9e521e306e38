// The writers of the 2022 WCNF text format: an instance's clause lines and
// an assignment's "v" line, and the report's numbers. Uses model/wcnf and
// model/text.
#include "io/writer.h"

#include "model/text.h"

namespace Lorvane {

size_t writeReportNumber(unsigned __int128 number, char* out) { return writeDecimal(number, out); }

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

}  // namespace Lorvane
