// What both consumer programs share: counting wrong answers, and finding which file a
// shared library was loaded from.
#ifndef ZTDB_CONSUMER_CHECK_H
#define ZTDB_CONSUMER_CHECK_H

#include <link.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace consumer {

inline int failures = 0;

// Reports `what` on standard error, prefixed with `program`, unless `ok`.
inline void check(const char* program, bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s: wrong: %s\n", program, what);
        ++failures;
    }
}

// The path of the loaded shared object whose name contains `name`, or "".
inline std::string loaded_file(const char* name) {
    struct Search {
        const char* name;
        std::string found;
    } search{name, ""};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->name) != nullptr) {
                s->found = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// Checks that the library whose name contains `name` was loaded from below `prefix`.
inline void check_loaded_below(const char* program, const char* name, const char* prefix) {
    const std::string file = loaded_file(name);
    if (file.rfind(prefix, 0) != 0) {
        std::fprintf(stderr, "%s: %s loaded from '%s', not below '%s'\n", program, name,
                     file.c_str(), prefix);
        ++failures;
    }
}

} // namespace consumer

#endif
