/// @file
/// Export macro of the SQL layer: what carries ZTDBSQL_EXPORT is visible to the programs and
/// the engine drivers that link it; everything else stays hidden.
#ifndef ZTDBSQL_EXPORT_H
#define ZTDBSQL_EXPORT_H

/// Marks a class or function of the SQL layer as exported from its shared library.
#define ZTDBSQL_EXPORT __attribute__((visibility("default")))

#endif
