// The guide's worked engine: its worked module (examples/module/memo_module.h) as an engine
// of its own, built outside the project's libraries and registered under the scheme "memo:"
// when a program loads it (ZtDbRegistry::load_library, or ZTDB_ENGINES). It keeps its memos
// in memory, each session its own, has no transactions and gives no messages, so that the
// shell shows it can drive such a module unchanged; a session opened read-only refuses every
// change, as a user of `ztdb-shell --read-only` expects. The contract kit holds it to what
// it offers (ztdb_contract_offers()).
#include "memo_module.h"

#include <ztdbregistry_i.h>
#include <ztdbsession_i.h>

#include <memory>
#include <string>

namespace {

// An entry of the memo module with the name it is to be appended under: memo entries
// hold their text only, and the name is set on the new memo after it is made.
class NamedMemo : public MemoEntry {
public:
    NamedMemo(std::string name, std::string text) : MemoEntry(std::move(text)), name_(name) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The worked module's table, which a reload refills instead of adding to, and which names
// what it appends.
class NamingTable : public MemoTable {
public:
    using MemoTable::MemoTable;
    bool load_entries() override {
        discard_from(0);
        return MemoTable::load_entries();
    }
    bool append_entry(const ZtObject& object) override {
        if (!MemoTable::append_entry(object)) {
            return false;
        }
        const auto* named = dynamic_cast<const NamedMemo*>(&object);
        const ZtDbItemKey* key = get_itemkey_by_index(static_cast<unsigned int>(size() - 1));
        return named == nullptr || key == nullptr ||
               db_obj_->set_name(key, ZtString(named->name().c_str())).ok();
    }
    void discard_from(std::uint64_t index) {
        while (entries_.count() > index) {
            delete entries_.data()[entries_.count() - 1];
            entries_.remove_last();
        }
        active_index_ = NO_INDEX;
    }
};

// The memo database object of one session, which refuses every change when opened
// read-only.
class SessionDb : public MemoDb {
public:
    explicit SessionDb(bool read_only) : read_only_(read_only) {}
    bool is_read_only() const override { return read_only_; }

    using MemoDb::set_name;
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override {
        return read_only_ ? ZtResult(ZtResult::READ_ONLY) : MemoDb::set_name(key, name);
    }
    ZtResult delete_object(const ZtDbItemKey* key) override {
        return read_only_ ? ZtResult(ZtResult::READ_ONLY) : MemoDb::delete_object(key);
    }
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override {
        return read_only_ ? ZtResult(ZtResult::READ_ONLY) : MemoDb::replace_object(key, object);
    }
    ZtResult append_object(const ZtObject& object, ZtOwner<ZtDbItemKey*>& new_key,
                           ZtDbItemKey* table_key) override {
        return read_only_ ? ZtResult(ZtResult::READ_ONLY)
                          : MemoDb::append_object(object, new_key, table_key);
    }

private:
    bool read_only_;
};

class MemoSession : public ZtDbSession {
public:
    MemoSession(const std::string& table, bool read_only)
        : db_(read_only), table_(&db_, table.c_str()) {}

    ZtDbObj& db() override { return db_; }
    ZtDbObjectTable& table() override { return table_; }
    const char* last_error() const override { return ""; } // the module gives no messages
    std::unique_ptr<ZtObject> make_entry(const std::string& name,
                                         const std::string& payload) const override {
        return std::make_unique<NamedMemo>(name, payload);
    }
    bool read_entry(const ZtObject& object, std::string& name,
                    std::string& payload) const override {
        const auto* memo = dynamic_cast<const MemoEntry*>(&object);
        if (memo == nullptr) {
            return false;
        }
        name.clear();
        payload = memo->text();
        return true;
    }
    std::unique_ptr<ZtDbItemKey> make_key(std::int64_t id) const override {
        return std::make_unique<MemoKey>(static_cast<std::uint64_t>(id));
    }
    void discard_from(std::uint64_t index) override { table_.discard_from(index); }
    bool load() override {
        loaded_ = table_.load_entries();
        return loaded_;
    }
    ZtResult last_load_result() const override {
        return ZtResult(loaded_ ? ZtResult::OK : ZtResult::FAILED);
    }

private:
    SessionDb db_;
    NamingTable table_;
    bool loaded_ = false;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void
ztdb_register_engines(ZtDbRegistry* registry) {
    ZtDbRegistry::Engine engine;
    engine.name = "memo";
    engine.schemes = {"memo:"};
    engine.strip_scheme = true;
    engine.open = [](const std::string&, const ZtDbSession::Options& options, std::string&,
                     ZtResult::CodeID&) -> std::unique_ptr<ZtDbSession> {
        return std::make_unique<MemoSession>(options.table, options.read_only);
    };
    registry->add(std::move(engine));
}
