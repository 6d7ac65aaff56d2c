/// @file
/// ZtDbSqlIterator: a walk over the children of one item of a ZtDbSqlObj in their stored
/// order. It takes a snapshot of the child ids when made and owns the keys it hands out;
/// they stay good until the iterator goes.
#ifndef ZTDBSQLITERATOR_I_H
#define ZTDBSQLITERATOR_I_H

#include "ztdbsql_export.h"
#include "ztdbsqlitemkey_i.h"

#include <ztdbiterator_i.h>

#include <cstdint>
#include <memory>
#include <vector>

class ZtDbSqlObj;

/// A walk over the children of one item of a ZtDbSqlObj, over a snapshot of their ids.
class ZTDBSQL_EXPORT ZtDbSqlIterator : public ZtDbIterator {
public:
    /// Walks `ids`, the children of `parent` (null: the top items) in `db_obj`, which must
    /// outlive the iterator.
    ZtDbSqlIterator(const ZtDbSqlObj& db_obj, const ZtDbItemKey* parent,
                    std::vector<std::int64_t> ids);
    ~ZtDbSqlIterator() override;

    ZtDbSqlIterator(const ZtDbSqlIterator&) = delete;
    ZtDbSqlIterator& operator=(const ZtDbSqlIterator&) = delete;

    using ZtDbIterator::current_item;
    using ZtDbIterator::first;

    ZtDbItemKey* first() override;
    ZtDbItemKey* next() override;
    bool is_done() const override;
    /// The number of children the filter accepts.
    std::uint64_t n_items() const override;
    ZtDbItemKey* current_item() override;
    /// Applies `filter` (null: none) from the first item on; the position goes back to the
    /// start.
    bool set_filter(const ZtDbFilter* filter) override;
    const ZtDbItemKey* get_parent_key() const override;
    const ZtDbObj* get_db_obj() const override;

    const char* module_name() const override;

private:
    bool accepted(std::size_t index) const;
    std::size_t skip_to_accepted(std::size_t index) const;

    const ZtDbSqlObj& db_obj_;
    std::unique_ptr<ZtDbSqlItemKey> parent_;
    std::vector<std::unique_ptr<ZtDbSqlItemKey>> keys_;
    const ZtDbFilter* filter_ = nullptr;
    std::size_t position_ = 0;
};

#endif
