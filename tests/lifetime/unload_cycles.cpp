// Loads and unloads the library again and again, in a process of its own: after every
// dlclose the library must really be gone, and its class-name strings must have been
// destroyed; every load must build them anew.
//
// To see the destructions, string_destruction_observer.cpp puts a function of this program
// in front of the core's ZtString destructor; it calls note_string_destroyed first.
#include "loaded_library.h"
#include "string_destruction_observer.h"

#include <ztstring_i.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace ztdb_test;

// Addresses of the strings destroyed while a cycle watches; fixed room, so that noting
// allocates nothing.
struct Destructions {
    bool watching = false;
    int count = 0;
    const void* addresses[64] = {};
};
Destructions destructions;

int failures = 0;

void fail(int cycle, const char* what, const char* detail = "") {
    std::fprintf(stderr, "cycle %d: %s %s\n", cycle, what, detail);
    ++failures;
}

bool was_destroyed(const void* address) {
    for (int i = 0; i < destructions.count; ++i) {
        if (destructions.addresses[i] == address) {
            return true;
        }
    }
    return false;
}

void run_cycle(int cycle) {
    if (is_library_loaded()) {
        fail(cycle, "the library is loaded before dlopen");
        return;
    }
    void* handle = dlopen(ZTDB_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        fail(cycle, "dlopen failed:", dlerror());
        return;
    }
    const void* strings[kExportedNames] = {};
    for (int i = 0; i < kExportedNames; ++i) {
        const auto* name = static_cast<const ZtString*>(dlsym(handle, exported_names[i].symbol));
        strings[i] = name;
        if (name == nullptr) {
            fail(cycle, "missing symbol", exported_names[i].symbol);
        } else if (std::strcmp(name->c_str(), exported_names[i].text) != 0) {
            fail(cycle, "a class name was not built:", exported_names[i].text);
        }
    }

    destructions = Destructions{};
    destructions.watching = true;
    if (dlclose(handle) != 0) {
        fail(cycle, "dlclose failed:", dlerror());
    }
    destructions.watching = false;

    if (is_library_loaded()) {
        fail(cycle, "the library stays loaded after its last dlclose");
    }
    for (int i = 0; i < kExportedNames; ++i) {
        if (strings[i] != nullptr && !was_destroyed(strings[i])) {
            fail(cycle, "a class name was not destroyed on unload:", exported_names[i].text);
        }
    }
    if (destructions.count != kExportedNames) {
        char detail[32];
        std::snprintf(detail, sizeof detail, "%d", destructions.count);
        fail(cycle, "strings destroyed on unload, instead of 7:", detail);
    }
}

} // namespace

void note_string_destroyed(const void* string) noexcept {
    if (destructions.watching && destructions.count < 64) {
        destructions.addresses[destructions.count++] = string;
    }
}

int main(int argc, char** argv) {
    // Uses the core, so that it stays loaded through every cycle and only the library's
    // strings are destroyed on its unload.
    const ZtString core_in_use("core");
    (void)core_in_use;
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        run_cycle(cycle);
    }
    std::printf("unload cycles: %d, failures: %d\n", cycles, failures);
    return failures == 0 && cycles > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
