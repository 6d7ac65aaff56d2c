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
#ifdef ZTDB_SHELL_WITH_POSTGRES
    return mask_server_uri(target);
#else
    // Without the module nothing of the URI is needed, so none of it is shown.
    return target.substr(0, target.find("://")) + "://...";
#endif
}

namespace {

std::unique_ptr<Backend> open_database(const std::string& target, const Backend::Options& options,
                                       std::string& error, ZtResult::CodeID& code) {
    if (is_server_uri(target)) {
#ifdef ZTDB_SHELL_WITH_POSTGRES
        return open_postgres_backend(target, options, error, code);
#else
        code = ZtResult::NOT_SUPPORTED;
        error = "cannot open the database " + masked(target) +
                ": this shell was built without PostgreSQL support (libpq)";
        return nullptr;
#endif
    }
    return open_sqlite_backend(target, options, error, code);
}

} // namespace

std::unique_ptr<Backend> open_backend(const std::string& target, const Backend::Options& options,
                                      std::string& error, ZtResult::CodeID& code,
                                      bool* table_unreadable) {
    if (table_unreadable != nullptr) {
        *table_unreadable = false;
    }
    std::unique_ptr<Backend> backend = open_database(target, options, error, code);
    if (backend && !backend->load()) {
        code = backend->last_load_result().code();
        error = "cannot load the table \"" + options.table + "\" (" + ZtResult::code_name(code) +
                "): " + backend->last_error();
        if (table_unreadable != nullptr) {
            *table_unreadable = true;
        }
        return nullptr;
    }
    return backend;
}

} // namespace ztshell
