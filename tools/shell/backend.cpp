/*
 * Passes the shell's questions about a target to the one ZtDbRegistry instance: masking its
 * password, finding its local file, opening it. Arguments, error outputs and the opened session go
 * through unchanged.
 */
#include "backend.h"

#include <ztdbregistry_i.h>

namespace ztshell {

std::string masked(const std::string& target) {
    return ZtDbRegistry::instance().masked(target);
}

std::string local_file(const std::string& target) {
    return ZtDbRegistry::instance().local_file(target);
}

std::unique_ptr<Backend> open_backend(const std::string& target, const Backend::Options& options,
                                      std::string& error, ZtResult::CodeID& code,
                                      bool* table_unreadable) {
    return ZtDbRegistry::instance().open(target, options, error, code, table_unreadable);
}

} // namespace ztshell
