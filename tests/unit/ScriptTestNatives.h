// Native classes bound by the test-only binding module (bindings/jsb_test_auto.bind):
// they count their lives so tests can check that every finalizer runs once.
// Main thread only.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <string>

namespace orvel_test {

struct Tally {
    int created = 0;
    int destroyed = 0;
    int alive() const { return created - destroyed; }
};

inline Tally& counterTally() {
    static Tally tally;
    return tally;
}

inline Tally& plainTally() {
    static Tally tally;
    return tally;
}

// Reference-counted: its script object owns one reference.
class Counter : public orvel::Ref {
public:
    Counter() { ++counterTally().created; }
    ~Counter() override { ++counterTally().destroyed; }

    double add(double a, double b) { return a + b; }
    const std::string& getLabel() const { return _label; }
    void setLabel(const std::string& label) { _label = label; }
    void take(Counter* other) {
        taken = other;
        ++takeCalls;
    }
    std::string pick(int32_t v) { return "int:" + std::to_string(v); }
    std::string pick(const std::string& v) { return "str:" + v; }
    void setPair(int32_t a, int32_t b = 7) {
        first = a;
        second = b;
    }
    static int32_t twice(int32_t v) { return 2 * v; }

    int32_t value = 0;
    Counter* taken = nullptr;
    int takeCalls = 0;
    int32_t first = 0;
    int32_t second = 0;

private:
    std::string _label;
};

class SubCounter : public Counter {
public:
    int32_t bump() { return ++value; }
};

// Not reference-counted: deleted by its finalizer only when a script
// constructor made it.
class Plain {
public:
    explicit Plain(int32_t v) : _v(v) { ++plainTally().created; }
    ~Plain() { ++plainTally().destroyed; }
    int32_t get() const { return _v; }
    static Plain* getInstance() {
        static Plain instance(-1);
        return &instance;
    }

private:
    int32_t _v;
};

// Free functions bound on script objects.
inline int32_t sum(int32_t a, int32_t b = 100) { return a + b; }

// Bound without a constructor.
class Unbuilt {
public:
    void poke() {}
};

// Numeric members only: bound with number bodies as well as general ones.
class Meter : public orvel::Ref {
public:
    double scale(double factor, int32_t times) {
        for (int32_t i = 0; i < times; ++i) level *= factor;
        ++calls;
        return level;
    }
    void reset() {
        level = 1;
        ++calls;
    }
    bool above(double v) const { return level > v; }
    double total() const { return level; }
    static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

    double level = 1;
    int calls = 0;
};

inline double mean(double a, double b) { return (a + b) / 2; }

}  // namespace orvel_test
