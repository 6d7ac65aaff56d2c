// Export macro of the database layer: exactly what carries ZTDB_EXPORT is visible to the
// modules that link the library; everything else stays hidden.
#ifndef ZTDB_EXPORT_H
#define ZTDB_EXPORT_H

#define ZTDB_EXPORT __attribute__((visibility("default")))

#endif
