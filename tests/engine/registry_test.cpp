// The registry of engines: which engine a target names, by scheme, by an engine's own claim
// or as a plain path; refusals of unknown schemes that create nothing; registration rules;
// libraries loaded at run time by name; and engines registered on demand, loaded when a
// target first names them.
#include <ztdbregistry_i.h>
#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <temp_files.h>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

using testing::HasSubstr;

namespace {

// Folds both outcomes into one string, the engine's name or "refused: " and the reason, so that a
// test can compare either directly. It only looks the engine up and opens nothing.
std::string engine_of(const std::string& target) {
    std::string error;
    const ZtDbRegistry::Engine* engine = ZtDbRegistry::instance().engine_for(target, error);
    return engine != nullptr ? engine->name : "refused: " + error;
}

// Whether the library at `path` is loaded in this process.
bool loaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle); // the reference RTLD_NOLOAD took
    }
    return handle != nullptr;
}

TEST(Registry, TheEnginesBuiltHereAreRegisteredWithoutLinkingThem) {
    const std::vector<std::string> names = ZtDbRegistry::instance().engines();
    EXPECT_THAT(names, testing::Contains("sqlite"));
    EXPECT_THAT(ZtDbRegistry::instance().schemes(), testing::Contains("sqlite:"));
#ifdef ZTDB_TEST_WITH_POSTGRES
    EXPECT_THAT(names, testing::Contains("postgresql"));
    EXPECT_THAT(ZtDbRegistry::instance().schemes(), testing::Contains("postgres://"));
#endif
    // Each loads from the folder of engines beside the layer's library, the build tree's
    // here, when a target names it.
    const std::string sqlite = ZtDbRegistry::engine_folder() + "/sqlite.so";
    ASSERT_TRUE(std::filesystem::exists(sqlite)) << sqlite;
    std::string error;
    const ZtDbRegistry::Engine* engine = ZtDbRegistry::instance().engine_for("sqlite:x", error);
    ASSERT_NE(engine, nullptr) << error;
    EXPECT_TRUE(engine->open);
    EXPECT_TRUE(engine->local_files) << "the loaded engine took its description's place";
    EXPECT_TRUE(loaded(sqlite));
}

TEST(Registry, ATargetNamesItsEngineByScheme) {
    // Several rows hold a colon that does not end a scheme: nothing stands before it in
    // ":memory:", a slash comes first in "./mysql:notes" and "dir/a:b", and a space comes first in
    // "a b:c". All of these are taken as plain paths.
    const struct {
        const char* target;
        const char* engine;
    } cases[] = {
        {"sqlite:notes.db", "sqlite"},
        {"notes.db", "sqlite"},
        {":memory:", "sqlite"},
        {"/tmp/notes.db", "sqlite"},
        {"./mysql:notes", "sqlite"},
        {"dir/a:b", "sqlite"},
        {"a b:c", "sqlite"},
#ifdef ZTDB_TEST_WITH_POSTGRES
        {"postgresql://u@h/db", "postgresql"},
        {"postgres://h/db", "postgresql"},
        {"host=localhost dbname=x", "postgresql"},
        {"  dbname = x", "postgresql"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine_of(c.target), c.engine) << c.target;
    }
}

TEST(Registry, AnUnknownSchemeIsRefusedListingTheKnownOnesAndCreatesNothing) {
    // The last target shows that plus, dot and hyphen may be part of a scheme. "memo:" is unknown
    // here because the library test below loads that engine into a registry of its own.
    for (const char* target : {"mysql:notes", "memo:x", "http://h/db", "a+b.c-d:e"}) {
        EXPECT_THAT(engine_of(target), HasSubstr("unknown scheme")) << target;
        EXPECT_THAT(engine_of(target), HasSubstr("sqlite:")) << target;
    }
    // Words that only look like libpq keywords are no connection string.
    EXPECT_EQ(engine_of("colour=blue"), "sqlite");

    test_files::TempDir dir;
    // A target wrongly taken as a relative path would create its file in the current directory, so
    // the open runs inside an empty temporary one. The old directory is restored before any check,
    // so the rest of the program is not affected by a failure.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));
    std::string error;
    // Starting from OK shows that the refusal sets the code itself.
    ZtResult::CodeID code = ZtResult::OK;
    ZtDbSession::Options options;
    const std::unique_ptr<ZtDbSession> session =
        ZtDbRegistry::instance().open("mysql:notes", options, error, code);
    std::filesystem::current_path(before);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(code, ZtResult::NOT_SUPPORTED);
    EXPECT_THAT(error, HasSubstr("unknown scheme \"mysql:\""));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file(""))) << "nothing may be created";
    // The second refusal replaces the error text, and the new message must name the scheme without
    // repeating what follows it.
    ZtDbRegistry::instance().open("mysql://user:secret@h/db", options, error, code);
    EXPECT_THAT(error, testing::Not(HasSubstr("secret"))) << "a password is never shown";
}

TEST(Registry, OpensByNameOrSchemeTheSameDatabase) {
    test_files::TempDir dir;
    const std::string path = dir.file("by-name.db");
    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    ZtDbSession::Options options;
    {
        const std::unique_ptr<ZtDbSession> session =
            ZtDbRegistry::instance().open_with("sqlite", path, options, error, code);
        ASSERT_NE(session, nullptr) << error;
        ASSERT_TRUE(session->table().append_entry(*session->make_entry("a", "one")));
        EXPECT_TRUE(session->has_feature(ZtDbFeature::TRANSACTIONS));
    }
    const std::unique_ptr<ZtDbSession> again =
        ZtDbRegistry::instance().open("sqlite:" + path, options, error, code);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_EQ(again->table().size(), 1U);
    EXPECT_EQ(ZtDbRegistry::instance().open_with("nosuch", path, options, error, code), nullptr);
    EXPECT_EQ(code, ZtResult::NOT_FOUND);
}

TEST(Registry, AnEngineRegistersOnceAndTakesNoOthersScheme) {
    // A registry of its own keeps these registrations out of the shared instance that the other
    // tests use.
    ZtDbRegistry registry;
    // This opener is not called here, since the test only adds engines and looks them up. It is
    // present because an engine without one is refused.
    const auto opener = [](const std::string&, const ZtDbSession::Options&, std::string&,
                           ZtResult::CodeID&) { return std::unique_ptr<ZtDbSession>(); };
    // The second of the three flags marks the engine that takes plain paths.
    ZtDbRegistry::Engine one{"one", {"one:"}, false, true, false, nullptr, nullptr, opener};
    EXPECT_TRUE(registry.add(one));
    EXPECT_TRUE(registry.add(one)) << "the same engine again changes nothing";
    // The name is new and the plain-path flag is off, so the scheme already held by "one" is the
    // only ground for refusal.
    ZtDbRegistry::Engine taken{"two", {"one:"}, false, false, false, nullptr, nullptr, opener};
    EXPECT_FALSE(registry.add(taken));
    ZtDbRegistry::Engine paths{"three", {"three:"}, false, true, false, nullptr, nullptr, opener};
    EXPECT_FALSE(registry.add(paths)) << "only one engine takes plain paths";
    // Scheme and flags clash with nothing here, which leaves the null opener as the only ground.
    ZtDbRegistry::Engine unopenable{"four", {"four:"}, false,   false,
                                    false,  nullptr,   nullptr, nullptr};
    EXPECT_FALSE(registry.add(unopenable));
    // A refused engine leaves no trace, neither its name here nor its scheme in the lookup below.
    // "two:x" is also not passed to "one" as a plain path, because it looks like a scheme.
    EXPECT_EQ(registry.engines(), std::vector<std::string>{"one"});
    std::string error;
    EXPECT_EQ(registry.engine_for("two:x", error), nullptr);
    EXPECT_THAT(error, HasSubstr("known schemes: one:"));
}

TEST(Registry, ALibraryFoundByNameRegistersItsEngines) {
    ZtDbRegistry registry;
    std::string error;
    EXPECT_EQ(registry.load_library("libztdb-no-such-engine.so", error).code(),
              ZtResult::NOT_FOUND);
    EXPECT_THAT(error, HasSubstr("cannot load"));
    EXPECT_EQ(registry.load_library(ZTDB_TEST_PLAIN_LIBRARY, error).code(),
              ZtResult::INVALID_ARGUMENT);
    EXPECT_THAT(error, HasSubstr("ztdb_register_engines"));
    ASSERT_TRUE(registry.load_library(ZTDB_TEST_MEMO_ENGINE, error).ok()) << error;
    EXPECT_EQ(registry.engines(), std::vector<std::string>{"memo"});
    ZtResult::CodeID code = ZtResult::OK;
    const std::unique_ptr<ZtDbSession> memo =
        registry.open("memo:anything", ZtDbSession::Options(), error, code);
    ASSERT_NE(memo, nullptr) << error;
    EXPECT_FALSE(memo->has_feature(ZtDbFeature::TRANSACTIONS));
    EXPECT_TRUE(memo->table().append_entry(*memo->make_entry("a", "b")));
    ZtString name;
    ASSERT_TRUE(memo->table().get_name_by_index(0, name));
    EXPECT_STREQ(name.c_str(), "a");
}

// The guide's worked module under a file name of the test's own, so that no other test of
// the process has loaded it: a copy is a library of its own to the loader.
class OnDemand : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(ZTDB_TEST_MEMO_ENGINE, memo_);
        description_.name = "memo";
        description_.schemes = {"memo:"};
    }

    test_files::TempDir dir_;
    std::string memo_ = dir_.file("memo-engine.so");
    ZtDbRegistry::Engine description_;
};

TEST_F(OnDemand, AnEngineIsRegisteredByNameAndLoadedWhenATargetFirstNamesIt) {
    ZtDbRegistry registry;
    ASSERT_TRUE(registry.add_on_demand(description_, memo_));
    EXPECT_EQ(registry.engines(), std::vector<std::string>{"memo"});
    EXPECT_EQ(registry.schemes(), std::vector<std::string>{"memo:"});
    ASSERT_NE(registry.find("memo"), nullptr);
    EXPECT_FALSE(registry.find("memo")->open) << "not loaded yet";
    std::string error;
    EXPECT_EQ(registry.engine_for("sqlite:x", error), nullptr);
    EXPECT_FALSE(loaded(memo_)) << "registering, listing and other targets load nothing";

    ZtResult::CodeID code = ZtResult::OK;
    const std::unique_ptr<ZtDbSession> memo =
        registry.open("memo:notes", ZtDbSession::Options(), error, code);
    ASSERT_NE(memo, nullptr) << error;
    EXPECT_TRUE(memo->table().append_entry(*memo->make_entry("a", "b")));
    EXPECT_TRUE(loaded(memo_));
    EXPECT_TRUE(registry.find("memo")->open);
    EXPECT_TRUE(registry.find("memo")->strip_scheme) << "the module's own registration";
    EXPECT_EQ(registry.engines(), std::vector<std::string>{"memo"}) << "registered once";
}

TEST_F(OnDemand, AnEngineThatCannotBeLoadedIsRefusedWithTheLoadersReason) {
    const std::string missing = dir_.file("missing-engine.so");
    ZtDbRegistry::Engine other_schemes = description_;
    other_schemes.schemes = {"notes:"};
    const struct {
        const char* label;
        ZtDbRegistry::Engine description;
        std::string library;
        std::string target;
        std::vector<std::string> said;
    } cases[] = {
        {"a missing file",
         description_,
         missing,
         "memo:x",
         {"the engine \"memo\" cannot be loaded", missing, "No such file or directory"}},
        {"no registering function",
         description_,
         ZTDB_TEST_PLAIN_LIBRARY,
         "memo:x",
         {"has no function ztdb_register_engines"}},
        {"other schemes registered",
         other_schemes,
         memo_,
         "notes:x",
         {"registers no engine \"memo\" with the schemes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZtDbRegistry registry;
        ASSERT_TRUE(registry.add_on_demand(c.description, c.library));
        for (int attempt = 0; attempt < 2; ++attempt) { // tried once, answered the same after
            std::string error;
            ZtResult::CodeID code = ZtResult::OK;
            EXPECT_EQ(registry.open(c.target, ZtDbSession::Options(), error, code), nullptr);
            for (const std::string& words : c.said) {
                EXPECT_THAT(error, HasSubstr(words));
            }
            EXPECT_EQ(registry.open_with("memo", "x", ZtDbSession::Options(), error, code),
                      nullptr);
            EXPECT_THAT(error, HasSubstr(c.said.front()));
        }
    }
}

TEST_F(OnDemand, ACheapClaimLoadsTheEngineWhoseOwnClaimDecides) {
    const auto has_equals = [](const std::string& target) {
        return target.find('=') != std::string::npos;
    };
    {
        // The module claims nothing itself: loaded to ask, it leaves the target alone.
        ZtDbRegistry registry;
        description_.claims = has_equals;
        ASSERT_TRUE(registry.add_on_demand(description_, memo_));
        std::string error;
        EXPECT_EQ(registry.engine_for("notes.db", error), nullptr);
        EXPECT_FALSE(loaded(memo_)) << "a target the cheap claim leaves loads nothing";
        EXPECT_EQ(registry.engine_for("key=value", error), nullptr);
        EXPECT_THAT(error, HasSubstr("no engine takes a plain path"));
        EXPECT_TRUE(loaded(memo_));
    }
    // An engine that cannot be loaded is not asked: the target is refused, never opened as
    // a file, and not shown, as it may hold a password.
    ZtDbRegistry registry;
    ZtDbRegistry::Engine servers;
    servers.name = "servers";
    servers.schemes = {"servers:"};
    servers.claims = has_equals;
    ASSERT_TRUE(registry.add_on_demand(servers, dir_.file("missing-engine.so")));
    std::string error;
    EXPECT_EQ(registry.engine_for("host=h password=secret", error), nullptr);
    EXPECT_THAT(error, HasSubstr("the engine \"servers\" cannot be loaded"));
    EXPECT_THAT(error, HasSubstr("./NAME"));
    EXPECT_EQ(registry.masked("host=h password=secret"), "...");
    EXPECT_EQ(registry.masked("servers://u:secret@h"), "servers://...");
}

TEST_F(OnDemand, ADescriptionTakesNoOthersNameOrScheme) {
    ZtDbRegistry registry;
    ASSERT_TRUE(registry.add_on_demand(description_, memo_));
    EXPECT_FALSE(registry.add_on_demand(description_, memo_)) << "the name is taken";
    ZtDbRegistry::Engine same_scheme;
    same_scheme.name = "other";
    same_scheme.schemes = {"memo:"};
    EXPECT_FALSE(registry.add_on_demand(same_scheme, memo_));
    ZtDbRegistry::Engine nameless;
    EXPECT_FALSE(registry.add_on_demand(nameless, memo_));
    EXPECT_FALSE(registry.add_on_demand(same_scheme, ""));
    EXPECT_EQ(registry.engines(), std::vector<std::string>{"memo"});
}

TEST(Registry, MaskingHidesWhatAnUnknownEngineWouldBeGiven) {
    // A target of a known engine without credentials is shown whole. For an unknown scheme only
    // the scheme stays, with its slashes if it has any, and user and host are dropped along with
    // the password.
    EXPECT_EQ(ZtDbRegistry::instance().masked("notes.db"), "notes.db");
    EXPECT_EQ(ZtDbRegistry::instance().masked("mysql://u:pw@h/db"), "mysql://...");
    EXPECT_EQ(ZtDbRegistry::instance().masked("mysql:pw"), "mysql:...");
}

} // namespace
