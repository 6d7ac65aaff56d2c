/// @file
/// Export macro of the core library: everything it exports carries ZTCORE_EXPORT; the rest
/// stays hidden.
#ifndef ZTCORE_EXPORT_H
#define ZTCORE_EXPORT_H

/// The headers use C++17 (inline variables, std::destroy_n, std::string_view): say so
/// plainly rather than fail deep inside a template.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "ztdb needs C++17 or later: compile with -std=c++17 (CMake: cxx_std_17)"
#endif

#define ZTCORE_EXPORT __attribute__((visibility("default")))

#endif
