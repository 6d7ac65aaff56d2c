/*
 * Turns a result code into a fixed English name; the names are string literals, so they stay valid
 * for the whole run and are not freed by the caller.
 */
#include "ztresult_i.h"

ZtResult::~ZtResult() = default;

const char* ZtResult::code_name(CodeID code) noexcept {
    switch (code) {
    case OK:
        return "ok";
    case FAILED:
        return "failed";
    case NOT_SUPPORTED:
        return "not supported";
    case INVALID_ARGUMENT:
        return "invalid argument";
    case NOT_FOUND:
        return "not found";
    case BUSY:
        return "busy";
    case LOCKED:
        return "locked";
    case READ_ONLY:
        return "read-only";
    case FULL:
        return "full";
    case CORRUPT:
        return "corrupt";
    case IO_ERROR:
        return "input/output error";
    case NO_MEMORY:
        return "out of memory";
    case CONNECTION_REFUSED:
        return "connection refused";
    case CONNECTION_LOST:
        return "connection lost";
    case AUTH_FAILED:
        return "authentication failed";
    case CONFLICT:
        return "conflict";
    case DUPLICATE:
        return "duplicate";
    case CANCELLED:
        return "cancelled";
    case OUTCOME_UNKNOWN:
        return "outcome unknown";
    }
    // Reached only for a value without an enumerator, such as 19 cast to CodeID. The switch has no
    // default label, so a compiler can warn when a new code lacks its case.
    return "unknown";
}
