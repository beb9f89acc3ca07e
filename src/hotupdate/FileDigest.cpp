// MD5 through OpenSSL's EVP interface, read in blocks. Any thread.
#include "hotupdate/FileDigest.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

namespace orvel {
namespace extension {

namespace {
// Hashes a file through one fixed-size buffer, so memory use does not grow with the file, and
// compares the resulting hex with a manifest's text.
constexpr size_t kReadBlock = 64 * 1024;
constexpr char kHexDigits[] = "0123456789abcdef";

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
}  // namespace

bool fileMd5Hex(const std::string& path, std::string* hex) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return false;
    std::vector<unsigned char> block(kReadBlock);
    size_t n = 0;
    while ((n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        if (EVP_DigestUpdate(context.get(), block.data(), n) != 1) return false;
    }
    // fread returns 0 at the end and on an error alike; without this test a half-read file would
    // yield a digest.
    if (std::ferror(file.get())) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
    // The caller's string is first touched here, so every failure leaves it unchanged.
    hex->clear();
    hex->reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: 0x3F becomes "3f".
        hex->push_back(kHexDigits[digest[i] >> 4]);
        hex->push_back(kHexDigits[digest[i] & 0x0F]);
    }
    return true;
}

bool md5TextMatches(const std::string& manifestMd5, const std::string& fileMd5Hex) {
    if (manifestMd5.size() != fileMd5Hex.size()) return false;
    for (size_t i = 0; i < manifestMd5.size(); ++i) {
        // Only the manifest's side is lowered; the second argument must already be lower-case.
        if (std::tolower(static_cast<unsigned char>(manifestMd5[i])) != fileMd5Hex[i]) return false;
    }
    return true;
}

}  // namespace extension
}  // namespace orvel
