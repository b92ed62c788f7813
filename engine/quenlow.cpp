/*
 * Builds and tears down the engine object and fills its tag table. The constructor sets the
 * members in their declared order, taking each replaceable subsystem from its factory in parts
 * through MakePart, which aborts the process when a factory is missing or yields nothing.
 * BuildTagTable maps every tag name to a call of a member handler, and ExecuteTag finds handlers
 * there by name. The foundation log sink is made last and reset first in the destructor, so lines
 * still waiting from other threads go through Log while every member still exists.
 */
#include "engine/quenlow.h"

#include <cstdio>
#include <cstdlib>

#include "engine/main_thread_log_sink.h"
#include "foundation/babel.h"
#include "foundation/text_mode.h"
#include "graphics/layer_set.h"
#include "graphics/tween.h"
#include "shell/game_window.h"

namespace quenlow {

namespace {

// A part from its factory. Every part is the program's wiring (or a test's):
// a missing one is a fault of that wiring, reported before the process ends.
template <class Part, class Factory, class... Args>
std::shared_ptr<Part> MakePart(const char* name, const Factory& factory, Args&&... args) {
    std::shared_ptr<Part> part;
    // The factory is called only when it is set; one that returns null takes the same failure path
    // as a missing one.
    if (factory) part = factory(std::forward<Args>(args)...);
    if (!part) {
        std::fprintf(stderr, "quenlow: the engine was built without its %s\n", name);
        std::abort();
    }
    return part;
}

// The events whose handler blocks the seton/delon tags set, in table order.
const char* const kEventNames[] = {
    "click",          "rollover",      "rollout",        "dragin",         "drag",
    "dragout",        "push",          "automodein",     "automodeout",    "commandskipin",
    "commandskipout", "controlskipin", "controlskipout", "hidein",         "hideout",
    "backlogin",      "backlogout",    "windowbutton",   "dirchg",         "soundfinish",
};

}  // namespace

// parts is moved in first; window is a reference to the caller's game window, which must outlive
// the engine.
CQuenlow::CQuenlow(CGameWindow& gameWindow, CEngineParts engineParts)
    : parts(std::move(engineParts)), window(gameWindow) {
    // input and touch are made directly, not through parts, so the wiring cannot replace them.
    input = std::make_shared<CQuenlowInput>(window.GetWindowHandle());
    touch = std::make_shared<CQuenlowTouch>(window);
    // The stage comes before glyphLayer, which is made from it.
    stage = MakePart<IStage>("stage", parts.makeStage, window);
    // Rebuilt with a fixed bucket count before BuildTagTable fills it; labelMaps below is set up
    // the same way.
    tagTable = TagTable(11);
    tagTable.max_load_factor(1.0f);
    keyConfig = std::make_shared<CQuenlowKeyConfig>();
    variables = std::make_shared<CQuenlowVariables>();
    // The factories that take *this get the engine while its body still runs: members set on later
    // lines, such as lua, dialog, http and the sound managers, are still empty when an earlier
    // factory is called.
    backlog = MakePart<IBacklogView>("backlog", parts.makeBacklog, *this);
    saveData = MakePart<ISaveData>("save data", parts.makeSaveData, *this);
    lua = MakePart<ILuaHost>("Lua host", parts.makeLua, *this);
    // Without a seed source the generator is seeded with 0, so every run draws the same sequence
    // of numbers.
    random.seed(parts.randomSeed ? parts.randomSeed() : 0u);
    encoding = GetTextEncodingMode();
    labelMaps = decltype(labelMaps)(11);
    labelMaps.max_load_factor(1.0f);
    dialog = MakePart<IDialog>("dialog", parts.makeDialog, *this);
    glyphLayer = stage->CreateContainerLayer();
    // When the stage gives no container layer, a CLayerSet made with a null argument takes its
    // place, so glyphLayer is never null afterwards.
    if (!glyphLayer) glyphLayer = std::make_shared<CLayerSet>(nullptr);
    http = MakePart<IScriptHttp>("HTTP request", parts.makeHttp, *this);
    BuildTagTable();
    babel::InitEncodingTables();
    variables->AddQuoteCharacter('\'');
    MakeSoundManagers();
    // The messages of the script parser and the foundation join the log.
    foundationLog_ = std::make_unique<MainThreadLogSink>(
        [this](int level, const std::string& message) { Log(level, "%s", message.c_str()); });
}

void CQuenlow::MakeSoundManagers() {
    // One factory makes both managers; the flag is true for the music manager and false for the
    // sound-effect one.
    music = MakePart<ISoundManager>("sound manager", parts.makeSoundManager, *this, true);
    soundEffects = MakePart<ISoundManager>("sound manager", parts.makeSoundManager, *this, false);
}

CQuenlow::~CQuenlow() {
    // The lines of other threads that still wait are written as it goes.
    foundationLog_.reset();
    scriptCache.clear();
    // Five bytes: the four letters and the literal's terminating zero; sent only when a debugger
    // link exists.
    if (debuggerLink) debuggerLink->Send("EXIT", 5);
    // The members go in the reverse order of their declaration, which is the
    // order of construction.
}

void CQuenlow::BuildTagTable() {
    using Handler = void (CQuenlow::*)(CScriptBlock&, bool);
    // Each entry wraps the member handler in a TagHandler that calls it on this engine; emplace
    // keeps an existing entry, so a name bound twice keeps its first handler.
    auto bind = [this](const std::string& name, Handler handler) {
        tagTable.emplace(name, [this, handler](CScriptBlock& block, bool replay) { (this->*handler)(block, replay); });
    };
    // Static, so the name and member-pointer pairs are built once and shared by every engine;
    // several names share one handler, such as elseif and loop with TagIf.
    static const struct {
        const char* name;
        Handler handler;
    } kFirst[] = {
        {"\x0bgoto", &CQuenlow::TagGoto},
        {"tag", &CQuenlow::TagTag},
        {"stop", &CQuenlow::TagStop},
        {"jump", &CQuenlow::TagJump},
        {"call", &CQuenlow::TagCall},
        {"return", &CQuenlow::TagReturn},
        {"exit", &CQuenlow::TagExit},
        {"lua", &CQuenlow::TagNop},
        {"calllua", &CQuenlow::TagCallLua},
        {"callnative", &CQuenlow::TagCallNative},
        {"debug", &CQuenlow::TagDebug},
        {"debugprint", &CQuenlow::TagDebugPrint},
        {"debugreload", &CQuenlow::TagDebugReload},
        {"dialog", &CQuenlow::TagDialog},
        {"caption", &CQuenlow::TagCaption},
        {"statusbar", &CQuenlow::TagNop},
        {"openbrowser", &CQuenlow::TagOpenBrowser},
        {"keyconfig", &CQuenlow::TagKeyConfig},
        {"mouse", &CQuenlow::TagMouse},
        {"rclick", &CQuenlow::TagRClick},
        {"avoid", &CQuenlow::TagAvoid},
        {"autosave", &CQuenlow::TagAutoSave},
        {"save", &CQuenlow::TagSave},
        {"load", &CQuenlow::TagLoad},
        {"unison", &CQuenlow::TagUnison},
        {"reset", &CQuenlow::TagReset},
        {"slider", &CQuenlow::TagSlider},
        {"uidel", &CQuenlow::TagUiDel},
        {"@", &CQuenlow::TagClickWait},
        {"wait", &CQuenlow::TagWait},
        {"print", &CQuenlow::TagPrint},
        {"rt", &CQuenlow::TagRt},
        {"rp", &CQuenlow::TagRp},
        {"scein", &CQuenlow::TagSceIn},
        {"sceout", &CQuenlow::TagSceOut},
        {"fontdefault", &CQuenlow::TagFontDefault},
        {"fontinit", &CQuenlow::TagFontInit},
        {"font", &CQuenlow::TagFont},
        {"/font", &CQuenlow::TagFontEnd},
        {"scetween", &CQuenlow::TagSceTween},
        {"prohibit", &CQuenlow::TagProhibit},
        {"indent", &CQuenlow::TagIndent},
        {"wordparts", &CQuenlow::TagWordParts},
        {"ruby", &CQuenlow::TagRuby},
        {"/ruby", &CQuenlow::TagRubyEnd},
        {"link", &CQuenlow::TagLink},
        {"/link", &CQuenlow::TagLinkEnd},
        {"linkreset", &CQuenlow::TagLinkEnable},
        {"linkenable", &CQuenlow::TagLinkEnable},
        {"linkdisable", &CQuenlow::TagLinkDisable},
        {"chgmsg", &CQuenlow::TagChgMsg},
        {"/chgmsg", &CQuenlow::TagChgMsgEnd},
        {"backloglayer", &CQuenlow::TagBacklogLayer},
        {"writebacklog", &CQuenlow::TagWriteBacklog},
        {"glyph", &CQuenlow::TagGlyph},
        {"ime", &CQuenlow::TagIme},
        {"automode", &CQuenlow::TagAutoMode},
        {"skip", &CQuenlow::TagSkip},
        {"alreadyread", &CQuenlow::TagAlreadyRead},
        {"hide", &CQuenlow::TagHide},
        {"backlog", &CQuenlow::TagBacklog},
        {"exec", &CQuenlow::TagExec},
        {"lyc", &CQuenlow::TagLyc},
        {"lydel", &CQuenlow::TagLyDel},
        {"lyprop", &CQuenlow::TagLyProp},
        {"lyevent", &CQuenlow::TagLyEvent},
        {"lydrag", &CQuenlow::TagLyDrag},
        {"lyedit", &CQuenlow::TagLyEdit},
        {"lysave", &CQuenlow::TagLySave},
        {"lytween", &CQuenlow::TagLyTween},
        {"lytweendel", &CQuenlow::TagLyTweenDel},
        {"tweenset", &CQuenlow::TagTweenSet},
        {"/tweenset", &CQuenlow::TagTweenSetEnd},
        {"anime", &CQuenlow::TagAnime},
        {"animedel", &CQuenlow::TagLyDel},
    };
    static const struct {
        const char* name;
        Handler handler;
    } kLast[] = {
        {"flip", &CQuenlow::TagFlip},
        {"trans", &CQuenlow::TagTrans},
        {"takess", &CQuenlow::TagTakeSs},
        {"savess", &CQuenlow::TagSaveSs},
        {"splay", &CQuenlow::TagSPlay},
        {"sfadein", &CQuenlow::TagSPlay},
        {"sfadeout", &CQuenlow::TagSStop},
        {"sstop", &CQuenlow::TagSStop},
        {"sxfade", &CQuenlow::TagSXFade},
        {"sfade", &CQuenlow::TagSFade},
        {"span", &CQuenlow::TagSPan},
        {"seplay", &CQuenlow::TagSePlay},
        {"sefadein", &CQuenlow::TagSePlay},
        {"sefadeout", &CQuenlow::TagSeStop},
        {"sestop", &CQuenlow::TagSeStop},
        {"sefade", &CQuenlow::TagSeFade},
        {"sepan", &CQuenlow::TagSePan},
        {"voice", &CQuenlow::TagVoice},
        {"/voice", &CQuenlow::TagVoiceEnd},
        {"video", &CQuenlow::TagVideo},
        {"vibrate", &CQuenlow::TagNop},
        {"var", &CQuenlow::TagVar},
        {"if", &CQuenlow::TagIf},
        {"elseif", &CQuenlow::TagIf},
        {"loop", &CQuenlow::TagIf},
        {"file", &CQuenlow::TagFile},
        {"httpget", &CQuenlow::TagHttp},
        {"httppost", &CQuenlow::TagHttp},
        {"trophy", &CQuenlow::TagNop},
        {"macroadd", &CQuenlow::TagMacroAdd},
        {"macrodel", &CQuenlow::TagMacroDel},
    };
    // Insertion order is the first table, then the event tags, then the last table; with emplace
    // this order decides which handler a repeated name keeps.
    for (const auto& entry : kFirst) bind(entry.name, entry.handler);
    // Each event name gives two tags: "click" gives "setonclick" bound to TagSetOn and
    // "delonclick" bound to TagDelOn, so the twenty events add forty entries.
    for (const char* event : kEventNames) {
        bind(std::string("seton") + event, &CQuenlow::TagSetOn);
        bind(std::string("delon") + event, &CQuenlow::TagDelOn);
    }
    for (const auto& entry : kLast) bind(entry.name, entry.handler);
}

}  // namespace quenlow
