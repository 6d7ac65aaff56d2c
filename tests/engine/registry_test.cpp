// The registry of engines: which engine a target names, by scheme, by an engine's own claim
// or as a plain path; refusals of unknown schemes that create nothing; registration rules;
// and libraries loaded at run time by name.
#include <ztdbregistry_i.h>
#include <ztdbsqlentry_i.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <temp_files.h>

#include <filesystem>
#include <memory>
#include <string>

using testing::HasSubstr;

namespace {

std::string engine_of(const std::string& target) {
    std::string error;
    const ZtDbRegistry::Engine* engine = ZtDbRegistry::instance().engine_for(target, error);
    return engine != nullptr ? engine->name : "refused: " + error;
}

TEST(Registry, TheEnginesBuiltHereAreRegisteredByLinkingThem) {
    const std::vector<std::string> names = ZtDbRegistry::instance().engines();
    EXPECT_THAT(names, testing::Contains("sqlite"));
    EXPECT_THAT(ZtDbRegistry::instance().schemes(), testing::Contains("sqlite:"));
#ifdef ZTDB_TEST_WITH_POSTGRES
    EXPECT_THAT(names, testing::Contains("postgresql"));
#endif
}

TEST(Registry, ATargetNamesItsEngineByScheme) {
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
    for (const char* target : {"mysql:notes", "memo:x", "http://h/db", "a+b.c-d:e"}) {
        EXPECT_THAT(engine_of(target), HasSubstr("unknown scheme")) << target;
        EXPECT_THAT(engine_of(target), HasSubstr("sqlite:")) << target;
    }
    // Words that only look like libpq keywords are no connection string.
    EXPECT_EQ(engine_of("colour=blue"), "sqlite");

    test_files::TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));
    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    ZtDbSession::Options options;
    const std::unique_ptr<ZtDbSession> session =
        ZtDbRegistry::instance().open("mysql:notes", options, error, code);
    std::filesystem::current_path(before);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(code, ZtResult::NOT_SUPPORTED);
    EXPECT_THAT(error, HasSubstr("unknown scheme \"mysql:\""));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file(""))) << "nothing may be created";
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
    ZtDbRegistry registry;
    const auto opener = [](const std::string&, const ZtDbSession::Options&, std::string&,
                           ZtResult::CodeID&) { return std::unique_ptr<ZtDbSession>(); };
    ZtDbRegistry::Engine one{"one", {"one:"}, false, true, false, nullptr, nullptr, opener};
    EXPECT_TRUE(registry.add(one));
    EXPECT_TRUE(registry.add(one)) << "the same engine again changes nothing";
    ZtDbRegistry::Engine taken{"two", {"one:"}, false, false, false, nullptr, nullptr, opener};
    EXPECT_FALSE(registry.add(taken));
    ZtDbRegistry::Engine paths{"three", {"three:"}, false, true, false, nullptr, nullptr, opener};
    EXPECT_FALSE(registry.add(paths)) << "only one engine takes plain paths";
    ZtDbRegistry::Engine unopenable{"four", {"four:"}, false,   false,
                                    false,  nullptr,   nullptr, nullptr};
    EXPECT_FALSE(registry.add(unopenable));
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

TEST(Registry, MaskingHidesWhatAnUnknownEngineWouldBeGiven) {
    EXPECT_EQ(ZtDbRegistry::instance().masked("notes.db"), "notes.db");
    EXPECT_EQ(ZtDbRegistry::instance().masked("mysql://u:pw@h/db"), "mysql://...");
    EXPECT_EQ(ZtDbRegistry::instance().masked("mysql:pw"), "mysql:...");
}

} // namespace
