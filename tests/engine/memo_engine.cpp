// The guide's worked module (examples/module/memo_module.h) as an engine of its own, built
// outside the project's libraries and registered under the scheme "memo:" when a program
// loads it (ZtDbRegistry::load_library, or ZTDB_ENGINES). It has no transactions and gives
// no messages, so that the shell shows it can drive such a module unchanged.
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

class MemoSession : public ZtDbSession {
public:
    explicit MemoSession(const std::string& table) : table_(&db_, table.c_str()) {}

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
    MemoDb db_;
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
        return std::make_unique<MemoSession>(options.table);
    };
    registry->add(std::move(engine));
}
