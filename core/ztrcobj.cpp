/*
 * Counts references atomically and deletes the object when the count drops from 1 to 0.
 */
#include "ztrcobj_i.h"

ZtRCObj::~ZtRCObj() = default;

void ZtRCObj::add_ref() const {
    n_refs_.fetch_add(1, std::memory_order_relaxed);
}

void ZtRCObj::remove_ref() const {
    // Acquire-release orders other threads' earlier uses before the delete; a count of 0 becomes
    // -1 and deletes nothing.
    if (n_refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

int ZtRCObj::n_refs() const {
    return n_refs_.load(std::memory_order_relaxed);
}
