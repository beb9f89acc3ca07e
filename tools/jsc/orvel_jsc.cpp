// orvel_jsc: ships a game's scripts enciphered. Each ".js" becomes ".jsc" (gzip inside,
// XXTEA with the game's script key outside, the form the runtime reads first); a folder
// is mirrored with every other file copied as it is. Single-threaded command-line tool.
#include "base/xxtea.h"
#include "os/OS.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char kUsage[] =
    "usage: orvel_jsc --key KEY [--no-gzip] SOURCE OUTPUT\n"
    "  SOURCE a file:   OUTPUT is the enciphered file to write (name it NAME.jsc).\n"
    "  SOURCE a folder: OUTPUT is a folder that receives the whole game: every .js file\n"
    "                   as .jsc, every other file copied; names starting with '.' are skipped.\n"
    "  KEY: the game's script key, as set in the runtime's build (only its first 16 bytes count).\n";
// Longer keys are cut to this length in parseArguments, so two keys that share their first 16
// bytes give the same output. Shorter keys are passed on at their own length.
constexpr size_t kKeyBytes = 16;
constexpr int kGzipWindowBits = 15 + 16;  // zlib's deflate with a gzip wrapper
constexpr int kMemLevel = 8;
// Staying below 2^31 also keeps the later casts of text sizes to zlib's uInt and to uint32_t free
// of truncation.
constexpr size_t kMaxInput = 0x7FFFFFFF;  // the runtime reads nothing larger

struct Options {
    std::string key;
    bool gzip = true;
    std::string source;
    std::string output;
};

// One instance is passed by reference through the whole packFolder recursion, so the totals cover
// the full tree. Folders and skipped entries are not counted.
struct Counts {
    int scripts = 0;
    int copied = 0;
};

// The length test comes first because s.size() - n is unsigned and would wrap for a name shorter
// than the suffix. The match is case-sensitive, so "A.JS" is copied, not enciphered.
bool endsWith(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// gzip in memory; a fixed header (no name, time 0) keeps builds reproducible.
bool gzipBytes(const std::string& in, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    // The buffer must hold the complete result, because deflate is called just once below. The
    // extra 32 bytes also mean out is never empty when &out[0] is taken, even for empty input.
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH, Z_STREAM_END means all input was consumed and the gzip trailer written. Any
    // other code means the output is incomplete and is rejected.
    int rc = deflate(&zs, Z_FINISH);
    size_t written = zs.total_out;
    // Released before rc is checked, so the failure path frees zlib's state too.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return false;
    out.resize(written);
    return true;
}

bool encipherFile(const Options& options, const std::string& from, const std::string& to) {
    std::string text;
    // A failed read counts as an error only when the size is not 0, which lets an empty script
    // through with text left empty.
    if (!orvel::os::readFile(from, text) && orvel::os::fileSize(from) != 0) {
        fprintf(stderr, "orvel_jsc: cannot read %s\n", from.c_str());
        return false;
    }
    if (text.size() > kMaxInput) {
        fprintf(stderr, "orvel_jsc: %s is too large (%zu bytes)\n", from.c_str(), text.size());
        return false;
    }
    std::string plain;
    if (options.gzip) {
        if (!gzipBytes(text, plain)) {
            fprintf(stderr, "orvel_jsc: cannot compress %s\n", from.c_str());
            return false;
        }
    } else {
        // Swapping hands over the buffer without a second copy of the script; text is not used
        // after this.
        plain.swap(text);
    }
    uint32_t length = 0;
    // The result is a heap buffer owned by this function, and its size arrives in length. That
    // value, not plain.size(), must be used for the write.
    unsigned char* cipher = xxtea_encrypt(
        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<uint32_t>(plain.size()),
        reinterpret_cast<const unsigned char*>(options.key.data()), static_cast<uint32_t>(options.key.size()), &length);
    if (!cipher) {
        fprintf(stderr, "orvel_jsc: cannot encipher %s\n", from.c_str());
        return false;
    }
    bool ok = orvel::os::writeFileAtomic(to, cipher, length);
    // Freed before ok is examined, so a failed write does not leak the buffer.
    free(cipher);
    if (!ok) fprintf(stderr, "orvel_jsc: cannot write %s\n", to.c_str());
    return ok;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::string bytes;
    if (!orvel::os::readFile(from, bytes) && orvel::os::fileSize(from) != 0) {
        fprintf(stderr, "orvel_jsc: cannot read %s\n", from.c_str());
        return false;
    }
    if (!orvel::os::writeFileAtomic(to, bytes.data(), bytes.size())) {
        fprintf(stderr, "orvel_jsc: cannot write %s\n", to.c_str());
        return false;
    }
    return true;
}

// Recurses depth first and stops at the first failure; outputs already written by then stay in
// place.
bool packFolder(const Options& options, const std::string& from, const std::string& to, Counts& counts) {
    // Created before the source is listed, so empty folders are mirrored as well.
    if (!orvel::os::createDirectories(to)) {
        fprintf(stderr, "orvel_jsc: cannot create the folder %s\n", to.c_str());
        return false;
    }
    std::vector<orvel::os::DirEntry> entries;
    if (!orvel::os::listDirectory(from, entries)) {
        fprintf(stderr, "orvel_jsc: cannot list %s\n", from.c_str());
        return false;
    }
    // Collected in a separate pass because a NAME.jsc may be listed before its NAME.js. Folders
    // are left out: one named "x.js" is walked, not enciphered.
    std::set<std::string> scripts;
    for (const orvel::os::DirEntry& entry : entries) {
        if (!entry.isDirectory && endsWith(entry.name, ".js")) scripts.insert(entry.name);
    }
    for (const orvel::os::DirEntry& entry : entries) {
        if (entry.name.empty() || entry.name[0] == '.') continue;
        const std::string source = from + "/" + entry.name;
        // An old NAME.jsc beside NAME.js would race the fresh one for the same output
        // name: the script's source wins.
        if (!entry.isDirectory && endsWith(entry.name, ".jsc") &&
            scripts.count(entry.name.substr(0, entry.name.size() - 1))) {
            // The precision drops the last character: for "main.jsc" it is 8 - 1 = 7, which prints
            // "main.js".
            fprintf(stderr, "orvel_jsc: skipping %s: %.*s is packed in its place\n", source.c_str(),
                    static_cast<int>(entry.name.size() - 1), entry.name.c_str());
            continue;
        }
        if (entry.isDirectory) {
            // A linked folder could lead back into the tree; games keep real folders.
            if (entry.isSymbolicLink) {
                fprintf(stderr, "orvel_jsc: skipping the linked folder %s\n", source.c_str());
                continue;
            }
            if (!packFolder(options, source, to + "/" + entry.name, counts)) return false;
        } else if (endsWith(entry.name, ".js")) {
            // Appending "c" turns "main.js" into "main.jsc".
            if (!encipherFile(options, source, to + "/" + entry.name + "c")) return false;
            ++counts.scripts;
        } else {
            if (!copyFile(source, to + "/" + entry.name)) return false;
            ++counts.copied;
        }
    }
    return true;
}

// True when output is source or lies inside it: packing would then walk into its own
// output and grow without end.
bool outputInsideSource(const std::string& source, const std::string& output) {
    namespace fs = std::filesystem;
    std::error_code error;
    // weakly_canonical resolves links and ".." in the part of a path that exists and keeps the
    // rest, so the output folder need not exist yet.
    fs::path from = fs::weakly_canonical(source, error);
    if (error) return false;
    fs::path to = fs::weakly_canonical(output, error);
    if (error) return false;
    auto f = from.begin();
    auto t = to.begin();
    // Compares whole path components, not characters. With source /a/game, output /a/game/out
    // matches every source component and gives true, while /a/game2 differs at the last one and
    // gives false. An output that ends early, such as /a, is a parent of the source and also gives
    // false.
    for (; f != from.end(); ++f, ++t) {
        if (f->empty()) continue;  // the trailing "" of a path that ends in '/'
        if (t == to.end() || *f != *t) return false;
    }
    return true;
}

// Returns false for --help as well as for errors; main prints the usage text and exits with 2 in
// both cases.
bool parseArguments(int argc, char** argv, Options& options) {
    std::vector<std::string> paths;
    bool haveKey = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The next argument is taken as the key even if it starts with '-'. A trailing --key with
        // no value falls through to the unknown option branch.
        if (arg == "--key" && i + 1 < argc) {
            options.key = argv[++i];
            haveKey = true;
        } else if (arg == "--no-gzip") {
            options.gzip = false;
        } else if (arg == "--help" || arg == "-h") {
            return false;
        } else if (!arg.empty() && arg[0] == '-') {
            fprintf(stderr, "orvel_jsc: unknown option %s\n", arg.c_str());
            return false;
        } else {
            paths.push_back(arg);
        }
    }
    if (!haveKey || options.key.empty()) {
        fprintf(stderr, "orvel_jsc: a non-empty --key is required\n");
        return false;
    }
    if (paths.size() != 2) {
        fprintf(stderr, "orvel_jsc: expected SOURCE and OUTPUT\n");
        return false;
    }
    if (options.key.size() > kKeyBytes) options.key.resize(kKeyBytes);
    // Trailing slashes are stripped because packFolder joins names with its own "/". The size test
    // keeps the root "/" from becoming empty.
    options.source = paths[0];
    options.output = paths[1];
    while (options.source.size() > 1 && options.source.back() == '/') options.source.pop_back();
    while (options.output.size() > 1 && options.output.back() == '/') options.output.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (orvel::os::directoryExists(options.source)) {
        // Must run before packFolder, whose first step creates the output folder.
        if (outputInsideSource(options.source, options.output)) {
            fprintf(stderr, "orvel_jsc: the output folder %s must not lie inside the game folder %s\n",
                    options.output.c_str(), options.source.c_str());
            return 1;
        }
        Counts counts;
        if (!packFolder(options, options.source, options.output, counts)) return 1;
        printf("orvel_jsc: %d scripts enciphered, %d files copied into %s\n", counts.scripts, counts.copied,
               options.output.c_str());
        return 0;
    }
    if (!orvel::os::fileExists(options.source)) {
        fprintf(stderr, "orvel_jsc: %s is neither a file nor a folder\n", options.source.c_str());
        return 1;
    }
    // A single file is enciphered whatever its extension, and the output path is used exactly as
    // given.
    return encipherFile(options, options.source, options.output) ? 0 : 1;
}
