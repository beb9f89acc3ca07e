// Expected log lines for unit tests: what a piece of code wrote to standard
// output and standard error, and the fixed lines of the binding contract built
// from their parts (source path, line number, function), so a test states the
// line it expects, not how to spell it. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace loglines {

// What one piece of code wrote to standard output and standard error.
struct Captured {
    std::string out;
    std::string err;
};

inline Captured capture(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn();
    Captured c;
    c.err = testing::internal::GetCapturedStderr();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

// How often needle occurs in text.
inline int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The contract lines that bodies of one source path print. The second line of a
// two-line failure has no newline of its own; the log adds it.
class Source {
public:
    explicit Source(std::string path) : _path(std::move(path)) {}

    const std::string& path() const { return _path; }

    // "E/jswrapper (L): jsb: ERROR: File P: Line: L, Function: F\n"
    std::string fileLine(int line, const std::string& fn) const {
        return prefix(line) + "jsb: ERROR: File " + _path + ": Line: " + std::to_string(line) + ", Function: " + fn +
               "\n";
    }
    // The File line, then "E/jswrapper (L): <text>\n" (a failed check of the body's own).
    std::string checkFailed(int line, const std::string& text, const std::string& fn) const {
        return fileLine(line, fn) + prefix(line) + text + "\n";
    }
    std::string invalidNative(int line, const std::string& fn) const {
        return checkFailed(line, fn + " : Invalid Native Object", fn);
    }
    std::string argumentError(int line, const std::string& fn) const {
        return checkFailed(line, fn + " : Error processing arguments", fn);
    }
    std::string newValueError(int line, const std::string& fn) const {
        return checkFailed(line, fn + " : Error processing new value", fn);
    }
    std::string wrongCount(int line, int given, int expected) const {
        std::string text = wrongCountOnly(line, given);
        text.insert(text.size() - 1, ", was expecting " + std::to_string(expected));
        return text;
    }
    std::string wrongCountOnly(int line, int given) const {
        return prefix(line) + "[ERROR] (" + _path + ", " + std::to_string(line) +
               "): wrong number of arguments: " + std::to_string(given) + "\n";
    }
    std::string failedToInvoke(int line, const std::string& fn) const {
        return prefix(line) + "[ERROR] Failed to invoke " + fn + ", location: " + _path + ":" + std::to_string(line) +
               "\n";
    }

private:
    static std::string prefix(int line) { return "E/jswrapper (" + std::to_string(line) + "): "; }

    std::string _path;
};

}  // namespace loglines
