/// @file
/// ZtDbRegistry: the engines a program can open, each registered under a name with the URI
/// schemes it answers to, so that a tool opens whatever a user names without knowing any
/// engine itself. A target is matched in this order: a registered scheme (`sqlite:notes.db`,
/// `postgresql://…`); an engine's own claim (a libpq keyword/value string); a plain path (a
/// file, with no `word:` in front, or one with a slash before its first colon, such as
/// `./mysql:notes`) for the engine that takes plain paths. Any other `word:` prefix is
/// refused, listing the known schemes, and nothing is created. Engines register themselves
/// when their library loads; a library found by name can be loaded at run time
/// (load_library()), which calls its exported `ztdb_register_engines`.
#ifndef ZTDBREGISTRY_I_H
#define ZTDBREGISTRY_I_H

#include "ztdbsession_i.h"
#include "ztdbsql_export.h"

#include <ztresult_i.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZtDbRegistry;
class ZtDbSqlObj;

/// The function a module's shared library exports (as `ztdb_register_engines`, with C
/// linkage) so that load_library() can register its engines.
extern "C" typedef void (*ZtDbRegisterEngines)(ZtDbRegistry* registry);

/// The engines a tool can open targets with, by scheme or by claim; built in and loaded.
class ZTDBSQL_EXPORT ZtDbRegistry {
public:
    /// Opens `location` (the target as given, scheme included unless `strip_scheme`)
    /// with `options`; null on failure, with `error` saying why (never with a password)
    /// and `code` the code.
    using Opener = std::function<std::unique_ptr<ZtDbSession>(
        const std::string& location, const ZtDbSession::Options& options, std::string& error,
        ZtResult::CodeID& code)>;

    /// One engine as registered.
    struct Engine {
        std::string name;                 ///< "sqlite", "postgresql", "memo"
        std::vector<std::string> schemes; ///< prefixes it answers to: "sqlite:", "postgres://"
        bool strip_scheme = false;        ///< hand the location without the scheme
        bool plain_paths = false;         ///< takes targets without a scheme
        /// Keeps each database in a local file named by the location (":memory:" aside),
        /// so that a tool may look at that file's folder and disk to explain a failure.
        bool local_files = false;
        /// Whether a target without a known scheme is the engine's (may be empty).
        std::function<bool(const std::string& target)> claims;
        /// `target` as it may be shown: a password replaced by "***" (may be empty).
        std::function<std::string(const std::string& target)> mask;
        Opener open; ///< makes and opens a session of the engine
    };

    /// The registry of the process.
    static ZtDbRegistry& instance();

    ZtDbRegistry();
    ~ZtDbRegistry();
    ZtDbRegistry(const ZtDbRegistry&) = delete;
    ZtDbRegistry& operator=(const ZtDbRegistry&) = delete;

    /// Registers `engine`; false (nothing changed) when its name is taken, a scheme is
    /// another engine's, another engine takes plain paths too, or it cannot open. A name
    /// registered again by the same library is no error: true, nothing changed.
    bool add(Engine engine);
    /// Registers a SQL engine: a session over the database object `make` gives, opened
    /// at the location.
    bool add_sql_engine(Engine engine, std::function<std::unique_ptr<ZtDbSqlObj>()> make);

    /// The names of the engines, in the order they were registered.
    std::vector<std::string> engines() const;
    /// Every scheme, in the order the engines were registered.
    std::vector<std::string> schemes() const;
    /// The engine named `name`, or null.
    const Engine* find(const std::string& name) const;
    /// The engine that `target` names, or null with `error` saying why.
    const Engine* engine_for(const std::string& target, std::string& error) const;

    /// Opens `target` with the engine it names and loads the table; null on failure, with
    /// `error` and `code` saying why; `*table_unreadable`, when given, tells a database that
    /// opened but whose table could not be read from one that did not open.
    std::unique_ptr<ZtDbSession> open(const std::string& target,
                                      const ZtDbSession::Options& options, std::string& error,
                                      ZtResult::CodeID& code, bool* table_unreadable = nullptr);
    /// open() by the engine's name, with `location` as the engine takes it.
    std::unique_ptr<ZtDbSession> open_with(const std::string& engine, const std::string& location,
                                           const ZtDbSession::Options& options, std::string& error,
                                           ZtResult::CodeID& code);
    /// `target` as it may be shown, masked by the engine it names.
    std::string masked(const std::string& target) const;
    /// The local file `target` names when its engine keeps databases in local files (see
    /// Engine::local_files), its scheme taken off; empty otherwise, and for ":memory:".
    std::string local_file(const std::string& target) const;

    /// Loads the shared library `name` (a path, or a name the dynamic loader finds, such as
    /// "libmemo.so") and registers its engines through its `ztdb_register_engines`. The
    /// library stays loaded. NOT_FOUND when it cannot be loaded, INVALID_ARGUMENT when it
    /// has no such function.
    ZtResult load_library(const std::string& name, std::string& error);
    /// Loads every library named in the environment variable ZTDB_ENGINES (separated by
    /// ':'), once per process; the first failure is answered, the rest still loaded.
    ZtResult load_from_environment(std::string& error);

private:
    /// `target` as `engine` takes it: without its scheme when the engine says so.
    static std::string location_of(const Engine& engine, const std::string& target);
    std::unique_ptr<ZtDbSession> open_engine(const Engine& engine, const std::string& location,
                                             const ZtDbSession::Options& options,
                                             std::string& error, ZtResult::CodeID& code,
                                             bool* table_unreadable);

    mutable std::recursive_mutex mutex_;
    std::vector<Engine> engines_;
    bool environment_loaded_ = false;
};

#endif
