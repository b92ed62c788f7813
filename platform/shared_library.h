#pragma once

#include <string>

// Shared objects loaded at run time (the plug-ins that scripts call).
namespace quenlow::platform {

using LibraryHandle = void*;

// Loads the shared object at path (which must name a file: a bare name is not
// searched for) with every symbol resolved now and none made global. Null on
// failure, with the reason in *error when given.
LibraryHandle OpenLibrary(const std::string& path, std::string* error);
// The address of an exported symbol, or null.
void* FindLibrarySymbol(LibraryHandle library, const char* name);
// Drops one reference taken by OpenLibrary.
void CloseLibrary(LibraryHandle library);

}  // namespace quenlow::platform
