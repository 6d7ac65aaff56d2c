// Installs a handler for broken preconditions, then breaks one: the program prints one
// line naming the header and line of the check, and goes on.
#include <ztarray_i.h>

// guide-block hook
#include <ztassertion_i.h>

#include <cstdio>

void on_broken_precondition(const char* file, int line) {
    std::fprintf(stderr, "ztdb: broken precondition at %s:%d\n", file, line);
}

void install_hook() {
    kor_assertion_handler = &on_broken_precondition;
}
// guide-block end

int main() {
    install_hook();
    ZtArray<unsigned int> empty;
    empty.remove_last(); // reported, and nothing changes
    return empty.count() == 0 ? 0 : 1;
}
