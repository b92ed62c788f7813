/*
 * Tests a key configuration that maps action numbers to key-code sets plus wheel-up and wheel-down
 * flags, and answers IsDecide from the input object's per-frame key states. The fixture makes a
 * window on a fake platform and an input object for it, and Frame sets the fake key states and
 * steps the input by 16 ms, so each IsDecide reads one frame. The tests cover the default table,
 * presses counting once, wheel notches being used up, entries made by lookup, and serializer round
 * trips, including data that holds only the key map.
 */
#include "shell/key_config.h"

#include <gtest/gtest.h>

#include "foundation/serializer.h"
#include "platform/fake/fake_platform.h"
#include "platform/virtual_keys.h"
#include "shell/input.h"
#include "shell/window.h"

using namespace quenlow;
using namespace quenlow::platform;
using quenlow::platform::fake::FakePlatform;

namespace {

class KeyConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test expects Create to return false. The input object is made after the window
        // because it needs the window handle.
        ASSERT_FALSE(window.Create(0, 0, 640, 480, nullptr, "Quenlow", "", WS_POPUP, SW_SHOW, nullptr));
        platform.SetScreenCursorPos(100, 100);
        input = std::make_unique<CQuenlowInput>(window.GetWindowHandle());
    }
    void Frame(std::initializer_list<int> down) {
        // Every key is cleared first, so a frame holds only the listed keys. A key listed in two
        // frames in a row therefore reads as held, not newly pressed.
        for (int key = 0; key < 256; ++key) platform.SetKeyDown(key, false);
        for (int key : down) platform.SetKeyDown(key, true);
        // The clock starts at 1000, so the first Update sees 1016.
        time += 16;
        input->Update(time);
    }

    FakePlatform platform;
    CWindow window;
    std::unique_ptr<CQuenlowInput> input;
    std::uint32_t time = 1000;
};

// Exposes how many actions have entries.
class InspectableKeyConfig : public CQuenlowKeyConfig {
public:
    // Counting the action-to-keys map shows whether a lookup added an entry.
    std::size_t Entries() const { return keys_.size(); }
};

}  // namespace

TEST_F(KeyConfigTest, DefaultsDecideOnClickEnterAndWheelDown) {
    CQuenlowKeyConfig config;
    // A configuration built without arguments is tied to the input object the fixture made.
    EXPECT_EQ(config.GetInput(), input.get());
    Frame({});
    EXPECT_FALSE(config.IsDecide(CQuenlowKeyConfig::ACTION_DECIDE));
    Frame({VK_LBUTTON});
    EXPECT_TRUE(config.IsDecide(CQuenlowKeyConfig::ACTION_DECIDE));
    Frame({VK_LBUTTON});  // held: no second decision
    EXPECT_FALSE(config.IsDecide(CQuenlowKeyConfig::ACTION_DECIDE));
    Frame({VK_RETURN});
    EXPECT_TRUE(config.IsDecide(CQuenlowKeyConfig::ACTION_DECIDE));
    Frame({});
    // A delta of -120 is one downward notch, which decides with no key down.
    input->AddWheelDelta(-120);
    EXPECT_TRUE(config.IsDecide(CQuenlowKeyConfig::ACTION_DECIDE));
    // Alt+Enter is the full-screen key, never a decision.
    Frame({});
    // The empty frame before it makes Enter a fresh press. With left Alt also down, it still does
    // not decide.
    Frame({VK_LMENU, VK_RETURN});
    EXPECT_FALSE(config.IsDecide(CQuenlowKeyConfig::ACTION_DECIDE));
    // The default table in a few rows.
    EXPECT_EQ(config.GetKeys(CQuenlowKeyConfig::ACTION_RCLICK_OPEN), (std::set<std::int32_t>{2, 27, 139}));
    EXPECT_EQ(config.GetKeys(CQuenlowKeyConfig::ACTION_CONTROL_SKIP), (std::set<std::int32_t>{17, 140}));
    EXPECT_EQ(config.GetKeys(CQuenlowKeyConfig::ACTION_SHOW_WINDOW),
              (std::set<std::int32_t>{1, 2, 13, 16, 17, 27, 32, 38, 40, 65, 139, 140, 143, 151, 152, 153, 154}));
    EXPECT_TRUE(config.GetWheelUp(CQuenlowKeyConfig::ACTION_AUTO_OFF));
    EXPECT_FALSE(config.GetWheelDown(CQuenlowKeyConfig::ACTION_AUTO_OFF));
    EXPECT_TRUE(config.GetWheelUp(CQuenlowKeyConfig::ACTION_SKIP_OFF));
    EXPECT_TRUE(config.GetWheelDown(CQuenlowKeyConfig::ACTION_SKIP_OFF));
    EXPECT_TRUE(config.GetKeys(CQuenlowKeyConfig::ACTION_AVOID_ON).empty());
}

TEST_F(KeyConfigTest, DefaultActionsFireOnTheirKeys) {
    CQuenlowKeyConfig config;
    struct Case {
        int action;
        int key;
        bool fires;
    } cases[] = {
        {CQuenlowKeyConfig::ACTION_RCLICK_OPEN, VK_ESCAPE, true},
        {CQuenlowKeyConfig::ACTION_RCLICK_OPEN, VK_RBUTTON, true},
        {CQuenlowKeyConfig::ACTION_RCLICK_CLOSE, VK_ESCAPE, true},
        {CQuenlowKeyConfig::ACTION_HIDE_WINDOW, VK_SPACE, true},
        {CQuenlowKeyConfig::ACTION_SHOW_WINDOW, 'A', true},
        {CQuenlowKeyConfig::ACTION_BACKLOG_OPEN, VK_UP, true},
        {CQuenlowKeyConfig::ACTION_BACKLOG_FORWARD, VK_DOWN, true},
        {CQuenlowKeyConfig::ACTION_AUTO_ON, 'A', true},
        {CQuenlowKeyConfig::ACTION_AUTO_ON, VK_SPACE, false},
        {CQuenlowKeyConfig::ACTION_AUTO_OFF, VK_LBUTTON, false},
        {CQuenlowKeyConfig::ACTION_AUTO_OFF_BY_CLICK, VK_LBUTTON, true},
        {CQuenlowKeyConfig::ACTION_SKIP_ON, VK_RSHIFT, true},
        {CQuenlowKeyConfig::ACTION_SKIP_OFF, VK_SPACE, true},
        {CQuenlowKeyConfig::ACTION_DECIDE, VK_ESCAPE, false},
    };
    for (const Case& c : cases) {
        Frame({});
        Frame({c.key});
        EXPECT_EQ(config.IsDecide(c.action), c.fires) << c.action << " " << c.key;
    }
}

TEST_F(KeyConfigTest, WheelBindingsAndTheFirstActionAskedTakesTheNotch) {
    CQuenlowKeyConfig config;
    // Binding KEY_WHEEL_UP sets the wheel-up flag instead of adding to the key set. Binding it
    // twice changes nothing, so action 0's keys stay {1, 13}.
    config.Bind(0, KEY_WHEEL_UP);
    config.Bind(0, KEY_WHEEL_UP);
    EXPECT_TRUE(config.GetWheelUp(0));
    EXPECT_EQ(config.GetKeys(0), (std::set<std::int32_t>{1, 13}));
    Frame({});
    input->AddWheelDelta(120);
    EXPECT_TRUE(config.IsDecide(0));
    EXPECT_FALSE(config.IsDecide(CQuenlowKeyConfig::ACTION_BACKLOG_OPEN));  // already taken
    // Both directions are asked even when the first answers.
    input->AddWheelDelta(120);
    input->SetKeyState(KEY_WHEEL_DOWN, KEY_PRESSED);
    EXPECT_TRUE(config.IsDecide(0));
    EXPECT_FALSE(input->IsDown(KEY_WHEEL_UP));
    EXPECT_FALSE(input->IsDown(KEY_WHEEL_DOWN));
}

TEST_F(KeyConfigTest, AskingAboutAnUnboundActionLeavesAnEmptyEntry) {
    InspectableKeyConfig config;
    std::size_t before = config.Entries();
    Frame({VK_LBUTTON});
    // Action 40 has no entry. Asking about it adds an empty one and returns false, even with the
    // left button pressed.
    EXPECT_FALSE(config.IsDecide(40));
    EXPECT_EQ(config.Entries(), before + 1);
    EXPECT_TRUE(config.GetKeys(40).empty());
}

TEST_F(KeyConfigTest, ControlSkipWhileHeld) {
    CQuenlowKeyConfig config;
    // Either control key counts, and it is checked while held, not only on the frame it is
    // pressed.
    Frame({VK_LCONTROL});
    EXPECT_TRUE(config.IsControlSkipDown());
    Frame({VK_RCONTROL});
    EXPECT_TRUE(config.IsControlSkipDown());
    Frame({});
    EXPECT_FALSE(config.IsControlSkipDown());
}

TEST_F(KeyConfigTest, SaveAndLoadKeepKeysAndWheelBindings) {
    CQuenlowKeyConfig saved;
    // ClearBindings drops the key set and both wheel flags. The loaded checks show this: action 0
    // loses its default wheel-down, and BACKLOG_OPEN loses its wheel-up.
    saved.ClearBindings(0);
    saved.Bind(0, VK_SPACE);
    saved.Bind(0, KEY_WHEEL_UP);
    saved.ClearBindings(CQuenlowKeyConfig::ACTION_BACKLOG_OPEN);
    CSerializer writer;
    // The object is written as field 1 and must be read back with the same number.
    writer.WriteObject(saved, 1);
    std::shared_ptr<CMemory> data = writer.Finish();

    // A restore makes a configuration with the default table and reads into it.
    CQuenlowKeyConfig loaded;
    CSerializer reader;
    reader.Load(data);
    reader.ReadObject(loaded, 1);
    EXPECT_EQ(loaded.GetKeys(0), (std::set<std::int32_t>{VK_SPACE}));
    EXPECT_TRUE(loaded.GetWheelUp(0));
    EXPECT_FALSE(loaded.GetWheelDown(0));
    EXPECT_TRUE(loaded.GetKeys(CQuenlowKeyConfig::ACTION_BACKLOG_OPEN).empty());
    EXPECT_FALSE(loaded.GetWheelUp(CQuenlowKeyConfig::ACTION_BACKLOG_OPEN));
    // Actions left untouched keep their defaults: BACKLOG_FORWARD keeps wheel-down, and
    // HIDE_WINDOW keeps {32, 154}.
    EXPECT_TRUE(loaded.GetWheelDown(CQuenlowKeyConfig::ACTION_BACKLOG_FORWARD));
    EXPECT_EQ(loaded.GetKeys(CQuenlowKeyConfig::ACTION_HIDE_WINDOW), (std::set<std::int32_t>{32, 154}));
}

TEST_F(KeyConfigTest, DataWithoutWheelFieldsKeepsTheDefaultWheels) {
    // Older data: only the key sets, as field 1.
    std::map<std::int32_t, std::set<std::int32_t>> keys = {{0, {VK_SPACE}}, {5, {}}};
    // Writes only a key map as field 1 inside the object, so the data carries no wheel fields. It
    // is only written, so Deserialize does nothing.
    class OldConfig : public ISerializable {
    public:
        explicit OldConfig(std::map<std::int32_t, std::set<std::int32_t>>& keys) : keys_(keys) {}
        void Serialize(CSerializer& s) override { s.WriteKeyMap(keys_, 1); }
        void Deserialize(CSerializer& s) override {}

    private:
        // Holds a reference to the test's map, which stays alive through the write.
        std::map<std::int32_t, std::set<std::int32_t>>& keys_;
    } old(keys);
    CSerializer writer;
    writer.WriteObject(old, 1);
    std::shared_ptr<CMemory> data = writer.Finish();

    CQuenlowKeyConfig loaded;
    CSerializer reader;
    reader.Load(data);
    reader.ReadObject(loaded, 1);
    EXPECT_EQ(loaded.GetKeys(0), (std::set<std::int32_t>{VK_SPACE}));
    EXPECT_TRUE(loaded.GetKeys(5).empty());
    // Action 7 is absent from the written map, so it reads empty, not its default.
    EXPECT_TRUE(loaded.GetKeys(7).empty());  // the key map is replaced as a whole
    // Wheel flags missing from the data keep their defaults. Action 5 keeps wheel-up even though
    // its key set is now empty.
    EXPECT_TRUE(loaded.GetWheelDown(0));
    EXPECT_TRUE(loaded.GetWheelUp(5));
}
