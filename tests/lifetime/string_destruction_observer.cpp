// Stands in front of the core's ZtString complete-object destructor: this program exports a
// function under that symbol, so the dynamic linker binds every use of it in the process,
// the libraries' own included, to this one, the first in lookup order. It notes the string
// and then runs the core's destructor, found as the next definition of the same symbol.
// Nothing else of ZtString is defined here, so its virtual table and type stay the core's.
// ztstring_i.h is kept out of this file, whose function carries the destructor's symbol.
#include "string_destruction_observer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Destructor = void (*)(void*);

Destructor core_destructor() {
    static const Destructor next =
        reinterpret_cast<Destructor>(dlsym(RTLD_NEXT, "_ZN8ZtStringD1Ev"));
    if (next == nullptr) {
        std::fprintf(stderr, "the core's ZtString destructor was not found\n");
        std::abort();
    }
    return next;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
observed_string_destructor(void* string) __asm__("_ZN8ZtStringD1Ev");

extern "C" void observed_string_destructor(void* string) {
    note_string_destroyed(string);
    core_destructor()(string);
}
