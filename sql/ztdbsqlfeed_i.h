/// @file
/// ZtDbSqlFeed: the order of a followed table's entries as the SQL layer keeps it while a
/// view follows the table (ZtDbSqlSession::feed_begin()), so that each change a driver hands
/// over, named by the entry's item and position (ZtDbSqlDriver::FeedChange), is told by the
/// entry's index among the stored entries (ZtDbSession::FeedEvent). It holds one id and one
/// position per entry, in stored order, and asks the database nothing itself: the name of a
/// change that came without it is read through the caller.
#ifndef ZTDBSQLFEED_I_H
#define ZTDBSQLFEED_I_H

#include "ztdbsession_i.h"
#include "ztdbsql_export.h"
#include "ztdbsqldriver_i.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// A followed table's entries in stored order, which turns a driver's changes into indexes.
class ZTDBSQL_EXPORT ZtDbSqlFeed {
public:
    using FeedBase = ZtDbSqlDriver::FeedBase; ///< the table as the following starts from
    using FeedTake = ZtDbSqlDriver::FeedTake; ///< what one take of the driver hands over
    using Event = ZtDbSession::FeedEvent;     ///< one change by the view's indexes
    /// Reads the name of item `item` now, for a change that came without it; false when the
    /// item is gone.
    using NameReader = std::function<bool(std::int64_t item, std::string& name)>;

    /// A copy of an empty table.
    ZtDbSqlFeed();
    ~ZtDbSqlFeed();

    /// The table as `base` holds it, whose vectors are taken.
    void start(FeedBase& base);
    /// Applies the changes `take` hands over, in order, appending to `events` each one as a
    /// view tells it: a change that lands before entries already there (an append committed
    /// after later ones) is told as RELOADED, the copy following it exactly. A table read
    /// again (`take.rebased`) is told as one RELOADED first. A change the copy cannot place
    /// (its entry is not where it says) stops the work: lost() then tells, and the table is
    /// to be read again (start()).
    void apply(FeedTake& take, const NameReader& read_name, std::vector<Event>& events);
    /// Whether a change was met that the copy cannot place.
    bool lost() const noexcept { return lost_; }
    /// How many entries from the first `base` holds as this copy does: told by a RELOADED
    /// before start(base).
    std::uint64_t kept_by(const FeedBase& base) const;

    /// The entries the table holds now.
    std::uint64_t entries() const noexcept { return ids_.size(); }
    /// Its version after the last change applied.
    std::int64_t version() const noexcept { return version_; }
    /// What moves its entries now (ZtDbSqlDriver::Prefix), with marks from its last entries'
    /// positions.
    ZtDbSqlDriver::Prefix prefix() const;

private:
    std::vector<std::int64_t> ids_;
    std::vector<std::int64_t> positions_;
    std::int64_t version_ = 0;
    bool removals_known_ = false;
    std::int64_t removals_ = 0;
    bool lost_ = false;
};

#endif
