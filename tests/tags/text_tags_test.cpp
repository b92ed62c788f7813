/*
 * Exercises the text tags on a real stage: page overflow and page turns, ruby groups, page records
 * handed to the backlog, waits, text tweens, message layer switching, line-breaking rules, links,
 * homing glyphs and text entry. The TextTags fixture boots a script and then swaps every message
 * layer and saved style to a box font renderer, so character widths are predictable. Tests check
 * the engine status after a frame, the current page record and backlog pages flattened to
 * "name:data" strings, and the laid-out lines and blocks of the default message layer. Text entry
 * is driven by test doubles installed through the engine's parts factories.
 */
#include <gtest/gtest.h>

#include "graphics/layer_set.h"
#include "stage/stage.h"
#include "support/engine_harness.h"
#include "support/test_util.h"
#include "text/linkable_text_layer.h"
#include "text/text_layer_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// The engine on a real stage whose message layers draw with the box font
// (20 px characters, 30 px rows): [font width=100 height=60] makes pages of
// two lines of five characters.
class TextTags : public ::testing::Test {
protected:
    TextTags() : h(RealStageOptions()) {}

    // The font swap runs after boot so it reaches the layers boot made; a layer a script tag makes
    // later keeps its own font unless UseBoxFont runs again.
    void Boot(const std::string& script) {
        h.WriteScript("main.iet", script);
        ASSERT_FALSE(h.Boot());
        UseBoxFont();
    }
    // Every message layer made so far draws with the box font.
    void UseBoxFont() {
        for (auto& [name, entry] : h.RealStage().GetMessageLayers()) {
            // Layers that are not CLinkableTextLayer are left unchanged.
            auto* layer = dynamic_cast<CLinkableTextLayer*>(entry.layer.get());
            if (!layer) continue;
            layer->fontRenderer = BoxFontRenderer(h.RealStage().GetRenderer());
            layer->property.face = layer->property.rubyface = "box";
            layer->property.size = 20;
            layer->property.rubysize = 10;
        }
        // The default style and every entry of every style stack get the same box properties, so a
        // style restored later does not bring the old font back.
        CFontProperty& style = h.Engine().defaultStyle;
        style.property.face = style.property.rubyface = "box";
        style.property.size = 20;
        style.property.rubysize = 10;
        for (auto& [name, stack] : h.Engine().styleStacks)
            for (CFontProperty& s : stack) s.property = style.property;
    }
    CLinkableTextLayer& Layer(const std::string& name = "") {
        auto& layers = h.RealStage().GetMessageLayers();
        // at throws if no layer has that name; the default message layer's name is the empty
        // string.
        return dynamic_cast<CLinkableTextLayer&>(*layers.at(name).layer);
    }
    std::vector<std::string> PageData(const std::vector<CScriptBlock>& page) {
        std::vector<std::string> out;
        // Blocks with a data param become "name:data" and the rest just the name, e.g. "print:あ"
        // and "font".
        for (const CScriptBlock& b : page) out.push_back(b.name + (b.HasParam("data") ? ":" + b.GetParam("data") : ""));
        return out;
    }

    EngineHarness h;
};

}  // namespace

TEST_F(TextTags, AnOverflowingPrintWaitsTurnsThePageAndPrintsTheRest) {
    // At 20 px per character, a 100 × 60 box holds two rows of five, ten characters; of the
    // fifteen printed, あ to こ fit and さしすせそ is logged as the overflow.
    Boot("[font width=100 height=60]\n[print data=あいうえおかきくけこさしすせそ]\n[probe.record]\n");
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(h.Num("s.overflowed"), 1);
    EXPECT_TRUE(h.Logged("メッセージレイヤーがあふれました。(さしすせそ)"));
    EXPECT_EQ(Layer().GetCharCounter(), 10);
    // The page record keeps only the part shown, so the rest is recorded on the next page.
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")),
              (std::vector<std::string>{"font", "print:あいうえおかきくけこ"}));
    // The click turns the page: the full page goes to the backlog and the new page record starts
    // with the five remaining characters and no font block.
    h.Click();
    h.Frames(2);
    ASSERT_EQ(h.Backlog().pages.size(), 1u);
    EXPECT_EQ(PageData(h.Backlog().pages[0].page), (std::vector<std::string>{"font", "print:あいうえおかきくけこ"}));
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")), (std::vector<std::string>{"print:さしすせそ"}));
    EXPECT_EQ(Layer().GetCharCounter(), 5);
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST_F(TextTags, APrintTooWideIsDroppedAndNotRecorded) {
    // A 30 px width holds one 20 px character per row, so a seven-character block can never fit on
    // a line and is dropped, leaving only the font block in the record.
    Boot("[font width=30 height=60]\n[print data=aaaaaaa]\n");
    h.RunToEnd();
    EXPECT_TRUE(h.Logged("このシナリオブロックは単体で一行に収まらないため無視されます。(aaaaaaa)"));
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")), (std::vector<std::string>{"font"}));
}

TEST_F(TextTags, ARubyGroupOnAFullPageMovesWholeToTheNext) {
    // Nine characters leave one free cell; the ruby group 漢字 needs two, so base and ruby move
    // together to the next page, while their blocks are still recorded on the first page.
    Boot("[font width=100 height=60]\n[print data=あいうえおかきくけ]\n[ruby text=かんじ]\n[print data=漢]\n"
         "[print data=字]\n[/ruby]\n[probe.record]\n");
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")),
              (std::vector<std::string>{"font", "print:あいうえおかきくけ", "ruby", "print:漢", "print:字"}));
    h.Click();
    h.Frames(2);
    ASSERT_EQ(h.Backlog().pages.size(), 1u);
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")), (std::vector<std::string>{"/ruby"}));
    ASSERT_EQ(Layer().lines[0]->blocks.size(), 1u);
    EXPECT_EQ(Layer().lines[0]->blocks[0]->chars.size(), 2u);
    EXPECT_EQ(Layer().lines[0]->blocks[0]->rubyChars.size(), 3u);
    EXPECT_EQ(h.Engine().rubyState.open, 0);
}

TEST_F(TextTags, RubyErrors) {
    // The nested ruby logs an error yet is still recorded; the second /ruby has no open pair, logs
    // an error and is not recorded, and the base x carries one ruby character.
    Boot("[ruby text=a]\n[ruby text=b]\n[print data=x]\n[/ruby]\n[/ruby]\n");
    h.RunToEnd();
    EXPECT_TRUE(h.Logged("rubyタグは二重にできません。"));
    EXPECT_TRUE(h.Logged("対になるrubyタグが見つかりません。"));
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")),
              (std::vector<std::string>{"ruby", "ruby", "print:x", "/ruby"}));
    EXPECT_EQ(Layer().lines[0]->blocks[0]->rubyChars.size(), 1u);
}

TEST_F(TextTags, RpHandsThePageToTheBacklogUnlessTurnedOff) {
    // The first rp hands page "print:あ" to the backlog with the annotation from
    // s.backlog.annotation; rp backlog=0 turns the page without a backlog entry, so only one page
    // exists.
    Boot("[print data=あ]\n[probe.set name=s.backlog.annotation value=note]\n[rp]\n[print data=い]\n[rp backlog=0]\n"
         "[print data=う]\n");
    h.RunToEnd();
    ASSERT_EQ(h.Backlog().pages.size(), 1u);
    EXPECT_EQ(PageData(h.Backlog().pages[0].page), (std::vector<std::string>{"print:あ"}));
    EXPECT_EQ(h.Backlog().pages[0].annotation, "note");
    EXPECT_EQ(h.Backlog().pages[0].messageLayer, "");
    EXPECT_TRUE(h.Backlog().pages[0].includeStyle);
    // Every rp starts a new page record.
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")), (std::vector<std::string>{"print:う"}));
}

TEST_F(TextTags, RpWithBacklogOneRecordsEvenWhenWritingIsOff) {
    Boot("[print data=あ]\n[rp backlog=1]\n[print data=い]\n[rp]\n");
    // writeBacklog 0 is set after Boot and before the run: rp backlog=1 still writes, while the
    // plain rp follows the setting and writes nothing.
    h.Engine().writeBacklog = 0;
    h.RunToEnd();
    ASSERT_EQ(h.Backlog().pages.size(), 1u);
    EXPECT_EQ(PageData(h.Backlog().pages[0].page), (std::vector<std::string>{"print:あ"}));
}

TEST_F(TextTags, WaitKinds) {
    // A time.
    Boot("[wait time=100]\n[probe.record]\n");
    // After the first frame and five more the 100 ms wait still holds; three more frames end it.
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    h.Frames(5);
    EXPECT_TRUE(h.Records().empty());
    h.Frames(3);
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST_F(TextTags, WaitForASoundEffect) {
    Boot("[wait se=unknown]\n[probe.record n=1]\n[wait se=voice]\n[probe.record n=2]\n[wait se=voice time=500]\n"
         "[probe.record n=3]\n");
    // Effect id voice is mapped to fake channel 3, marked as playing once.
    h.Engine().soundEffectChannels["voice"] = 3;
    h.Effects().playStates[3] = ISoundManager::STATE_PLAYING_ONCE;
    h.Frame();
    ASSERT_EQ(h.Records().size(), 1u);  // an unknown id does not wait
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    EXPECT_TRUE(h.Caret().waitSound);
    // Once channel 3 reports stopped, the untimed wait ends and the timed one on the same id does
    // not start, so both later records come in one frame.
    h.Effects().playStates[3] = ISoundManager::STATE_STOPPED;
    h.Frame();
    // Not playing: the timed wait does not wait either.
    EXPECT_EQ(h.Records().size(), 3u);
}

TEST_F(TextTags, WaitForTheText) {
    // The in-tween fades each character over 300 ms, so wait scenario=1 holds for more than ten
    // frames, until every show tween of the layer is done.
    Boot("[scetween mode=add type=in param=alpha diff=-255 time=300]\n[print data=あいう]\n[wait scenario=1]\n"
         "[probe.record n=1]\n");
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    EXPECT_FALSE(Layer().AreShowTweensDone());
    EXPECT_GT(h.RunUntil([&] { return !h.Records().empty(); }, 100), 10);
    EXPECT_TRUE(Layer().AreShowTweensDone());
}

TEST_F(TextTags, WaitWithInputTwoIsSkippedWhileSkipping) {
    Boot("[wait input=2 time=1000]\n[probe.record n=1]\n[wait time=100]\n[probe.record n=2]\n");
    h.Engine().commandSkip = 1;
    h.Engine().skipUnread = 1;  // unread text would end the skip
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);  // a time still waits
}

TEST_F(TextTags, SceTweenBuildsTheLists) {
    // Each tag adds one tween to its type's list for layer ""; where both msec and time are given
    // the tween keeps time (100), and with only msec the hide tween takes it as its time (40).
    Boot("[scetween mode=add type=in param=alpha diff=-255 time=300 delay=30]\n"
         "[scetween mode=add type=out param=entirexscale diff=50 msec=200 time=100 ease=easeout_quad randomdelay=1]\n"
         "[scetween mode=add type=show param=spin ease=nonsense]\n"
         "[scetween mode=add type=hide param=top diff=20 msec=40]\n"
         "[scetween mode=add type=elsewhere param=top]\n");
    h.RunToEnd();
    const TextTweenList& in = h.Engine().textTransitions[CQuenlow::TRANSITION_IN][""];
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in.front().kind, 2);
    EXPECT_FLOAT_EQ(in.front().diff, -1.0f);
    EXPECT_EQ(in.front().time, 300);
    EXPECT_EQ(in.front().delay, 30);
    EXPECT_FALSE(in.front().out);
    const CTextTweenInfo& out = h.Engine().textTransitions[CQuenlow::TRANSITION_OUT][""].front();
    EXPECT_EQ(out.kind, 3);
    EXPECT_TRUE(out.entire);
    EXPECT_FLOAT_EQ(out.diff, 0.5f);
    EXPECT_EQ(out.time, 100);
    EXPECT_EQ(out.ease, 2);
    EXPECT_TRUE(out.randomDelay);
    EXPECT_TRUE(out.out);
    const CTextTweenInfo& show = h.Engine().textTransitions[CQuenlow::TRANSITION_SHOW][""].front();
    EXPECT_EQ(show.kind, 6);
    EXPECT_EQ(show.ease, 31);
    const CTextTweenInfo& hide = h.Engine().textTransitions[CQuenlow::TRANSITION_HIDE][""].front();
    EXPECT_EQ(hide.time, 40);
    EXPECT_TRUE(hide.out);
    // Booting again clears the lists, so text tweens do not survive a boot.
    ASSERT_FALSE(h.Boot());
    EXPECT_TRUE(h.Engine().textTransitions[CQuenlow::TRANSITION_IN][""].empty());
}

TEST_F(TextTags, ChgMsgStacks) {
    // chgmsg id=name switches to name; after chgmsg id=full stack=0, one /chgmsg returns to the
    // default layer "", and the extra /chgmsg tags find no pair and log the error; the final bare
    // chgmsg picks a numeric name.
    Boot("[chgmsg id=name]\n[probe.record v=$s.current_message_layer]\n[chgmsg id=full stack=0]\n"
         "[/chgmsg]\n[probe.record v=$s.current_message_layer]\n[/chgmsg]\n[/chgmsg]\n"
         "[probe.record v=$s.current_message_layer]\n[chgmsg]\n");
    h.RunToEnd();
    ASSERT_EQ(h.Records().size(), 3u);
    EXPECT_EQ(h.Records()[0].GetParam("v"), "name");
    EXPECT_EQ(h.Records()[1].GetParam("v"), "");
    EXPECT_EQ(h.Records()[2].GetParam("v"), "");
    EXPECT_TRUE(h.Logged("対になるchgmsgタグが見つかりません。現在のメッセージレイヤーは  です。"));
    const std::string random = h.Engine().messageLayer;
    ASSERT_FALSE(random.empty());
    // std::stoi throws unless the name starts with a number; the name must stay at most 65535.
    EXPECT_LE(std::stoi(random), 65535);
    EXPECT_EQ(h.Engine().styleStacks[random].size(), 1u);
    EXPECT_TRUE(h.RealStage().GetMessageLayers().count("full"));
}

TEST_F(TextTags, RuleSlotsTakeOverAtRp) {
    // Tags before rp fill the saved rule slots at rp; the indent after it already sets the layer's
    // pairs to （） but waits in the pending slot until the next rp.
    Boot("[prohibit head=あ]\n[indent pair=「」]\n[wordparts parts=―]\n[rp]\n[indent pair=（）]\n");
    h.RunToEnd();
    FakeSaveData& save = h.SaveData();
    EXPECT_EQ(save.KinsokuRecords()[""].name, "prohibit");
    // The shared slot keeps the later of indent and wordparts.
    EXPECT_EQ(save.IndentRecords()[""].name, "wordparts");
    EXPECT_EQ(save.PendingIndentRecords()[""].GetParam("pair"), "（）");
    EXPECT_EQ(Layer().noBreakBefore, (std::set<std::string>{"あ"}));
    EXPECT_EQ(Layer().indentPairs, (std::map<std::string, std::string>{{"（", "）"}}));
    EXPECT_EQ(Layer().joinSet, (std::set<std::string>{"―"}));
}

TEST_F(TextTags, ALinkJumpsWhenClicked) {
    // The link block's record carries main.iet as its file; clicking a link character jumps to
    // *there from the stopped state.
    Boot("[link label=there]\n[print data=あ]\n[/link]\n[stop]\n*there\n[probe.record n=1]\n");
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_STOPPED);
    ASSERT_EQ(Layer().links.size(), 1u);
    EXPECT_EQ(PageData(h.SaveData().PageRecord("")), (std::vector<std::string>{"link", "print:あ", "/link"}));
    EXPECT_EQ(h.SaveData().PageRecord("")[0].GetParam("file"), "main.iet");
    // MarkClicked on the first character of the first link acts as the click; two frames then
    // carry out the jump.
    Layer().links[0]->characters[0]->MarkClicked();
    h.Frames(2);
    EXPECT_EQ(h.Records().size(), 1u);
}

TEST_F(TextTags, AHomingGlyphFollowsTheText) {
    Boot("[glyph layer=mark homing=1 left=3]\n[print data=あい]\n@\n[probe.record]\n");
    auto mark = h.RealStage().CreateContainerLayer();
    h.RealStage().GetRoot()->AddChild("mark", mark);
    h.RealStage().GetRoot()->Flip();
    h.Frames(2);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_CLICK_WAIT);
    const auto& block = *Layer().lines[0]->blocks.back();
    // The homing glyph rides as the tail of the last block, its left equal to the block's width,
    // and the click removes it.
    ASSERT_TRUE(block.tail);
    EXPECT_EQ(block.tail->GetLeft(), block.width);
    h.Click();
    h.Frame();
    EXPECT_FALSE(Layer().lines[0]->blocks.back()->tail);
    EXPECT_EQ(h.Records().size(), 1u);
}


namespace {

// A composition input that types its default text into the target at once.
class TypingIme : public IImeInput {
public:
    // Begin clears the target, types the default text, appends an underlined "_" as a caret,
    // restores the previous style word, then reports the text through onChange.
    bool Begin(std::shared_ptr<IImeTextTarget> target, const std::string& utf8) override {
        target->ClearNow();
        target->AddTextAll(utf8);
        const std::uint32_t word = target->GetStyleWord();
        target->SetStyleWord(word | IImeTextTarget::STYLE_UNDERLINE);
        target->AddTextAll("_");
        target->SetStyleWord(word);
        // onChange must have been set through SetOnChange before Begin, or calling the empty
        // std::function throws std::bad_function_call.
        onChange(utf8);
        return false;
    }
    void SetOnChange(std::function<void(const std::string&)> f) override { onChange = std::move(f); }
    void SetOnEnter(std::function<void()> f) override { onEnter = std::move(f); }
    std::function<void(const std::string&)> onChange;
    std::function<void()> onEnter;
};

}  // namespace

TEST_F(TextTags, ImeWritesIntoTheMessageLayerAndWaitsForEnter) {
    Boot("[ime varname=t.name default=たろう]\n[probe.record v=$t.name]\n");
    TypingIme* typing = nullptr;
    // The factory is installed after Boot and keeps a raw pointer to the IME it makes; that
    // pointer is used only before onEnter, after which the engine drops its IME.
    h.Engine().parts.makeIme = [&typing](CQuenlow&) -> std::unique_ptr<IImeInput> {
        auto ime = std::make_unique<TypingIme>();
        typing = ime.get();
        return ime;
    };
    h.Frames(3);
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    ASSERT_TRUE(typing);
    // たろう plus the underlined "_" makes four characters.
    EXPECT_EQ(Layer().GetCharCounter(), 4);  // the text and the caret
    EXPECT_EQ(Layer().lines[0]->blocks.back()->style & CTextProperty::STYLE_UNDERLINE,
              CTextProperty::STYLE_UNDERLINE);
    // Only the caret block carries the underline; the layer's own style is back at 0.
    EXPECT_EQ(Layer().property.style, 0u);
    EXPECT_EQ(h.Var("t.name"), "たろう");
    EXPECT_TRUE(h.Records().empty());
    // onEnter ends the wait; t.name already held たろう from onChange.
    typing->onEnter();
    h.Frames(2);
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("v"), "たろう");
    EXPECT_FALSE(h.Engine().ime);
}

TEST(TextTagsField, AFieldSetsTheVariableOnEveryCharacter) {
    EngineHarness h;
    h.WriteScript("main.iet", "[ime type=field varname=t.name left=10 top=20 width=100 height=30]\n"
                              "[probe.record v=$t.name]\n");
    // Field only records the rectangle passed to Create.
    struct Field : ITextField {
        void Create(const TRect<int>& r, const std::string&) override { rect = r; }
        TRect<int> rect;
    };
    Field* field = nullptr;
    h.Engine().parts.makeTextField = [&field](CQuenlow&) -> std::unique_ptr<ITextField> {
        auto made = std::make_unique<Field>();
        field = made.get();
        return made;
    };
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Status(), CQuenlow::STATUS_WAITING);
    // The right edge is inclusive: left 10 + width 100 − 1 = 109.
    EXPECT_EQ(h.Engine().textFieldRect.right, 109);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->rect.width, 100);
    // OnImeText updates t.name on each change; OnImeDone ends the wait so the record follows.
    h.Engine().OnImeText("ab");
    EXPECT_EQ(h.Var("t.name"), "ab");
    h.Engine().OnImeDone();
    h.Frames(2);
    ASSERT_EQ(h.Records().size(), 1u);
    EXPECT_EQ(h.Records()[0].GetParam("v"), "ab");
}

TEST(TextTagsField, WithoutAnEntryObjectTheScriptGoesOn) {
    EngineHarness h;
    // No text entry factory is installed here, so the ime tag does not wait and the record is
    // taken in the first frame.
    h.WriteScript("main.iet", "[ime varname=t.name]\n[probe.record]\n");
    ASSERT_FALSE(h.Boot());
    h.Frame();
    EXPECT_EQ(h.Records().size(), 1u);
}
