/// @file
/// Export macro of the database layer: exactly what carries ZTDB_EXPORT is visible to the
/// modules that link the library; everything else stays hidden.
#ifndef ZTDB_EXPORT_H
#define ZTDB_EXPORT_H

/// The headers use C++17 (inline variables, std::destroy_n, std::string_view): say so
/// plainly rather than fail deep inside a template.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "ztdb needs C++17 or later: compile with -std=c++17 (CMake: cxx_std_17)"
#endif

#define ZTDB_EXPORT __attribute__((visibility("default")))

#endif
