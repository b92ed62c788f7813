/*
 * Tests that CSerializer archives round-trip and keep their byte layout, and that CBinaryStream
 * grows and joins its blocks. The tests build archives in two ways: by writing objects through
 * CSerializer, or by laying out raw 32-bit words with PutU32 and loading them through Begin. Outer
 * and Inner call each Write method and its matching Read method in the same order with the same
 * ids, so a test can drop, reorder or corrupt one side and check what the reader keeps. Many reads
 * check that a target keeps its earlier value, which shows the field was absent or the data ran
 * short.
 */
#include "foundation/serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <unordered_map>

using namespace quenlow;

namespace {

std::shared_ptr<CMemory> MemoryOf(const std::string& bytes) {
    // The memory is sized exactly to the string, so a cut prefix gives an archive that really ends
    // at the cut.
    auto m = std::make_shared<CMemory>(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(m->GetData(), bytes.data(), bytes.size());
    return m;
}

std::string BytesOf(const std::shared_ptr<CMemory>& m) {
    // A null archive gives an empty string rather than failing.
    return m ? std::string(reinterpret_cast<const char*>(m->GetData()), m->GetSize()) : std::string();
}

// Appends v's four bytes in the machine's own byte order; the hand-built archives below depend on
// this matching the order the serializer reads.
void PutU32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// The defaults -1 and "default" differ from every written value, so a test can tell a field that
// was never read from one that was.
struct Inner : ISerializable {
    std::int32_t a = -1;
    std::string name = "default";
    void Serialize(CSerializer& s) override {
        s.WriteInt(a, 1);
        s.WriteString(name, 2);
    }
    void Deserialize(CSerializer& s) override {
        s.ReadInt(a, 1);
        s.ReadString(name, 2);
    }
};

// Ids 1 to 10 are keyed fields; trailing uses id 0 and sits right after the second object, so its
// value shows whether the read position after that object is right. writeFirst and readFirst drop
// object 5 on one side only.
struct Outer : ISerializable {
    std::int32_t number = 0;
    float ratio = 0;
    bool flag = false;
    std::uint8_t byte = 0;
    Inner first, second;
    std::map<std::string, std::string> params;
    std::unordered_map<std::string, std::string> vars;
    std::set<std::uint8_t> bytes;
    std::map<std::int32_t, std::set<std::int32_t>> keys;
    std::int32_t trailing = 0;  // id 0, right after the second object
    bool writeFirst = true, readFirst = true;

    void Serialize(CSerializer& s) override {
        s.WriteInt(number, 1);
        s.WriteFloat(ratio, 2);
        s.WriteBool(flag, 3);
        s.WriteByte(byte, 4);
        if (writeFirst) s.WriteObject(first, 5);
        s.WriteObject(second, 6);
        s.WriteInt(trailing, 0);
        s.WriteStringMap(params, 7);
        s.WriteStringHashMap(vars, 8);
        s.WriteByteSet(bytes, 9);
        s.WriteKeyMap(keys, 10);
    }
    void Deserialize(CSerializer& s) override {
        s.ReadInt(number, 1);
        s.ReadFloat(ratio, 2);
        s.ReadBool(flag, 3);
        s.ReadByte(byte, 4);
        if (readFirst) s.ReadObject(first, 5);
        s.ReadObject(second, 6);
        s.ReadInt(trailing, 0);
        s.ReadStringMap(params, 7);
        s.ReadStringHashMap(vars, 8);
        s.ReadByteSet(bytes, 9);
        s.ReadKeyMap(keys, 10);
    }
};

// Every field differs from its default: a byte above 127, an empty value, a non-ASCII value and an
// empty inner set are included on purpose.
Outer Sample() {
    Outer o;
    o.number = -123456;
    o.ratio = 2.5f;
    o.flag = true;
    o.byte = 200;
    o.first.a = 11;
    o.first.name = "first";
    o.second.a = 22;
    o.second.name = "second";
    o.params = {{"x", "1"}, {"y", ""}};
    o.vars = {{"f.a", "\x82\xA0"}, {"g.b", "2"}};
    o.bytes = {1, 7, 255};
    o.keys = {{13, {1, 2}}, {27, {}}};
    o.trailing = 77;
    return o;
}

// Writes o as the root object with id 0. A reader must use the same sequential setting to read the
// fields back.
std::shared_ptr<CMemory> Write(Outer& o, bool sequential = false) {
    CSerializer s;
    s.SetSequential(sequential);
    s.WriteObject(o, 0);
    return s.Finish();
}

}  // namespace

TEST(Serializer, RoundTripsEveryKindOfValue) {
    Outer o = Sample();
    auto blob = Write(o);
    Outer back;
    CSerializer r;
    r.Load(blob);
    r.ReadObject(back, 0);
    EXPECT_EQ(back.number, o.number);
    EXPECT_EQ(back.ratio, o.ratio);
    EXPECT_EQ(back.flag, o.flag);
    EXPECT_EQ(back.byte, o.byte);
    EXPECT_EQ(back.first.a, 11);
    EXPECT_EQ(back.first.name, "first");
    EXPECT_EQ(back.second.a, 22);
    EXPECT_EQ(back.second.name, "second");
    EXPECT_EQ(back.trailing, 77);
    EXPECT_EQ(back.params, o.params);
    EXPECT_EQ(back.vars, o.vars);
    EXPECT_EQ(back.bytes, o.bytes);
    EXPECT_EQ(back.keys, o.keys);
}

// The archive holds the value bytes first, then a directory, then a four-byte trailer that gives
// the directory's offset.
TEST(Serializer, ArchiveLayoutHasDirectoryAndTrailer) {
    CSerializer s;
    s.WriteInt(5, 1);
    s.WriteString("", 2);
    auto bytes = BytesOf(s.Finish());
    // values: int (4) + empty string (4 zero bytes); directory: 1 table {0, 2 pairs}; trailer.
    ASSERT_EQ(bytes.size(), 8u + 4 + 8 + 16 + 4);
    // Bytes 4 to 7 are the empty string: a zero length with no characters after it.
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));
    std::uint32_t directory;
    std::memcpy(&directory, bytes.data() + bytes.size() - 4, 4);
    // The trailer holds 8, so the directory starts right after the two values.
    EXPECT_EQ(directory, 8u);
}

// HashMapOrder fills order with indices into the hashes it is given. Listing ids[order[k]] must
// give the same sequence as iterating a std::unordered_map that was filled in input order. When
// the fourth argument is true, the match is with a map reserved for n entries first.
TEST(Serializer, HashMapsAndTheDirectoryKeepTheOrderOfEarlierVersions) {
    // Earlier versions listed an object's fields in the order of a hash map
    // from id to position filled as the fields were written: archives keep
    // those bytes. Any count of fields, ids small and large, dense and sparse.
    std::mt19937 random(7);
    std::vector<std::uint32_t> order;
    for (int round = 0; round < 600; ++round) {
        // Every third round uses ids drawn from the full 32-bit range; the other rounds use ids 1
        // to 100 or 1 to 5000, which are dense and sparse.
        const std::uint32_t range = round % 3 == 0 ? 100 : round % 3 == 1 ? 5000 : 0xFFFFFFFFu;
        const std::uint32_t n =
            std::min<std::uint32_t>(round < 100 ? static_cast<std::uint32_t>(round) : random() % 1200, range);
        std::vector<std::uint32_t> ids;
        std::set<std::uint32_t> seen;
        while (ids.size() < n) {
            const std::uint32_t id = range == 0xFFFFFFFFu ? static_cast<std::uint32_t>(random()) : random() % range + 1;
            if (seen.insert(id).second) ids.push_back(id);
        }
        std::unordered_map<std::uint32_t, std::uint32_t> map;
        for (std::uint32_t k = 0; k < ids.size(); ++k) map[ids[k]] = k;
        std::vector<std::uint32_t> expected;
        for (const auto& entry : map) expected.push_back(entry.first);
        // The ids themselves serve as the hashes passed in, cast to size_t.
        const std::vector<std::size_t> hashes(ids.begin(), ids.end());
        CSerializer::HashMapOrder(hashes.data(), static_cast<std::uint32_t>(ids.size()), order);
        std::vector<std::uint32_t> listed;
        for (std::uint32_t k : order) listed.push_back(ids[k]);
        ASSERT_EQ(listed, expected) << "round " << round << ", " << ids.size() << " fields";
    }
    // Hash maps of strings (variables) in the same way.
    for (int round = 0; round < 60; ++round) {
        const std::uint32_t n = static_cast<std::uint32_t>(round < 30 ? round : random() % 1500);
        std::vector<std::string> keys;
        std::unordered_map<std::string, int> map;
        while (keys.size() < n) {
            std::string key = "f.var" + std::to_string(random() % 100000);
            if (map.emplace(key, 0).second) keys.push_back(std::move(key));
        }
        std::vector<std::size_t> hashes;
        for (const std::string& key : keys) hashes.push_back(std::hash<std::string>{}(key));
        CSerializer::HashMapOrder(hashes.data(), n, order);
        std::vector<std::string> listed, expected;
        for (std::uint32_t k : order) listed.push_back(keys[k]);
        for (const auto& entry : map) expected.push_back(entry.first);
        ASSERT_EQ(listed, expected) << "round " << round << ", " << n << " keys";
        // A map given room for all keys first, as a hash map read back is.
        std::unordered_map<std::string, int> reserved;
        reserved.reserve(n);
        for (const std::string& key : keys) reserved.emplace(key, 0);
        CSerializer::HashMapOrder(hashes.data(), n, order, true);
        listed.clear();
        expected.clear();
        for (std::uint32_t k : order) listed.push_back(keys[k]);
        for (const auto& entry : reserved) expected.push_back(entry.first);
        ASSERT_EQ(listed, expected) << "round " << round << ", " << n << " keys, reserved";
    }
}

// Field k is written with id 7k and value 3k. It is read back from the last field to the first,
// and after each read the id 7k+1 is tried; no field was written with that id, so the target must
// stay -1.
TEST(Serializer, ObjectsOfManyFieldsFindEachInAnyOrder) {
    // Few fields and many, read in their order, backwards and absent ones.
    for (const std::uint32_t n : {3u, 24u, 25u, 300u}) {
        CSerializer w;
        for (std::uint32_t id = 1; id <= n; ++id) w.WriteInt(static_cast<std::int32_t>(id * 3), id * 7);
        auto blob = w.Finish();
        CSerializer r;
        r.Load(blob);
        for (std::uint32_t id = n; id >= 1; --id) {
            std::int32_t value = -1;
            r.ReadInt(value, id * 7);
            ASSERT_EQ(value, static_cast<std::int32_t>(id * 3)) << n << " fields, id " << id * 7;
            std::int32_t absent = -1;
            r.ReadInt(absent, id * 7 + 1);
            ASSERT_EQ(absent, -1);
        }
    }
}

TEST(Serializer, NewFieldKeepsItsDefaultWithOldData) {
    CSerializer w;
    w.WriteInt(42, 1);
    auto blob = w.Finish();
    CSerializer r;
    r.Load(blob);
    std::int32_t a = 0, added = 99;
    r.ReadInt(a, 1);
    // Id 2 was never written, so added keeps 99.
    r.ReadInt(added, 2);
    EXPECT_EQ(a, 42);
    EXPECT_EQ(added, 99);
}

// With two writes under id 3, a read returns the later value, 2.
TEST(Serializer, SecondWriteOfOneIdWins) {
    CSerializer w;
    w.WriteInt(1, 3);
    w.WriteInt(2, 3);
    auto blob = w.Finish();
    CSerializer r;
    r.Load(blob);
    std::int32_t v = 0;
    r.ReadInt(v, 3);
    EXPECT_EQ(v, 2);
}

// The reader skips object 5, yet object 6 and the id-0 field after it still read correctly. This
// shows the skipped object's table is not used for the next object.
TEST(Serializer, SkippedObjectDoesNotHandItsTableToTheNext) {
    Outer o = Sample();
    auto blob = Write(o);
    Outer back;
    back.readFirst = false;  // a reader that does not know the first object
    CSerializer r;
    r.Load(blob);
    r.ReadObject(back, 0);
    EXPECT_EQ(back.first.a, -1);
    EXPECT_EQ(back.second.a, 22);
    EXPECT_EQ(back.second.name, "second");
    EXPECT_EQ(back.trailing, 77);
}

// Object 5 is missing from the data, so reading it leaves every default in first untouched.
TEST(Serializer, ObjectMissingFromDataKeepsItsState) {
    Outer o = Sample();
    o.writeFirst = false;
    auto blob = Write(o);
    Outer back;
    CSerializer r;
    r.Load(blob);
    r.ReadObject(back, 0);
    EXPECT_EQ(back.first.a, -1);
    EXPECT_EQ(back.first.name, "default");
    EXPECT_EQ(back.second.name, "second");
}

TEST(Serializer, SequentialArchives) {
    Outer o = Sample();
    auto blob = Write(o, true);
    Outer back;
    CSerializer r;
    r.SetSequential(true);
    r.Load(blob);
    r.ReadObject(back, 0);
    EXPECT_EQ(back.number, o.number);
    EXPECT_EQ(back.second.name, "second");
    EXPECT_EQ(back.keys, o.keys);

    // Read with ids, the root table is empty: every id is absent.
    Outer plain;
    // This reader has no SetSequential call. SeekField(1, false) returns true, yet ReadInt still
    // leaves v at 5.
    CSerializer r2;
    r2.Load(blob);
    EXPECT_TRUE(r2.SeekField(1, false));
    std::int32_t v = 5;
    r2.ReadInt(v, 1);
    EXPECT_EQ(v, 5);
}

TEST(Serializer, ShortDataLeavesTargetsAlone) {
    // A mode-1 archive: empty root table, then only three bytes.
    std::string bytes;
    // The leading zero is the empty root table; ReadInt with id 0 then needs four bytes and finds
    // only three.
    PutU32(bytes, 0);
    bytes += "abc";
    CSerializer r;
    r.Begin(1, MemoryOf(bytes));
    std::int32_t v = 7;
    r.ReadInt(v, 0);
    EXPECT_EQ(v, 7);
    std::uint8_t b = 0;
    r.ReadByte(b, 0);
    // The failed ReadInt did not move the position, so the next byte read is still 'a'.
    EXPECT_EQ(b, 'a');
    // A string longer than what remains: empty, and the position stays.
    std::string bytes2;
    PutU32(bytes2, 0);
    // The length 1000000 is far more than the two bytes left. The next read gives 'x', so the
    // length word was consumed but no string bytes were.
    PutU32(bytes2, 1000000);
    bytes2 += "xy";
    CSerializer r2;
    r2.Begin(1, MemoryOf(bytes2));
    std::string s = "old";
    r2.ReadString(s, 0);
    EXPECT_EQ(s, "");
    std::uint8_t x = 0;
    r2.ReadByte(x, 0);
    EXPECT_EQ(x, 'x');
}

// Pairs out of key order and repeated keys: the first one read stays, in
// both kinds of map.
TEST(Serializer, StringMapsKeepTheFirstOfRepeatedKeysInAnyOrder) {
    // There are five pairs, and "a" appears twice with values 2 and then 4; the expected map keeps
    // 2. The "stale" entry placed in each map beforehand must be gone after the read.
    std::string bytes;
    PutU32(bytes, 0);
    PutU32(bytes, 5);
    for (const char* text : {"b", "1", "a", "2", "c", "3", "a", "4", "d", "5"}) {
        PutU32(bytes, static_cast<std::uint32_t>(std::strlen(text)));
        bytes += text;
    }
    const std::map<std::string, std::string> expected = {{"a", "2"}, {"b", "1"}, {"c", "3"}, {"d", "5"}};
    CSerializer r;
    r.Begin(1, MemoryOf(bytes));
    std::map<std::string, std::string> ordered = {{"stale", "x"}};
    r.ReadStringMap(ordered, 0);
    EXPECT_EQ(ordered, expected);
    CSerializer r2;
    r2.Begin(1, MemoryOf(bytes));
    std::unordered_map<std::string, std::string> hashed = {{"stale", "x"}};
    r2.ReadStringHashMap(hashed, 0);
    EXPECT_EQ((std::map<std::string, std::string>(hashed.begin(), hashed.end())), expected);
}

// The string maps read their pairs as ReadString reads strings one by one,
// on whole and on cut-off data: zero lengths, lengths past the end, a length
// cut short, repeated keys, keys out of order; the position after agrees too.
TEST(Serializer, StringMapsReadAsStringsReadOneByOne) {
    // The count says 7, but only five pairs are complete. A sixth key has a length of 1000 with
    // just "tail" after it, and there is no seventh pair.
    std::string whole;
    PutU32(whole, 0);  // no root fields
    PutU32(whole, 7);
    PutU32(whole, 0);  // an empty key
    PutU32(whole, 1);
    whole += "v";
    for (const char* text : {"b", "", "a", "two", "b", "again", "a-long-key-past-sixteen-bytes", "x"}) {
        PutU32(whole, static_cast<std::uint32_t>(std::strlen(text)));
        whole += text;
    }
    PutU32(whole, 1000);  // a length past the end of the data
    whole += "tail";
    // For each prefix, a reference reader gets the count and reads each string with ReadString. It
    // uses emplace, so the first value of a repeated key stays, and each map reader must match
    // both its pairs and its remaining byte count.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const auto blob = MemoryOf(whole.substr(0, cut));
        CSerializer reference;
        reference.Begin(1, blob);
        std::map<std::string, std::string> expected;
        const std::uint32_t count = reference.ReadCount(8);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string key, value;
            reference.ReadString(key, 0);
            reference.ReadString(value, 0);
            expected.emplace(key, value);
        }
        CSerializer r;
        r.Begin(1, blob);
        std::map<std::string, std::string> ordered = {{"stale", "x"}};
        r.ReadStringMap(ordered, 0);
        EXPECT_EQ(ordered, expected) << cut;
        EXPECT_EQ(r.Remaining(), reference.Remaining()) << cut;
        CSerializer r2;
        r2.Begin(1, blob);
        std::unordered_map<std::string, std::string> hashed = {{"stale", "x"}};
        r2.ReadStringHashMap(hashed, 0);
        EXPECT_EQ((std::map<std::string, std::string>(hashed.begin(), hashed.end())), expected) << cut;
        EXPECT_EQ(r2.Remaining(), reference.Remaining()) << cut;
    }
}

TEST(Serializer, ReadsModeOneNestedObjects) {
    // root: field 1 at an absolute position; a nested object with relative positions.
    std::string body;
    // In a nested object, a length L comes first; then a field count, then (id, offset) pairs of
    // eight bytes each, with offsets counted from the byte after L.
    std::string obj;   // after L: n, pairs, values
    PutU32(obj, 2);    // two fields
    PutU32(obj, 1);
    PutU32(obj, 20);   // relative to the byte after L: after n (4) + pairs (16)
    PutU32(obj, 2);
    PutU32(obj, 24);
    PutU32(obj, 31337);  // field 1
    PutU32(obj, 4);
    obj += "name";       // field 2
    std::string root;
    // Root offsets are counted from the start of the data: the count (4) plus two pairs (16) puts
    // field 1 at 20. The object's length word then sits at 24.
    PutU32(root, 2);
    PutU32(root, 1);
    PutU32(root, 20);  // absolute: 4 + 16
    PutU32(root, 2);
    PutU32(root, 24);
    PutU32(root, 555);                                      // field 1 at 20
    PutU32(root, static_cast<std::uint32_t>(obj.size()));  // field 2 at 24: the object
    root += obj;
    PutU32(root, 999);  // after the object, id 0

    CSerializer r;
    r.Begin(1, MemoryOf(root));
    std::int32_t v = 0;
    r.ReadInt(v, 1);
    EXPECT_EQ(v, 555);
    Inner inner;
    r.ReadObject(inner, 2);
    EXPECT_EQ(inner.a, 31337);
    EXPECT_EQ(inner.name, "name");
    std::int32_t after = 0;
    // After the nested object the position is just past it, so id 0 reads 999.
    r.ReadInt(after, 0);
    EXPECT_EQ(after, 999);
}

// Each round overwrites one to eight random bytes, and every third round also cuts the data to a
// random shorter length. Each result is read in both modes. A map cannot hold more pairs than the
// archive has bytes, so params stays bounded.
TEST(Serializer, CorruptArchivesNeitherCrashNorAllocateWildly) {
    Outer o = Sample();
    std::string good = BytesOf(Write(o));
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::string bad = good;
        int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = static_cast<char>(rng());
        if (round % 3 == 0) bad.resize(rng() % bad.size());
        for (int mode = 0; mode < 2; ++mode) {
            Outer back;
            CSerializer r;
            r.Begin(mode, MemoryOf(bad));
            r.ReadObject(back, 0);
            EXPECT_LE(back.params.size(), bad.size());
        }
    }
}

TEST(BinaryStream, BlocksDoubleAndJoin) {
    CBinaryStream s;
    std::string a(5000, 'a');
    s.Write(a.data(), 5000);
    // The first block is sized to the first write, which is 5000 bytes.
    ASSERT_EQ(s.GetBlocks().size(), 1u);
    EXPECT_EQ(s.GetBlocks().back()->GetSize(), 5000u);
    s.Write("b", 1);
    ASSERT_EQ(s.GetBlocks().size(), 2u);
    // A write that does not fit adds a new block of twice the last size, here 10000.
    EXPECT_EQ(s.GetBlocks().back()->GetSize(), 10000u);
    auto joined = s.GetMemory();
    ASSERT_TRUE(joined);
    // Joining takes only the bytes written, 5000 + 1, not the spare room in the blocks.
    EXPECT_EQ(joined->GetSize(), 5001u);
    EXPECT_EQ(joined->GetData()[5000], 'b');
    CBinaryStream empty;
    // A stream that was never written joins to null.
    EXPECT_EQ(empty.GetMemory(), nullptr);
}

namespace {
struct Point {
    int x, y;
};
struct PointExtension : ISerializerExtension {
    // Returning false for any other type lets WriteAny report that no extension took the value, as
    // the string case below shows. A Point is written as two id-0 ints in turn.
    bool Write(CSerializer& s, const std::any& holder) override {
        if (holder.type() != typeid(Point)) return false;
        auto p = std::any_cast<Point>(holder);
        s.WriteInt(p.x, 0);
        s.WriteInt(p.y, 0);
        return true;
    }
    bool Read(CSerializer& s, std::any& holder) override {
        if (holder.type() != typeid(Point)) return false;
        Point p{};
        s.ReadInt(p.x, 0);
        s.ReadInt(p.y, 0);
        holder = p;
        return true;
    }
};
}  // namespace

TEST(Serializer, ExtensionsHandleTypeErasedValues) {
    // The extension is registered on the class rather than on one serializer, so it is removed at
    // the end to keep it out of later tests.
    auto ext = std::make_shared<PointExtension>();
    CSerializer::AddExtension(ext);
    CSerializer w;
    w.WriteInt(1, 1);
    EXPECT_TRUE(w.WriteAny(std::any(Point{3, 4})));
    EXPECT_FALSE(w.WriteAny(std::any(std::string("no"))));
    auto blob = w.Finish();
    CSerializer r;
    r.Load(blob);
    std::int32_t one = 0;
    r.ReadInt(one, 1);
    std::any holder = Point{};
    EXPECT_TRUE(r.ReadAny(holder));
    EXPECT_EQ(std::any_cast<Point>(holder).x, 3);
    EXPECT_EQ(std::any_cast<Point>(holder).y, 4);
    CSerializer::RemoveExtension(ext);
}

// A directory that starts at the trailer itself holds no room for a table:
// the archive is damaged, and nothing is sized by the bytes read past it.
TEST(Serializer, ADirectoryAtTheTrailerIsDamage) {
    // The data is four zero bytes followed by a trailer that points to offset 4, which is the
    // trailer itself.
    std::string bytes(4, '\0');
    const std::uint32_t directory = 4;
    bytes.append(reinterpret_cast<const char*>(&directory), 4);
    CSerializer r;
    r.Begin(0, MemoryOf(bytes));
    EXPECT_FALSE(r.GetDamage().empty());
}
