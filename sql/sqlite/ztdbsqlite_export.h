// Export macro of the SQLite module: what carries ZTDBSQLITE_EXPORT is visible to the
// programs that link it; everything else stays hidden.
#ifndef ZTDBSQLITE_EXPORT_H
#define ZTDBSQLITE_EXPORT_H

#define ZTDBSQLITE_EXPORT __attribute__((visibility("default")))

#endif
