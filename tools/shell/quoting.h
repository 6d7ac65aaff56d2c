/// @file
/// The shell prints names, texts and messages with the library's quoting (ztdbquoting_i.h).
#ifndef ZTDB_SHELL_QUOTING_H
#define ZTDB_SHELL_QUOTING_H

#include <ztdbquoting_i.h>

namespace ztshell {

using ztdb::append_quoted;
using ztdb::printable;
using ztdb::quote;

} // namespace ztshell

#endif
