// ModuleBackend: the part of a backend that is the same for every module, over its
// database object, table, entry and key classes; a module's backend adds how to open the
// database and how to read the table's version.
#ifndef ZTDB_SHELL_MODULEBACKEND_H
#define ZTDB_SHELL_MODULEBACKEND_H

#include "backend.h"

#include <ztstring_i.h>

#include <memory>
#include <string>

namespace ztshell {

template <class Obj, class Table, class Entry, class Key>
class ModuleBackend : public Backend {
public:
    explicit ModuleBackend(const std::string& table) : table_(*this, &db_, table.c_str()) {}
    ~ModuleBackend() override = default;

    ZtDbObj& db() override { return db_; }
    ZtDbObjectTable& table() override { return table_; }
    const char* last_error() const override { return db_.last_error().c_str(); }
    int transaction_depth() const override { return db_.transaction_depth(); }

    std::unique_ptr<ZtObject> make_entry(const std::string& name,
                                         const std::string& payload) const override {
        return std::make_unique<Entry>(name.c_str(), payload.c_str());
    }
    bool read_entry(const ZtObject& object, std::string& name,
                    std::string& payload) const override {
        const Entry* entry = Entry::cast(object);
        if (entry == nullptr) {
            return false;
        }
        name = entry->name().c_str();
        payload = entry->payload().c_str();
        return true;
    }
    std::unique_ptr<ZtDbItemKey> make_key(std::int64_t id) const override {
        return std::make_unique<Key>(id);
    }
    void discard_from(std::uint64_t index) override { table_.discard_from(index); }
    ZtResult last_load_result() const override {
        return version_result().ok() ? table_.last_result() : version_result();
    }

protected:
    // The module's table, loaded at a known version.
    class VersionedTable : public Table {
    public:
        VersionedTable(ModuleBackend& owner, Obj* db, const ZtString& name)
            : Table(db, name), owner_(owner) {}
        bool load_entries() override {
            return owner_.load_at_version([this] { return Table::load_entries(); });
        }

    private:
        ModuleBackend& owner_;
    };

    Obj db_;
    VersionedTable table_;
};

} // namespace ztshell

#endif
