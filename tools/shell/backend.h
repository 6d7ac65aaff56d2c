/// @file
/// Backend: the database the shell drives, a session of whichever engine the registry
/// (ZtDbRegistry) opens for the DATABASE given; the shell knows no engine itself.
#ifndef ZTDB_SHELL_BACKEND_H
#define ZTDB_SHELL_BACKEND_H

#include <ztdbsession_i.h>

#include <ztresult_i.h>

#include <memory>
#include <string>

namespace ztshell {

/// One opened database with the table loaded over it (see ZtDbSession).
using Backend = ZtDbSession;

/// `target` with its password replaced by "***", for every message naming it.
std::string masked(const std::string& target);
/// The local file `target` names (its engine keeps databases in files), or empty: for a
/// server, an in-memory database or a target no engine takes.
std::string local_file(const std::string& target);

/// Opens `target` (anything a registered engine takes: a file, ":memory:", a URI, a
/// connection string) and loads the table. Null on failure, with `error` saying why (never
/// with a password in it) and `code` the code; `*table_unreadable`, when given, tells a
/// database that opened but whose table could not be read (a damaged page, say) from one
/// that did not open. An unknown `word:` prefix is refused, listing the known schemes.
std::unique_ptr<Backend> open_backend(const std::string& target, const Backend::Options& options,
                                      std::string& error, ZtResult::CodeID& code,
                                      bool* table_unreadable = nullptr);

} // namespace ztshell

#endif
