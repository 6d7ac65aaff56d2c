// Precondition reports of the database layer: a failed check calls kor_assertion_handler
// with the bare name of the header that holds the check and the check's line.
#ifndef ZTDBCHECK_I_H
#define ZTDBCHECK_I_H

#include <ztassertion_i.h>

namespace ztdb_internal {

// The part of `path` after its last slash, computed at compile time so that no build path
// ever reaches the hook.
constexpr const char* bare_file_name(const char* path) noexcept {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

// Reports a failed check. Kept out of the callers' hot paths.
[[gnu::cold]] [[gnu::noinline]] inline void report(KorAssertionHandler handler, const char* file,
                                                   int line) {
    handler(file, line);
}

} // namespace ztdb_internal

// Evaluates `failed` only when a hook is installed, and reports when it is true. With no
// hook, the check costs one read of the hook pointer.
#define ZTDB_CHECK_FAILED(failed)                                                                  \
    do {                                                                                           \
        if (const KorAssertionHandler zt_handler_ = kor_assertion_handler) {                       \
            if (failed) {                                                                          \
                constexpr const char* zt_file_ = ::ztdb_internal::bare_file_name(__FILE__);        \
                ::ztdb_internal::report(zt_handler_, zt_file_, __LINE__);                          \
            }                                                                                      \
        }                                                                                          \
    } while (false)

#endif
