// A complete module over an in-memory store: the memo database object (a std::map of
// named texts), its key, its entry object, its iterator and a table over it, built as the
// shared library libmemo (memo_module.cpp) with hidden visibility. The guide for module
// developers shows it block by block; copy it as a starting point.
#ifndef MEMO_MODULE_H
#define MEMO_MODULE_H

// guide-block includes
#include <ztdbfilter_i.h>
#include <ztdbitemkey_i.h>
#include <ztdbiterator_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztdbowned_i.h>
#include <ztjournal_i.h>
#include <ztobject_i.h>
#include <ztowntype_i.h>
#include <ztresult_i.h>
#include <ztstring_i.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What carries MEMO_EXPORT is visible outside libmemo; the rest stays hidden.
#define MEMO_EXPORT __attribute__((visibility("default")))
// guide-block end

// guide-block key
// Names one memo by its number.
class MEMO_EXPORT MemoKey : public ZtDbItemKey {
public:
    explicit MemoKey(std::uint64_t id) : id_(id) {}
    const char* module_name() const override { return "memo"; }
    ZtOwner<ZtDbItemKey*> clone() const override { return new MemoKey(id_); }
    bool same_key(const ZtDbItemKey* other) const override {
        const auto* key = dynamic_cast<const MemoKey*>(other);
        return key != nullptr && key->id_ == id_;
    }
    std::uint64_t hash_value() const override { return id_; }
    ZtString to_string() const override { return ZtString("memo " + std::to_string(id_)); }
    std::uint64_t id() const { return id_; }

private:
    std::uint64_t id_;
};
// guide-block end

// guide-block entry
// The object of a memo: its text. ZtOwnType gives it a type of its own, whose name string
// memo_module.cpp defines, so that it is one string in every library and program.
class MEMO_EXPORT MemoEntry : public ZtOwnType<MemoEntry, ZtObject> {
public:
    ZT_OWN_TYPE_DECLARE();
    explicit MemoEntry(std::string text = std::string()) : text_(std::move(text)) {}
    const char* module_name() const override { return "memo"; }
    const std::string& text() const { return text_; }
    // What the table's level-3 dump and the shell's `show` write: "memo TEXT".
    void debug(ZtJournal& journal, ZtDebug, bool, int indent) const override {
        Zt_DebugIndentation(journal, indent);
        journal << "memo " << text_.c_str() << ztEndExpr;
    }

private:
    std::string text_;
};
// guide-block end

// guide-block iterator
// Walks the memos present when it was made, in number order. The key it hands out is its
// own and is replaced at each step.
class MEMO_EXPORT MemoIterator : public ZtDbIterator {
public:
    MemoIterator(const ZtDbObj& db, std::vector<std::uint64_t> ids)
        : db_(db), ids_(std::move(ids)) {}
    const char* module_name() const override { return "memo"; }

    // Overriding first() and current_item() hides their const forms: bring them back.
    using ZtDbIterator::current_item;
    using ZtDbIterator::first;

    ZtDbItemKey* first() override {
        position_ = 0;
        return stand();
    }
    ZtDbItemKey* next() override {
        position_ += position_ < ids_.size() ? 1 : 0;
        return stand();
    }
    bool is_done() const override { return position_ >= ids_.size(); }
    std::uint64_t n_items() const override { return ids_.size(); }
    ZtDbItemKey* current_item() override { return current_.get(); }
    bool set_filter(const ZtDbFilter* filter) override { return filter == nullptr; }
    const ZtDbItemKey* get_parent_key() const override { return nullptr; }
    const ZtDbObj* get_db_obj() const override { return &db_; }

private:
    ZtDbItemKey* stand() {
        current_.reset(position_ < ids_.size() ? new MemoKey(ids_[position_]) : nullptr);
        return current_.get();
    }

    const ZtDbObj& db_;
    std::vector<std::uint64_t> ids_;
    std::size_t position_ = 0;
    std::unique_ptr<MemoKey> current_;
};
// guide-block end

// guide-block database
// The database object: memos by number, each with a name and a text. Memos have no
// parent; the table key, when there is one, is ignored.
class MEMO_EXPORT MemoDb : public ZtDbObj {
public:
    const char* module_name() const override { return "memo"; }
    const ZtDbDBKey* get_db_key() const override { return nullptr; }
    bool is_read_only() const override { return false; }
    ZtResult flush() override { return ZtResult::OK; }

    // Both get_name forms, and both set_name forms: the table calls the ZtString one.
    void get_name(const ZtDbItemKey* key, ZtString& name) const override { name = get_name(key); }
    ZtString get_name(const ZtDbItemKey* key) const override {
        const Memo* memo = find(key);
        return memo != nullptr ? ZtString(memo->name) : ZtString();
    }
    ZtResult set_name(const ZtDbItemKey* key, const ZtString& name) override {
        Memo* memo = find(key);
        if (memo == nullptr) {
            return ZtResult::NOT_FOUND;
        }
        memo->name = std::string(name.view());
        return ZtResult::OK;
    }
    ZtResult set_name(const ZtDbItemKey* key, const char* name) override {
        return set_name(key, ZtString(name));
    }

    // Defined in memo_module.cpp: the first virtual operation not defined here places the
    // class's virtual table, and so the objects this makes, in the library.
    ZtResult get_object(const ZtDbItemKey* key, ZtOwner<ZtObject*>& object) const override;
    ZtResult delete_object(const ZtDbItemKey* key) override {
        const auto* memo_key = dynamic_cast<const MemoKey*>(key);
        return memo_key != nullptr && memos_.erase(memo_key->id()) == 1 ? ZtResult::OK
                                                                        : ZtResult::NOT_FOUND;
    }
    ZtResult replace_object(const ZtDbItemKey* key, const ZtObject& object) override {
        Memo* memo = find(key);
        const auto* entry = dynamic_cast<const MemoEntry*>(&object);
        if (memo == nullptr || entry == nullptr) {
            return memo == nullptr ? ZtResult::NOT_FOUND : ZtResult::INVALID_ARGUMENT;
        }
        memo->text = entry->text();
        return ZtResult::OK;
    }
    ZtResult append_object(const ZtObject& object, ZtOwner<ZtDbItemKey*>& new_key,
                           ZtDbItemKey*) override {
        const auto* entry = dynamic_cast<const MemoEntry*>(&object);
        if (entry == nullptr) {
            return ZtResult::INVALID_ARGUMENT;
        }
        const std::uint64_t id = next_id_++;
        auto key = std::make_unique<MemoKey>(id); // made first: a throw adds no memo
        memos_[id] = Memo{std::string(), entry->text()};
        new_key = key.release(); // the caller's from here on
        return ZtResult::OK;
    }

    ZtResult begin_transaction() override { return ZtResult::NOT_SUPPORTED; }
    ZtResult commit_transaction() override { return ZtResult::NOT_SUPPORTED; }
    ZtResult rollback_transaction() override { return ZtResult::NOT_SUPPORTED; }

    ZtOwner<ZtDbIterator*> create_iterator(const ZtDbItemKey*,
                                           const ZtDbFilter* filter) const override {
        if (filter != nullptr) {
            return nullptr; // this object does not filter
        }
        std::vector<std::uint64_t> ids;
        for (const auto& memo : memos_) {
            ids.push_back(memo.first);
        }
        return new MemoIterator(*this, std::move(ids));
    }
    std::uint64_t n_children(const ZtDbItemKey*) const override { return memos_.size(); }
    ZtOwner<ZtDbItemKey*> find_key(const ZtDbItemKey*, const ZtString& name) const override {
        for (const auto& memo : memos_) {
            if (name.view() == memo.second.name) {
                return new MemoKey(memo.first);
            }
        }
        return nullptr;
    }

private:
    struct Memo {
        std::string name;
        std::string text;
    };
    const Memo* find(const ZtDbItemKey* key) const {
        const auto* memo_key = dynamic_cast<const MemoKey*>(key);
        const auto it = memo_key != nullptr ? memos_.find(memo_key->id()) : memos_.end();
        return it != memos_.end() ? &it->second : nullptr;
    }
    Memo* find(const ZtDbItemKey* key) {
        return const_cast<Memo*>(static_cast<const MemoDb*>(this)->find(key));
    }

    std::map<std::uint64_t, Memo> memos_;
    std::uint64_t next_id_ = 0;
};
// guide-block end

// guide-block table
// A table of memos: appendable, and loaded by walking the database object; loading again
// starts over.
class MEMO_EXPORT MemoTable : public ZtDbObjectTable {
public:
    MemoTable(ZtDbObj* db, const ZtString& name) : ZtDbObjectTable(db, name) { resizable_ = true; }
    bool load_entries() override {
        if (db_obj_ == nullptr) {
            return false;
        }
        const std::unique_ptr<ZtDbIterator> memos = ztdb::create_iterator(*db_obj_, table_key_);
        if (memos == nullptr) {
            return false;
        }
        drop_entries_from(0); // the database's items as they are now, each once
        for (const ZtDbItemKey* key = memos->first(); key != nullptr; key = memos->next()) {
            adopt_entry(ztdb::clone(*key)); // the iterator keeps its own key
        }
        return true;
    }
    // MemoEntry::type_id(), answered in memo_module.cpp.
    const ZtString* get_entry_type() const override;
};
// guide-block end

#endif
