/*
 * Decides once per process whether the linked Lua library has the structure layout declared in the
 * header, by building a throwaway state and comparing raw fields against what the public API
 * reports for the same values. RunProbes checks the release string and the fresh stack, opens the
 * libraries, checks _VERSION, then runs the value, closure and thread probes in that order,
 * stopping at the first failure. Each probe empties the stack when it succeeds. InternalsUsable
 * caches the result, unless a test override is set.
 */
#include "lua/lua51_internals.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include <lauxlib.h>
#include <lualib.h>

namespace quenlow::lua51 {

namespace {

// -1 means no override; 0 or a positive value forces the answer of InternalsUsable.
std::atomic<int> g_override{-1};

// The length is compared before memcmp, so the bytes compared never run past the string's own
// length.
bool SameString(const TString* ts, std::string_view text) {
    return ts != nullptr && ts->tsv.tt == LUA_TSTRING && ts->tsv.len == text.size() &&
           std::memcmp(StringBytes(ts), text.data(), text.size()) == 0;
}

// Reads the slot below top, so the stack must hold at least one value.
bool TopIs(lua_State* L, int tag, const void* object) {
    const TValue* top = L->top - 1;
    return top->tt == tag && static_cast<const void*>(top->value.gc) == object;
}

// Raw stack bookkeeping of a state, compared without following any pointer.
bool StackLooksRight(lua_State* L) {
    if (L->stack == nullptr || L->base_ci == nullptr) return false;
    // Ties the declared stack size to the pointer distance: with stacksize 45 and kExtraStack 5,
    // stack_last must be stack + 39.
    if (L->stack_last - L->stack != L->stacksize - kExtraStack - 1) return false;
    if (L->top < L->stack || L->top > L->stack_last || L->base < L->stack || L->base > L->top) return false;
    // lua_gettop is computed by the library itself, so this cross-checks the declared offsets of
    // top and base.
    if (L->top - L->base != lua_gettop(L)) return false;
    if (L->end_ci != L->base_ci + L->size_ci - 1) return false;
    return L->ci >= L->base_ci && L->ci <= L->end_ci;
}

// Each check pushes a value through the public API and reads the same slot back through the
// declared structures.
bool ProbeValues(lua_State* L) {
    static int marker;
    lua_pushlightuserdata(L, &marker);
    if (L->top[-1].tt != LUA_TLIGHTUSERDATA || L->top[-1].value.p != &marker) return false;
    lua_pushnumber(L, 1.5);
    if (L->top[-1].tt != LUA_TNUMBER || L->top[-1].value.n != 1.5) return false;
    lua_pushboolean(L, 1);
    if (L->top[-1].tt != LUA_TBOOLEAN || L->top[-1].value.b != 1) return false;
    lua_settop(L, 0);

    global_State* g = GlobalOf(L);
    if (g == nullptr || g->mainthread != L) return false;
    if (g->l_registry.tt != LUA_TTABLE ||
        static_cast<const void*>(g->l_registry.value.gc) != lua_topointer(L, LUA_REGISTRYINDEX))
        return false;
    if (L->l_gt.tt != LUA_TTABLE ||
        static_cast<const void*>(L->l_gt.value.gc) != lua_topointer(L, LUA_GLOBALSINDEX))
        return false;

    // The embedded zero proves len counts all 7 bytes, and the pointer compare proves the bytes
    // sit right after the header.
    lua_pushlstring(L, "probe\0!", 7);
    const TValue* s = L->top - 1;
    if (s->tt != LUA_TSTRING) return false;
    const TString* ts = &s->value.gc->ts;
    if (ts->tsv.len != 7 || StringBytes(ts) != lua_tostring(L, -1)) return false;

    lua_newtable(L);
    lua_newtable(L);
    const void* mt = lua_topointer(L, -1);
    // lua_setmetatable pops the inner table, leaving the outer one on top.
    lua_setmetatable(L, -2);
    if (!TopIs(L, LUA_TTABLE, lua_topointer(L, -1))) return false;
    const Table* h = &L->top[-1].value.gc->h;
    if (h->tt != LUA_TTABLE || h->metatable != mt) return false;

    // A table with one value in its array part and one in its hash part.
    lua_createtable(L, 1, 1);
    lua_pushnumber(L, 7);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, 2.5);
    lua_setfield(L, -2, "k");
    const Table* pairs = &L->top[-1].value.gc->h;
    lua_pushliteral(L, "k");
    // The literal is interned, so pushing it yields the very key object stored in the table.
    const GCObject* k = L->top[-1].value.gc;
    lua_pop(L, 1);
    if (pairs->sizearray != 1 || pairs->array[0].tt != LUA_TNUMBER || pairs->array[0].value.n != 7) return false;
    // With a hash part of one node (lsizenode 0), the key must sit in node[0] with no collision
    // chain.
    if (pairs->lsizenode != 0 || pairs->node[0].i_val.tt != LUA_TNUMBER || pairs->node[0].i_val.value.n != 2.5 ||
        pairs->node[0].i_key.tvk.tt != LUA_TSTRING || pairs->node[0].i_key.tvk.value.gc != k ||
        pairs->node[0].i_key.nk.next != nullptr)
        return false;
    lua_pop(L, 1);

    void* block = lua_newuserdata(L, 24);
    const Udata* u = &L->top[-1].value.gc->u;
    // The block handed to the caller must start right after the Udata header.
    if (L->top[-1].tt != LUA_TUSERDATA || static_cast<const void*>(u + 1) != block || u->uv.len != 24) return false;

    lua_gc(L, LUA_GCSTOP, 0);
    // Stopping the collector parks the threshold at kGcStopped; restarting must set it back to
    // totalbytes.
    const bool stopped = g->GCthreshold == kGcStopped;
    lua_gc(L, LUA_GCRESTART, 0);
    if (!stopped || g->GCthreshold != g->totalbytes) return false;
    // LUA_GCCOUNT gives whole kilobytes and LUA_GCCOUNTB the remainder, so 20 KB plus 300 bytes
    // must equal a totalbytes of 20780.
    const lu_mem counted = static_cast<lu_mem>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
                           static_cast<lu_mem>(lua_gc(L, LUA_GCCOUNTB, 0));
    if (counted != g->totalbytes) return false;
    lua_settop(L, 0);
    return StackLooksRight(L);
}

bool ProbeClosures(lua_State* L) {
    static const char code[] =
        "local a, b = ...\n"
        "return function(x, y) return a + b + x end, function() return a end\n";
    if (luaL_loadbuffer(L, code, sizeof code - 1, "=probe") != 0) return false;
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    if (lua_pcall(L, 2, 2, 0) != 0) return false;
    const TValue* fv = L->top - 2;
    if (fv->tt != LUA_TFUNCTION || static_cast<const void*>(fv->value.gc) != lua_topointer(L, -2)) return false;
    const LClosure* f = &fv->value.gc->cl.l;
    const LClosure* g = &L->top[-1].value.gc->cl.l;
    // The chunk has returned, so both closures share one closed upvalue for a.
    if (f->isC != 0 || f->nupvalues != 2 || g->nupvalues != 1 || f->upvals[0] != g->upvals[0]) return false;
    if (f->env != static_cast<const void*>(lua_topointer(L, LUA_GLOBALSINDEX))) return false;
    const Proto* p = f->p;
    if (p == nullptr || p->tt != kTagProto || p->nups != 2 || p->numparams != 2 || p->is_vararg != 0) return false;
    if (p->sizecode <= 0 || OpcodeOf(p->code[p->sizecode - 1]) != kOpReturn) return false;
    if (p->sizelineinfo != p->sizecode || p->linedefined != 2 || p->lastlinedefined != 2) return false;
    if (p->maxstacksize < 2 || p->sizeupvalues != 2 || p->sizelocvars != 2 || p->sizep != 0) return false;
    if (!SameString(p->source, "=probe") || !SameString(p->upvalues[0], "a") || !SameString(p->upvalues[1], "b") ||
        !SameString(p->locvars[0].varname, "x") || !SameString(p->locvars[1].varname, "y"))
        return false;
    const UpVal* a = f->upvals[0];
    // A closed upvalue points at its own value field, which holds the 1 passed in.
    if (a->tt != kTagUpval || a->v != &a->u.value || a->v->tt != LUA_TNUMBER || a->v->value.n != 1) return false;
    // A prototype made by the real compiler must pass, which also shows the internal function
    // links and runs.
    if (luaG_checkcode(p) != 1) return false;

    lua_getglobal(L, "print");
    const Closure* c = &L->top[-1].value.gc->cl;
    if (c->c.isC != 1 || c->c.f != lua_tocfunction(L, -1)) return false;
    lua_settop(L, 0);
    return true;
}

// Suspends a coroutine at its yield and inspects its call records and open upvalue in place.
bool ProbeThreads(lua_State* L) {
    lua_State* co = lua_newthread(L);
    if (!TopIs(L, LUA_TTHREAD, co) || co->tt != LUA_TTHREAD || co->l_G != L->l_G) return false;
    // A fresh thread has only its base record, with one slot in use for the base function.
    if (co->status != 0 || co->ci != co->base_ci || co->top != co->stack + 1 || !StackLooksRight(co)) return false;
    static const char code[] =
        "local v = 5\n"
        "local g = function() return v end\n"
        "coroutine.yield(g)\n"
        "return v\n";
    if (luaL_loadbuffer(co, code, sizeof code - 1, "=probe") != 0) return false;
    if (lua_resume(co, 0) != LUA_YIELD || lua_status(co) != LUA_YIELD || co->status != LUA_YIELD) return false;
    // Three records: the base one, the chunk body, and the C function yield.
    if (co->ci - co->base_ci != 2 || co->base_ci[0].func != co->stack) return false;
    const CallInfo* body = co->base_ci + 1;
    const CallInfo* yield = co->base_ci + 2;
    if (body->func != co->stack + 1 || body->base != body->func + 1 || body->func->tt != LUA_TFUNCTION) return false;
    const Proto* p = body->func->value.gc->cl.l.p;
    if (body->savedpc <= p->code || body->savedpc > p->code + p->sizecode) return false;
    if (yield->func->tt != LUA_TFUNCTION || yield->func->value.gc->cl.c.isC != 1) return false;
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "yield");
    if (static_cast<const void*>(yield->func->value.gc) != lua_topointer(L, -1)) return false;
    if (co->openupval == nullptr) return false;
    const UpVal* uv = &co->openupval->uv;
    // v is still open, so it points at the body's first local slot.
    if (uv->tt != kTagUpval || uv->v != body->base) return false;
    if (uv->v->tt != LUA_TNUMBER || uv->v->value.n != 5) return false;
    // The only open upvalue must be linked first in the global list of open upvalues.
    if (GlobalOf(L)->uvhead.u.l.next != uv || uv->u.l.prev != &GlobalOf(L)->uvhead) return false;
    const TValue* yielded = co->top - 1;
    if (yielded->tt != LUA_TFUNCTION || yielded->value.gc->cl.l.upvals[0] != uv) return false;
    lua_settop(L, 0);
    return true;
}

bool RunProbes() {
    // Only this exact release is accepted.
    if (std::string_view(LUA_RELEASE) != "Lua 5.1.5") return false;
    lua_State* L = luaL_newstate();
    if (L == nullptr) return false;
    bool ok = false;
    if (StackLooksRight(L)) {
        luaL_openlibs(L);
        lua_getglobal(L, "_VERSION");
        ok = lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)) == "Lua 5.1";
        lua_settop(L, 0);
        // Short-circuits, so a failing probe skips the rest and ok stays false.
        ok = ok && ProbeValues(L) && ProbeClosures(L) && ProbeThreads(L);
    }
    lua_close(L);
    return ok;
}

}  // namespace

bool InternalsUsable() {
    const int forced = g_override.load(std::memory_order_relaxed);
    // The override is read on every call and wins over the cached probe result.
    if (forced >= 0) return forced != 0;
    static std::once_flag once;
    static bool usable = false;
    // call_once runs the probes at most once, even with concurrent first callers.
    std::call_once(once, [] { usable = RunProbes(); });
    return usable;
}

// Any negative value restores the probed answer.
void OverrideInternalsCheckForTesting(int usable) { g_override.store(usable, std::memory_order_relaxed); }

}  // namespace quenlow::lua51
