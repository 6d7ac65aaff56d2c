/*
 * Picks, for a target string, the database engine that opens it and hands back a loaded session.
 * Engines enter one table through add(), either called directly or by libraries named in the
 * environment, which open() loads once before its first lookup. A lookup matches the target to an
 * engine, the engine's entry is copied while the mutex is held, and the engine then runs with the
 * mutex released. The mutex is recursive because locked methods call one another, as open() calls
 * engine_for() and masked(). Failures come back as an error text and, where a session was asked
 * for, a result code.
 */
#include "ztdbregistry_i.h"

#include "ztdbsqlsession_i.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <utility>

namespace {

// compare() clamps the length to the text, so a text shorter than the prefix is unequal rather
// than out of range.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The length of the `word:` that `target` begins with, 0 when it has none: a letter, then
// letters, digits, '+', '-' or '.', then a colon. A path with a slash before its first
// colon ("./mysql:notes") has none.
std::size_t scheme_length(const std::string& target) {
    // The cast matters: std::isalpha is undefined for negative values, which bytes above 0x7F can
    // have as plain char.
    if (target.empty() || std::isalpha(static_cast<unsigned char>(target[0])) == 0) {
        return 0;
    }
    for (std::size_t i = 1; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c == ':') {
            // The colon counts: "mysql:notes" gives 6, so substr(0, 6) is "mysql:", the form in
            // which schemes are registered and compared.
            return i + 1;
        }
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return 0;
}

} // namespace

// Built at the first call, so code that registers engines during static initialization finds it
// ready whatever the order of the source files.
ZtDbRegistry& ZtDbRegistry::instance() {
    static ZtDbRegistry registry;
    return registry;
}

ZtDbRegistry::ZtDbRegistry() = default;

ZtDbRegistry::~ZtDbRegistry() = default;

// Refuses an engine without a name or an open function, and one that clashes with an engine
// already held. Nothing is stored until the whole table has been checked, so a refusal leaves the
// table as it was.
bool ZtDbRegistry::add(Engine engine) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (engine.name.empty() || !engine.open) {
        return false;
    }
    for (const Engine& known : engines_) {
        // The entry already held stays; the new one's functions and flags are dropped. The same
        // name with other schemes, or the same schemes in another order, answers false.
        if (known.name == engine.name) {
            return known.schemes == engine.schemes; // the same engine registered again
        }
        // At most one engine takes plain paths, so the fallback in engine_for() does not depend on
        // the order of registration.
        if (known.plain_paths && engine.plain_paths) {
            return false;
        }
        for (const std::string& scheme : engine.schemes) {
            for (const std::string& taken : known.schemes) {
                if (scheme == taken) {
                    return false;
                }
            }
        }
    }
    // May reallocate the table, which invalidates pointers given out by find() and engine_for().
    engines_.push_back(std::move(engine));
    return true;
}

bool ZtDbRegistry::add_sql_engine(Engine engine,
                                  std::function<std::unique_ptr<ZtDbSqlObj>()> make) {
    // Replaces any open function the caller set. `make` is captured by copy because the closure
    // outlives this call, and it runs at each open, so each session gets a driver of its own.
    engine.open = [make](const std::string& location, const ZtDbSession::Options& options,
                         std::string& error,
                         ZtResult::CodeID& code) -> std::unique_ptr<ZtDbSession> {
        auto session = std::make_unique<ZtDbSqlSession>(make(), options.table);
        const ZtResult result = session->open(location, options);
        if (!result.ok()) {
            code = result.code();
            // Read before returning, since the failed session and its error text are destroyed on
            // return.
            error = session->last_error();
            return nullptr;
        }
        return session;
    };
    return add(std::move(engine));
}

std::vector<std::string> ZtDbRegistry::engines() const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const Engine& engine : engines_) {
        names.push_back(engine.name);
    }
    return names;
}

std::vector<std::string> ZtDbRegistry::schemes() const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> all;
    for (const Engine& engine : engines_) {
        all.insert(all.end(), engine.schemes.begin(), engine.schemes.end());
    }
    return all;
}

// The pointer refers into the table and is good only until the next add(). A caller that needs the
// entry for longer holds the mutex around the call and copies it, as open_with() does.
const ZtDbRegistry::Engine* ZtDbRegistry::find(const std::string& name) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const Engine& engine : engines_) {
        if (engine.name == name) {
            return &engine;
        }
    }
    return nullptr;
}

// Tries registered schemes first, then the engines' own `claims` tests, then the plain-path
// engine; within a step the engine registered first wins. `error` is written only when null is
// returned. The pointer has the same short life as find()'s.
const ZtDbRegistry::Engine* ZtDbRegistry::engine_for(const std::string& target,
                                                     std::string& error) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const Engine& engine : engines_) {
        for (const std::string& scheme : engine.schemes) {
            if (starts_with(target, scheme)) {
                return &engine;
            }
        }
    }
    for (const Engine& engine : engines_) {
        if (engine.claims && engine.claims(target)) {
            return &engine;
        }
    }
    // A target with an unregistered scheme is refused rather than taken as a file name: "foo:bar"
    // gives 4 and the error names "foo:", while "./foo:bar" gives 0 and goes to the plain-path
    // engine.
    const std::size_t scheme = scheme_length(target);
    if (scheme == 0) {
        for (const Engine& engine : engines_) {
            if (engine.plain_paths) {
                return &engine;
            }
        }
        error = "no engine takes a plain path";
    } else {
        error = "unknown scheme \"" + target.substr(0, scheme) + "\"";
    }
    std::string known;
    for (const Engine& engine : engines_) {
        for (const std::string& each : engine.schemes) {
            known += (known.empty() ? "" : ", ") + each;
        }
    }
    std::string paths;
    for (const Engine& engine : engines_) {
        if (engine.plain_paths) {
            paths = "; a path without one, such as ./NAME, opens " + engine.name;
        }
    }
    error +=
        known.empty() ? " (no engine is registered)" : " (known schemes: " + known + paths + ")";
    return nullptr;
}

// Works in two stages, opening and then loading the table, and returns a session only when both
// succeed. `table_unreadable` is set only when the second fails, which lets a caller tell a
// database that opened from one that did not; it may be null.
std::unique_ptr<ZtDbSession> ZtDbRegistry::open_engine(const Engine& engine,
                                                       const std::string& location,
                                                       const ZtDbSession::Options& options,
                                                       std::string& error, ZtResult::CodeID& code,
                                                       bool* table_unreadable) {
    std::string reason;
    code = ZtResult::OK;
    std::unique_ptr<ZtDbSession> session = engine.open(location, options, reason, code);
    if (!session) {
        // An engine may return no session without setting a code; the OK set beforehand would then
        // pass for success.
        if (code == ZtResult::OK) {
            code = ZtResult::FAILED;
        }
        error = "cannot open the database (" + std::string(ZtResult::code_name(code)) +
                "): " + (reason.empty() ? std::string(ZtResult::code_name(code)) : reason);
        return nullptr;
    }
    if (!session->load()) {
        code = session->last_load_result().code();
        const std::string why = session->last_error();
        error = "cannot load the table \"" + options.table + "\" (" + ZtResult::code_name(code) +
                "): " + (why.empty() ? std::string(ZtResult::code_name(code)) : why);
        if (table_unreadable != nullptr) {
            *table_unreadable = true;
        }
        return nullptr;
    }
    return session;
}

std::unique_ptr<ZtDbSession> ZtDbRegistry::open(const std::string& target,
                                                const ZtDbSession::Options& options,
                                                std::string& error, ZtResult::CodeID& code,
                                                bool* table_unreadable) {
    if (table_unreadable != nullptr) {
        *table_unreadable = false;
    }
    std::string ignored;
    load_from_environment(ignored); // a library that cannot load leaves its scheme unknown
    Engine engine;
    {
        // The lock ends with this block, so a slow open does not hold up other users of the
        // registry.
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::string why;
        const Engine* found = engine_for(target, why);
        if (found == nullptr) {
            code = ZtResult::NOT_SUPPORTED;
            // Nothing of a target no engine takes is shown but its scheme: it may hold a
            // password.
            error = "cannot open the database " + masked(target) + ": " + why;
            return nullptr;
        }
        engine = *found; // opening may register engines, which moves the table
    }
    return open_engine(engine, location_of(engine, target), options, error, code, table_unreadable);
}

// Cuts the scheme only for engines that ask for it: with scheme "x:", "x:notes" becomes "notes". A
// target chosen by `claims` or as a plain path, with no scheme of the engine in front, stays
// whole.
std::string ZtDbRegistry::location_of(const Engine& engine, const std::string& target) {
    for (const std::string& scheme : engine.schemes) {
        if (engine.strip_scheme && starts_with(target, scheme)) {
            return target.substr(scheme.size());
        }
    }
    return target;
}

// Empty when no engine takes the target, the engine keeps no local files, or the database is in
// memory. Environment libraries are not loaded here, so the answer rests on the engines registered
// so far.
std::string ZtDbRegistry::local_file(const std::string& target) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string why;
    const Engine* engine = engine_for(target, why);
    if (engine == nullptr || !engine->local_files) {
        return "";
    }
    const std::string file = location_of(*engine, target);
    return file == ":memory:" ? "" : file;
}

// Takes the engine by name, so `location` is passed on as given, with no scheme looked for or cut.
std::unique_ptr<ZtDbSession> ZtDbRegistry::open_with(const std::string& name,
                                                     const std::string& location,
                                                     const ZtDbSession::Options& options,
                                                     std::string& error, ZtResult::CodeID& code) {
    Engine engine;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        const Engine* found = find(name);
        if (found == nullptr) {
            code = ZtResult::NOT_FOUND;
            error = "no engine named \"" + name + "\"";
            return nullptr;
        }
        engine = *found;
    }
    return open_engine(engine, location, options, error, code, nullptr);
}

std::string ZtDbRegistry::masked(const std::string& target) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string ignored;
    const Engine* engine = engine_for(target, ignored);
    if (engine != nullptr && engine->mask) {
        return engine->mask(target);
    }
    if (engine == nullptr && scheme_length(target) > 0) {
        // Nothing of an unknown engine's target is needed, so none of it is shown.
        const std::size_t scheme = scheme_length(target);
        return target.substr(0, scheme) + (target.compare(scheme, 2, "//") == 0 ? "//" : "") +
               "...";
    }
    return target;
}

ZtResult ZtDbRegistry::load_library(const std::string& name, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, instead of at a
    // later call; RTLD_LOCAL keeps the library's symbols from being used to resolve those of
    // libraries loaded afterwards.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load " + name + ": " + (why != nullptr ? why : "not found");
        return ZtResult(ZtResult::NOT_FOUND);
    }
    // The library stays loaded: the engines it registers run its code.
    auto* registers =
        reinterpret_cast<ZtDbRegisterEngines>(::dlsym(handle, "ztdb_register_engines"));
    if (registers == nullptr) {
        error = name + " has no function ztdb_register_engines";
        return ZtResult(ZtResult::INVALID_ARGUMENT);
    }
    registers(this);
    return ZtResult();
}

ZtResult ZtDbRegistry::load_from_environment(std::string& error) {
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (environment_loaded_) {
            return ZtResult();
        }
        // Set before loading and outside the loop's outcome, so a call made while a library
        // registers returns at once instead of loading the list again, and a library that failed
        // is not retried.
        environment_loaded_ = true;
    }
    const char* list = std::getenv("ZTDB_ENGINES");
    ZtResult first;
    std::string names = list != nullptr ? list : "";
    std::size_t start = 0;
    // Empty names are skipped: "a.so::b.so" yields "a.so", an empty piece and "b.so", then start
    // is 11, past the size of 10, and the loop ends. An unset variable gives one empty piece and
    // the answer OK.
    while (start <= names.size()) {
        std::size_t end = names.find(':', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        const std::string name = names.substr(start, end - start);
        std::string why;
        if (!name.empty()) {
            const ZtResult loaded = load_library(name, why);
            // A failure does not stop the loop; the remaining libraries are still tried, and the
            // first failure is the one reported.
            if (!loaded.ok() && first.ok()) {
                first = loaded;
                error = why;
            }
        }
        start = end + 1;
    }
    return first;
}
