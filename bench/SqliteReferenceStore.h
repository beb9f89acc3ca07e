// The reference the local-storage benchmarks measure against: the store's table and
// its write and read statements made straight on SQLite, with the journal and the transactions a
// benchmark chooses, and the folders they write in. Main thread only.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

class SqliteReferenceStore {
public:
    // `journalMode`: the journal_mode pragma's value; `transactionPerWrite`: each write
    // commits a transaction of its own, as a store that begins one around it does.
    SqliteReferenceStore(const std::string& path, const char* journalMode, bool transactionPerWrite)
        : _transactionPerWrite(transactionPerWrite) {
        const std::string journal = std::string("PRAGMA journal_mode=") + journalMode + ";";
        _ok = sqlite3_open(path.c_str(), &_db) == SQLITE_OK && sqlite3_busy_timeout(_db, 1000) == SQLITE_OK &&
              exec("PRAGMA synchronous=FULL;") && exec(journal.c_str()) &&
              exec("CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);") &&
              sqlite3_prepare_v2(_db, "REPLACE INTO data (key, value) VALUES (?,?);", -1, &_write, nullptr) ==
                  SQLITE_OK &&
              sqlite3_prepare_v2(_db, "SELECT value FROM data WHERE key=?;", -1, &_read, nullptr) == SQLITE_OK;
    }
    ~SqliteReferenceStore() {
        sqlite3_finalize(_read);
        sqlite3_finalize(_write);
        sqlite3_close(_db);
    }
    SqliteReferenceStore(const SqliteReferenceStore&) = delete;
    SqliteReferenceStore& operator=(const SqliteReferenceStore&) = delete;

    bool ok() const { return _ok; }

    bool setItem(const std::string& key, const std::string& value) {
        if (_transactionPerWrite && !exec("BEGIN IMMEDIATE;")) return false;
        bool ok =
            sqlite3_bind_text64(_write, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
            sqlite3_bind_text64(_write, 2, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
            sqlite3_step(_write) == SQLITE_DONE;
        ok = sqlite3_reset(_write) == SQLITE_OK && ok;
        if (!_transactionPerWrite) return ok;
        return exec(ok ? "COMMIT;" : "ROLLBACK;") && ok;
    }

    // The value of a key into value; false when it is absent or the read failed.
    bool getItem(const std::string& key, std::string* value) {
        bool found =
            sqlite3_bind_text64(_read, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
            sqlite3_step(_read) == SQLITE_ROW;
        if (found) {
            const void* text = sqlite3_column_text(_read, 0);
            value->assign(text ? static_cast<const char*>(text) : "",
                          static_cast<size_t>(sqlite3_column_bytes(_read, 0)));
        }
        return sqlite3_reset(_read) == SQLITE_OK && found;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3* _db = nullptr;
    sqlite3_stmt* _write = nullptr;
    sqlite3_stmt* _read = nullptr;
    bool _transactionPerWrite = false;
    bool _ok = false;
};

// A new folder below `parent`, its path ending in '/'; empty when none could be made.
inline std::string makeFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "orvel-bench-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made ? std::string(made) + "/" : std::string();
}

// A new folder below the system's temporary folder (on a disk, not in memory: syncs
// are what the store benchmarks measure); empty, with a line, when none could be made.
inline std::string makeTempFolder() {
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    std::string folder = makeFolder(parent);
    if (folder.empty()) fprintf(stderr, "no folder under %s\n", parent.c_str());
    return folder;
}

}  // namespace bench
