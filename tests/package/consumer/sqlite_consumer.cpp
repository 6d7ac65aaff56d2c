// A program on the installed SQLite module: stores entries in a database file, reopens it
// and reads them back. Exits non-zero on the first wrong answer. Arguments: a folder for
// the database file and, optionally, the prefix the module must have been loaded from.
#include <ztdbsqlentry_i.h>
#include <ztdbsqliteobj_i.h>
#include <ztdbsqltable_i.h>

#include "consumer_check.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool ok, const char* what) {
    consumer::check("sqlite consumer", ok, what);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sqlite_consumer FOLDER [PREFIX]\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/consumer.db";
    std::remove(path.c_str());
    {
        ZtDbSqliteObj db;
        check(db.open(path.c_str(), ZtDbSqliteObj::CREATE).ok(), "creating the database");
        ZtDbSqlTable table(&db, "notes");
        check(table.load_entries(), "loading an empty table");
        check(table.append_entry(ZtDbSqlEntry("first", "one")) &&
                  table.append_entry(ZtDbSqlEntry("second", "two")),
              "appending two entries");
    }
    ZtDbSqliteObj db;
    check(db.open(path.c_str(), ZtDbSqliteObj::READ_ONLY).ok(), "reopening read-only");
    ZtDbSqlTable table(&db, "notes");
    check(table.load_entries() && table.size() == 2, "the entries survive a reopen");
    check(table.get_index_by_name("second") == 1, "lookup by name");
    ZtObject* object = nullptr;
    const bool got = table.get_entry(1, object);
    const std::unique_ptr<ZtObject> owned(object);
    const ZtDbSqlEntry* entry = got ? ZtDbSqlEntry::cast(*object) : nullptr;
    check(entry != nullptr && std::strcmp(entry->payload().c_str(), "two") == 0,
          "the stored payload");

    if (argc > 2) {
        consumer::check_loaded_below("sqlite consumer", "libztdbsqlite.so", argv[2]);
    }
    if (consumer::failures == 0) {
        std::puts("sqlite consumer: ok");
    }
    return consumer::failures == 0 ? 0 : 1;
}
