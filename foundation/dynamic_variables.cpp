/*
 * Keeps one process-wide table of named settings, each holding a bool, a 32-bit int, a string or a
 * string map. The store is made lazily by GetInstance and destroyed by DeleteInstance. Setters
 * overwrite an entry whatever type it held. All getters go through the Get template, so a missing
 * name and a name of the wrong type both reach the caller as the type's default, or as a failure
 * from the TryGet methods.
 */
#include "foundation/dynamic_variables.h"

#include "platform/log.h"

namespace quenlow {

namespace {
// Returns a reference to the one pointer slot, so GetInstance and DeleteInstance assign through
// the same variable.
CDynamicVariables*& Instance() {
    static CDynamicVariables* instance = nullptr;
    return instance;
}
}  // namespace

CDynamicVariables* CDynamicVariables::GetInstance() {
    if (!Instance()) Instance() = new CDynamicVariables();
    return Instance();
}

void CDynamicVariables::DeleteInstance() {
    delete Instance();
    // Clearing the slot lets the next GetInstance build a fresh, empty store instead of returning
    // freed memory.
    Instance() = nullptr;
}

// Starts with 11 buckets; with a load limit of 1.0 the table rehashes only once it holds more
// entries than buckets.
CDynamicVariables::CDynamicVariables() : values_(11) { values_.max_load_factor(1.0f); }

void CDynamicVariables::SetBool(const std::string& name, bool value) { values_[name] = value; }
void CDynamicVariables::SetInt(const std::string& name, std::int32_t value) { values_[name] = value; }
void CDynamicVariables::SetString(const std::string& name, const std::string& value) { values_[name] = value; }
void CDynamicVariables::SetStringMap(const std::string& name, const StringMap& value) { values_[name] = value; }

template <class T>
const T* CDynamicVariables::Get(const std::string& name, const char* typeName) const {
    auto it = values_.find(name);
    if (it == values_.end()) return nullptr;
    // get_if gives null when the variant holds another alternative, so a type mismatch looks the
    // same as absence to the caller.
    const T* value = std::get_if<T>(&it->second);
#ifndef NDEBUG
    if (!value) FoundationLog(LOG_WARNING, "setting \"%s\" read as %s but holds another type", name.c_str(), typeName);
#endif
    return value;
}

bool CDynamicVariables::GetBool(const std::string& name) const {
    const bool* v = Get<bool>(name, "bool");
    return v ? *v : false;
}

std::int32_t CDynamicVariables::GetInt(const std::string& name) const {
    const std::int32_t* v = Get<std::int32_t>(name, "int");
    return v ? *v : 0;
}

std::string CDynamicVariables::GetString(const std::string& name) const {
    const std::string* v = Get<std::string>(name, "string");
    return v ? *v : std::string();
}

CDynamicVariables::StringMap CDynamicVariables::GetStringMap(const std::string& name) const {
    const StringMap* v = Get<StringMap>(name, "string map");
    return v ? *v : StringMap();
}

bool CDynamicVariables::TryGetString(const std::string& name, std::string* out) const {
    const std::string* v = Get<std::string>(name, "string");
    // Absence and a wrong type both report failure as true, leaving *out untouched.
    if (!v) return true;
    if (out) *out = *v;
    return false;
}

bool CDynamicVariables::TryGetInt(const std::string& name, std::int32_t* out) const {
    const std::int32_t* v = Get<std::int32_t>(name, "int");
    if (!v) return true;
    if (out) *out = *v;
    return false;
}

}  // namespace quenlow
