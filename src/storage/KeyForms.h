// How script text is stored: keys and values are WTF-8 (base/Wtf8.h), kept whole (NUL
// characters and lone surrogates included). Text that UTF-8 can carry is TEXT, as it
// always was, so other tools read plain strings; text with a lone surrogate is a BLOB
// of its WTF-8. A key may also have been written under other forms (earlier versions,
// other writers); a key has one row, found under its own form first.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace orvel {
namespace storage {

// One form of a key: its bytes and how they are bound.
struct KeyForm {
    std::string bytes;
    bool asText;

    bool operator==(const KeyForm& other) const { return asText == other.asText && bytes == other.bytes; }
};

// Binds bytes whole (copied at bind time) as TEXT or as a BLOB: SQLite never finds a
// BLOB equal to a TEXT.
int bindBytes(sqlite3_stmt* stmt, int index, const std::string& bytes, bool asText);
// A value, as TEXT unless UTF-8 cannot carry it.
int bindScriptText(sqlite3_stmt* stmt, int index, const std::string& text);
// A key under its own form.
int bindKey(sqlite3_stmt* stmt, int index, const std::string& key);

// Column 0 as script text (*present false for NULL). False only when SQLite failed to
// make the bytes.
bool columnScriptText(sqlite3_stmt* stmt, std::string* out, bool* present);

KeyForm ownForm(const std::string& key);
// The forms other than its own under which a key's row may have been written.
std::vector<KeyForm> otherForms(const std::string& key);

// A key as a line shows it: quoted, with what would break the line escaped, and cut
// past 64 bytes.
std::string keyForLine(const std::string& key);

}  // namespace storage
}  // namespace orvel
