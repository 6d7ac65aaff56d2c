// The compiled part of the memo module, libmemo: the entry's name string, the database
// object's get_object, which makes the entry objects inside the library, and the table's
// entry type.
// guide-block source
#include "memo_module.h"

ZT_OWN_TYPE_DEFINE(MemoEntry, "MemoEntry")

ZtResult MemoDb::get_object(const ZtDbItemKey* key, ZtOwner<ZtObject*>& object) const {
    if (key == nullptr) {
        return ZtResult::INVALID_ARGUMENT; // the caller's mistake, not a missing memo
    }
    const Memo* memo = find(key);
    if (memo == nullptr) {
        return ZtResult::NOT_FOUND;
    }
    object = new MemoEntry(memo->text); // the caller's
    return ZtResult::OK;
}

const ZtString* MemoTable::get_entry_type() const {
    return MemoEntry::type_id();
}
// guide-block end
