/// @file
/// What the PostgreSQL driver keeps while it follows a table (ZtDbPgDriver::watch(),
/// ztdbpgfeed.cpp): the table's channel, which its changes are told on inside their own
/// transactions; the count each writer's counter row reached as told, by which each change is
/// taken once and a change told by nobody is seen as a gap; and the check, after the
/// transactions that were under way when the follower registered have ended, that none of
/// them changed the table without telling. Internal to the library.
#ifndef ZTDBPGFEED_H
#define ZTDBPGFEED_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace ztdb_internal::pg {

/// A followed table, as the driver follows it.
struct Watch {
    using Clock = std::chrono::steady_clock;

    bool on = false;        ///< a table is followed
    std::int64_t table = 0; ///< its item
    std::string channel;    ///< the channel its changes are told on
    int pid = 0;            ///< the server process that listens: another one does not
    /// Each writer's count on the table's counter rows as the changes taken so far left it.
    std::unordered_map<std::int64_t, std::int64_t> counts;
    std::int64_t version = 0;  ///< the table's version after the changes taken
    std::int64_t removals = 0; ///< its removals then
    /// Notifications received and not taken yet: each one's payload.
    std::deque<std::string> received;
    /// More came than are held: the table is read again at the next take.
    bool overflowed = false;

    /// The transactions under way when the follower registered (their server process and
    /// start, in microseconds), which may not have seen it and so tell nothing: until they
    /// are over, they are looked for at a growing interval.
    std::vector<std::int64_t> pids;
    std::vector<std::int64_t> starts;
    Clock::time_point next_check;
    int check_ms = 0;
    /// Once they are over: the counts read then, and the token of the notification sent
    /// after reading them. When it comes back, every change told before it has come too;
    /// a count beyond the ones taken is a change that told nothing.
    std::string marker;
    std::unordered_map<std::int64_t, std::int64_t> marker_counts;

    /// The connection was lost, or made again without the channel: made again and the table
    /// read again at the next take, retried after `retry_ms`.
    bool lost = false;
    int retry_ms = 0;
    bool said_lost = false; ///< the user was told of it

    /// Forgets everything.
    void clear() { *this = Watch(); }
};

} // namespace ztdb_internal::pg

#endif
