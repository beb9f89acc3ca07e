/*
 * Exercises two holders: Data, an owned block of bytes, and Value, a variant holding a scalar, a
 * string or a container. The Data tests follow one block through copying, moving and takeBuffer,
 * where the bytes are either duplicated or handed on, leaving the source null. The Value tests run
 * tables of expected conversions and comparisons, then look at assignment, nested containers and
 * the printed form. One test puts both types into growing vectors and compares payload addresses.
 */
#include "base/Data.h"
#include "base/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

using orvel::Data;
using orvel::Value;

TEST(Data, CopyMoveTake) {
    Data d;
    EXPECT_TRUE(d.isNull());
    const unsigned char bytes[] = {1, 2, 3, 4};
    d.copy(bytes, 4);
    ASSERT_EQ(d.getSize(), 4);
    EXPECT_EQ(memcmp(d.getBytes(), bytes, 4), 0);

    Data c = d;
    EXPECT_NE(c.getBytes(), d.getBytes());
    c = c;  // self-assignment keeps it
    EXPECT_EQ(c.getSize(), 4);

    Data m = std::move(c);
    EXPECT_TRUE(c.isNull());
    EXPECT_EQ(m.getSize(), 4);

    int32_t size = -1;
    // takeBuffer hands the block to the caller, who must release it with free, and writes its
    // length through the pointer. A second call returns null and still writes 0, replacing the
    // earlier 4.
    unsigned char* taken = m.takeBuffer(&size);
    EXPECT_EQ(size, 4);
    EXPECT_TRUE(m.isNull());
    free(taken);
    EXPECT_EQ(m.takeBuffer(&size), nullptr);
    EXPECT_EQ(size, 0);

    // A zero or negative length leaves the object null instead of keeping the four bytes it held
    // before.
    d.copy(bytes, 0);
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(d.getBytes(), nullptr);
    d.copy(bytes, -5);
    EXPECT_EQ(d.getBytes(), nullptr);
}

TEST(Data, CopyFromInsideItsOwnBlock) {
    Data d;
    const unsigned char bytes[] = {10, 20, 30, 40, 50};
    d.copy(bytes, 5);
    d.copy(d.getBytes() + 1, 3);  // the source is freed by the copy
    // Bytes 1 to 3 of the old block are 20, 30, 40, so they must be duplicated before that block
    // goes.
    ASSERT_EQ(d.getSize(), 3);
    EXPECT_EQ(d.getBytes()[0], 20);
    EXPECT_EQ(d.getBytes()[2], 40);
}

// A vector that grows moves its elements (their payloads stay where they were)
// only when moving cannot throw; otherwise it copies every one of them.
TEST(Value, GrowingContainersMoveTheirElements) {
    std::vector<Value> values;
    values.emplace_back(orvel::ValueMap{{"key", Value("v")}});
    values.emplace_back(orvel::ValueVector{Value(1), Value(2)});
    // These are the addresses of the payloads, not of the elements: relocating values[0] must
    // leave them valid.
    const orvel::ValueMap* map = &values[0].asValueMap();
    const orvel::ValueVector* vector = &values[1].asValueVector();
    std::vector<Data> blocks(1);
    blocks[0].copy(reinterpret_cast<const unsigned char*>("bytes"), 5);
    const unsigned char* bytes = blocks[0].getBytes();
    for (int i = 0; i < 100; ++i) {
        values.emplace_back(i);
        blocks.emplace_back();
    }
    EXPECT_EQ(&values[0].asValueMap(), map);
    EXPECT_EQ(&values[1].asValueVector(), vector);
    EXPECT_EQ(blocks[0].getBytes(), bytes);
}

TEST(Value, ScalarViews) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One source with the result expected from each view. Integer views drop the fraction and keep
    // the low bits: 257 as a byte is 1, -1.7f becomes -1 and so byte 255, and -3e9 becomes
    // 4294967296 - 3000000000 = 1294967296.
    struct Case {
        Value v;
        unsigned char b;
        int i;
        unsigned u;
        // A string is read to seven fraction digits: "12.345678912" gives 12.3456789.
        double d;
        // Among the strings just the exact texts "0" and "false" are false; "00" and "False" are
        // true.
        bool t;
        // Floats print seven fraction digits and doubles sixteen; a container gives an empty text.
        const char* s;
    } cases[] = {
        {Value((unsigned char)65), 65, 65, 65, 65, true, "A"},
        {Value(257), 1, 257, 257, 257, true, "257"},
        {Value(-1), 255, -1, 4294967295u, -1, true, "-1"},
        {Value(4294967295u), 255, -1, 4294967295u, 4294967295.0, true, "4294967295"},
        {Value(-1.7f), 255, -1, 4294967295u, (double)-1.7f, true, "-1.7000000"},
        {Value(1.5f), 1, 1, 1, 1.5, true, "1.5000000"},
        {Value(0.1), 0, 0, 0, 0.1, true, "0.1000000000000000"},
        {Value(nan), 0, 0, 0, nan, true, "nan"},
        {Value(1e20), 0, 1661992960, 1661992960u, 1e20, true, "100000000000000000000.0000000000000000"},
        {Value(-3e9), 0, 1294967296, 1294967296u, -3e9, true, "-3000000000.0000000000000000"},
        {Value(true), 1, 1, 1, 1, true, "true"},
        {Value(false), 0, 0, 0, 0, false, "false"},
        {Value("12.345678912"), 12, 12, 12, 12.3456789, true, "12.345678912"},
        {Value("0"), 0, 0, 0, 0, false, "0"},
        {Value("false"), 0, 0, 0, 0, false, "false"},
        {Value("False"), 0, 0, 0, 0, true, "False"},
        {Value("00"), 0, 0, 0, 0, true, "00"},
        {Value((const char*)nullptr), 0, 0, 0, 0, true, ""},
        {Value(), 0, 0, 0, 0, false, ""},
        {Value(orvel::ValueVector{Value(1)}), 0, 0, 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.getDescription());
        EXPECT_EQ(c.v.asByte(), c.b);
        EXPECT_EQ(c.v.asInt(), c.i);
        EXPECT_EQ(c.v.asUnsignedInt(), c.u);
        // NaN is unequal to itself, so an equality check would fail even on the right result.
        if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(c.v.asDouble()));
        } else {
            EXPECT_DOUBLE_EQ(c.v.asDouble(), c.d);
        }
        EXPECT_EQ(c.v.asBool(), c.t);
        EXPECT_EQ(c.v.asString(), c.s);
    }
    // A null char pointer makes an empty STRING, not a null Value, which fits its true bool in the
    // table.
    EXPECT_EQ(Value((const char*)nullptr).getType(), Value::Type::STRING);
}

TEST(Value, AssignmentKeepsOrChangesType) {
    Value v(5);
    v = 7;
    EXPECT_EQ(v.getType(), Value::Type::INTEGER);
    EXPECT_EQ(v.asInt(), 7);
    v = std::string("text");
    v = 3;
    EXPECT_EQ(v.getType(), Value::Type::INTEGER);
    Value copy(orvel::ValueMap{{"a", Value(orvel::ValueVector{Value(1), Value("x")})}});
    Value other = copy;
    EXPECT_EQ(other, copy);
    // The accessors return references into the payload, so this write changes the nested vector in
    // place.
    other.asValueMap()["a"].asValueVector()[1] = "y";
    EXPECT_NE(other, copy);  // deep copy
    Value moved = std::move(other);
    EXPECT_TRUE(other.isNull());
    EXPECT_EQ(moved.asValueMap().at("a").asValueVector()[1].asString(), "y");
    moved = moved;
    EXPECT_EQ(moved.getType(), Value::Type::MAP);
    EXPECT_TRUE(Value(3).asValueVector().empty());  // wrong type: an empty container
}

TEST(Value, Equality) {
    // Floats compare with a tolerance: 0.1f + 1e-8f rounds to a neighbouring float and still
    // counts as equal, while doubles 1e-15 apart do not. For maps the side matters: {a: 1} == {a:
    // 1, b: 2} holds and the reverse does not.
    struct Case {
        Value a, b;
        bool equal;
    } cases[] = {
        {Value(0.1f), Value(0.1f + 1e-8f), true},
        {Value(0.1), Value(0.1 + 1e-15), false},
        {Value(1), Value(1u), false},  // types differ
        {Value(), Value(), true},
        {Value("a"), Value("a"), true},
        {Value(orvel::ValueVector{Value(1)}), Value(orvel::ValueVector{Value(1), Value(2)}), false},
        {Value(orvel::ValueMap{{"a", Value(1)}}), Value(orvel::ValueMap{{"a", Value(1)}, {"b", Value(2)}}), true},
        {Value(orvel::ValueMap{{"a", Value(1)}, {"b", Value(2)}}), Value(orvel::ValueMap{{"a", Value(1)}}), false},
        {Value(orvel::ValueMapIntKey{{1, Value(true)}}), Value(orvel::ValueMapIntKey{{1, Value(true)}}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.getDescription() << c.b.getDescription();
}

TEST(Value, Description) {
    // Each nesting level adds one tab, and vector entries are labelled by index.
    Value nested(orvel::ValueMap{{"v", Value(orvel::ValueVector{Value(1)})}});
    EXPECT_EQ(nested.getDescription(), "\n{\n\tv: \n\t[\n\t\t0: 1\n\t]\n}\n");
    EXPECT_EQ(Value(orvel::ValueVector{}).getDescription(), "\n[\n]\n");
    EXPECT_EQ(Value(2).getDescription(), "\n2\n");
}
