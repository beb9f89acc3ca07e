// The TLS set-ups of secure connections: the system's trusted certificates, read once into
// one store that every set-up shares, plus the certificates of the game's CA file as the
// file holds them at each connection. Service thread; a retired thread that ends its
// context may drop a set-up while the next one makes another, so what they share is
// locked.
#include "network/WebSocketShared.h"

#include "os/OS.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace orvel {
namespace network {
namespace wsdetail {

namespace {

// The connection then trusts the system's certificates alone.
constexpr LogLine kLogCaFileUnused{1095, "CA file %s is not used for %s: %s"};
// A CA file is read at every secure connection: a few certificates, or a bundle of a few
// hundred kilobytes. Past this it is not read.
constexpr size_t kMaxCaFile = 16u << 20;

// What OpenSSL trusts by default: its bundle file (read whole, here once a process) and
// its certificate folder (looked into by name when a chain needs it). Never freed: every
// set-up made from now on shares it. Null when OpenSSL cannot make a store.
X509_STORE* systemStore() {
    static X509_STORE* const store = [] {
        X509_STORE* made = X509_STORE_new();
        if (made) X509_STORE_set_default_paths(made);
        ERR_clear_error();
        return made;
    }();
    return store;
}

// The certificates and revocation lists of a CA file's bytes, as OpenSSL loads a CA file.
struct FreeEntries {
    void operator()(STACK_OF(X509_INFO) * entries) const { sk_X509_INFO_pop_free(entries, X509_INFO_free); }
};
using CaEntries = std::unique_ptr<STACK_OF(X509_INFO), FreeEntries>;

CaEntries entriesOf(const std::string& pem) {
    CaEntries entries;
    if (BIO* bytes = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))) {
        entries.reset(PEM_X509_INFO_read_bio(bytes, nullptr, nullptr, nullptr));
        BIO_free(bytes);
    }
    ERR_clear_error();
    return entries;
}

bool holdsCertificate(const CaEntries& entries) {
    if (!entries) return false;
    for (int i = 0; i < sk_X509_INFO_num(entries.get()); ++i) {
        if (sk_X509_INFO_value(entries.get(), i)->x509) return true;
    }
    return false;
}

// The system's trust and the game's certificates in one store, as OpenSSL would make it
// from its default paths and the file, without reading the bundle again: the system
// store's certificates are the same objects, counted once more, and the folders are
// looked into the same way.
X509_STORE* storeWith(X509_STORE* system, const CaEntries& entries) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    X509_STORE_lock(system);  // its folder lookups add to it as chains are checked
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(system);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        const X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
        if (X509* certificate = X509_OBJECT_get0_X509(object)) X509_STORE_add_cert(store, certificate);
        if (X509_CRL* list = X509_OBJECT_get0_X509_CRL(object)) X509_STORE_add_crl(store, list);
    }
    X509_STORE_unlock(system);
    if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
        X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    }
    if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_store())) {
        X509_LOOKUP_add_store(folder, nullptr);
    }
    for (int i = 0; i < sk_X509_INFO_num(entries.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(entries.get(), i);
        if (info->x509) X509_STORE_add_cert(store, info->x509);
        if (info->crl) X509_STORE_add_crl(store, info->crl);
    }
    ERR_clear_error();
    return store;
}

void logUnusedCaFile(const std::string& path, const std::string& url, const std::string& why) {
    wsLog(kLogCaFileUnused, requesthead::shownText(path).c_str(), loggableUrl(url).c_str(), why.c_str());
}

// The game's CA file, whole; empty when there is none, or after a line naming it and
// saying why it cannot be used. Its one reader: the open does not wait (a FIFO is
// refused, never read), and what is there is told apart as it is opened. Bytes that
// hold no certificate are told where they are parsed, in clientTls.
std::string readCaFile(const std::string& path, const std::string& url) {
    std::string pem;
    if (path.empty()) return pem;
    const os::ReadStatus status = os::readFileInto(path, kMaxCaFile, [&pem](size_t size) {
        pem.resize(size);
        return static_cast<void*>(&pem[0]);
    });
    const int error = errno;
    std::string why;
    switch (status) {
        case os::ReadStatus::Ok:
            if (pem.empty()) why = "it is empty";
            break;
        case os::ReadStatus::Missing: why = "it does not exist"; break;
        case os::ReadStatus::OpenFailed: why = "it cannot be opened: " + std::generic_category().message(error); break;
        case os::ReadStatus::Folder: why = "it is a folder"; break;
        case os::ReadStatus::NotAFile: why = "it is not a regular file"; break;
        case os::ReadStatus::TooLarge: why = "it is larger than " + std::to_string(kMaxCaFile) + " bytes"; break;
        case os::ReadStatus::ReadFailed: why = "it could not be read whole"; break;
    }
    if (!why.empty()) logUnusedCaFile(path, url, why);
    if (status != os::ReadStatus::Ok) pem.clear();
    return pem;
}

// What tells one trust from another: the digest of the CA file's bytes (none: the
// system's trust alone).
std::string trustKey(const std::string& pem) {
    if (pem.empty()) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(pem.data(), pem.size(), digest, &size, EVP_sha256(), nullptr)) return pem;
    return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::shared_ptr<ssl_ctx_st> clientTls(const std::string& caFile, const std::string& url) {
    const std::string pem = readCaFile(caFile, url);
    std::string key = trustKey(pem);
    static std::mutex mutex;
    static auto* made = new std::map<std::string, std::weak_ptr<SSL_CTX>>();  // never freed: used until exit
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = made->begin(); it != made->end();) it = it->second.expired() ? made->erase(it) : std::next(it);
    auto madeFor = [&](const std::string& trust) {
        auto found = made->find(trust);
        // Its last connection may have ended on another thread since.
        return found != made->end() ? found->second.lock() : std::shared_ptr<SSL_CTX>();
    };
    if (std::shared_ptr<SSL_CTX> setUp = madeFor(key)) return setUp;
    // Only bytes that hold a certificate get a set-up: others are parsed, and told, at
    // each connection.
    CaEntries entries;
    if (!pem.empty()) {
        entries = entriesOf(pem);
        if (!holdsCertificate(entries)) {
            logUnusedCaFile(caFile, url, "it holds no certificate in PEM form");
            key.clear();
            if (std::shared_ptr<SSL_CTX> setUp = madeFor(key)) return setUp;
        }
    }
    X509_STORE* system = systemStore();
    if (!system) return nullptr;
    // The set-up the library makes itself (its verification and host-name check are added
    // to each connection, whatever the set-up), without its certificate folder relative
    // to the working directory.
    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    if (!tls) return nullptr;
    SSL_CTX_set_options(tls, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(tls, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    if (key.empty()) {
        SSL_CTX_set1_cert_store(tls, system);
    } else if (X509_STORE* store = storeWith(system, entries)) {
        SSL_CTX_set_cert_store(tls, store);
    } else {
        SSL_CTX_free(tls);
        return nullptr;
    }
    std::shared_ptr<SSL_CTX> setUp(tls, SSL_CTX_free);
    (*made)[key] = setUp;
    return setUp;
}

}  // namespace wsdetail
}  // namespace network
}  // namespace orvel
