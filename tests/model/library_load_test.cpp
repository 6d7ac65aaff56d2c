// The library as the framework's loader sees it: loading builds the class-name strings,
// unloading destroys them and lets the library go. This program does not link the library.
#include "loaded_library.h"

#include <ztstring_i.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>

namespace {

using namespace ztdb_test;

std::string last_error() {
    const char* error = dlerror();
    return error == nullptr ? "" : error;
}

TEST(LibraryLoad, ClassNamesLiveFromLoadToUnload) {
    ASSERT_FALSE(is_library_loaded()) << "the test must load the library itself";
    // Twice: a library loaded again builds its strings again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        void* handle = dlopen(ZTDB_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << last_error();

        std::set<const void*> addresses;
        for (const ExportedName& name : exported_names) {
            const auto* text = static_cast<const ZtString*>(dlsym(handle, name.symbol));
            ASSERT_NE(text, nullptr) << name.symbol << ": " << last_error();
            EXPECT_STREQ(text->c_str(), name.text);
            addresses.insert(text);
        }
        EXPECT_EQ(addresses.size(), 7U);

        EXPECT_EQ(dlclose(handle), 0) << last_error();
        EXPECT_FALSE(is_library_loaded()) << "the library stays in memory after its last dlclose";
    }
}

} // namespace
