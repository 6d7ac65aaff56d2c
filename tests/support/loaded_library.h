// The library as a loader sees it, for the tests that dlopen it themselves: the exported
// class-name strings by their mangled names, and whether the library is in the process.
// ZTDB_LIBRARY_FILE is the path of the built library.
#ifndef ZTDB_TEST_LOADED_LIBRARY_H
#define ZTDB_TEST_LOADED_LIBRARY_H

#include <dlfcn.h>

namespace ztdb_test {

struct ExportedName {
    const char* symbol;
    const char* text;
};

// The exported static members ZtDb...::class_name_, by their mangled names.
inline constexpr ExportedName exported_names[] = {
    {"_ZN9ZtDbDBKey11class_name_E", "ZtDbDBKey"},
    {"_ZN10ZtDbFilter11class_name_E", "ZtDbFilter"},
    {"_ZN11ZtDbItemKey11class_name_E", "ZtDbItemKey"},
    {"_ZN12ZtDbIterator11class_name_E", "ZtDbIterator"},
    {"_ZN8ZtDbNode11class_name_E", "ZtDbNode"},
    {"_ZN7ZtDbObj11class_name_E", "ZtDbObj"},
    {"_ZN9ZtDbQuery11class_name_E", "ZtDbQuery"},
};
inline constexpr int kExportedNames = sizeof(exported_names) / sizeof(exported_names[0]);

// Whether the library is loaded in this process; asking does not load it.
inline bool is_library_loaded() {
    void* handle = dlopen(ZTDB_LIBRARY_FILE, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

} // namespace ztdb_test

#endif
