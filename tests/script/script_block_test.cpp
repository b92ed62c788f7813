/*
 * Tests CScriptBlock: what each constructor fills, the tag and CSV text forms, and the archive
 * format read and written through CSerializer. Archive writes any ISerializable as object 0, and
 * ReadBack loads it into a given block. This lets a test write bytes in an older layout and check
 * how a block reads them. Legacy writes the fields of an older text block and OrderedForm writes
 * parameters from a std::map. Together they check that a block reads both layouts and writes
 * byte-identical archives.
 */
#include "script/script_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>

using namespace quenlow;

namespace {

// Uses field 2 for the line, 3 for the name, 4 for the parameters and 1 for the kind, as
// OrderedForm does for the first three. writeLine and writeKind leave a field out.
struct Legacy : ISerializable {
    bool writeKind = true;
    std::int32_t kind = 0;
    bool writeLine = true;
    std::string name = "abc";
    void Serialize(CSerializer& s) override {
        if (writeLine) s.WriteInt(7, 2);
        s.WriteString(name, 3);
        s.WriteStringMap({}, 4);
        if (writeKind) s.WriteInt(kind, 1);
    }
    void Deserialize(CSerializer&) override {}
};

std::shared_ptr<CMemory> Archive(ISerializable& object) {
    CSerializer s;
    s.WriteObject(object, 0);
    return s.Finish();
}

// The start block is taken by value and returned after reading, so fields the archive lacks keep
// the values it started with.
CScriptBlock ReadBack(const std::shared_ptr<CMemory>& blob, CScriptBlock start = CScriptBlock()) {
    CSerializer r;
    r.Load(blob);
    r.ReadObject(start, 0);
    return start;
}

}  // namespace

TEST(ScriptBlock, ConstructorsFillOnlyWhatTheyName) {
    EXPECT_EQ(CScriptBlock(), CScriptBlock("", 0));
    CScriptBlock full("print", "data", "text", 12);
    EXPECT_EQ(full.name, "print");
    EXPECT_EQ(full.GetParam("data"), "text");
    EXPECT_EQ(full.line, 12);
    EXPECT_EQ(full.file, "");
    EXPECT_EQ(CScriptBlock("wait", "time", "5").line, 0);
    EXPECT_EQ(full.GetParam("absent"), "");
    EXPECT_FALSE(full.HasParam("absent"));

    CScriptBlock copy;
    copy.file = "x.lua";
    // Assignment replaces every field, so the file that copy had set becomes the empty file of
    // full.
    copy = full;
    EXPECT_EQ(copy, full);
    const CScriptBlock& self = copy;
    copy = self;  // assigning a block to itself changes nothing
    EXPECT_EQ(copy, full);
}

TEST(ScriptBlock, TextForms) {
    CScriptBlock wait("wait");
    wait.params["time"] = "500";
    wait.params["skip"] = "1";
    EXPECT_EQ(wait.ToTagString(), "[wait skip=\"1\" time=\"500\"]");
    CScriptBlock quoted("x", "v", "a\"b]", 0);
    EXPECT_EQ(quoted.ToTagString(), "[x v=\"a\"b]\"]");  // not escaped
    EXPECT_EQ(CScriptBlock("@").ToTagString(), "[@]");

    // ParamsToCsv writes the name, then each key and value in key order (a,k before b), with
    // commas inside values escaped by a backslash.
    EXPECT_EQ(CScriptBlock("var", "a", "1,2").ParamsToCsv(), "var,a,1\\,2");
    CScriptBlock two("var");
    two.params["b"] = ",,";
    two.params["a,k"] = "";
    EXPECT_EQ(two.ParamsToCsv(), "var,a,k,,b,\\,\\,");
}

TEST(ScriptBlock, SerializesAndReadsBack) {
    CScriptBlock block("lyc", 42);
    // The parameters include an empty key, the hidden index key and non-ASCII bytes. file is set
    // only to show that it is not archived and reads back empty.
    block.params = {{"id", "bg"}, {"file", "\x83\x5C.png"}, {"", ""}, {"\x0bindex", "7"}};
    block.file = "not written";
    auto blob = Archive(block);
    CScriptBlock back = ReadBack(blob);
    EXPECT_EQ(back.name, block.name);
    EXPECT_EQ(back.params, block.params);
    EXPECT_EQ(back.line, 42);
    EXPECT_EQ(back.file, "");

    // Negative lines survive as well, and blocks in a container read in order.
    std::deque<CScriptBlock> blocks{CScriptBlock("a", "k", "v", -3), CScriptBlock("b", 0), block};
    struct Holder : ISerializable {
        std::deque<CScriptBlock>* blocks;
        // Field 1 is written before the deque in field 6, but Deserialize asks only for field 6,
        // so reading a field passes over the ones it does not name.
        void Serialize(CSerializer& s) override {
            s.WriteInt(1, 1);
            s.WriteBlockDeque(*blocks, 6);
        }
        void Deserialize(CSerializer& s) override { s.ReadBlockDeque(*blocks, 6); }
    } out;
    out.blocks = &blocks;
    auto many = Archive(out);
    std::deque<CScriptBlock> read;
    Holder in;
    in.blocks = &read;
    CSerializer r;
    r.Load(many);
    r.ReadObject(in, 0);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], blocks[0]);
    EXPECT_EQ(read[1], blocks[1]);
    EXPECT_EQ(read[2].params, block.params);
}

TEST(ScriptBlock, ReadsOldTextBlocks) {
    struct Case {
        bool writeKind;
        std::int32_t kind;
        const char* name;
        const char* data;
    } cases[] = {
        {true, 0, "print", "abc"},
        {true, 1, "abc", nullptr},
        {false, 0, "abc", nullptr},
    };
    // Kind 0 turns the old text into a print block with that text as data. Kind 1, or no kind at
    // all, keeps the text as the block name with no parameters. The line written as 7 is read in
    // every case.
    for (const Case& c : cases) {
        Legacy legacy;
        legacy.writeKind = c.writeKind;
        legacy.kind = c.kind;
        CScriptBlock back = ReadBack(Archive(legacy));
        EXPECT_EQ(back.name, c.name);
        if (c.data)
            EXPECT_EQ(back.GetParam("data"), c.data);
        else
            EXPECT_TRUE(back.params.empty());
        EXPECT_EQ(back.line, 7);
    }
    Legacy noLine;
    noLine.writeLine = false;
    CScriptBlock start("old", 99);
    EXPECT_EQ(ReadBack(Archive(noLine), start).line, 99);  // absent keeps the value
    EXPECT_EQ(ReadBack(Archive(noLine)).line, 0);
}

TEST(ScriptBlock, ArchiveBytesAreThoseOfTheOrderedMapForm) {
    // Archives written when the parameters were an ordered map load, and a
    // block writes the very same bytes.
    struct OrderedForm : ISerializable {
        // The keys are listed out of order, and std::map writes them sorted, with the empty key
        // and the 0x0b key first.
        std::map<std::string, std::string> params = {
            {"top", "2"}, {"left", "1"}, {"", "e"}, {"\x0bindex", "9"}, {"file", std::string(40, 'f')}};
        void Serialize(CSerializer& s) override {
            s.WriteInt(-12, 2);
            s.WriteString("lyc", 3);
            s.WriteStringMap(params, 4);
        }
        void Deserialize(CSerializer&) override {}
    } old;
    const auto oldBytes = Archive(old);
    const CScriptBlock back = ReadBack(oldBytes);
    EXPECT_EQ(back.name, "lyc");
    EXPECT_EQ(back.line, -12);
    EXPECT_EQ(back.params.ToStdMap(), old.params);

    CScriptBlock block("lyc", -12);
    for (const auto& [k, v] : old.params) block.params[k] = v;
    const auto newBytes = Archive(block);
    // A block filled from the same pairs must give the same size and the same bytes, so an archive
    // written either way reads back the same.
    ASSERT_EQ(newBytes->GetSize(), oldBytes->GetSize());
    EXPECT_EQ(std::memcmp(newBytes->GetData(), oldBytes->GetData(), oldBytes->GetSize()), 0);
}
