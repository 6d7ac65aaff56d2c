// Uses the installed PostgreSQL module without a server: a connection nobody answers is
// refused with its own code, and the password stays masked.
#include <ztdbsqlentry_i.h>
#include <ztdbpgobj_i.h>
#include <ztdbsqltable_i.h>

#include <cstdio>
#include <cstring>

int main() {
    ZtDbPgObj db;
    const ZtResult result = db.open("postgresql://user:s3cret-word@127.0.0.1:1/db");
    if (result.code() != ZtResult::CONNECTION_REFUSED) {
        std::fprintf(stderr, "expected a refused connection, got %s: %s\n",
                     ZtResult::code_name(result.code()), db.last_error().c_str());
        return 1;
    }
    if (std::strstr(db.last_error().c_str(), "s3cret-word") != nullptr) {
        std::fprintf(stderr, "the password shows: %s\n", db.last_error().c_str());
        return 1;
    }
    ZtDbSqlTable table(&db, "main");
    if (table.load_entries() || table.get_entry_type() != ZtDbSqlEntry::type_id()) {
        std::fprintf(stderr, "a closed database loaded a table\n");
        return 1;
    }
    std::printf("ztdbpg: %s\n", db.last_error().c_str());
    return 0;
}
