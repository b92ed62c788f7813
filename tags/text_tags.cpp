// The message-text tags: `print`, the click wait `@`, `stop`, `wait`, line
// and page ends (`rt`, `rp`), the text effects (`scetween`, `scein`,
// `sceout`), the line-breaking rules (`prohibit`, `indent`, `wordparts`),
// ruby and links, message-layer changes (`chgmsg`, `/chgmsg`), the wait
// marks (`glyph`), text entry (`ime`) and `uidel`.
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "engine/entry_interfaces.h"
#include "engine/quenlow.h"
#include "foundation/strings.h"
#include "graphics/layer_set.h"
#include "graphics/tween.h"

namespace quenlow {

namespace {

// Logged at level 2 when AddText or AddBlock returns -1, meaning the block alone cannot fit on one
// line; the block is then dropped and not put in the page record.
const char kTooWide[] = "このシナリオブロックは単体で一行に収まらないため無視されます。(%s)";
const char kOverflow[] = "メッセージレイヤーがあふれました。(%s)";

// Text that does not start with a number gives 0, so a parameter that is absent or empty reads as
// 0 here.
int Atoi(const std::string& text) { return std::atoi(text.c_str()); }

// C's atof in the C locale, whatever the process locale.
double AtofC(const std::string& text) {
    // Made once, on the first call, and kept for the life of the process. If newlocale fails, the
    // plain strtod of the process locale is used instead.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
}

// The characters of a text in the mode, each as its own bytes; a lead byte
// whose following bytes would cross the end takes only those present.
std::vector<std::string> CutChars(const std::string& text, int mode) {
    // Example: length 5 with a lead byte at offset 3 that says two bytes follow. The inner loop
    // stops when at + n reaches 5, so the last piece is 2 bytes, not 3.
    std::vector<std::string> out;
    // Counting stops at the first embedded NUL, so bytes after it are never cut.
    const std::size_t length = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    std::size_t at = 0;
    while (at < length) {
        int following = 0;
        std::size_t n = 1;
        if (IsLeadByte(static_cast<unsigned char>(text[at]), &following, mode))
            while (following-- > 0 && at + n < length) ++n;
        out.push_back(text.substr(at, n));
        at += n;
    }
    return out;
}

// A text effect's curve: "none" is 0, an unknown name 31 (both run linear).
int EaseNumber(const std::string& name) {
    // The "none" check must come first: any name for which EasingNumber gives 0 is turned into 31,
    // so only the literal "none" keeps 0.
    if (name == "none") return 0;
    const std::int32_t number = EasingNumber(name);
    return number ? number : 31;
}

}  // namespace

// ---- helpers of the text tags ------------------------------------------------------------

namespace {

// With replay set, nothing is appended, so running a recorded block again leaves the layer's page
// record as it was.
void RecordPage(CQuenlow& e, const CScriptBlock& block, bool replay) {
    if (!replay) e.saveData->PageRecord(e.messageLayer).push_back(block);
}

// Returns the current message layer's list for this kind of transition. A layer with no list gets
// the shared empty noTransitions, so the result is never a dangling reference.
const TextTweenList& LayerTransitions(CQuenlow& e, int kind) {
    const TextTweenMap& map = e.textTransitions[kind];
    auto it = map.find(e.messageLayer);
    return it == map.end() ? e.noTransitions : it->second;
}

// The effects that show new text: none while skipping.
const TextTweenList& ShowTransitions(CQuenlow& e) {
    return e.IsSkipping() ? e.noTransitions : LayerTransitions(e, CQuenlow::TRANSITION_IN);
}

// The page is full: wait for a click, turn the page and run the block again
// (with the rest of the text) before the script goes on.
void QueueOverflow(CQuenlow& e, const CScriptBlock& block, CScriptBlock retry) {
    // Set to 1 so scripts can see that a page overflowed; nothing in these tags resets it.
    e.variables->SetNumber("s.overflowed", 1);
    // Queued in this order: click wait, page turn, then the retry. The leftover text is drawn only
    // on the fresh page. All three carry the source block's file and line so their logs point at
    // the script.
    CScriptBlock click("@"), page("rp");
    click.file = page.file = retry.file = block.file;
    click.line = page.line = retry.line = block.line;
    e.caret.queue.push_back(std::move(click));
    e.caret.queue.push_back(std::move(page));
    e.caret.queue.push_back(std::move(retry));
}

}  // namespace

// ---- text and waits -----------------------------------------------------------------------

void CQuenlow::TagPrint(CScriptBlock& block, bool replay) {
    const std::string& data = block.GetParam("data");
    if (rubyState.open) {
        rubyState.base += data;
        RecordPage(*this, block, replay);
        return;
    }
    // While fast-forwarding, the text is not drawn but is still recorded, so the page record stays
    // complete.
    if (fastForwardTarget != 0) {
        RecordPage(*this, block, replay);
        return;
    }
    // AddText reports in rest how many bytes it placed. The clamp keeps data.c_str() + rest and
    // the substr calls inside the string.
    std::size_t rest = 0;
    const std::int32_t result = MessageText().AddText(data.c_str(), &rest);
    if (rest > data.size()) rest = data.size();
    if (result == -1) {
        LogAt(2, block, kTooWide, data.c_str() + rest);
        return;
    }
    // Example: data "ABCDEF" with rest 4. "ABCD" is recorded as what the page holds, and "EF" goes
    // into the retry print that runs after the click and page turn.
    if (result == -2) {
        LogAt(2, block, kOverflow, data.c_str() + rest);
        QueueOverflow(*this, block, CScriptBlock("print", "data", data.substr(rest)));
        CScriptBlock placed("print", "data", data.substr(0, rest));
        placed.file = block.file;
        placed.line = block.line;
        RecordPage(*this, placed, replay);
        return;
    }
    RecordPage(*this, block, replay);
}

void CQuenlow::TagClickWait(CScriptBlock&, bool) {
    // Pending text is shown with the layer's "in" transitions (none while skipping) before the
    // click wait starts.
    MessageText().ShowText(ShowTransitions(*this), true);
    SetScriptStatus(STATUS_CLICK_WAIT);
}

void CQuenlow::TagStop(CScriptBlock&, bool) {
    MessageText().ShowText(ShowTransitions(*this), true);
    SetScriptStatus(STATUS_STOPPED);
    // Auto mode ends here only when autoModeStopByStop is set.
    if (autoModeStopByStop && autoMode) SetAutoMode(false, false);
}

void CQuenlow::TagWait(CScriptBlock& block, bool) {
    const int input = block.HasParam("input") ? Atoi(block.GetParam("input")) : 0;
    // input=2 means the wait does not happen at all while skipping.
    if (input == 2 && IsSkipping()) return;
    if (block.HasParam("se")) {
        const std::string& id = block.GetParam("se");
        auto channel = soundEffectChannels.find(id);
        // An se id with no known channel gives no wait and leaves the status unchanged.
        if (channel == soundEffectChannels.end()) return;
        if (!block.HasParam("time")) {
            caret.waitSound = true;
            caret.soundName = id;
            caret.soundChannel = channel->second;
        } else {
            // A start time of 0 is taken as the channel not playing, so no wait is set.
            const std::uint32_t start = soundEffects ? soundEffects->GetStartTime(channel->second) : 0;
            if (start == 0) return;
            const std::uint32_t deadline = start + static_cast<std::uint32_t>(Atoi(block.GetParam("time")));
            caret.waitTime = true;
            // A deadline of 0 is stored as 1. Example: start 0xFFFFFF00 plus time 256 wraps to 0
            // and becomes 1.
            caret.waitDeadline = deadline == 0 ? 1 : deadline;
        }
    } else if (block.HasParam("video")) {
        caret.waitVideo = true;
        caret.videoLayer = block.GetParam("video");
    } else {
        const int scenario = block.HasParam("scenario") ? Atoi(block.GetParam("scenario")) : 0;
        if (scenario == 1) {
            caret.waitTextShown = true;
            // Unlike the other waits, this uses the "in" list even while skipping.
            MessageText().ShowText(LayerTransitions(*this, TRANSITION_IN), true);
        } else if (scenario == 2) {
            caret.waitTextCleared = true;
        } else {
            caret.waitTime = true;
            // With no time parameter, Atoi gives 0.
            caret.waitDeadline = MakeDeadline(static_cast<std::uint32_t>(Atoi(block.GetParam("time"))));
            MessageText().ShowText(ShowTransitions(*this), true);
        }
    }
    // input=1 turns every kind of wait into a click wait.
    SetScriptStatus(input == 1 ? STATUS_CLICK_WAIT : STATUS_WAITING);
}

void CQuenlow::TagRt(CScriptBlock& block, bool replay) {
    MessageText().NewLine(block.IsParamSet("omitblankline"));
    RecordPage(*this, block, replay);
}

// Outside replay, the page is handed to the backlog first, with the font stack recorded at the
// page's start. Only then are the records turned, and the current style stack becomes the font
// stack for the next page. A backlog parameter overrides writeBacklog for this page only.
void CQuenlow::TagRp(CScriptBlock& block, bool replay) {
    if (!replay) {
        bool on = writeBacklog != 0;
        if (block.HasParam("backlog")) on = block.GetParam("backlog") != "0";
        if (on)
            backlog->Record(saveData->FontStackRecords()[messageLayer], saveData->PageRecord(messageLayer),
                            backlogIncludesStyle != 0, variables->GetString("s.backlog.annotation"), messageLayer);
        saveData->TurnPageRecords(messageLayer);
        auto stack = styleStacks.find(messageLayer);
        saveData->FontStackRecords()[messageLayer] =
            stack == styleStacks.end() ? std::deque<CFontProperty>() : stack->second;
    }
    // While skipping, the layer is cleared at once; otherwise the "out" transitions run.
    if (IsSkipping())
        MessageText().ClearNow();
    else
        MessageText().Clear(LayerTransitions(*this, TRANSITION_OUT));
}

void CQuenlow::TagUiDel(CScriptBlock& block, bool) { stage->DeleteUiLayer(block.GetParam("id")); }

// ---- effects ------------------------------------------------------------------------------

void CQuenlow::TagSceTween(CScriptBlock& block, bool) {
    // "init" empties the chosen list, "add" appends one effect, and any other mode does nothing.
    // An unknown type selects no list and returns.
    const std::string& mode = block.GetParam("mode");
    const std::string& type = block.GetParam("type");
    TextTweenList* list = nullptr;
    bool out = true;
    if (type == "in") {
        list = &textTransitions[TRANSITION_IN][messageLayer];
        out = false;
    } else if (type == "out") {
        list = &textTransitions[TRANSITION_OUT][messageLayer];
    } else if (type == "show") {
        list = &textTransitions[TRANSITION_SHOW][messageLayer];
        out = false;
    } else if (type == "hide") {
        list = &textTransitions[TRANSITION_HIDE][messageLayer];
    } else if (type == "backlog_down_in" || type == "backlog_down_out" || type == "backlog_up_in" ||
               type == "backlog_up_out") {
        list = backlog->PageTurnTransitions(type);
        // For backlog types, out is true only for the two *_out names; "out" and "hide" also keep
        // out true.
        out = type == "backlog_down_out" || type == "backlog_up_out";
    }
    if (!list) return;
    if (mode == "init") {
        list->clear();
        return;
    }
    if (mode != "add") return;

    CTextTweenInfo t;
    static const char* const kinds[] = {"left", "top", "alpha", "xscale", "yscale", "rotate"};
    const std::string& param = block.GetParam("param");
    // kind stays 6 when param names none of the six properties. A name with the "entire" prefix
    // also sets entire.
    t.kind = 6;
    for (int i = 0; i < 6; ++i) {
        if (param == kinds[i]) {
            t.kind = i;
        } else if (param == std::string("entire") + kinds[i]) {
            t.kind = i;
            t.entire = true;
        }
    }
    t.ease = EaseNumber(block.GetParam("ease"));
    double diff = AtofC(block.GetParam("diff"));
    // Script units are converted: alpha 128 becomes about 0.502, and xscale 50 (percent) becomes
    // 0.5.
    if (t.kind == CTextTweenInfo::KIND_ALPHA) diff /= 255.0;
    if (t.kind == CTextTweenInfo::KIND_SCALE_X || t.kind == CTextTweenInfo::KIND_SCALE_Y) diff /= 100.0;
    t.diff = static_cast<float>(diff);
    t.delay = Atoi(block.GetParam("delay"));
    // time is used first, then msec; with neither, the time is 0.
    t.time = block.HasParam("time") ? Atoi(block.GetParam("time"))
             : block.HasParam("msec") ? Atoi(block.GetParam("msec"))
                                      : 0;
    t.randomDelay = block.IsParamSet("randomdelay");
    t.loops = 0;
    t.out = out;
    list->push_back(t);
}

void CQuenlow::TagSceIn(CScriptBlock& block, bool replay) {
    IMessageText& text = MessageText();
    // Existing text tweens are finished first, then the text is shown with the SHOW list (sceout
    // uses HIDE). false is passed where the click and wait tags pass true.
    text.FinishTweensAndInvalidate();
    text.ShowText(LayerTransitions(*this, TRANSITION_SHOW), false);
    RecordPage(*this, block, replay);
}

void CQuenlow::TagSceOut(CScriptBlock& block, bool replay) {
    IMessageText& text = MessageText();
    text.FinishTweensAndInvalidate();
    text.ShowText(LayerTransitions(*this, TRANSITION_HIDE), false);
    RecordPage(*this, block, replay);
}

// ---- line-breaking rules ------------------------------------------------------------------

void CQuenlow::TagProhibit(CScriptBlock& block, bool replay) {
    // Each side is cut into characters, and the sets drop duplicates. On replay only the rule is
    // applied. Otherwise the block is also recorded and kept as the layer's pending record,
    // replacing any earlier one.
    std::set<std::string> head, foot;
    for (std::string& c : CutChars(block.GetParam("head"), encoding)) head.insert(std::move(c));
    for (std::string& c : CutChars(block.GetParam("foot"), encoding)) foot.insert(std::move(c));
    MessageText().SetKinsoku(head, foot);
    if (replay) return;
    RecordPage(*this, block, replay);
    saveData->PendingKinsokuRecords()[messageLayer] = block;
}

void CQuenlow::TagIndent(CScriptBlock& block, bool replay) {
    const std::vector<std::string> chars = CutChars(block.GetParam("pair"), encoding);
    std::map<std::string, std::string> pairs;
    // Characters are paired in twos. Example: "()[" gives "(" to ")" and drops the lone "[". A
    // repeated opener keeps its last closer.
    for (std::size_t i = 0; i + 1 < chars.size(); i += 2) pairs[chars[i]] = chars[i + 1];
    const bool nest = block.IsParamSet("nest");
    // range is 0 when not given.
    const int range = block.HasParam("range") ? Atoi(block.GetParam("range")) : 0;
    MessageText().SetIndentPairs(pairs, range, nest);
    if (replay) return;
    RecordPage(*this, block, replay);
    saveData->PendingIndentRecords()[messageLayer] = block;
}

void CQuenlow::TagWordParts(CScriptBlock& block, bool replay) {
    std::set<std::string> parts;
    // Same pattern as prohibit: the set is applied always, and the block is recorded only outside
    // replay.
    for (std::string& c : CutChars(block.GetParam("parts"), encoding)) parts.insert(std::move(c));
    MessageText().SetJoinChars(parts);
    if (replay) return;
    RecordPage(*this, block, replay);
    saveData->PendingIndentRecords()[messageLayer] = block;
}

// ---- ruby and links -----------------------------------------------------------------------

void CQuenlow::TagRuby(CScriptBlock& block, bool replay) {
    // A nested ruby is logged, and the open ruby keeps its own reading. The block is still
    // recorded.
    if (rubyState.open) {
        LogAt(1, block, "rubyタグは二重にできません。");
    } else {
        rubyState.open = 1;
        rubyState.base.clear();
        rubyState.reading = block.GetParam("text");
    }
    RecordPage(*this, block, replay);
}

void CQuenlow::TagRubyEnd(CScriptBlock& block, bool replay) {
    // A /ruby with no open ruby is logged and left out of the page record.
    if (!rubyState.open) {
        LogAt(1, block, "対になるrubyタグが見つかりません。");
        return;
    }
    const std::int32_t result = MessageText().AddBlock(rubyState.base, rubyState.reading);
    if (result == -2) {
        LogAt(2, block, kOverflow, rubyState.base.c_str());
        // The /ruby block itself is retried, and rubyState is kept open. After the page turn, the
        // same base and reading are placed again.
        QueueOverflow(*this, block, block);
        return;
    }
    // A base too wide for one line is dropped: the state is cleared but the block is not recorded.
    if (result == -1) LogAt(2, block, kTooWide, rubyState.base.c_str());
    rubyState.open = 0;
    rubyState.base.clear();
    rubyState.reading.clear();
    if (result != -1) RecordPage(*this, block, replay);
}

void CQuenlow::TagLink(CScriptBlock& block, bool replay) {
    // Written into the block so that both the recorded block and the handler carry the file. The
    // handler gets its own copy by value, so it does not depend on the block living on.
    if (!block.HasParam("file")) block.params["file"] = caret.file;
    CScriptBlock target = block;
    MessageText().BeginLink([this, target] { RunHandler(target); });
    RecordPage(*this, block, replay);
}

void CQuenlow::TagLinkEnd(CScriptBlock& block, bool replay) {
    MessageText().EndLink();
    RecordPage(*this, block, replay);
}

void CQuenlow::TagLinkEnable(CScriptBlock&, bool) { MessageText().EnableLinks(); }

void CQuenlow::TagLinkDisable(CScriptBlock&, bool) { MessageText().DisableLinks(); }

// ---- message layers and wait marks --------------------------------------------------------

void CQuenlow::TagChgMsg(CScriptBlock& block, bool) {
    // A mark that is up belongs to the layer being left.
    HideGlyph();
    // stack=0 switches without pushing, so /chgmsg will not come back to the layer being left.
    if (!(block.HasParam("stack") && block.GetParam("stack") == "0")) messageLayerStack.push_back(messageLayer);
    const std::string name = block.HasParam("id") ? block.GetParam("id") : std::to_string(NextRandom());
    // layered: absent gives 0, "0" gives -1, anything else gives 1.
    const int layered = !block.HasParam("layered") ? 0 : block.GetParam("layered") == "0" ? -1 : 1;
    stage->SelectMessageText(name, layered);
    messageLayer = name;
    // The first time a layer name is seen, it gets the default style and a one-entry style stack,
    // and the font stack record starts from the same copy.
    if (!styleStacks.count(name)) {
        MessageText().SetTextStyle(defaultStyle.property);
        styleStacks[name] = std::deque<CFontProperty>{defaultStyle};
        saveData->FontStackRecords()[name] = styleStacks[name];
    }
    variables->SetString("s.current_message_layer", name);
    LogAt(3, block, "メッセージレイヤーが %s に変更されました。", name.c_str());
}

void CQuenlow::TagChgMsgEnd(CScriptBlock& block, bool) {
    if (messageLayerStack.empty()) {
        LogAt(3, block, "対になるchgmsgタグが見つかりません。現在のメッセージレイヤーは %s です。",
              messageLayer.c_str());
        return;
    }
    HideGlyph();
    messageLayer = messageLayerStack.back();
    messageLayerStack.pop_back();
    // A return from the stack always passes layered 0.
    stage->SelectMessageText(messageLayer, 0);
    variables->SetString("s.current_message_layer", messageLayer);
    LogAt(3, block, "メッセージレイヤーが %s に変更されました。", messageLayer.c_str());
}

void CQuenlow::TagGlyph(CScriptBlock& block, bool) {
    // The layer's glyph record is created on first use with operator[].
    CGlyphInfo& glyph = glyphRecords[messageLayer];
    std::shared_ptr<CLayerSet> root = stage->GetRootLayer();
    auto hide = [&root](const std::string& id) {
        if (std::shared_ptr<CLayerSet> layer = root ? root->FindChild(id) : nullptr) layer->SetVisible(false);
    };
    if (block.HasParam("layer")) {
        // The mark layer is hidden at once. Without a layer parameter the line mark is switched
        // off, but the old layer name is kept.
        glyph.lineOn = true;
        glyph.lineLayer = block.GetParam("layer");
        hide(glyph.lineLayer);
    } else {
        glyph.lineOn = false;
    }
    if (block.HasParam("left")) glyph.linePosition.x = Atoi(block.GetParam("left"));
    if (block.HasParam("top")) glyph.linePosition.y = Atoi(block.GetParam("top"));
    // Without rplayer, the page-end mark copies the line mark's state, layer and position.
    // Positions change only for the parameters given.
    if (!block.HasParam("rplayer")) {
        glyph.pageOn = glyph.lineOn;
        glyph.pageLayer = glyph.lineLayer;
        glyph.pagePosition = glyph.linePosition;
    } else {
        glyph.pageOn = true;
        glyph.pageLayer = block.GetParam("rplayer");
        if (block.HasParam("rpleft")) glyph.pagePosition.x = Atoi(block.GetParam("rpleft"));
        if (block.HasParam("rptop")) glyph.pagePosition.y = Atoi(block.GetParam("rptop"));
        hide(glyph.pageLayer);
    }
    // homing changes the mode only when it is given.
    if (block.HasParam("homing")) glyph.mode = block.GetParam("homing") != "0" ? 1 : 0;
}

// ---- text entry ---------------------------------------------------------------------------

namespace {

// The composition input writes into the message layer that was current when
// the entry began (looked up by name each time: a boot makes layers anew).
class CMessageTextTarget : public IImeTextTarget {
public:
    CMessageTextTarget(CQuenlow& engine, std::string layer) : engine_(engine), layer_(std::move(layer)) {}

    void ClearNow() override {
        if (IMessageText* text = Text()) text->ClearNow();
    }
    // The UTF-8 text is turned into the engine's encoding and shown at once with no transitions.
    // nullptr is passed because the count of placed bytes is not needed here.
    void AddTextAll(const std::string& utf8) override {
        IMessageText* text = Text();
        if (!text) return;
        const std::string bytes = engine_.FromUtf8(utf8);
        text->AddText(bytes.c_str(), nullptr);
        text->ShowText(TextTweenList(), true);
    }
    void NewLine() override {
        if (IMessageText* text = Text()) text->NewLine(false);
    }
    // Gives 0 when the layer cannot be found.
    std::uint32_t GetStyleWord() const override {
        IMessageText* text = Text();
        return text ? text->GetTextStyle().style : 0;
    }
    // Reads the whole style, changes only the style word, and writes it back, so the other
    // properties stay.
    void SetStyleWord(std::uint32_t word) override {
        IMessageText* text = Text();
        if (!text) return;
        CTextProperty style = text->GetTextStyle();
        style.style = word;
        text->SetTextStyle(style);
    }

private:
    // Looked up by name on every call. Null when the stage or layer is gone, which makes each
    // method a no-op.
    IMessageText* Text() const { return engine_.stage ? engine_.stage->FindMessageLayer(layer_) : nullptr; }

    CQuenlow& engine_;
    std::string layer_;
};

}  // namespace

// type=field makes a native text field in layout coordinates. Example: left 100 at scale 1.5 with
// offset 20 gives 170, and width 200 gives 300. Any other type starts composition input that
// writes into the current message layer.
void CQuenlow::TagIme(CScriptBlock& block, bool) {
    imeVariable = block.GetParam("varname");
    const std::string text = ToUtf8(block.GetParam("default"));
    if (block.HasParam("type") && block.GetParam("type") == "field") {
        textFieldRect = TRect<int>(Atoi(block.GetParam("left")), Atoi(block.GetParam("top")),
                                   Atoi(block.GetParam("width")), Atoi(block.GetParam("height")));
        textField.reset();
        if (parts.makeTextField) textField = parts.makeTextField(*this);
        if (textField) {
            const float scale = stage->GetLayoutScale();
            const TRect<int> rect(
                static_cast<int>(static_cast<float>(textFieldRect.left) * scale + stage->GetLayoutOffsetX()),
                static_cast<int>(static_cast<float>(textFieldRect.top) * scale + stage->GetLayoutOffsetY()),
                static_cast<int>(static_cast<float>(textFieldRect.width) * scale),
                static_cast<int>(static_cast<float>(textFieldRect.height) * scale));
            textField->SetOnChange([this](const std::string& utf8) { OnImeText(utf8); });
            textField->SetOnEnter([this] { OnImeDone(); });
            textField->Create(rect, text);
        }
    } else {
        ime.reset();
        if (parts.makeIme) ime = parts.makeIme(*this);
        if (ime) {
            ime->SetOnChange([this](const std::string& utf8) { OnImeText(utf8); });
            ime->SetOnEnter([this] { OnImeDone(); });
            ime->Begin(std::make_shared<CMessageTextTarget>(*this, messageLayer), text);
        }
    }
    // Nothing to type into (no entry object could be made): no wait.
    if (!textField && !ime) return;
    // While loading, the status is left as it is. Otherwise the script waits, with long press off,
    // until the entry calls OnImeDone.
    if (caret.status != STATUS_LOADING) {
        caret.SetStatus(STATUS_WAITING);
        touch->SetLongPressEnabled(false);
    }
}

}  // namespace quenlow
