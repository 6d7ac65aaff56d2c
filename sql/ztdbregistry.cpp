/*
 * Turns a target string into an open database session, loading the shared library of the engine it
 * names when that has not happened yet. open() first takes in the libraries of the environment,
 * then engine_for() picks the engine and open_engine() runs its opener and reads or opens the
 * table. An entry without an opener is only a description: load_on_demand() loads its library,
 * whose registration function comes back through add(), which overwrites the entry where it
 * stands. That return trip happens on a thread that already holds the lock, so the mutex is
 * recursive, and references to entries must stay valid across it.
 */
#include "ztdbregistry_i.h"

#include "ztdbsqlsession_i.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <utility>

#ifndef ZTDB_ENGINE_SUBDIR
#define ZTDB_ENGINE_SUBDIR "ztdb/engines"
#endif

namespace {

// compare() cuts the range to the length of the text, so a text shorter than the prefix is simply
// unequal. An empty prefix matches every text.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The length of the `word:` that `target` begins with, 0 when it has none: a letter, then
// letters, digits, '+', '-' or '.', then a colon. A path with a slash before its first
// colon ("./mysql:notes") has none.
std::size_t scheme_length(const std::string& target) {
    if (target.empty() || std::isalpha(static_cast<unsigned char>(target[0])) == 0) {
        return 0;
    }
    for (std::size_t i = 1; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        // The colon is counted: "sqlite:notes.db" has it at index 6 and gives 7, so substr(0, 7)
        // is "sqlite:". Any word counts, known to the registry or not.
        if (c == ':') {
            return i + 1;
        }
        // A slash ends the search here: "dir/a:b" stops at index 3 and counts as a plain path.
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return 0;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether `target` has the form of a libpq keyword/value string: blanks, a word of letters,
// digits and underscores, blanks, then '='. Every libpq keyword is such a word; the driver,
// once loaded, says whether the word is one.
bool has_keyword_value_form(const std::string& target) {
    // For " host = db" the word runs from index 1 to 5, the blank after it is skipped, and the '='
    // at index 6 makes it true. A file name such as "notes=1.db" passes as well, which is why the
    // loaded driver has the last word.
    std::size_t i = 0;
    while (i < target.size() && is_blank(target[i])) {
        ++i;
    }
    const std::size_t word = i;
    while (i < target.size() &&
           (std::isalnum(static_cast<unsigned char>(target[i])) != 0 || target[i] == '_')) {
        ++i;
    }
    // A target that starts with '=' has no keyword in front of it.
    if (i == word) {
        return false;
    }
    while (i < target.size() && is_blank(target[i])) {
        ++i;
    }
    return i < target.size() && target[i] == '=';
}

// The engines built with the layer, by name and library file in the folder of engines;
// none is loaded here. Their libraries register the same names and schemes.
void add_built_in_engines(ZtDbRegistry& registry) {
#ifdef ZTDB_BUILT_IN_SQLITE
    ZtDbRegistry::Engine sqlite;
    sqlite.name = "sqlite";
    sqlite.schemes = {"sqlite:"};
    sqlite.plain_paths = true;
    // The bare file name, without a slash, is what makes load_on_demand() look in engine_folder().
    registry.add_on_demand(std::move(sqlite), "sqlite.so");
#endif
#ifdef ZTDB_BUILT_IN_POSTGRESQL
    ZtDbRegistry::Engine postgresql;
    postgresql.name = "postgresql";
    postgresql.schemes = {"postgresql://", "postgres://"};
    // This test lives here and not in the engine's library, so it can be asked before that library
    // is loaded.
    postgresql.claims = has_keyword_value_form;
    registry.add_on_demand(std::move(postgresql), "postgresql.so");
#endif
    // Keeps the parameter used when neither engine is built in.
    static_cast<void>(registry);
}

// Whether `engine` takes a scheme of `known`, or plain paths as `known` does.
bool overlaps(const ZtDbRegistry::Engine& known, const ZtDbRegistry::Engine& engine) {
    if (known.plain_paths && engine.plain_paths) {
        return true;
    }
    for (const std::string& scheme : engine.schemes) {
        for (const std::string& taken : known.schemes) {
            if (scheme == taken) {
                return true;
            }
        }
    }
    return false;
}

// An address inside this library, for dladdr().
const char this_library = 0;

} // namespace

ZtDbRegistry& ZtDbRegistry::instance() {
    static ZtDbRegistry registry;
    // A second static runs the registration exactly once, after the registry is constructed and
    // before any caller gets the reference, even when several threads arrive together.
    static const bool built_in = (add_built_in_engines(registry), true);
    static_cast<void>(built_in);
    return registry;
}

ZtDbRegistry::ZtDbRegistry() = default;

ZtDbRegistry::~ZtDbRegistry() = default;

std::string ZtDbRegistry::engine_folder() {
    Dl_info info{};
    std::string folder = ".";
    // dladdr() names the shared object that holds the given address, so a library at
    // /opt/x/lib/libfoo.so gives /opt/x/lib. When nothing is found, or the name has no slash, the
    // folder stays relative to the current directory.
    if (::dladdr(&this_library, &info) != 0 && info.dli_fname != nullptr) {
        const std::string library = info.dli_fname;
        const std::size_t slash = library.rfind('/');
        if (slash != std::string::npos) {
            // A library directly under the root has its slash at 0; keeping one character gives
            // "/" and not an empty folder.
            folder = library.substr(0, slash == 0 ? 1 : slash);
        }
    }
    return folder + "/" + ZTDB_ENGINE_SUBDIR;
}

bool ZtDbRegistry::add(Engine engine) {
    // The thread may hold this lock already: engine_for() and open_with() keep it while a library
    // they load registers its engines here.
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (engine.name.empty() || !engine.open) {
        return false;
    }
    for (Engine& known : engines_) {
        if (known.name == engine.name) {
            // The lists are compared in order, so the library must register its schemes in the
            // same sequence as the description.
            if (known.schemes != engine.schemes || known.plain_paths != engine.plain_paths) {
                return false;
            }
            if (!known.open) {
                // Assigning into the element keeps its address, so the reference that
                // load_on_demand() and its callers hold now shows the loaded engine, its opener
                // and its own claim included.
                known = std::move(engine); // loaded: it takes its description's place
            }
            return true; // else the same engine registered again
        }
        if (overlaps(known, engine)) {
            return false;
        }
    }
    engines_.push_back(std::move(engine));
    return true;
}

bool ZtDbRegistry::add_on_demand(Engine engine, const std::string& library) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (engine.name.empty() || library.empty()) {
        return false;
    }
    for (const Engine& known : engines_) {
        // Stricter than add(): a name already present is refused even if everything else agrees,
        // so a description cannot displace a loaded engine.
        if (known.name == engine.name || overlaps(known, engine)) {
            return false;
        }
    }
    // An empty opener is the mark of an engine not loaded yet, tested by add() and
    // load_on_demand(). The other fields cleared here are known only once the library has
    // registered the real engine.
    engine.open = nullptr;
    engine.strip_scheme = false;
    engine.local_files = false;
    engine.mask = nullptr;
    // Must come before the move below, which may empty the name used as the key.
    on_demand_[engine.name].library = library;
    engines_.push_back(std::move(engine));
    return true;
}

// The caller holds the lock and passes an element of engines_, not a copy: loading fills in that
// element through add(), and the tests of engine.open further down see the result only through
// this reference.
bool ZtDbRegistry::load_on_demand(const Engine& engine, std::string& error) {
    if (engine.open) {
        return true;
    }
    const auto found = on_demand_.find(engine.name);
    if (found == on_demand_.end()) {
        error = "the engine \"" + engine.name + "\" cannot open";
        return false;
    }
    // The library is tried once: its failure is the answer from then on.
    OnDemand& demand = found->second;
    if (!demand.tried) {
        // Set before loading, so that a call for the same engine made while its library registers
        // does not start the load again.
        demand.tried = true;
        const std::string path = demand.library.find('/') == std::string::npos
                                     ? engine_folder() + "/" + demand.library
                                     : demand.library;
        std::string why;
        if (!load_library(path, why).ok()) {
            demand.failure = why;
        } else if (!engine.open) {
            demand.failure = path + " registers no engine \"" + engine.name +
                             "\" with the schemes it was registered with";
        }
    }
    if (!engine.open) {
        error = "the engine \"" + engine.name + "\" cannot be loaded: " + demand.failure;
        return false;
    }
    return true;
}

bool ZtDbRegistry::add_sql_engine(Engine engine,
                                  std::function<std::unique_ptr<ZtDbSqlObj>()> make) {
    // The opener keeps its own copy of the factory and calls it for each open, so every session
    // gets its own database object. The code is written only on failure; open_engine() has set it
    // to OK before.
    engine.open = [make](const std::string& location, const ZtDbSession::Options& options,
                         std::string& error,
                         ZtResult::CodeID& code) -> std::unique_ptr<ZtDbSession> {
        auto session = std::make_unique<ZtDbSqlSession>(make(), options.table);
        const ZtResult result = session->open(location, options);
        if (!result.ok()) {
            code = result.code();
            // Copied out before the return destroys the session that holds the message.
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

// The lock is released on return, so a caller that reads the fields while another thread may load
// the engine needs the lock around both steps, as open_with() does.
const ZtDbRegistry::Engine* ZtDbRegistry::find(const std::string& name) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const Engine& engine : engines_) {
        if (engine.name == name) {
            return &engine;
        }
    }
    return nullptr;
}

const ZtDbRegistry::Engine* ZtDbRegistry::engine_for(const std::string& target,
                                                     std::string& error) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    // By index: loading an engine may register more, and a deque keeps only the addresses
    // of its elements, not its iterators. A loaded engine takes its description's place.
    for (std::size_t i = 0; i < engines_.size(); ++i) {
        const Engine& engine = engines_[i];
        for (const std::string& scheme : engine.schemes) {
            if (starts_with(target, scheme)) {
                // A matching scheme settles the search: if the library cannot be loaded the target
                // is refused, not offered to claims or plain paths.
                return load_on_demand(engine, error) ? &engine : nullptr;
            }
        }
    }
    for (std::size_t i = 0; i < engines_.size(); ++i) {
        const Engine& engine = engines_[i];
        if (!engine.claims || !engine.claims(target)) {
            continue;
        }
        if (engine.open) {
            return &engine;
        }
        // Registered on demand: its cheap claim took the target, its own decides.
        if (!load_on_demand(engine, error)) {
            error += " (it would say whether it takes this target; a file of this name is "
                     "opened as ./NAME)";
            return nullptr;
        }
        // The reference now shows the loaded engine, so this asks its own claim. If it declines,
        // the search goes on, and "notes=1.db" can still end as a plain path because its '=' rules
        // out a scheme.
        if (engine.claims && engine.claims(target)) {
            return &engine;
        }
    }
    const std::size_t scheme = scheme_length(target);
    // Only a target without a word and colon may become a file. A mistyped "sqlit:notes.db" has a
    // scheme length of 6 and is refused, so no file of that name appears.
    if (scheme == 0) {
        for (std::size_t i = 0; i < engines_.size(); ++i) {
            // At most one engine has this set, since overlaps() refuses a second.
            if (engines_[i].plain_paths) {
                return load_on_demand(engines_[i], error) ? &engines_[i] : nullptr;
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
    if (!environment_failures_.empty()) {
        error += "; ZTDB_ENGINES named what could not be loaded: " + environment_failures_;
    }
    return nullptr;
}

std::unique_ptr<ZtDbSession> ZtDbRegistry::open_engine(const Engine& engine,
                                                       const std::string& location,
                                                       const ZtDbSession::Options& options,
                                                       std::string& error, ZtResult::CodeID& code,
                                                       bool* table_unreadable) {
    std::string reason;
    code = ZtResult::OK;
    std::unique_ptr<ZtDbSession> session = engine.open(location, options, reason, code);
    if (!session) {
        // An opener may return null without setting a code; the caller must still not see OK
        // beside a null session.
        if (code == ZtResult::OK) {
            code = ZtResult::FAILED;
        }
        error = "cannot open the database (" + std::string(ZtResult::code_name(code)) +
                "): " + (reason.empty() ? std::string(ZtResult::code_name(code)) : reason);
        return nullptr;
    }
    // With slots_on_demand the table is only opened, otherwise it is loaded; both report failure
    // through last_load_result(). The session is dropped on failure, so a caller never receives
    // one without a usable table.
    if (!(options.slots_on_demand ? session->open_table() : session->load())) {
        code = session->last_load_result().code();
        const std::string why = session->last_error();
        error = "cannot load the table \"" + options.table + "\" (" + ZtResult::code_name(code) +
                "): " + (why.empty() ? std::string(ZtResult::code_name(code)) : why);
        // Set only past a successful open, which is what lets the caller tell the two failures
        // apart.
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
    // Has to come before the match: engine_for() does not read the variable itself, so schemes
    // from those libraries would otherwise be unknown.
    load_from_environment(ignored); // its failures are named if a scheme is unknown
    Engine engine;
    {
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
        // The copy is complete because engine_for() has loaded the engine, and a slow connection
        // then does not keep other threads from the registry.
        engine = *found; // opened outside the lock
    }
    return open_engine(engine, location_of(engine, target), options, error, code, table_unreadable);
}

std::string ZtDbRegistry::location_of(const Engine& engine, const std::string& target) {
    for (const std::string& scheme : engine.schemes) {
        // Needs a loaded engine, since a description registered on demand has strip_scheme off.
        // With it on, "sqlite:notes.db" becomes "notes.db"; a target without one of the schemes
        // passes unchanged.
        if (engine.strip_scheme && starts_with(target, scheme)) {
            return target.substr(scheme.size());
        }
    }
    return target;
}

std::string ZtDbRegistry::local_file(const std::string& target) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string why;
    const Engine* engine = engine_for(target, why);
    if (engine == nullptr || !engine->local_files) {
        return "";
    }
    const std::string file = location_of(*engine, target);
    // Compared after the scheme is taken off, so a prefixed ":memory:" is recognized when the
    // engine strips its scheme.
    return file == ":memory:" ? "" : file;
}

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
        std::string why;
        // The lock taken above is still held, so the element cannot change between the load and
        // the copy below. The location is passed on as given, with no scheme removed.
        if (!load_on_demand(*found, why)) {
            code = ZtResult::NOT_SUPPORTED;
            error = "cannot open the database: " + why;
            return nullptr;
        }
        engine = *found;
    }
    return open_engine(engine, location, options, error, code, nullptr);
}

std::string ZtDbRegistry::masked(const std::string& target) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string ignored;
    const Engine* engine = engine_for(target, ignored);
    if (engine != nullptr) {
        // An engine without a mask has its target shown whole, so one whose targets can carry a
        // password must supply it.
        return engine->mask ? engine->mask(target) : target;
    }
    // Nothing of a target no engine takes is needed, so none of it is shown but its scheme;
    // one that an engine that could not be loaded was to claim may hold a password.
    const std::size_t scheme = scheme_length(target);
    if (scheme > 0) {
        return target.substr(0, scheme) + (target.compare(scheme, 2, "//") == 0 ? "//" : "") +
               "...";
    }
    for (const Engine& each : engines_) {
        if (each.claims && each.claims(target)) {
            return "...";
        }
    }
    return target;
}

ZtResult ZtDbRegistry::load_library(const std::string& name, std::string& error) {
    // RTLD_NOW resolves every function at load time, so an unresolved one is reported here and not
    // in the middle of a query. RTLD_LOCAL keeps the library's symbols from serving libraries
    // loaded later.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's reason, which names the library itself as a rule.
        const char* reason = ::dlerror();
        // Read right after dlopen(), since a later call to the loader would replace the message.
        const std::string why = reason != nullptr ? reason : "not found";
        error = "cannot load " + (starts_with(why, name + ": ") ? why : name + ": " + why);
        return ZtResult(ZtResult::NOT_FOUND);
    }
    // The library stays loaded: the engines it registers run its code.
    auto* registers =
        reinterpret_cast<ZtDbRegisterEngines>(::dlsym(handle, "ztdb_register_engines"));
    if (registers == nullptr) {
        error = name + " has no function ztdb_register_engines";
        return ZtResult(ZtResult::INVALID_ARGUMENT);
    }
    // The function returns nothing, so success here means only that it ran. An engine refused by
    // add() goes unnoticed at this point; load_on_demand() checks for its own.
    registers(this);
    return ZtResult();
}

ZtResult ZtDbRegistry::load_from_environment(std::string& error) {
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (environment_loaded_) {
            return ZtResult();
        }
        // Marked before anything is loaded, so each later call on this registry answers OK at
        // once, even if the first one failed.
        environment_loaded_ = true;
    }
    const char* list = std::getenv("ZTDB_ENGINES");
    ZtResult first;
    std::string names = list != nullptr ? list : "";
    std::size_t start = 0;
    // For "a.so::b.so" the pieces are "a.so", an empty one that is skipped, and "b.so"; start then
    // becomes 11, past the size of 10, and the loop ends. An unset variable gives one empty piece.
    while (start <= names.size()) {
        std::size_t end = names.find(':', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        const std::string name = names.substr(start, end - start);
        std::string why;
        if (!name.empty()) {
            const ZtResult loaded = load_library(name, why);
            if (!loaded.ok()) {
                const std::lock_guard<std::recursive_mutex> lock(mutex_);
                // Every failure is collected here for engine_for(), while the caller gets only the
                // first; its error text stays untouched when all libraries load.
                environment_failures_ += (environment_failures_.empty() ? "" : "; ") + why;
            }
            if (!loaded.ok() && first.ok()) {
                first = loaded;
                error = why;
            }
        }
        start = end + 1;
    }
    return first;
}
