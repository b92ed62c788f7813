#include "lua/persist.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <lauxlib.h>

#include "lua/lua51_internals.h"
#include "lua/persist_key.h"
#include "platform/system.h"

namespace quenlow {

namespace {

using namespace lua51;

// Record types beyond Lua's own type codes.
constexpr int kRecordPermanent = 101;

// How deep values may nest. Both sides use the Lua stack for each level (at
// most three slots), so whatever the writer can write the reader can read.
constexpr int kMaxDepth = 2000;
constexpr int kSlotsPerLevel = 4;

// Largest counts the interpreter itself allows in one prototype.
constexpr std::int32_t kMaxConstants = (1 << 18) - 1;
constexpr std::int32_t kMaxUpvalues = 255;
constexpr std::int32_t kMaxResults = 511;

[[noreturn]] void Raise(lua_State* L, const char* format, ...) {
    luaL_where(L, 1);
    va_list args;
    va_start(args, format);
    lua_pushvfstring(L, format, args);
    va_end(args);
    lua_concat(L, 2);
    lua_error(L);
    __builtin_unreachable();
}

// Stops the collector for a whole write or read and puts it back as it was
// on every way out, errors included.
class GcPause {
public:
    explicit GcPause(lua_State* L) : L_(L), exact_(InternalsUsable()) {
        if (exact_) saved_ = GlobalOf(L)->GCthreshold;
        lua_gc(L, LUA_GCSTOP, 0);
    }
    ~GcPause() {
        if (exact_)
            GlobalOf(L_)->GCthreshold = saved_;
        else
            lua_gc(L_, LUA_GCRESTART, 0);
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;

private:
    lua_State* L_;
    bool exact_;
    lu_mem saved_ = 0;
};

// One level of nesting: counted, and the Lua stack has room for it.
class Level {
public:
    Level(lua_State* L, int& depth, const char* who) : depth_(depth) {
        if (depth_ >= kMaxDepth || !lua_checkstack(L, kSlotsPerLevel)) Raise(L, "%s: values nested too deeply", who);
        ++depth_;
    }
    ~Level() { --depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

private:
    int& depth_;
};

void PushValue(lua_State* L, const TValue& v) {
    *L->top = v;
    ++L->top;
}

void PushString(lua_State* L, TString* ts) {
    if (ts == nullptr) {
        lua_pushnil(L);
        return;
    }
    PushObject(L, reinterpret_cast<GCObject*>(ts), LUA_TSTRING);
}

// Reference numbers of the values written so far, by identity: objects by
// address, strings by their interned address, numbers by value.
//
// The keys are kept in an array by reference number, written in order; the
// hash table itself holds 8-byte slots (32 bits of the key's hash, with the
// kind in the low four, and the reference number), at most three quarters
// full. A graph of a million values needs 16 MB of table where whole keys at
// half load took 64 MB; a graph that large does not fit in the cache either
// way, so the writer loads the slots of the values ahead before it looks
// them up (Prefetch). Growing rebuilds the table in place from the key
// array, read in order. Both arrays are kept from one use to the next, so a
// write does not fault in fresh pages.
class RefMap {
public:
    // Where Find stopped: the free slot a new key takes, and its tag.
    struct Spot {
        std::size_t slot;
        std::uint32_t tag;
    };

    // Starts empty, at the size the last write's values needed: writing one
    // graph again and again (saves) then does not rebuild the table as it
    // grows, and a small write after a large one clears the large table once.
    void Reset() {
        std::size_t size = kInitialSize;
        while (keys_.size() > size / 4 * 3 && size < slots_.size()) size *= 2;
        keys_.clear();
        kinds_.clear();
        keys_.push_back(0);  // reference 0 is none
        kinds_.push_back(0);
        Rebuild(size);
    }

    // The key's reference number, or 0 with the spot for Add.
    std::int32_t Find(std::uint64_t key, int kind, Spot* spot) const {
        const std::uint64_t h = Mix(key, kind);
        const std::uint32_t tag = Tag(h, kind);
        std::size_t i = Index(key, kind, h);
        for (;; i = (i + 1) & mask_) {
            const Slot s = slots_[i];
            if (s.ref == 0) break;
            if (s.tag == tag && keys_[static_cast<std::size_t>(s.ref)] == key) return s.ref;
        }
        spot->slot = i;
        spot->tag = tag;
        return 0;
    }

    // Gives the key that Find did not find the next reference number, which
    // is the number of keys so far.
    void Add(const Spot& spot, std::uint64_t key, int kind) {
        keys_.push_back(key);
        kinds_.push_back(static_cast<std::uint8_t>(kind));
        const std::size_t count = keys_.size() - 1;
        slots_[spot.slot] = Slot{spot.tag, static_cast<std::int32_t>(count)};
        if (count > (mask_ + 1) / 4 * 3) Rebuild((mask_ + 1) * 2);
    }

    // Starts loading the slot where the key is or would go. (Inlined by
    // force, here and in the writer's helpers: the compiler takes a function
    // that only prefetches for one without effect and drops the call.)
    [[gnu::always_inline]] void Prefetch(std::uint64_t key, int kind) const {
        __builtin_prefetch(&slots_[Index(key, kind, Mix(key, kind))]);
    }

    template <class F>
    void ForEach(F&& f) const {
        for (std::size_t ref = 1; ref < keys_.size(); ++ref) f(keys_[ref], kinds_[ref]);
    }

    // Gives memory back after an unusually large write.
    void Trim() {
        if (slots_.size() > kKeptSlots) slots_ = std::vector<Slot>();
        if (keys_.capacity() > kKeptSlots) {
            keys_ = std::vector<std::uint64_t>();
            kinds_ = std::vector<std::uint8_t>();
        }
    }

private:
    struct Slot {
        std::uint32_t tag;
        std::int32_t ref;  // 0: free
    };
    static constexpr std::size_t kInitialSize = 1024;
    static constexpr std::size_t kKeptSlots = std::size_t{1} << 22;

    // A full mix of all 64 bits and the kind. (A number's bits are mostly in
    // its top half: whole numbers end in forty-odd zero bits, and a plain
    // multiply left them all on one slot in 512, from which linear probing
    // then walked long runs.)
    static std::uint64_t Mix(std::uint64_t key, int kind) {
        std::uint64_t h = key ^ (static_cast<std::uint64_t>(kind) << 59);
        h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
        h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }
    // Equal tags mean equal kinds: only the key is left to compare.
    static std::uint32_t Tag(std::uint64_t h, int kind) {
        return (static_cast<std::uint32_t>(h >> 32) & ~std::uint32_t{0xF}) | static_cast<std::uint32_t>(kind);
    }
    // Objects are mostly met in the order they were made, so addresses keep
    // their order in the table (neighbours share cache lines); numbers and
    // other values are spread by the mix.
    std::size_t Index(std::uint64_t key, int kind, std::uint64_t h) const {
        if (kind >= LUA_TSTRING) return static_cast<std::size_t>((key >> 4) ^ (key >> 24)) & mask_;
        return static_cast<std::size_t>(h) & mask_;
    }

    void Rebuild(std::size_t size) {
        if (slots_.size() < size) slots_.resize(size);
        mask_ = size - 1;
        std::memset(static_cast<void*>(slots_.data()), 0, size * sizeof(Slot));
        constexpr std::size_t kAhead = 16;
        for (std::size_t ref = 1; ref < keys_.size(); ++ref) {
            if (ref + kAhead < keys_.size()) Prefetch(keys_[ref + kAhead], kinds_[ref + kAhead]);
            const std::uint64_t h = Mix(keys_[ref], kinds_[ref]);
            std::size_t i = Index(keys_[ref], kinds_[ref], h);
            while (slots_[i].ref != 0) i = (i + 1) & mask_;
            slots_[i] = Slot{Tag(h, kinds_[ref]), static_cast<std::int32_t>(ref)};
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> keys_;  // by reference number
    std::vector<std::uint8_t> kinds_;
    std::size_t mask_ = 0;
};

// Working memory of one write or read, kept for the next one (up to 64 MB
// each, so a large save that is written again and again does not fault in
// fresh pages every time). A persist or unpersist called from Lua code
// inside another takes a scratch of its own.
struct Scratch {
    RefMap refs;
    std::string out;
    std::vector<TValue> values;
    std::vector<std::uint8_t> kinds;
    std::vector<LClosure*> closures;
    std::vector<std::pair<int, int>> shapes;

    void Trim() {
        constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
        refs.Trim();
        if (out.capacity() > kKeptBytes) out = std::string();
        if (values.capacity() * sizeof(TValue) > kKeptBytes) values = std::vector<TValue>();
        if (kinds.capacity() > kKeptBytes) kinds = std::vector<std::uint8_t>();
        if (closures.capacity() * sizeof(void*) > kKeptBytes) closures = std::vector<LClosure*>();
    }
};

class ScratchLease {
public:
    ScratchLease() {
        if (Pool().empty()) {
            scratch_ = std::make_unique<Scratch>();
        } else {
            scratch_ = std::move(Pool().back());
            Pool().pop_back();
        }
    }
    ~ScratchLease() {
        scratch_->Trim();
        try {
            Pool().push_back(std::move(scratch_));
        } catch (const std::bad_alloc&) {
        }
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& operator*() { return *scratch_; }

private:
    static std::vector<std::unique_ptr<Scratch>>& Pool() {
        thread_local std::vector<std::unique_ptr<Scratch>> pool;
        return pool;
    }
    std::unique_ptr<Scratch> scratch_;
};

// ---------------------------------------------------------------------------
// Writer

class Writer {
public:
    // The permanents table is at stack index `perms`. An anchor table above
    // it keeps the objects met alive once Lua code runs during the write (a
    // __persist function, a permanents metamethod): that code could drop
    // them from the graph and collect them, and a new object at a freed
    // address would then pass for a written one.
    Writer(lua_State* L, int perms, Scratch& scratch)
        : L_(L), perms_(perms), refs_(scratch.refs), out_(scratch.out), anchorEach_(!InternalsUsable()) {
        lua_newtable(L);
        anchor_ = lua_gettop(L);
        refs_.Reset();
        out_.clear();
        ReadPerms();
    }

    // Writes the value on top of the stack (and pops it).
    void Value();

    bool CarriesCode() const { return code_; }
    std::string& Output() { return out_; }

private:
    void Int(std::int32_t v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
    void Byte(int v) { out_.push_back(static_cast<char>(v)); }
    void Bytes(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
    void Nil() {
        Int(0);
        Int(0);
    }

    void ReadPerms() {
        permsMeta_ = lua_getmetatable(L_, perms_) != 0;
        if (permsMeta_) lua_pop(L_, 1);
        lua_pushnil(L_);
        permsEmpty_ = lua_next(L_, perms_) == 0;
        if (!permsEmpty_) lua_pop(L_, 2);
    }

    void Anchor() {
        lua_pushvalue(L_, -1);
        lua_rawseti(L_, anchor_, ++anchored_);
    }
    // Before Lua code runs: every object met so far gets anchored, and so
    // does every object met from now on.
    void BeforeLuaCode() {
        if (anchorEach_) return;
        anchorEach_ = true;
        refs_.ForEach([this](std::uint64_t key, int kind) {
            if (kind < LUA_TSTRING || kind > LUA_TTHREAD) return;
            auto* p = reinterpret_cast<char*>(static_cast<std::uintptr_t>(key));
            if (kind == LUA_TSTRING) p -= sizeof(TString);  // keyed by the bytes after the header
            if (kind == LUA_TUSERDATA) p -= sizeof(Udata);  // keyed by the block after the header
            PushObject(L_, reinterpret_cast<GCObject*>(p), kind);
            lua_rawseti(L_, anchor_, ++anchored_);
        });
    }
    void AfterLuaCode() { ReadPerms(); }

    // Writes a back-reference and returns true when the value was met before;
    // otherwise gives it the next number, writes that, and returns false.
    bool Known(std::uint64_t key, int kind) {
        RefMap::Spot spot;
        if (const std::int32_t ref = refs_.Find(key, kind, &spot)) {
            Int(0);
            Int(ref);
            return true;
        }
        if (counter_ == INT32_MAX) Raise(L_, "persist: too many values");
        refs_.Add(spot, key, kind);
        ++counter_;
        Int(1);
        Int(counter_);
        return false;
    }

    std::uint64_t KeyOf(int type);
    bool Permanent();
    bool Special(bool userdata);
    void WriteTable();
    void WritePairs();
    [[gnu::always_inline]] void Ahead(const Table* h, std::size_t i, int step);
    [[gnu::always_inline]] void Prefetch(const TValue& v);
    static constexpr std::size_t kAhead = 4;        // pairs between the steps of loading ahead
    static constexpr std::size_t kAheadPairs = 8;  // pairs of a table value loaded ahead
    void WriteUserdata();
    void WriteFunction();
    void WriteThread();
    void WriteProto(::Proto* p);
    void WriteUpvalue(::UpVal* uv);
    void NeedInternals() {
        if (!InternalsUsable()) Raise(L_, "persist: functions and threads are not available with this Lua library");
        code_ = true;
    }

    lua_State* L_;
    int perms_;
    RefMap& refs_;
    std::string& out_;
    int anchor_ = 0;
    int anchored_ = 0;
    bool anchorEach_;
    bool permsMeta_ = false;
    bool permsEmpty_ = true;
    bool code_ = false;
    int depth_ = 0;
    std::int32_t counter_ = 0;
};

std::uint64_t Writer::KeyOf(int type) {
    switch (type) {
    case LUA_TBOOLEAN: return static_cast<std::uint64_t>(lua_toboolean(L_, -1));
    case LUA_TLIGHTUSERDATA: return reinterpret_cast<std::uintptr_t>(lua_touserdata(L_, -1));
    case LUA_TNUMBER: {
        double n = lua_tonumber(L_, -1);
        if (n != n) {
            lua_pushliteral(L_, "table index is NaN");
            lua_error(L_);
        }
        if (n == 0) n = 0;  // -0 and 0 are one key
        std::uint64_t bits;
        std::memcpy(&bits, &n, sizeof bits);
        return bits;
    }
    // Strings are interned: equal strings share one address.
    case LUA_TSTRING: return reinterpret_cast<std::uintptr_t>(lua_tostring(L_, -1));
    default: return reinterpret_cast<std::uintptr_t>(lua_topointer(L_, -1));
    }
}

void Writer::Value() {
    Level level(L_, depth_, "persist");
    const int type = lua_type(L_, -1);
    if (type == LUA_TNIL) {
        Nil();
        lua_pop(L_, 1);
        return;
    }
    if (Known(KeyOf(type), type)) {
        lua_pop(L_, 1);
        return;
    }
    if (anchorEach_ && type >= LUA_TSTRING) Anchor();
    if (Permanent()) {
        lua_pop(L_, 1);
        return;
    }
    Int(type);
    switch (type) {
    case LUA_TBOOLEAN: Int(lua_toboolean(L_, -1)); break;
    case LUA_TLIGHTUSERDATA: {
        const auto p = reinterpret_cast<std::uintptr_t>(lua_touserdata(L_, -1));
        if (p > UINT32_MAX) Raise(L_, "persist: light userdata does not fit in 32 bits");
        Int(static_cast<std::int32_t>(static_cast<std::uint32_t>(p)));
        break;
    }
    case LUA_TNUMBER: {
        const double n = lua_tonumber(L_, -1);
        Bytes(&n, sizeof n);
        break;
    }
    case LUA_TSTRING: {
        std::size_t n = 0;
        const char* s = lua_tolstring(L_, -1, &n);
        if (n > INT32_MAX) Raise(L_, "persist: string too long");
        Int(static_cast<std::int32_t>(n));
        Bytes(s, n);
        break;
    }
    case LUA_TTABLE: WriteTable(); break;
    case LUA_TFUNCTION: WriteFunction(); break;
    case LUA_TUSERDATA: WriteUserdata(); break;
    case LUA_TTHREAD: WriteThread(); break;
    default: Raise(L_, "persist: unknown type");
    }
    lua_pop(L_, 1);
}

// Writes the permanent record when the permanents table lists the value.
bool Writer::Permanent() {
    if (permsEmpty_ && !permsMeta_) return false;
    lua_pushvalue(L_, -1);
    if (permsMeta_) {
        BeforeLuaCode();
        lua_gettable(L_, perms_);
        AfterLuaCode();
    } else {
        lua_rawget(L_, perms_);
    }
    if (lua_isnil(L_, -1)) {
        lua_pop(L_, 1);
        return false;
    }
    Int(kRecordPermanent);
    Value();
    return true;
}

// The __persist rule of the object's metatable. True when the object is
// written as its rebuild function (flag 1 and the function are written).
bool Writer::Special(bool userdata) {
    if (!lua_getmetatable(L_, -1)) {
        if (userdata) Raise(L_, "Type not literally persistable by default");
        return false;
    }
    lua_pushliteral(L_, "__persist");
    lua_rawget(L_, -2);
    switch (lua_type(L_, -1)) {
    case LUA_TNIL:
        lua_pop(L_, 2);
        if (userdata) Raise(L_, "Type not literally persistable by default");
        return false;
    case LUA_TBOOLEAN:
        if (!lua_toboolean(L_, -1)) Raise(L_, "Metatable forbade persistence");
        lua_pop(L_, 2);
        return false;
    case LUA_TFUNCTION:
        lua_remove(L_, -2);
        lua_pushvalue(L_, -2);
        BeforeLuaCode();
        lua_call(L_, 1, 1);
        AfterLuaCode();
        if (lua_type(L_, -1) != LUA_TFUNCTION) Raise(L_, "__persist function did not return a function");
        Int(1);
        Value();
        return true;
    default: Raise(L_, "__persist not nil, boolean, or function");
    }
}

void Writer::WriteTable() {
    if (Special(false)) return;
    Int(0);
    if (lua_getmetatable(L_, -1))
        Value();
    else
        Nil();
    if (InternalsUsable()) {
        WritePairs();
    } else {
        lua_pushnil(L_);
        while (lua_next(L_, -2)) {
            lua_pushvalue(L_, -2);
            Value();  // the key
            Value();  // the value
        }
    }
    Nil();
}

// The pair at index i of a table in the order of lua_next (the array part,
// then the hash part): its value, with its key in *key; null past the end.
[[gnu::always_inline]] inline const TValue* PairAt(const Table* h, std::size_t i, TValue* key) {
    const auto arraySize = static_cast<std::size_t>(h->sizearray);
    if (i < arraySize) {
        key->value.n = static_cast<lua_Number>(i + 1);
        key->tt = LUA_TNUMBER;
        return &h->array[i];
    }
    i -= arraySize;
    if (i >= (std::size_t{1} << h->lsizenode)) return nullptr;
    const Node* n = &h->node[i];
    *key = n->i_key.tvk;
    return &n->i_val;
}

inline void Writer::Ahead(const Table* h, std::size_t i, int step) {
    TValue key;
    const TValue* v = PairAt(h, i, &key);
    if (v == nullptr || v->tt == LUA_TNIL) return;
    const Table* t = v->tt == LUA_TTABLE ? &v->value.gc->h : nullptr;
    switch (step) {
    case 1:
        if (t != nullptr) __builtin_prefetch(t);
        return;
    case 2:
        if (t != nullptr) {
            const char* nodes = reinterpret_cast<const char*>(t->node);
            const std::size_t nodeBytes = std::min(sizeof(Node) << t->lsizenode, kAheadPairs * sizeof(Node));
            for (std::size_t b = 0; b < nodeBytes; b += 64) __builtin_prefetch(nodes + b);
            const char* array = reinterpret_cast<const char*>(t->array);
            const std::size_t arrayBytes =
                std::min(static_cast<std::size_t>(t->sizearray) * sizeof(TValue), kAheadPairs * sizeof(TValue));
            for (std::size_t b = 0; b < arrayBytes; b += 64) __builtin_prefetch(array + b);
        }
        return;
    default:
        Prefetch(key);
        Prefetch(*v);
        if (t != nullptr) {
            TValue innerKey;
            for (std::size_t j = 0; j < kAheadPairs; ++j) {
                const TValue* inner = PairAt(t, j, &innerKey);
                if (inner == nullptr) break;
                if (inner->tt == LUA_TNIL) continue;
                Prefetch(innerKey);
                Prefetch(*inner);
            }
        }
        return;
    }
}

inline void Writer::Prefetch(const TValue& v) {
    switch (v.tt) {
    case LUA_TNUMBER: {
        double n = v.value.n;
        if (n != n) return;
        if (n == 0) n = 0;
        std::uint64_t bits;
        std::memcpy(&bits, &n, sizeof bits);
        refs_.Prefetch(bits, LUA_TNUMBER);
        return;
    }
    case LUA_TSTRING:
        refs_.Prefetch(reinterpret_cast<std::uintptr_t>(StringBytes(&v.value.gc->ts)), LUA_TSTRING);
        return;
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD: refs_.Prefetch(reinterpret_cast<std::uintptr_t>(v.value.gc), v.tt); return;
    default: return;
    }
}

// The pairs of the table on top of the stack in the order of lua_next, nil
// values left out. A large graph does not fit in the cache, and each new
// value's slot in the reference table is a miss to memory; so what the pairs
// a few places ahead will need is loaded meanwhile, in three steps as they
// come closer: the header of a table value, then its arrays, then the slots
// of the pair itself and of the table value's first pairs. The misses then
// overlap instead of coming one by one. The table is looked at afresh for
// each pair: Lua code that runs meanwhile may have resized it.
void Writer::WritePairs() {
    const Table* self = &SlotAt(L_, -1)->value.gc->h;
    for (std::size_t i = 0; i < kAhead; ++i) Ahead(self, i, 3);
    for (std::size_t i = kAhead; i < 2 * kAhead; ++i) Ahead(self, i, 2);
    for (std::size_t i = 2 * kAhead; i < 3 * kAhead; ++i) Ahead(self, i, 1);
    TValue key;
    for (std::size_t i = 0;; ++i) {
        Ahead(self, i + 3 * kAhead, 1);
        Ahead(self, i + 2 * kAhead, 2);
        Ahead(self, i + kAhead, 3);
        const TValue* v = PairAt(self, i, &key);
        if (v == nullptr) break;
        if (v->tt == LUA_TNIL) continue;
        PushValue(L_, *v);
        PushValue(L_, key);
        Value();  // the key
        Value();  // the value
    }
}

void Writer::WriteUserdata() {
    if (Special(true)) return;
    code_ = true;
    const std::size_t n = lua_objlen(L_, -1);
    if (n > INT32_MAX) Raise(L_, "persist: userdata too large");
    Int(0);
    Int(static_cast<std::int32_t>(n));
    Bytes(lua_touserdata(L_, -1), n);
    if (lua_getmetatable(L_, -1))
        Value();
    else
        Nil();
}

void Writer::WriteFunction() {
    if (lua_iscfunction(L_, -1)) Raise(L_, "Attempt to persist a C function");
    NeedInternals();
    LClosure* cl = &SlotAt(L_, -1)->value.gc->cl.l;
    ::Proto* p = cl->p;
    if (cl->nupvalues != p->nups) Raise(L_, "persist: function with a broken upvalue count");
    Byte(p->nups);
    WriteProto(p);
    for (int i = 0; i < p->nups; ++i) WriteUpvalue(cl->upvals[i]);
    lua_getfenv(L_, -1);
    if (lua_rawequal(L_, -1, LUA_GLOBALSINDEX)) {
        lua_pop(L_, 1);
        Nil();
    } else {
        Value();
    }
}

void Writer::WriteProto(::Proto* p) {
    Level level(L_, depth_, "persist");
    if (Known(reinterpret_cast<std::uintptr_t>(p), kTagProto)) return;
    Int(kTagProto);
    Int(p->sizek);
    for (int i = 0; i < p->sizek; ++i) {
        PushValue(L_, p->k[i]);
        Value();
    }
    Int(p->sizep);
    for (int i = 0; i < p->sizep; ++i) WriteProto(p->p[i]);
    Int(p->sizecode);
    Bytes(p->code, sizeof(Instruction) * static_cast<std::size_t>(p->sizecode));
    Int(p->sizeupvalues);
    for (int i = 0; i < p->sizeupvalues; ++i) {
        PushString(L_, p->upvalues[i]);
        Value();
    }
    Int(p->sizelocvars);
    for (int i = 0; i < p->sizelocvars; ++i) {
        PushString(L_, p->locvars[i].varname);
        Value();
        Int(p->locvars[i].startpc);
        Int(p->locvars[i].endpc);
    }
    PushString(L_, p->source);
    Value();
    Int(p->sizelineinfo);
    Bytes(p->lineinfo, sizeof(int) * static_cast<std::size_t>(p->sizelineinfo));
    Int(p->linedefined);
    Int(p->lastlinedefined);
    Byte(p->nups);
    Byte(p->numparams);
    Byte(p->is_vararg);
    Byte(p->maxstacksize);
}

void Writer::WriteUpvalue(::UpVal* uv) {
    Level level(L_, depth_, "persist");
    if (Known(reinterpret_cast<std::uintptr_t>(uv), kTagUpval)) return;
    Int(kTagUpval);
    PushValue(L_, *uv->v);
    Value();
}

void Writer::WriteThread() {
    lua_State* co = lua_tothread(L_, -1);
    if (co == L_) Raise(L_, "Can't persist currently running thread");
    NeedInternals();
    // Lua code that runs while the stack is written (__persist, permanents)
    // must not run the thread meanwhile.
    struct Shape {
        std::ptrdiff_t top;
        std::ptrdiff_t ci;
        int status;
        bool operator!=(const Shape& o) const { return top != o.top || ci != o.ci || status != o.status; }
    };
    auto shapeOf = [co] { return Shape{co->top - co->stack, co->ci - co->base_ci, co->status}; };
    const Shape shape = shapeOf();
    auto unchanged = [&] {
        if (shapeOf() != shape) Raise(L_, "persist: a thread ran while it was written");
    };

    const int size = static_cast<int>(shape.top);
    Int(size);
    for (int i = 0; i < size; ++i) {
        PushValue(L_, co->stack[i]);
        Value();
        unchanged();
    }
    const int frames = static_cast<int>(shape.ci) + 1;
    Int(frames);
    for (int i = 0; i < frames; ++i) {
        const CallInfo& ci = co->base_ci[i];
        Int(static_cast<std::int32_t>(ci.base - co->stack));
        Int(static_cast<std::int32_t>(ci.func - co->stack));
        Int(static_cast<std::int32_t>(ci.top - co->stack));
        Int(i == 0 ? 0 : ci.nresults);  // the base record calls nothing
        std::int32_t pc = 0;
        if (i > 0 && ci.func->tt == LUA_TFUNCTION && !ci.func->value.gc->cl.c.isC) {
            const Instruction* saved = i == frames - 1 ? co->savedpc : ci.savedpc;
            pc = static_cast<std::int32_t>(saved - ci.func->value.gc->cl.l.p->code);
        }
        Int(pc);
    }
    Byte(co->status);
    Int(static_cast<std::int32_t>(co->base - co->stack));
    Int(size);
    Int(static_cast<std::int32_t>(co->errfunc));
    for (GCObject* o = co->openupval; o != nullptr; o = o->gch.next) {
        WriteUpvalue(&o->uv);
        unchanged();
        Int(static_cast<std::int32_t>(o->uv.v - co->stack));
    }
    Nil();
}

// Pushes the stream as a Lua string. A stream of many megabytes becomes a
// block that the C library maps afresh for each allocation (from 32 MB up it
// never reuses freed memory for one), and the copy then faults in every 4 KB
// page of it: on a virtual machine, more than writing the stream took. So
// while the string is made, the state's allocator is wrapped to ask for large
// pages for such a block before the bytes go in.
class LargeBlockAdvice {
public:
    static constexpr std::size_t kLargeBlock = std::size_t{32} << 20;

    explicit LargeBlockAdvice(lua_State* L) : L_(L) {
        inner_ = lua_getallocf(L, &innerData_);
        lua_setallocf(L, Allocate, this);
    }
    ~LargeBlockAdvice() { lua_setallocf(L_, inner_, innerData_); }
    LargeBlockAdvice(const LargeBlockAdvice&) = delete;
    LargeBlockAdvice& operator=(const LargeBlockAdvice&) = delete;

private:
    static void* Allocate(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
        auto* self = static_cast<LargeBlockAdvice*>(data);
        void* p = self->inner_(self->innerData_, block, oldSize, newSize);
        if (p != nullptr && block == nullptr && newSize >= kLargeBlock) platform::AdviseLargePages(p, newSize);
        return p;
    }

    lua_State* L_;
    lua_Alloc inner_;
    void* innerData_ = nullptr;
};

void PushStream(lua_State* L, const std::string& stream) {
    if (stream.size() < LargeBlockAdvice::kLargeBlock) {
        lua_pushlstring(L, stream.data(), stream.size());
        return;
    }
    LargeBlockAdvice advice(L);
    lua_pushlstring(L, stream.data(), stream.size());
}

int Persist(lua_State* L) {
    lua_settop(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    bool outOfMemory = false;
    {
        GcPause pause(L);
        try {
            ScratchLease scratch;
            Writer writer(L, 1, *scratch);
            lua_pushvalue(L, 2);
            writer.Value();
            if (writer.CarriesCode()) AppendPersistTrailer(writer.Output());
            lua_settop(L, 0);
            PushStream(L, writer.Output());
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    if (outOfMemory) {
        lua_pushliteral(L, "not enough memory");
        lua_error(L);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Reader

class Reader {
public:
    // The values read are kept by reference number: in a vector when the
    // interpreter's layout is known, else in an anchor table. With the
    // vector, an anchor table keeps the objects alive only once Lua code
    // runs during the read (a rebuild function, a permanents metamethod).
    Reader(lua_State* L, int perms, const char* data, std::size_t size, bool authenticated, Scratch& scratch)
        : L_(L),
          perms_(perms),
          data_(data),
          size_(size),
          authenticated_(authenticated),
          direct_(InternalsUsable()),
          values_(scratch.values),
          kinds_(scratch.kinds),
          closures_(scratch.closures),
          shapes_(scratch.shapes) {
        lua_newtable(L);
        anchor_ = lua_gettop(L);
        values_.clear();
        kinds_.clear();
        closures_.clear();
        shapes_.clear();
        values_.push_back(TValue{{nullptr}, LUA_TNIL});
        kinds_.push_back(kPending);
    }

    enum class Want { Value, Proto, Upvalue, UpvalueOrEnd };

    // Reads one value record and pushes the value.
    void Read(Want want);

    bool AtEnd() const { return pos_ == size_; }

private:
    enum Kind : std::uint8_t { kPending, kPlain, kProtoBox, kUpvalueBox };

    [[noreturn]] void Bad(const char* what) { Raise(L_, "unpersist: %s", what); }

    std::size_t Remaining() const { return size_ - pos_; }
    void Take(void* out, std::size_t n) {
        if (Remaining() < n) Bad("the data ends too early");
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
    }
    std::int32_t Int() {
        std::int32_t v;
        Take(&v, 4);
        return v;
    }
    int Byte() {
        std::uint8_t v;
        Take(&v, 1);
        return v;
    }
    // A count of items that take at least `itemBytes` bytes each.
    std::int32_t Count(std::size_t itemBytes, std::int32_t max) {
        const std::int32_t n = Int();
        if (n < 0 || n > max || static_cast<std::uint64_t>(n) * itemBytes > Remaining()) Bad("bad count");
        return n;
    }

    // The value on top of the stack becomes reference `ref`.
    void Register(std::int32_t ref, Kind kind) {
        kinds_[static_cast<std::size_t>(ref)] = kind;
        if (direct_) {
            values_[static_cast<std::size_t>(ref)] = L_->top[-1];
            if (ref > anchoredUpTo_) return;
        }
        lua_pushvalue(L_, -1);
        lua_rawseti(L_, anchor_, ref);
    }
    void BeforeLuaCode() {
        if (!direct_) return;
        for (std::int32_t ref = anchoredUpTo_ + 1; ref <= counter_; ++ref) {
            const TValue& v = values_[static_cast<std::size_t>(ref)];
            if (!IsCollectable(&v)) continue;
            PushValue(L_, v);
            lua_rawseti(L_, anchor_, ref);
        }
        anchoredUpTo_ = counter_;
    }
    // perms[key] for the key on top of the stack, which it replaces.
    void LookUpPermanent() {
        if (lua_getmetatable(L_, perms_)) {
            lua_pop(L_, 1);
            BeforeLuaCode();
            lua_gettable(L_, perms_);
        } else {
            lua_rawget(L_, perms_);
        }
    }
    // Calls the rebuild function on top of the stack for one result.
    void Rebuild() {
        BeforeLuaCode();
        lua_call(L_, 0, 1);
    }
    void NeedCode() {
        if (!authenticated_) Raise(L_, "unpersist: code from an unknown source");
        if (!InternalsUsable())
            Raise(L_, "unpersist: functions and threads are not available with this Lua library");
    }
    Table* Globals() { return &L_->l_gt.value.gc->h; }
    ::Proto* Placeholder();
    LClosure* NewClosure(int upvalues, ::Proto* p);
    TString* Name(const char* what);

    void BackReference(std::int32_t ref, Want want);
    void ReadTable(std::int32_t ref);
    void ReadUserdata(std::int32_t ref);
    void ReadFunction(std::int32_t ref);
    void ReadThread(std::int32_t ref);
    void ReadProto();
    void ReadUpvalue(std::int32_t ref);

    lua_State* L_;
    int perms_;
    int anchor_ = 0;
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool authenticated_;
    bool direct_;
    int depth_ = 0;
    std::int32_t counter_ = 0;
    std::int32_t anchoredUpTo_ = 0;
    std::vector<TValue>& values_;
    std::vector<std::uint8_t>& kinds_;
    std::vector<LClosure*>& closures_;
    // The array and hash sizes of the last table read at each depth: the
    // next one there is likely to have the same shape.
    std::vector<std::pair<int, int>>& shapes_;
    ::Proto* placeholder_ = nullptr;
};

void Reader::Read(Want want) {
    Level level(L_, depth_, "unpersist");
    const std::int32_t first = Int();
    const std::int32_t ref = Int();
    if (first == 0) {
        BackReference(ref, want);
        return;
    }
    if (first != 1) Bad("bad record");
    if (static_cast<std::int64_t>(ref) != static_cast<std::int64_t>(counter_) + 1) Bad("bad reference number");
    counter_ = ref;
    kinds_.push_back(kPending);
    values_.push_back(TValue{{nullptr}, LUA_TNIL});
    const std::int32_t type = Int();
    const bool value = (type >= LUA_TBOOLEAN && type <= LUA_TTHREAD) || type == kRecordPermanent;
    const bool fits = want == Want::Value ? value : want == Want::Proto ? type == kTagProto : type == kTagUpval;
    if (!fits) Bad(value || type == kTagProto || type == kTagUpval ? "record of the wrong type" : "unknown type");
    Kind kind = kPlain;
    switch (type) {
    case LUA_TBOOLEAN: lua_pushboolean(L_, Int() != 0); break;
    case LUA_TLIGHTUSERDATA:
        lua_pushlightuserdata(L_, reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(Int()))));
        break;
    case LUA_TNUMBER: {
        double n;
        Take(&n, sizeof n);
        lua_pushnumber(L_, n);
        break;
    }
    case LUA_TSTRING: {
        const std::int32_t n = Int();
        if (n < 0 || static_cast<std::size_t>(n) > Remaining()) Bad("bad length");
        lua_pushlstring(L_, data_ + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        break;
    }
    case LUA_TTABLE: ReadTable(ref); break;
    case LUA_TFUNCTION: ReadFunction(ref); break;
    case LUA_TUSERDATA: ReadUserdata(ref); break;
    case LUA_TTHREAD: ReadThread(ref); break;
    case kTagProto:
        ReadProto();
        kind = kProtoBox;
        break;
    case kTagUpval:
        ReadUpvalue(ref);
        kind = kUpvalueBox;
        break;
    case kRecordPermanent:
        Read(Want::Value);
        LookUpPermanent();
        break;
    }
    Register(ref, kind);
}

void Reader::BackReference(std::int32_t ref, Want want) {
    if (ref == 0) {
        if (want == Want::Proto || want == Want::Upvalue) Bad("missing record");
        lua_pushnil(L_);
        return;
    }
    if (ref < 0 || ref > counter_) Bad("reference to an unknown value");
    const auto kind = static_cast<Kind>(kinds_[static_cast<std::size_t>(ref)]);
    const bool fits = want == Want::Value ? kind == kPlain || kind == kPending
                      : want == Want::Proto ? kind == kProtoBox
                                            : kind == kUpvalueBox;
    if (!fits) Bad("reference to a value of the wrong type");
    if (direct_)
        PushValue(L_, values_[static_cast<std::size_t>(ref)]);
    else
        lua_rawgeti(L_, anchor_, ref);
}

void Reader::ReadTable(std::int32_t ref) {
    const std::int32_t special = Int();
    if (special == 1) {
        Read(Want::Value);
        Rebuild();
        return;
    }
    if (special != 0) Bad("bad table");
    const std::size_t depth = static_cast<std::size_t>(depth_);
    if (shapes_.size() <= depth) shapes_.resize(depth + 1);
    // At most a small guess: a wrong one costs little memory.
    constexpr int kMaxGuess = 8;
    lua_createtable(L_, std::min(shapes_[depth].first, kMaxGuess), std::min(shapes_[depth].second, kMaxGuess));
    Register(ref, kPlain);
    Read(Want::Value);
    if (lua_type(L_, -1) == LUA_TTABLE)
        lua_setmetatable(L_, -2);
    else
        lua_pop(L_, 1);
    int array = 0;
    int hash = 0;
    for (;;) {
        Read(Want::Value);
        if (lua_isnil(L_, -1)) {
            lua_pop(L_, 1);
            shapes_[depth] = {array, hash};
            return;
        }
        ++(lua_type(L_, -1) == LUA_TNUMBER ? array : hash);
        Read(Want::Value);
        lua_rawset(L_, -3);
    }
}

void Reader::ReadUserdata(std::int32_t ref) {
    const std::int32_t special = Int();
    if (special == 1) {
        Read(Want::Value);
        Rebuild();
        return;
    }
    if (special != 0) Bad("bad userdata");
    if (!authenticated_) Raise(L_, "unpersist: code from an unknown source");
    const std::int32_t n = Int();
    if (n < 0 || static_cast<std::size_t>(n) > Remaining()) Bad("bad length");
    void* block = lua_newuserdata(L_, static_cast<std::size_t>(n));
    Register(ref, kPlain);
    Take(block, static_cast<std::size_t>(n));
    Read(Want::Value);
    if (lua_type(L_, -1) == LUA_TTABLE)
        lua_setmetatable(L_, -2);
    else
        lua_pop(L_, 1);
}

// A stand-in prototype that returns at once: closures and boxes carry it
// until their own is read, so the collector never meets a half-made one.
::Proto* Reader::Placeholder() {
    if (placeholder_ != nullptr) return placeholder_;
    ::Proto* p = luaF_newproto(L_);
    p->code = NewVector<Instruction>(L_, 1);
    p->code[0] = ReturnNothing();
    p->sizecode = 1;
    p->lineinfo = NewVector<int>(L_, 1);
    p->lineinfo[0] = 1;
    p->sizelineinfo = 1;
    p->source = luaS_newlstr(L_, "", 0);
    p->maxstacksize = 2;
    LClosure* holder = &luaF_newLclosure(L_, 0, Globals())->l;
    holder->p = p;
    PushObject(L_, reinterpret_cast<GCObject*>(holder), LUA_TFUNCTION);
    lua_rawseti(L_, anchor_, 0);
    placeholder_ = p;
    return p;
}

// A Lua closure of the reading state's globals with fresh nil upvalues,
// pushed on the stack.
LClosure* Reader::NewClosure(int upvalues, ::Proto* p) {
    if (p == nullptr) p = Placeholder();
    LClosure* c = &luaF_newLclosure(L_, upvalues, Globals())->l;
    c->p = p;
    for (int i = 0; i < upvalues; ++i) c->upvals[i] = luaF_newupval(L_);
    PushObject(L_, reinterpret_cast<GCObject*>(c), LUA_TFUNCTION);
    return c;
}

void Reader::ReadFunction(std::int32_t ref) {
    const int upvalues = Byte();
    NeedCode();
    LClosure* c = NewClosure(upvalues, nullptr);
    Register(ref, kPlain);
    closures_.push_back(c);
    Read(Want::Proto);
    ::Proto* p = SlotAt(L_, -1)->value.gc->cl.l.p;
    lua_pop(L_, 1);
    if (p->nups != upvalues) Bad("upvalue count does not match the prototype");
    c->p = p;
    Barrier(L_, c, reinterpret_cast<GCObject*>(p));
    for (int i = 0; i < upvalues; ++i) {
        Read(Want::Upvalue);
        ::UpVal* uv = SlotAt(L_, -1)->value.gc->cl.l.upvals[0];
        lua_pop(L_, 1);
        c->upvals[i] = uv;
        Barrier(L_, c, reinterpret_cast<GCObject*>(uv));
    }
    Read(Want::Value);
    const int env = lua_type(L_, -1);
    if (env == LUA_TNIL)
        lua_pop(L_, 1);
    else if (env != LUA_TTABLE || !lua_setfenv(L_, -2))
        Bad("bad environment");
}

void Reader::ReadUpvalue(std::int32_t ref) {
    NeedCode();
    LClosure* box = NewClosure(1, nullptr);
    Register(ref, kUpvalueBox);
    Read(Want::Value);
    // A thread read meanwhile may have opened the box's upvalue on its stack.
    ::UpVal* uv = box->upvals[0];
    *uv->v = L_->top[-1];
    BarrierValue(L_, uv, uv->v);
    lua_pop(L_, 1);
}

TString* Reader::Name(const char* what) {
    Read(Want::Value);
    if (lua_type(L_, -1) != LUA_TSTRING) Bad(what);
    TString* ts = &SlotAt(L_, -1)->value.gc->ts;
    const std::size_t length = std::strlen(StringBytes(ts));
    if (length != ts->tsv.len) ts = luaS_newlstr(L_, StringBytes(ts), length);
    lua_pop(L_, 1);
    return ts;
}

void Reader::ReadProto() {
    NeedCode();
    ::Proto* p = luaF_newproto(L_);
    NewClosure(0, p);  // holds the prototype while it is read
    auto barrier = [&](void* child) { Barrier(L_, p, static_cast<GCObject*>(child)); };

    // Every array is made whole and emptied before its size is set, so the
    // collector can walk the prototype at any point of the read.
    const std::int32_t constants = Count(8, kMaxConstants);
    p->k = NewVector<TValue>(L_, constants);
    for (int i = 0; i < constants; ++i) p->k[i].tt = LUA_TNIL;
    p->sizek = constants;
    for (int i = 0; i < constants; ++i) {
        Read(Want::Value);
        const int type = lua_type(L_, -1);
        if (type != LUA_TNIL && type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING)
            Bad("bad constant");
        p->k[i] = L_->top[-1];
        BarrierValue(L_, p, &p->k[i]);
        lua_pop(L_, 1);
    }

    const std::int32_t protos = Count(8, kMaxConstants);
    p->p = NewVector<::Proto*>(L_, protos);
    for (int i = 0; i < protos; ++i) p->p[i] = nullptr;
    p->sizep = protos;
    for (int i = 0; i < protos; ++i) {
        Read(Want::Proto);
        p->p[i] = SlotAt(L_, -1)->value.gc->cl.l.p;
        barrier(p->p[i]);
        lua_pop(L_, 1);
    }

    const std::int32_t code = Count(4, INT32_MAX / 4);
    if (code == 0) Bad("prototype without code");
    p->code = NewVector<Instruction>(L_, code);
    p->sizecode = code;
    Take(p->code, 4 * static_cast<std::size_t>(code));

    const std::int32_t names = Count(8, kMaxUpvalues);
    p->upvalues = NewVector<TString*>(L_, names);
    for (int i = 0; i < names; ++i) p->upvalues[i] = nullptr;
    p->sizeupvalues = names;
    for (int i = 0; i < names; ++i) {
        p->upvalues[i] = Name("bad upvalue name");
        barrier(p->upvalues[i]);
    }

    const std::int32_t locals = Count(16, INT32_MAX / 16);
    p->locvars = NewVector<LocVar>(L_, locals);
    for (int i = 0; i < locals; ++i) p->locvars[i] = LocVar{nullptr, 0, 0};
    p->sizelocvars = locals;
    for (int i = 0; i < locals; ++i) {
        p->locvars[i].varname = Name("bad local name");
        barrier(p->locvars[i].varname);
        p->locvars[i].startpc = Int();
        p->locvars[i].endpc = Int();
    }

    p->source = Name("bad source name");
    barrier(p->source);

    const std::int32_t lines = Count(4, INT32_MAX / 4);
    if (lines != 0) {
        p->lineinfo = NewVector<int>(L_, lines);
        p->sizelineinfo = lines;
        Take(p->lineinfo, 4 * static_cast<std::size_t>(lines));
    }
    p->linedefined = Int();
    p->lastlinedefined = Int();
    p->nups = static_cast<lu_byte>(Byte());
    p->numparams = static_cast<lu_byte>(Byte());
    p->is_vararg = static_cast<lu_byte>(Byte());
    p->maxstacksize = static_cast<lu_byte>(Byte());
    if (p->is_vararg > (kVarargHasArg | kVarargIsVararg | kVarargNeedsArg) || !luaG_checkcode(p))
        Bad("bad prototype");
}

void Reader::ReadThread(std::int32_t ref) {
    NeedCode();
    lua_State* co = lua_newthread(L_);
    Register(ref, kPlain);
    auto fail = [&] { Bad("bad thread"); };

    // 1. The stack slots, from the very bottom (the slot of the base record's
    // function) up.
    const std::int32_t size = Count(8, INT32_MAX / 16);
    co->top = co->stack;
    for (std::int32_t i = 0; i < size; ++i) {
        Read(Want::Value);
        if (co->top - co->stack != i || co->ci != co->base_ci || co->status != 0) fail();  // the thread ran
        if (co->stack_last - co->top <= 0) luaD_reallocstack(co, co->stacksize * 2);
        *co->top++ = L_->top[-1];
        lua_pop(L_, 1);
    }

    // 2. The call records, checked against the stack they describe.
    struct Frame {
        std::int32_t base, func, top, results, pc;
    };
    const std::int32_t frameCount = Int();
    if (frameCount < 1 || frameCount > kMaxCalls || static_cast<std::uint64_t>(frameCount) * 20 > Remaining())
        fail();
    std::vector<Frame> frames(static_cast<std::size_t>(frameCount));
    const std::int64_t topLimit = static_cast<std::int64_t>(size) + LUAI_MAXCSTACK + LUA_MINSTACK + kMaxStackSize;
    std::int64_t maxTop = size;
    for (std::int32_t i = 0; i < frameCount; ++i) {
        Frame& f = frames[static_cast<std::size_t>(i)];
        f = Frame{Int(), Int(), Int(), Int(), Int()};
        if (i == 0) f.results = 0;
        if (f.func < 0 || f.base <= f.func || f.top < f.base || f.top > topLimit || f.results < LUA_MULTRET ||
            f.results > kMaxResults)
            fail();
        if (i == 0) {
            if (f.func != 0 || f.base != 1 || f.pc != 0) fail();
        } else {
            if (f.func < frames[static_cast<std::size_t>(i) - 1].base || f.func >= size) fail();
            const TValue* fn = co->stack + f.func;
            if (fn->tt != LUA_TFUNCTION) fail();
            if (fn->value.gc->cl.c.isC) {
                if (f.pc != 0) fail();
            } else {
                const ::Proto* p = fn->value.gc->cl.l.p;
                if (p == placeholder_ || f.pc < 0 || f.pc >= p->sizecode) fail();
                maxTop = std::max<std::int64_t>(maxTop, static_cast<std::int64_t>(f.base) + p->maxstacksize);
            }
        }
        maxTop = std::max<std::int64_t>(maxTop, static_cast<std::int64_t>(f.top) + f.results);
    }

    // 3. Status, base, top and error function.
    const int status = Byte();
    const std::int32_t base = Int();
    const std::int32_t top = Int();
    const std::int32_t errfunc = Int();
    const Frame& current = frames.back();
    if (status > LUA_ERRERR || top != size || base < current.base || base > top || errfunc != 0) fail();

    if (co->stack_last - co->stack < maxTop + LUA_MINSTACK) luaD_reallocstack(co, static_cast<int>(maxTop) + LUA_MINSTACK);
    for (StkId slot = co->stack + size; slot <= co->stack + maxTop; ++slot) slot->tt = LUA_TNIL;
    if (co->size_ci < 2 * frameCount) luaD_reallocCI(co, std::max(2 * frameCount, kBasicCiSize));
    for (std::int32_t i = 0; i < frameCount; ++i) {
        const Frame& f = frames[static_cast<std::size_t>(i)];
        CallInfo& ci = co->base_ci[i];
        ci.base = co->stack + f.base;
        ci.func = co->stack + f.func;
        ci.top = co->stack + f.top;
        ci.nresults = f.results;
        ci.tailcalls = 0;
        const bool lua = i > 0 && !ci.func->value.gc->cl.c.isC;
        ci.savedpc = lua ? ci.func->value.gc->cl.l.p->code + f.pc : nullptr;
    }
    co->ci = co->base_ci + (frameCount - 1);
    co->savedpc = co->ci->savedpc;
    co->status = static_cast<lu_byte>(status);
    co->base = co->stack + base;
    co->top = co->stack + size;
    co->errfunc = 0;

    // 4. Open upvalues: read as boxes, then opened on their slots (highest
    // first, as the thread keeps them), and every closure read so far that
    // holds a box's upvalue gets the open one.
    struct Open {
        LClosure* box;
        std::int32_t slot;
    };
    std::vector<Open> opens;
    for (std::int32_t previous = size;;) {
        Read(Want::UpvalueOrEnd);
        if (lua_isnil(L_, -1)) {
            lua_pop(L_, 1);
            break;
        }
        LClosure* box = &SlotAt(L_, -1)->value.gc->cl.l;
        lua_pop(L_, 1);
        const std::int32_t slot = Int();
        if (slot < 0 || slot >= previous) fail();
        previous = slot;
        opens.push_back(Open{box, slot});
    }
    if (co->top - co->stack != size || co->ci - co->base_ci != frameCount - 1 || co->status != status) fail();
    if (opens.empty()) return;
    std::unordered_map<::UpVal*, ::UpVal*> opened;
    for (const Open& o : opens) {
        ::UpVal* closed = o.box->upvals[0];
        if (closed->v != &closed->u.value) fail();  // opened already, here or on another thread
        ::UpVal* open = luaF_findupval(co, co->stack + o.slot);
        o.box->upvals[0] = open;
        Barrier(L_, o.box, reinterpret_cast<GCObject*>(open));
        opened.emplace(closed, open);
    }
    for (LClosure* c : closures_) {
        for (int i = 0; i < c->nupvalues; ++i) {
            const auto it = opened.find(c->upvals[i]);
            if (it == opened.end()) continue;
            c->upvals[i] = it->second;
            Barrier(L_, c, reinterpret_cast<GCObject*>(it->second));
        }
    }
}

int Unpersist(lua_State* L) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);  // the string stays at 2 and keeps the data alive
    bool outOfMemory = false;
    {
        GcPause pause(L);
        try {
            const bool authenticated = HasValidPersistTrailer(data, length);
            ScratchLease scratch;
            Reader reader(L, 1, data, authenticated ? length - kPersistTrailerSize : length, authenticated, *scratch);
            reader.Read(Reader::Want::Value);
            if (authenticated && !reader.AtEnd()) Raise(L, "unpersist: data after the value");
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    if (outOfMemory) {
        lua_pushliteral(L, "not enough memory");
        lua_error(L);
    }
    return 1;
}

const luaL_Reg kPlutoFunctions[] = {
    {"persist", Persist},
    {"unpersist", Unpersist},
    {nullptr, nullptr},
};

}  // namespace

void OpenPersistence(lua_State* L) {
    luaL_register(L, "pluto", kPlutoFunctions);
    lua_pop(L, 1);
}

}  // namespace quenlow
