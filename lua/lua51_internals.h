#pragma once

// The Lua 5.1.5 interpreter's own structures and internal functions, as far
// as value persistence touches them (functions, prototypes, upvalues and
// threads). Private to lua/: nothing outside the binding includes this file.
//
// The declarations mirror the layout of Debian's C++ build of Lua 5.1.5 on
// x86-64; they live in the global namespace under the interpreter's own names
// so that the internal functions link against the static library. Whether the
// library really has this layout is checked once per process against the
// public API (InternalsUsable); when it does not, persistence refuses the
// records that need the internals and keeps working for data.

#include <cstddef>
#include <cstdint>

#include <lua.h>

typedef unsigned char lu_byte;
typedef unsigned int lu_int32;
typedef std::size_t lu_mem;
typedef std::ptrdiff_t l_mem;
typedef lu_int32 Instruction;

union GCObject;
struct Table;
struct Proto;
struct UpVal;
union Closure;
union TString;
union Udata;

struct GCheader {
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
};

union Value {
    GCObject* gc;
    void* p;
    lua_Number n;
    int b;
};

struct lua_TValue {
    Value value;
    int tt;
};
typedef lua_TValue TValue;
typedef TValue* StkId;

union L_Umaxalign {
    double u;
    void* s;
    long l;
};

union TString {
    L_Umaxalign dummy;
    struct {
        GCObject* next;
        lu_byte tt;
        lu_byte marked;
        lu_byte reserved;
        unsigned int hash;
        std::size_t len;
    } tsv;
};

union Udata {
    L_Umaxalign dummy;
    struct {
        GCObject* next;
        lu_byte tt;
        lu_byte marked;
        Table* metatable;
        Table* env;
        std::size_t len;
    } uv;
};

struct LocVar {
    TString* varname;
    int startpc;
    int endpc;
};

struct Proto {
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
    TValue* k;
    Instruction* code;
    Proto** p;
    int* lineinfo;
    LocVar* locvars;
    TString** upvalues;
    TString* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
    GCObject* gclist;
    lu_byte nups;
    lu_byte numparams;
    lu_byte is_vararg;
    lu_byte maxstacksize;
};

struct UpVal {
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
    TValue* v;
    union {
        TValue value;
        struct {
            UpVal* prev;
            UpVal* next;
        } l;
    } u;
};

struct CClosure {
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
    lu_byte isC;
    lu_byte nupvalues;
    GCObject* gclist;
    Table* env;
    lua_CFunction f;
    TValue upvalue[1];
};

struct LClosure {
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
    lu_byte isC;
    lu_byte nupvalues;
    GCObject* gclist;
    Table* env;
    Proto* p;
    UpVal* upvals[1];
};

union Closure {
    CClosure c;
    LClosure l;
};

struct Node;

struct Table {
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
    lu_byte flags;
    lu_byte lsizenode;
    Table* metatable;
    TValue* array;
    Node* node;
    void* lastfree;
    GCObject* gclist;
    int sizearray;
};

union TKey {
    struct {
        Value value;
        int tt;
        Node* next;
    } nk;
    TValue tvk;
};

struct Node {
    TValue i_val;
    TKey i_key;
};

struct CallInfo {
    StkId base;
    StkId func;
    StkId top;
    const Instruction* savedpc;
    int nresults;
    int tailcalls;
};

struct Mbuffer {
    char* buffer;
    std::size_t n;
    std::size_t buffsize;
};

struct stringtable {
    GCObject** hash;
    lu_int32 nuse;
    int size;
};

struct global_State {
    stringtable strt;
    lua_Alloc frealloc;
    void* ud;
    lu_byte currentwhite;
    lu_byte gcstate;
    int sweepstrgc;
    GCObject* rootgc;
    GCObject** sweepgc;
    GCObject* gray;
    GCObject* grayagain;
    GCObject* weak;
    GCObject* tmudata;
    Mbuffer buff;
    lu_mem GCthreshold;
    lu_mem totalbytes;
    lu_mem estimate;
    lu_mem gcdept;
    int gcpause;
    int gcstepmul;
    lua_CFunction panic;
    TValue l_registry;
    lua_State* mainthread;
    UpVal uvhead;
    Table* mt[LUA_TTHREAD + 1];
    TString* tmname[17];
};

struct lua_State {
    GCObject* next;
    lu_byte tt;
    lu_byte marked;
    lu_byte status;
    StkId top;
    StkId base;
    global_State* l_G;
    CallInfo* ci;
    const Instruction* savedpc;
    StkId stack_last;
    StkId stack;
    CallInfo* end_ci;
    CallInfo* base_ci;
    int stacksize;
    int size_ci;
    unsigned short nCcalls;
    unsigned short baseCcalls;
    lu_byte hookmask;
    lu_byte allowhook;
    int basehookcount;
    int hookcount;
    lua_Hook hook;
    TValue l_gt;
    TValue env;
    GCObject* openupval;
    GCObject* gclist;
    struct lua_longjmp* errorJmp;
    std::ptrdiff_t errfunc;
};

union GCObject {
    GCheader gch;
    TString ts;
    Udata u;
    Closure cl;
    Table h;
    Proto p;
    UpVal uv;
    lua_State th;
};

// Internal functions of the static library (C++ linkage, hidden visibility).
Proto* luaF_newproto(lua_State* L);
Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e);
UpVal* luaF_newupval(lua_State* L);
UpVal* luaF_findupval(lua_State* L, StkId level);
void* luaM_realloc_(lua_State* L, void* block, std::size_t oldsize, std::size_t size);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_reallocCI(lua_State* L, int newsize);
TString* luaS_newlstr(lua_State* L, const char* str, std::size_t l);
void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v);
int luaG_checkcode(const Proto* pt);

namespace quenlow::lua51 {

// Type tags beyond the public ones.
constexpr int kTagProto = LUA_TTHREAD + 1;  // 9
constexpr int kTagUpval = LUA_TTHREAD + 2;  // 10

// Vararg flags of a prototype and the interpreter's stack limits.
constexpr int kVarargHasArg = 1;
constexpr int kVarargIsVararg = 2;
constexpr int kVarargNeedsArg = 4;
constexpr int kExtraStack = 5;
constexpr int kBasicCiSize = 8;
constexpr int kMaxCalls = LUAI_MAXCALLS;
constexpr int kMaxStackSize = 250;  // registers of one function
constexpr lu_mem kGcStopped = ~static_cast<lu_mem>(0) - 2;

// Instructions: opcode in the low 6 bits.
constexpr int kOpReturn = 30;
inline Instruction ReturnNothing() { return static_cast<Instruction>(kOpReturn) | (1u << 23); }
inline int OpcodeOf(Instruction i) { return static_cast<int>(i & 0x3F); }

inline bool IsCollectable(const TValue* o) { return o->tt >= LUA_TSTRING; }
inline GCObject* GcOf(const TValue* o) { return o->value.gc; }
inline const char* StringBytes(const TString* ts) { return reinterpret_cast<const char*>(ts + 1); }
inline global_State* GlobalOf(lua_State* L) { return L->l_G; }

// The slot of a stack index as the public API resolves it (no pseudo-indices).
inline StkId SlotAt(lua_State* L, int index) {
    return index > 0 ? L->base + (index - 1) : L->top + index;
}

// Pushes an internal object as a value of the given tag (one free slot is the
// caller's to ensure).
inline void PushObject(lua_State* L, GCObject* o, int tag) {
    L->top->value.gc = o;
    L->top->tt = tag;
    ++L->top;
}

// The collector's write barrier for a black object that gets a white one.
inline void Barrier(lua_State* L, void* parent, GCObject* child) {
    auto* p = static_cast<GCObject*>(parent);
    const lu_byte white = 0x03;
    const lu_byte black = 0x04;
    if ((child->gch.marked & white) != 0 && (p->gch.marked & black) != 0) luaC_barrierf(L, p, child);
}
inline void BarrierValue(lua_State* L, void* parent, const TValue* v) {
    if (IsCollectable(v)) Barrier(L, parent, v->value.gc);
}

template <class T>
T* NewVector(lua_State* L, int count) {
    return static_cast<T*>(luaM_realloc_(L, nullptr, 0, static_cast<std::size_t>(count) * sizeof(T)));
}

// True when the linked library has the layout declared above (checked once
// per process on a probe state). Tests may force the answer.
bool InternalsUsable();
void OverrideInternalsCheckForTesting(int usable);  // -1 restores the real check

}  // namespace quenlow::lua51
