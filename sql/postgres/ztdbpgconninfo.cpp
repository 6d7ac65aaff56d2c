/*
 * Scans both forms of libpq connection string, URI and keyword=value, without needing libpq to
 * accept them first, so that even a malformed string can be masked for an error message. The
 * keyword form is walked by repeated next_pair() calls that share a cursor; the URI form is cut by
 * offsets. Removing a parameter edits the caller's string in place, while masking builds a copy.
 */
#include "ztdbpgconninfo.h"

#include <libpq-fe.h>

#include <algorithm>

namespace ztdb_internal::pg {

const char* const kPoolModeKey = "ztdb_pool_mode";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads one pair from `at` and moves `at` past it; false once only blanks are left. In
// password='a\'b' the value is a'b, while value_begin (9) and end (15) span the raw text with its
// quotes, so callers can cut or copy it exactly.
bool next_pair(const std::string& text, std::size_t& at, Pair& pair) {
    const std::size_t size = text.size();
    std::size_t i = at;
    while (i < size && is_space(text[i])) {
        ++i;
    }
    at = i;
    if (i >= size) {
        return false;
    }
    pair = Pair();
    pair.begin = i;
    while (i < size && text[i] != '=' && !is_space(text[i])) {
        ++i;
    }
    pair.key = text.substr(pair.begin, i - pair.begin);
    std::size_t after = i;
    while (after < size && is_space(text[after])) {
        ++after;
    }
    pair.assigned = after < size && text[after] == '=';
    while (i < size && (is_space(text[i]) || text[i] == '=')) {
        ++i;
    }
    pair.value_begin = i;
    // A value may be quoted with '' and hold backslash escapes.
    const bool quoted = i < size && text[i] == '\'';
    for (i += quoted ? 1 : 0; i < size; ++i) {
        if (quoted ? text[i] == '\'' : is_space(text[i])) {
            break;
        }
        // The escaped character is taken unexamined, so \' does not close a quoted value.
        if (text[i] == '\\' && i + 1 < size) {
            ++i;
        }
        pair.value += text[i];
    }
    // Without a closing quote, i is already at size; the cap keeps end inside the text.
    pair.end = std::min(i + (quoted ? 1 : 0), size);
    at = pair.end;
    return true;
}

bool is_uri(const std::string& conninfo) {
    return conninfo.compare(0, 13, "postgresql://") == 0 ||
           conninfo.compare(0, 11, "postgres://") == 0;
}

bool uri_password(const std::string& uri, std::size_t& begin, std::size_t& end) {
    const std::size_t start = uri.find("://") + 3;
    std::size_t authority_end = uri.find_first_of("/?", start);
    if (authority_end == std::string::npos) {
        authority_end = uri.size();
    }
    // The last '@' before the path or query counts, so a password holding a raw '@' is covered
    // whole.
    const std::size_t at = uri.rfind('@', authority_end);
    if (at == std::string::npos || at < start) {
        return false;
    }
    // A colon after the '@' belongs to the port, not to a password.
    const std::size_t colon = uri.find(':', start);
    if (colon == std::string::npos || colon >= at) {
        return false;
    }
    begin = colon + 1;
    end = at;
    return true;
}

// Takes the module's own key out, since libpq rejects keywords it does not know. `value` is
// untouched when the key is absent.
bool take_parameter(std::string& conninfo, const std::string& key, std::string& value) {
    if (is_uri(conninfo)) {
        const std::size_t query = conninfo.find('?');
        if (query == std::string::npos) {
            return false;
        }
        std::string kept;
        bool found = false;
        std::size_t start = query + 1;
        while (start <= conninfo.size()) {
            const std::size_t end = std::min(conninfo.find('&', start), conninfo.size());
            const std::string pair = conninfo.substr(start, end - start);
            if (pair.compare(0, key.size() + 1, key + "=") == 0) {
                value = pair.substr(key.size() + 1);
                found = true;
            } else if (!pair.empty()) {
                kept += (kept.empty() ? "" : "&") + pair;
            }
            start = end + 1;
        }
        // With no other parameter left, the '?' goes too.
        conninfo = conninfo.substr(0, query) + (kept.empty() ? "" : "?" + kept);
        return found;
    }
    for (std::size_t at = 0;;) {
        Pair pair;
        if (!next_pair(conninfo, at, pair)) {
            return false;
        }
        if (pair.key == key) {
            value = pair.value;
            conninfo.erase(pair.begin, pair.end - pair.begin);
            return true;
        }
    }
}

std::string mask_password(const std::string& conninfo) {
    std::string out = conninfo;
    if (is_uri(conninfo)) {
        std::size_t begin = 0;
        std::size_t end = 0;
        if (uri_password(out, begin, end)) {
            out.replace(begin, end - begin, "***");
        }
        std::size_t query = out.find('?');
        while (query != std::string::npos) {
            const std::size_t key = query + 1;
            std::size_t next = out.find('&', key);
            const std::size_t stop = next == std::string::npos ? out.size() : next;
            const std::size_t equals = out.find('=', key);
            if (equals != std::string::npos && equals < stop &&
                out.compare(key, equals - key, "password") == 0) {
                out.replace(equals + 1, stop - equals - 1, "***");
                // The replacement shifted the text, so the next '&' is searched again.
                next = out.find('&', equals);
            }
            query = next;
        }
        return out;
    }
    std::string masked;
    for (std::size_t at = 0;;) {
        // Kept because next_pair() moves `at` over trailing blanks even when it returns false.
        const std::size_t from = at;
        Pair pair;
        if (!next_pair(conninfo, at, pair)) {
            return masked + conninfo.substr(from);
        }
        masked += conninfo.substr(from, pair.value_begin - from);
        masked += pair.key == "password"
                      ? std::string("***")
                      : conninfo.substr(pair.value_begin, pair.end - pair.value_begin);
    }
}

// Only the first pair decides: host=h qualifies, but a file name such as x=1.db does not, as libpq
// has no keyword x.
bool is_keyword_value(const std::string& target) {
    std::size_t at = 0;
    Pair first;
    if (!next_pair(target, at, first) || first.key.empty() || !first.assigned) {
        return false;
    }
    PQconninfoOption* options = PQconndefaults();
    bool known = false;
    for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        known = known || first.key == option->keyword;
    }
    PQconninfoFree(options);
    return known;
}

} // namespace ztdb_internal::pg
