/// @file
/// ZtDbRegistry: the engines a program can open, each registered under a name with the URI
/// schemes it answers to, so that a tool opens whatever a user names without knowing any
/// engine itself. A target is matched in this order: a registered scheme (`sqlite:notes.db`,
/// `postgresql://…`); an engine's own claim (a libpq keyword/value string); a plain path (a
/// file, with no `word:` in front, or one with a slash before its first colon, such as
/// `./mysql:notes`) for the engine that takes plain paths. Any other `word:` prefix is
/// refused, listing the known schemes, and nothing is created.
///
/// The engines built with the layer are registered by name, schemes and library without
/// being loaded (add_on_demand()): each library lies in the folder of engines
/// (engine_folder()) and is loaded when a target first names its engine, so that a program
/// maps the client library of the engines it uses alone. A library found by name can also
/// be loaded at run time (load_library(), or the environment's ZTDB_ENGINES); either way
/// its exported `ztdb_register_engines` registers its engines.
#ifndef ZTDBREGISTRY_I_H
#define ZTDBREGISTRY_I_H

#include "ztdbsession_i.h"
#include "ztdbsql_export.h"

#include <ztresult_i.h>

#include <deque>
#include <functional>
#include <map>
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

    /// The registry of the process, with the engines built with the layer registered on
    /// demand (see add_on_demand()); none of them is loaded before a target names it.
    static ZtDbRegistry& instance();

    /// An empty registry.
    ZtDbRegistry();
    ~ZtDbRegistry();
    ZtDbRegistry(const ZtDbRegistry&) = delete;
    ZtDbRegistry& operator=(const ZtDbRegistry&) = delete;

    /// Registers `engine`; false (nothing changed) when its name is taken, a scheme is
    /// another engine's, another engine takes plain paths too, or it cannot open. A name
    /// registered again by the same library is no error: true, nothing changed. An engine
    /// registered on demand under the name is replaced by `engine` when the two agree on
    /// the schemes and on plain paths (false otherwise).
    bool add(Engine engine);
    /// Registers `engine` to be loaded from `library` when a target first names it: a path,
    /// or a file name in engine_folder(). Only its name, schemes and plain_paths matter,
    /// and its `claims`, which must need none of the engine's code: a cheap test that the
    /// target may be the engine's (the loaded engine's own claim then decides). Its `open`
    /// is left empty until then. The library's `ztdb_register_engines` must register an
    /// engine of that name, which takes this one's place. False as add() refuses it.
    bool add_on_demand(Engine engine, const std::string& library);
    /// Registers a SQL engine: a session over the database object `make` gives, opened
    /// at the location.
    bool add_sql_engine(Engine engine, std::function<std::unique_ptr<ZtDbSqlObj>()> make);

    /// The names of the engines, in the order they were registered, those registered on
    /// demand included, loaded or not.
    std::vector<std::string> engines() const;
    /// Every scheme, in the order the engines were registered.
    std::vector<std::string> schemes() const;
    /// The engine named `name`, or null; one registered on demand and not loaded yet has
    /// no `open` (its fields change once, under the registry's lock, when a target loads
    /// it). Loads nothing.
    const Engine* find(const std::string& name) const;
    /// The engine that `target` names, or null with `error` saying why. Loads the engine
    /// when it was registered on demand (an engine whose library cannot be loaded is
    /// refused, with the loader's reason), and with it the library of an engine whose
    /// cheap claim takes the target, to let its own claim decide. A target with an unknown
    /// scheme is refused, naming the libraries of ZTDB_ENGINES that could not be loaded.
    /// The engine stays where it is for the life of the registry.
    const Engine* engine_for(const std::string& target, std::string& error);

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
    /// `target` as it may be shown, masked by the engine it names (which it may load, as
    /// engine_for() does); nothing but its scheme when no engine takes it, and nothing at
    /// all when an engine that cannot be loaded would be asked to claim it.
    std::string masked(const std::string& target);
    /// The local file `target` names when its engine keeps databases in local files (see
    /// Engine::local_files), its scheme taken off; empty otherwise, and for ":memory:".
    std::string local_file(const std::string& target);

    /// Loads the shared library `name` (a path, or a name the dynamic loader finds, such as
    /// "libmemo.so") and registers its engines through its `ztdb_register_engines`. The
    /// library stays loaded. NOT_FOUND when it cannot be loaded, INVALID_ARGUMENT when it
    /// has no such function.
    ZtResult load_library(const std::string& name, std::string& error);
    /// Loads every library named in the environment variable ZTDB_ENGINES (separated by
    /// ':'), once per process; the first failure is answered, the rest still loaded. The
    /// failures are kept: engine_for() names them when a scheme is unknown.
    ZtResult load_from_environment(std::string& error);

    /// The folder of the engines built with the layer: `ztdb/engines` beside the SQL
    /// layer's own shared library, wherever that was loaded from (the build tree keeps the
    /// same layout), so that an installation may be moved.
    static std::string engine_folder();

private:
    /// The library of an engine registered on demand, and how loading it went.
    struct OnDemand {
        std::string library;
        bool tried = false;
        std::string failure; ///< why it could not be loaded, empty when it was
    };

    /// Loads the library of `engine` when it was registered on demand and is not loaded
    /// yet; false, with `error` saying why, when it cannot be.
    bool load_on_demand(const Engine& engine, std::string& error);
    /// `target` as `engine` takes it: without its scheme when the engine says so.
    static std::string location_of(const Engine& engine, const std::string& target);
    std::unique_ptr<ZtDbSession> open_engine(const Engine& engine, const std::string& location,
                                             const ZtDbSession::Options& options,
                                             std::string& error, ZtResult::CodeID& code,
                                             bool* table_unreadable);

    mutable std::recursive_mutex mutex_;
    std::deque<Engine> engines_;                // a deque: engine_for() hands out stable addresses
    std::map<std::string, OnDemand> on_demand_; // by engine name
    bool environment_loaded_ = false;
    std::string environment_failures_; // of load_from_environment(), "; " between them
};

#endif
