#include "backend.h"

#include "backends.h"

#include <cstring>

namespace ztshell {

namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

bool is_server_uri(const std::string& target) {
    return starts_with(target, "postgresql://") || starts_with(target, "postgres://");
}

std::string masked(const std::string& target) {
    if (!is_server_uri(target)) {
        return target;
    }
    std::string text = target;
    // The user information ends at the last '@' before the path or the query.
    const std::size_t authority = text.find("://") + 3;
    const std::size_t authority_end = text.find_first_of("/?", authority);
    const std::size_t at =
        text.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end - 1);
    if (at != std::string::npos && at >= authority) {
        const std::size_t colon = text.find(':', authority);
        if (colon != std::string::npos && colon < at) {
            text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // A password among the parameters, "?password=..." or "&password=...".
    const std::size_t query = text.find('?');
    for (std::size_t at_param = query; at_param != std::string::npos;
         at_param = text.find('&', at_param + 1)) {
        const std::size_t name = at_param + 1;
        if (text.compare(name, 9, "password=") == 0) {
            const std::size_t value = name + 9;
            const std::size_t end = text.find('&', value);
            text.replace(value, (end == std::string::npos ? text.size() : end) - value, "***");
        }
    }
    return text;
}

std::unique_ptr<Backend> open_backend(const std::string& target, const Backend::Options& options,
                                      std::string& error, ZtResult::CodeID& code) {
    if (is_server_uri(target)) {
#ifdef ZTDB_SHELL_WITH_POSTGRES
        return open_postgres_backend(target, options, error, code);
#else
        code = ZtResult::NOT_SUPPORTED;
        error = "cannot open the database " + masked(target) +
                ": this shell was built without PostgreSQL support";
        return nullptr;
#endif
    }
    return open_sqlite_backend(target, options, error, code);
}

} // namespace ztshell
