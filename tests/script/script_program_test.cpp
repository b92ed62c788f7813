/*
 * Checks that CScriptProgram, built through CScriptProgramBuilder, gives back exactly the
 * CScriptBlock values put in. It reads them by index, by iteration and as a vector, checks their
 * archive bytes, and repeats the checks after copies, moves and Replace. It also covers jump
 * targets set after their blocks were appended. RandomBlocks supplies reproducible blocks from
 * fixed mt19937 seeds, mixing awkward names, keys, line numbers and the kValues strings, so any
 * compact inner form gets exercised. The last test builds a KWZ byte stream by hand and reads it
 * through ReadKwz into a program and a label table.
 */
#include "script/script_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "foundation/serializer.h"
#include "script/kwz_reader.h"

using namespace quenlow;

namespace {

// The bytes of a block in an archive, as a save writes it.
std::vector<std::uint8_t> ArchiveBytes(CScriptBlock block) {
    // The block is written by value with WriteObject under id 7. The finished memory's bytes are
    // copied into a vector so that two archives can be compared with ==.
    CSerializer s;
    s.WriteObject(block, 7);
    auto memory = s.Finish();
    return std::vector<std::uint8_t>(memory->GetData(), memory->GetData() + memory->GetSize());
}

CScriptProgram Build(const std::vector<CScriptBlock>& blocks) {
    // Blocks are appended in vector order, so each program index matches the index in the vector
    // that built it.
    CScriptProgramBuilder builder;
    for (const CScriptBlock& block : blocks) builder.Append(block);
    return builder.Take();
}

// Values that a compact form might store otherwise than as text.
const std::vector<std::string> kValues = {
    "", "0", "00", "007", "7", "-5", "+5", "1e3", " 500", "500 ", "12345678901234567", "123456789012345678",
    "1234567890123456789", "99999999999999999999", "2147483647", "2147483648", "-2147483648", "4294967296",
    std::string("a\0b", 3), "\x0bindex", "\xE3\x81\x82\xE3\x81\x84", std::string(300, 'x'), std::string(5000, 'y'),
};

std::vector<CScriptBlock> RandomBlocks(std::uint32_t seed, std::size_t count) {
    // A fixed seed gives the same blocks on every run. The order of the random() calls below
    // therefore fixes the data each test compares against.
    std::mt19937 random(seed);
    const std::vector<std::string> names = {"print", "@", "\x0bgoto", "lyc", "if", "", "a-very-long-tag-name-indeed"};
    const std::vector<std::string> keys = {"data", "id", "file", "0", "1", "\x0bindex", "", "estimate", "k\x01"};
    std::vector<CScriptBlock> blocks;
    std::int32_t line = 1;
    for (std::size_t i = 0; i < count; ++i) {
        CScriptBlock block(names[random() % names.size()]);
        // Line numbers cover zero, repeats, small and very large forward steps on the running
        // line, negatives from -1 to -1000, and small unordered values.
        switch (random() % 6) {
        case 0: block.line = 0; break;
        case 1: block.line = line; break;
        // The compound assignment both advances the running line and stores it, so later forward
        // steps start from the new value.
        case 2: block.line = line += static_cast<std::int32_t>(random() % 3); break;
        case 3: block.line = line += static_cast<std::int32_t>(random() % 100000); break;
        case 4: block.line = -static_cast<std::int32_t>(random() % 1000) - 1; break;
        default: block.line = static_cast<std::int32_t>(random() % 50); break;
        }
        // Every 97th block, starting with the first, gets an extreme: even i gives INT32_MAX (i =
        // 0), odd i gives INT32_MIN (i = 97).
        if (i % 97 == 0) block.line = i % 2 ? INT32_MIN : INT32_MAX;
        const std::size_t params = random() % 5;
        for (std::size_t p = 0; p < params; ++p) {
            // Two draws in three take a kValues entry, the rest the decimal text of a new random
            // number. A repeated key overwrites, so a block can end with fewer entries than
            // params.
            const std::string& value = random() % 3 ? kValues[random() % kValues.size()] : std::to_string(random());
            block.params[keys[random() % keys.size()]] = value;
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace

TEST(ScriptProgram, GivesBackEveryBlockInAnyOrder) {
    const std::vector<CScriptBlock> blocks = RandomBlocks(1, 3000);
    const CScriptProgram program = Build(blocks);
    ASSERT_EQ(program.size(), blocks.size());
    // In order, backwards, by random jumps, and each read twice.
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(program[i], blocks[i]) << i;
    for (std::size_t i = blocks.size(); i-- > 0;) ASSERT_EQ(program.Get(i), blocks[i]) << i;
    std::mt19937 random(2);
    for (int n = 0; n < 5000; ++n) {
        const std::size_t i = random() % blocks.size();
        ASSERT_EQ(program.Name(i), blocks[i].name) << i;
        ASSERT_EQ(program.Line(i), blocks[i].line) << i;
        ASSERT_EQ(program.Get(i), blocks[i]) << i;
    }
    std::size_t i = 0;
    for (const CScriptBlock& block : program) EXPECT_EQ(block, blocks[i++]);
    EXPECT_EQ(program.ToVector(), blocks);
}

TEST(ScriptProgram, KeepsTheArchiveBytesOfEveryBlock) {
    // A save stores copies of cached blocks (the carets' blocks, records):
    // a block read back from the program must write the very bytes the
    // block put in wrote.
    std::vector<CScriptBlock> blocks;
    for (const std::string& value : kValues) {
        CScriptBlock block("lyc", "id", value, 12);
        block.params["left"] = value + value;
        blocks.push_back(block);
    }
    const std::vector<CScriptBlock> random = RandomBlocks(3, 500);
    blocks.insert(blocks.end(), random.begin(), random.end());
    const CScriptProgram program = Build(blocks);
    // ASSERT stops at the first block whose archive differs.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(ArchiveBytes(program[i]), ArchiveBytes(blocks[i])) << i;
}

TEST(ScriptProgram, CopiesMovesReplacesAndFinds) {
    std::vector<CScriptBlock> blocks = RandomBlocks(4, 100);
    // Two "lua" blocks at fixed positions give IndicesOf a known answer among the random names.
    blocks[10] = CScriptBlock("lua", "script", "x = 1", 5);
    blocks[70] = CScriptBlock("lua", "script", "y = 2", 9);
    CScriptProgram program = Build(blocks);
    EXPECT_EQ(program.IndicesOf("lua"), (std::vector<std::size_t>{10, 70}));
    EXPECT_TRUE(program.IndicesOf("nothing").empty());

    CScriptBlock replaced = blocks[70];
    replaced.params["script"] = "";
    replaced.file = "dropped.lua";
    program.Replace(70, replaced);
    // file is cleared in the expectation after Replace, because the test expects the program not
    // to keep it.
    replaced.file.clear();
    blocks[70] = replaced;
    EXPECT_EQ(program.Get(70), replaced);
    EXPECT_EQ(program.Name(70), "lua");
    EXPECT_EQ(program.IndicesOf("lua"), (std::vector<std::size_t>{10, 70}));
    EXPECT_EQ(program.ToVector(), blocks);

    const CScriptProgram copy = program;
    EXPECT_EQ(copy, program);
    EXPECT_EQ(copy.ToVector(), blocks);
    // The moved-from program is expected to be empty. It is then copy-assigned from moved and must
    // compare equal to it.
    CScriptProgram moved = std::move(program);
    EXPECT_EQ(moved.ToVector(), blocks);
    EXPECT_TRUE(program.empty());  // NOLINT(bugprone-use-after-move): a moved-from program is empty
    program = moved;
    EXPECT_EQ(program, moved);
    // A program built from other random blocks must compare unequal.
    EXPECT_FALSE(program == Build(RandomBlocks(5, 100)));
}

TEST(ScriptProgram, SetsJumpTargetsLater) {
    CScriptProgramBuilder builder;
    const std::string key = "\x0bindex";
    CParamMap params{{"estimate", "$a"}, {key, "written"}, {"\x01first", "1"}};
    // AppendWithTarget returns the new block's index and names key as the parameter that SetTarget
    // will later fill with a number written as text. Block 0 already holds "written" under that
    // key, and the "3" set later replaces it.
    const std::size_t withOwn = builder.AppendWithTarget("if", 3, params, key);
    const std::size_t plain = builder.AppendWithTarget("\x0bgoto", 0, CParamMap(), key);
    builder.AppendWithTarget("loop", 4, CParamMap{{"estimate", "$b"}}, key);
    builder.Append("print", 4, "data", "x");
    builder.SetTarget(withOwn, 3);
    builder.SetTarget(plain, 2147483647);
    builder.SetTarget(plain, -1);  // the last target set holds
    const CScriptProgram program = builder.Take();
    ASSERT_EQ(program.size(), 4u);
    EXPECT_EQ(program[0].params, (CParamMap{{"estimate", "$a"}, {key, "3"}, {"\x01first", "1"}}));
    EXPECT_EQ(program[1].params, (CParamMap{{key, "-1"}}));
    // A target never set: the block has no such parameter.
    EXPECT_EQ(program[2].params, (CParamMap{{"estimate", "$b"}}));
    EXPECT_EQ(program[3], CScriptBlock("print", "data", "x", 4));
}

TEST(ScriptProgram, ReadsPreParsedFilesAsBlockObjects) {
    // Parameters out of order and a repeated key (the last value holds).
    auto text = [](const std::string& s) {
        std::string out;
        const std::uint32_t n = static_cast<std::uint32_t>(s.size());
        // text writes a 32-bit length in host byte order, then the bytes, then a closing NUL.
        // number writes a raw int32.
        out.append(reinterpret_cast<const char*>(&n), 4);
        return out + s + '\0';
    };
    auto number = [](std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    std::string data = std::string("KWZ\x01\0", 5) + number(3);
    data += number(1) + text("top");
    data += number(0) + text("lyc") + number(7) + number(3) + text("z") + text("1") + text("a") + text("007") +
            text("z") + text("2");
    data += number(0) + text("@") + number(7) + number(0);
    CScriptProgram program;
    std::unordered_map<std::string, std::int32_t> labels;
    // The test expects false from this well-formed stream.
    EXPECT_FALSE(ReadKwz(data.data(), data.size(), program, labels));
    ASSERT_EQ(program.size(), 2u);
    CScriptBlock lyc("lyc", 7);
    lyc.params = {{"a", "007"}, {"z", "2"}};
    EXPECT_EQ(program[0], lyc);
    EXPECT_EQ(program[1], CScriptBlock("@", 7));
    // The label maps to index 0, the first block after it, because the label record adds no block
    // of its own.
    EXPECT_EQ(labels.at("top"), 0);
}
