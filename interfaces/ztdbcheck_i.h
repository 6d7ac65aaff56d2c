/// @file
/// Precondition reports of the database layer: a failed check calls kor_assertion_handler
/// with the bare name of the header that holds the check and the check's line.
#ifndef ZTDBCHECK_I_H
#define ZTDBCHECK_I_H

#include <ztassertion_i.h>

namespace ztdb_internal {

/// The part of `path` after its last slash, computed at compile time so that no build path
/// ever reaches the hook.
constexpr const char* bare_file_name(const char* path) noexcept {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

/// Tells the hook, if one is still installed, of the failed check at `file`:`line`, and
/// answers true. Kept out of the callers' hot paths.
[[gnu::cold]] [[gnu::noinline]] inline bool report(const char* file, int line) {
    if (const KorAssertionHandler handler = kor_assertion_handler) {
        handler(file, line);
    }
    return true;
}

} // namespace ztdb_internal

/// True when a hook is installed and `failed` holds, after the hook was told of it with this
/// header's bare name and this line. With no hook, `failed` is not evaluated: the check costs
/// one read of the hook pointer.
#define ZTDB_REPORT_IF(failed)                                                                     \
    (kor_assertion_handler != nullptr && (failed) &&                                               \
     ::ztdb_internal::report(::ztdb_internal::bare_file_name(__FILE__), __LINE__))

/// True when `failed` holds, after the hook, if one is installed, was told of it with this
/// header's bare name and this line. For checks whose outcome the operation needs with or
/// without a hook, so that the report still names the line of the test.
#define ZTDB_CHECK_FAILS(failed)                                                                   \
    ((failed) && ::ztdb_internal::report(::ztdb_internal::bare_file_name(__FILE__), __LINE__))

#endif
