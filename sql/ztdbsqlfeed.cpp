/*
 * Turns a driver's changes, each naming an entry by id and position, into events by index. Two
 * parallel vectors hold the ids and positions in stored order, so they must grow and shrink
 * together. start() fills them from a base, apply() moves them change by change, and prefix()
 * describes what they hold at that moment. Once lost() is true, the copy is of no use until the
 * next start().
 */
#include "ztdbsqlfeed_i.h"

#include "ztdbsqlitemkey_i.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

ZtDbSqlFeed::ZtDbSqlFeed() = default;

ZtDbSqlFeed::~ZtDbSqlFeed() = default;

// Takes the vectors by swapping, so the old copy is gone afterwards: kept_by() has to be asked
// first.
void ZtDbSqlFeed::start(FeedBase& base) {
    ids_.swap(base.ids);
    positions_.swap(base.positions);
    base.ids.clear();
    base.positions.clear();
    version_ = base.version;
    removals_known_ = base.removals_known;
    removals_ = base.removals;
    lost_ = false;
}

// Compares ids from the front and stops at the first difference: a copy of 4, 7, 9 against a base
// of 4, 9, 7 gives 1.
std::uint64_t ZtDbSqlFeed::kept_by(const FeedBase& base) const {
    const std::size_t most = std::min(ids_.size(), base.ids.size());
    std::size_t kept = 0;
    while (kept < most && ids_[kept] == base.ids[kept]) {
        ++kept;
    }
    return kept;
}

namespace {

ZtDbSession::FeedEvent reloaded(std::uint64_t kept) {
    ZtDbSession::FeedEvent event;
    event.kind = ZtDbSession::FeedEvent::Kind::RELOADED;
    event.index = kept;
    return event;
}

} // namespace

void ZtDbSqlFeed::apply(FeedTake& take, const NameReader& read_name, std::vector<Event>& events) {
    using Kind = ZtDbSqlDriver::FeedChange::Kind;
    // The count kept is taken against the old copy, before start() replaces it.
    if (take.rebased) {
        events.push_back(reloaded(kept_by(take.base)));
        start(take.base);
    }
    for (ZtDbSqlDriver::FeedChange& change : take.changes) {
        // Positions rise in stored order: an entry is found by its position, and is the
        // change's entry only with its item there.
        const auto at = std::lower_bound(positions_.begin(), positions_.end(), change.position);
        const auto index = static_cast<std::size_t>(at - positions_.begin());
        const bool there = index < ids_.size() && positions_[index] == change.position &&
                           ids_[index] == change.item;
        Event event;
        event.own = change.own;
        event.index = index;
        if (change.own) {
            event.key = std::make_unique<ZtDbSqlItemKey>(change.item);
        }
        switch (change.kind) {
        case Kind::APPEND:
            // A position holds one entry, so an append to a taken one means the copy has drifted.
            // Returning here leaves version_ and removals_ at their earlier values.
            if (index < ids_.size() && positions_[index] == change.position) {
                lost_ = true;
                return;
            }
            // Only ids_ changes before positions_ is inserted into, so the iterator `at` is still
            // good there.
            ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(index), change.item);
            positions_.insert(at, change.position);
            // Before entries already there (it committed after them): every later index
            // moved, which no single change tells.
            event.kind = index + 1 < ids_.size() ? Event::Kind::RELOADED : Event::Kind::APPENDED;
            break;
        case Kind::RENAME:
        case Kind::REPLACE:
            if (!there) {
                lost_ = true;
                return;
            }
            event.kind = change.kind == Kind::RENAME ? Event::Kind::RENAMED : Event::Kind::REPLACED;
            break;
        case Kind::DELETE:
        case Kind::ERASE:
            if (!there) {
                lost_ = true;
                return;
            }
            ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(index));
            positions_.erase(positions_.begin() + static_cast<std::ptrdiff_t>(index));
            event.kind = change.kind == Kind::DELETE ? Event::Kind::DELETED : Event::Kind::ERASED;
            break;
        }
        if (event.kind == Event::Kind::APPENDED || event.kind == Event::Kind::RENAMED) {
            // A driver may leave the name out, and then it is read as it is now, not as it was at
            // the change.
            if (change.named) {
                event.name = std::move(change.name);
            } else if (!read_name(change.item, event.name)) {
                // Gone again since: what it was named cannot be told, nothing having moved.
                event.index = event.kind == Event::Kind::APPENDED ? index : ids_.size();
                event.kind = Event::Kind::RELOADED;
                event.name.clear();
            }
        }
        events.push_back(std::move(event));
    }
    // Reached once all changes have been placed, so the version never runs ahead of the entries.
    version_ = take.version;
    removals_ = take.removals;
}

ZtDbSqlDriver::Prefix ZtDbSqlFeed::prefix() const {
    ZtDbSqlDriver::Prefix prefix;
    prefix.known = removals_known_;
    prefix.removals = removals_;
    std::vector<std::int64_t> last;
    // Collected from the last entry backwards, at most 1024 of them: positions 10, 20, 30 give 30,
    // 20, 10.
    for (std::size_t back = 0; back < positions_.size() && back < 1024; ++back) {
        last.push_back(positions_[positions_.size() - 1 - back]);
    }
    prefix.mark(last, ids_.size());
    return prefix;
}
