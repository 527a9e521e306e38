/*
 * Turns files or in-memory text into instances, writes instances back as text, and works out which
 * files a benchmark runs on. Plain files, unpacked files and text all end in one stream-reading
 * helper, which reports failure as null plus an optional message. A benchmark's command line is
 * first stripped of its option flags, then its folders are expanded, and the shared folder is used
 * when no path remains. The random generator defined at the end is the state the tests share.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "io/reader.h"
#include "io/writer.h"
#include "model/text.h"

using namespace Lorvane;

namespace {

std::string decompressorFor(const std::string& path) {
    auto ends = [&](const char* s) {
        std::string suffix(s);
        // The length test comes first because the subtraction is unsigned: for a path shorter than
        // the suffix it would wrap and compare would throw.
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".xz")) return "xz -dc";
    if (ends(".gz")) return "gzip -dc";
    if (ends(".bz2")) return "bzip2 -dc";
    return "";
}

WCNF* readFromStream(FILE* f, std::string* error) {
    // Starts at 0 so the message has a defined number even if the reader fails without setting
    // one.
    uint64_t errorLine = 0;
    WCNF* w = wcnfFromMaxSAT22(f, &errorLine);
    if (!w && error) *error = "read failed, errorLine " + std::to_string(errorLine);
    return w;
}

}  // namespace

WCNF* loadInstance(const std::string& path, std::string* error) {
    std::string tool = decompressorFor(path);
    if (tool.empty()) {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) {
            if (error) *error = "cannot open " + path;
            return nullptr;
        }
        WCNF* w = readFromStream(f, error);
        std::fclose(f);
        return w;
    }
    // The reader needs a rewindable stream: spool the decompressed text.
    FILE* tmp = std::tmpfile();
    std::string cmd = tool + " '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    // Either call may have failed alone, so whichever handle did open is closed here.
    if (!tmp || !p) {
        if (error) *error = "cannot run " + cmd;
        if (tmp) std::fclose(tmp);
        if (p) pclose(p);
        return nullptr;
    }
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) std::fwrite(buf, 1, n, tmp);
    // popen only starts a shell, so a missing tool or a damaged archive shows up here as a nonzero
    // status. The spooled text may then be cut short and must not be parsed.
    if (pclose(p) != 0) {
        if (error) *error = "decompression failed: " + cmd;
        std::fclose(tmp);
        return nullptr;
    }
    // The writes left the position at the end of the file, where a read would find nothing.
    std::rewind(tmp);
    WCNF* w = readFromStream(tmp, error);
    std::fclose(tmp);
    return w;
}

WCNF* instanceFromText(const std::string& text) {
    // fmemopen refuses a zero-length buffer; an empty text reads from tmpfile.
    FILE* f = text.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!f) return nullptr;
    WCNF* w = readFromStream(f, nullptr);
    std::fclose(f);
    return w;
}

std::string writeInstance(const WCNF* wcnf) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    bool failed = wcnfToMaxSAT22(f, wcnf);
    // The buffer pointer and size are only dependable after a flush or close, so the stream is
    // closed before the string is built. The buffer is malloc memory and is freed below.
    std::fclose(f);
    std::string s = failed ? "<write failed>" : std::string(text, size);
    std::free(text);
    return s;
}

std::string sharedDir() {
    const char* env = std::getenv("LORVANE_SHARED_DIR");
    // The environment variable wins over the path set at build time, and the last resort is
    // relative to the working directory.
    std::string dir = env ? env :
#ifdef LORVANE_SHARED_DIR
        LORVANE_SHARED_DIR;
#else
        "../shared";
#endif
    return std::filesystem::is_directory(dir) ? dir : "";
}

std::vector<std::string> benchInstances() {
    std::vector<std::string> files;
    std::string dir = sharedDir();
    if (dir.empty()) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/bench/instances")) {
        std::string p = e.path().string();
        if (p.size() > 8 && p.ends_with(".wcnf.xz")) files.push_back(p);
    }
    // Directory iteration has no defined order; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

bool isInstanceFile(const std::string& name) {
    for (const char* suffix : {".wcnf", ".wcnf.xz", ".wcnf.gz", ".wcnf.bz2"})
        if (name.ends_with(suffix)) return true;
    return false;
}

}  // namespace

std::vector<std::string> instanceArguments(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        // A path that does not exist also counts as no directory, so it stays in the list and
        // fails later, when it is loaded.
        if (!std::filesystem::is_directory(argv[i], error)) {
            files.push_back(argv[i]);
            continue;
        }
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            std::string path = entry.path().string();
            if (entry.is_regular_file(error) && isInstanceFile(path)) found.push_back(path);
        }
        if (error) std::fprintf(stderr, "c %s: %s\n", argv[i], error.message().c_str());
        // Sorted per folder, so the arguments themselves keep their command-line order.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    // The fallback depends on the argument count, not on the result: a named folder without
    // instances gives an empty list.
    return argc > 1 ? files : benchInstances();
}

std::vector<std::string> benchArguments(int argc, char** argv, const std::vector<BenchOption>& options) {
    // Keeps the program name in front because instanceArguments starts at index 1. With a number
    // flag "-n", the line "prog -n 5 a.wcnf" leaves "prog a.wcnf".
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        for (const BenchOption& option : options) {
            if (std::strcmp(argv[i], option.flag) != 0) continue;
            if (option.set) {
                *option.set = true;
                taken = true;
            } else if (i + 1 < argc) {
                *option.value = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
                taken = true;
            }
            break;
        }
        // A number flag that comes last has no value to take, so it lands here and is treated as a
        // path.
        if (!taken) rest.push_back(argv[i]);
    }
    std::vector<std::string> files = instanceArguments(static_cast<int>(rest.size()), rest.data());
    if (files.empty()) std::fprintf(stderr, "c no benchmark instances found\n");
    return files;
}

std::string instanceName(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // Compression suffixes come before ".wcnf" so both can go: "a.wcnf.xz" becomes "a.wcnf", then
    // "a".
    for (const char* suffix : {".xz", ".gz", ".bz2", ".wcnf"})
        if (name.ends_with(suffix)) name.resize(name.size() - std::string(suffix).size());
    return name;
}

WCNF* loadInstanceOrSay(const std::string& path) {
    std::string error;
    WCNF* wcnf = loadInstance(path, &error);
    if (!wcnf) std::fprintf(stderr, "c %s: %s\n", path.c_str(), error.c_str());
    return wcnf;
}

std::string toDecimal(unsigned __int128 number) {
    // The largest 128-bit value has 39 digits.
    char digits[40];
    return std::string(digits, writeDecimal(number, digits));
}

// Seeded during static initialization, before main runs; static initializers in other source files
// cannot count on it being ready.
RandomState testGenerator = [] {
    RandomState s;
    lorv_srand(&s, 1);
    return s;
}();
