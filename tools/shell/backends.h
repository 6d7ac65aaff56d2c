// The backends the shell is built with, each opened by open_backend(), which then loads
// the table.
#ifndef ZTDB_SHELL_BACKENDS_H
#define ZTDB_SHELL_BACKENDS_H

#include "backend.h"

#include <memory>
#include <string>

namespace ztshell {

// A SQLite file or ":memory:".
std::unique_ptr<Backend> open_sqlite_backend(const std::string& path,
                                             const Backend::Options& options, std::string& error,
                                             ZtResult::CodeID& code);

#ifdef ZTDB_SHELL_WITH_POSTGRES
// A PostgreSQL server named by a connection URI.
std::unique_ptr<Backend> open_postgres_backend(const std::string& uri,
                                               const Backend::Options& options, std::string& error,
                                               ZtResult::CodeID& code);
// `uri` with its password masked, as the module masks it in its own messages.
std::string mask_server_uri(const std::string& uri);
#endif

} // namespace ztshell

#endif
