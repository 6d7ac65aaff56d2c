// The object table's diagnostic dump.
#include "ztdbobjecttable_i.h"

#include <memory>

void ZtDbObjectTable::debug_header(ZtJournal& journal, int indent, int field_indent) const {
    Zt_DebugIndentation(journal, indent);
    journal << "ZtDbObjectTable" << ztEndExpr;

    // The fields come from the members themselves; only the slot count is asked through
    // the virtual table.
    Zt_DebugIndentation(journal, field_indent);
    journal << "Table Name   : " << name_ << ztEndExpr;
    Zt_DebugIndentation(journal, field_indent);
    journal << "Resizable    : " << (resizable_ ? 1 : 0) << ztEndExpr;
    Zt_DebugIndentation(journal, field_indent);
    journal << "Active index : " << active_index_ << ztEndExpr;
    Zt_DebugIndentation(journal, field_indent);
    journal << "Entries      : " << size() << ztEndExpr;
}

void ZtDbObjectTable::debug(ZtJournal& journal, ZtDebug level, bool flag, int indent) const {
    // The steps are asked first, whatever the level.
    const int field_indent = indent + Zt_DebugIndentStep();
    const int entry_indent = field_indent + Zt_DebugIndentStep();
    if (level <= 1) {
        return;
    }
    debug_header(journal, indent, field_indent);

    // One string for every slot: a line shows what get_name_by_index left in it.
    ZtString name;
    for (std::uint64_t index = 0; index < entries_.count(); ++index) {
        get_name_by_index(static_cast<unsigned int>(index), name);
        Zt_DebugIndentation(journal, entry_indent);
        journal << index << ".   " << name << ztEndExpr;
        if (level == 3) {
            ZtObject* object = nullptr;
            get_entry(static_cast<unsigned int>(index), object);
            // The object is the table's to destroy, also when its dump throws.
            const std::unique_ptr<ZtObject> owner(object);
            if (owner != nullptr) {
                owner->debug(journal, level, flag, entry_indent);
            }
        }
    }
}
