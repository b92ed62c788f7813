#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <variant>

namespace quenlow {

// The process-wide store of named, typed settings: the command line
// ("ApplicationArguments"), the paths "ApplicationPath", "GameDataPath" and
// "SaveDataPath", and the "ini." settings of system.ini. Made on first use,
// deleted once at the end of the program. Main thread only.
class CDynamicVariables {
public:
    using StringMap = std::map<std::string, std::string>;

    static CDynamicVariables* GetInstance();
    // Deletes the store and its values; a later GetInstance makes a new, empty one.
    static void DeleteInstance();

    virtual ~CDynamicVariables() = default;

    // Create the entry, or replace its value whatever type it held.
    void SetBool(const std::string& name, bool value);
    void SetInt(const std::string& name, std::int32_t value);
    void SetString(const std::string& name, const std::string& value);
    void SetStringMap(const std::string& name, const StringMap& value);

    // A missing name gives false, 0, "" or an empty map and is not created.
    // A name that holds another type also gives that default (the mismatch is
    // logged in debug builds): every setting has one fixed type, so this is a
    // programming error, and it must not end the game.
    bool GetBool(const std::string& name) const;
    std::int32_t GetInt(const std::string& name) const;
    std::string GetString(const std::string& name) const;
    StringMap GetStringMap(const std::string& name) const;

    // False with the string copied into *out when the name holds a string;
    // true, with *out unchanged, when it is missing (or holds another type).
    bool TryGetString(const std::string& name, std::string* out) const;
    bool TryGetString(const std::string& name, std::string& out) const { return TryGetString(name, &out); }
    // The same for an int.
    bool TryGetInt(const std::string& name, std::int32_t* out) const;

private:
    CDynamicVariables();
    CDynamicVariables(const CDynamicVariables&) = delete;
    CDynamicVariables& operator=(const CDynamicVariables&) = delete;

    using Value = std::variant<bool, std::int32_t, std::string, StringMap>;
    template <class T>
    const T* Get(const std::string& name, const char* typeName) const;

    std::unordered_map<std::string, Value> values_;
};

}  // namespace quenlow
