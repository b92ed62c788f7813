/*
 * Loads, looks up and unloads shared objects through dlopen, dlsym and dlclose, and refuses names
 * that the loader would search for.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace quenlow::platform {

LibraryHandle OpenLibrary(const std::string& path, std::string* error) {
    // A name without '/' would make dlopen search the library path, so only paths are accepted.
    if (path.find('/') == std::string::npos) {
        if (error) *error = "not a path: " + path;
        return nullptr;
    }
    ::dlerror();
    // The stale dlerror message was cleared just before, so the message read after a failure
    // belongs to this call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* reason = ::dlerror();
        *error = reason ? reason : "cannot load " + path;
    }
    return handle;
}

void* FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    return ::dlsym(library, name);
}

void CloseLibrary(LibraryHandle library) {
    if (library) ::dlclose(library);
}

}  // namespace quenlow::platform
