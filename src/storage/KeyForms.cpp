#include "storage/KeyForms.h"

#include "base/ConvertUTF.h"
#include "base/Wtf8.h"

#include <algorithm>
#include <cstdio>

namespace orvel {
namespace storage {

namespace {

// Earlier versions wrote a lone surrogate as U+FFFD in a TEXT: a TEXT key holding
// U+FFFD is then only ever one of theirs, which otherForms finds. So a key holding
// U+FFFD is a BLOB too.
constexpr const char kReplacementForm[] = "\xEF\xBF\xBD";

bool keyIsText(const std::string& key) {
    return !wtf8::hasSurrogate(key) && key.find(kReplacementForm) == std::string::npos;
}

// The key with each character past U+FFFF written as the two three-byte forms of its
// surrogate pair, the rest as it is; the key itself when it has none.
std::string splitPairsForm(const std::string& key) {
    std::string out;
    out.reserve(key.size() + key.size() / 2);
    const auto* begin = reinterpret_cast<const uint8_t*>(key.data());
    const uint8_t* end = begin + key.size();
    for (const uint8_t* p = begin; p < end;) {
        const uint8_t* start = p;
        const char32_t cp = StringUtils::decodeUTF8Char(&p, end, true);
        if (cp == StringUtils::kIllFormedUTF8 || cp <= 0xFFFF) {
            out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
            continue;
        }
        char16_t units[2];
        StringUtils::encodeUTF16Char(cp, units);
        for (char16_t unit : units) wtf8::appendCodePoint(&out, unit);
    }
    return out;
}

}  // namespace

int bindBytes(sqlite3_stmt* stmt, int index, const std::string& bytes, bool asText) {
    const auto length = static_cast<sqlite3_uint64>(bytes.size());
    if (!asText) return sqlite3_bind_blob64(stmt, index, bytes.data(), length, SQLITE_TRANSIENT);
    return sqlite3_bind_text64(stmt, index, bytes.data(), length, SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bindScriptText(sqlite3_stmt* stmt, int index, const std::string& text) {
    return bindBytes(stmt, index, text, !wtf8::hasSurrogate(text));
}

int bindKey(sqlite3_stmt* stmt, int index, const std::string& key) {
    return bindBytes(stmt, index, key, keyIsText(key));
}

// A BLOB is WTF-8; anything else is read as UTF-8 text, with U+FFFD where script always
// read one, so a surrogate's bytes in a TEXT (never written so now) still read as they
// did.
bool columnScriptText(sqlite3_stmt* stmt, std::string* out, bool* present) {
    const int type = sqlite3_column_type(stmt, 0);
    *present = type != SQLITE_NULL;
    if (!*present) return true;
    const void* bytes = type == SQLITE_BLOB ? sqlite3_column_blob(stmt, 0) : sqlite3_column_text(stmt, 0);
    const auto length = static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
    // An empty BLOB has no pointer; any other missing one is a failed allocation.
    if (!bytes) {
        out->clear();
        return type == SQLITE_BLOB && length == 0;
    }
    const char* text = static_cast<const char*>(bytes);
    if (type != SQLITE_BLOB && wtf8::hasSurrogate(text, length)) {
        *out = wtf8::wellFormedUtf8(text, length);
    } else {
        out->assign(text, length);
    }
    return true;
}

KeyForm ownForm(const std::string& key) { return {key, keyIsText(key)}; }

// - A lone surrogate or U+FFFD: earlier versions wrote the key as TEXT with U+FFFD in
//   place of each lone surrogate. Keys that differ only there ('\uD800', '\uDBFF',
//   '\uFFFD') shared that row then: each reads it until one of them writes.
// - A character past U+FFFF: another writer may have stored its pair as two
//   three-byte forms in a BLOB. Script reads that key back as the character, and no
//   script string has that form.
std::vector<KeyForm> otherForms(const std::string& key) {
    std::vector<KeyForm> forms;
    if (!keyIsText(key)) forms.push_back({wtf8::toUtf8(key), true});
    std::string split = splitPairsForm(key);
    if (split != key) forms.push_back({std::move(split), false});
    return forms;
}

std::string keyForLine(const std::string& key) {
    constexpr size_t kShown = 64;
    size_t shown = std::min(key.size(), kShown);
    // Cut at a character's start.
    while (shown < key.size() && shown > 0 && (static_cast<unsigned char>(key[shown]) & 0xC0) == 0x80) --shown;
    std::string out = "\"";
    for (size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (shown < key.size()) out += "...";
    return out;
}

}  // namespace storage
}  // namespace orvel
