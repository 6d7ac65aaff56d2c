// The parent project's program: it links ztdb built as its subproject and checks that it
// works and that the version header is the one of that build.
#include <ztdbversion.h>
#include <ztstring_i.h>
#ifdef PARENT_WITH_SQLITE
#include <ztdbsqliteobj_i.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

int main() {
    const ZtString name(std::string("from the parent"));
    if (name.view() != "from the parent" || std::strlen(ZTDB_VERSION_STRING) == 0) {
        std::fprintf(stderr, "parent_app: wrong answer\n");
        return 1;
    }
#ifdef PARENT_WITH_SQLITE
    ZtDbSqliteObj db;
    if (!db.open(":memory:").ok() || !db.is_open()) {
        std::fprintf(stderr, "parent_app: the SQLite module did not open :memory:\n");
        return 1;
    }
#endif
    std::printf("parent_app: ztdb %s\n", ZTDB_VERSION_STRING);
    return 0;
}
