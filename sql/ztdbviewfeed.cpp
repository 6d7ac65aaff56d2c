// A view that follows its table: the descriptor an event loop waits on, the changes taken
// from the module (or the version read at an interval where it tells of none), and what
// they do to the view.
#include "ztdbview_i.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// How many changes of its own a view keeps to find in the table's changes; more go
// unmatched, which a take tells as one RELOADED.
constexpr std::size_t kOwnKept = 4096;

// A descriptor closed with its holder.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

} // namespace

/// What a subscribed view keeps: how it follows the table, the descriptor it offers (an
/// epoll set holding the module's descriptor, a timer and a wake-up of its own, so that it
/// stays the same whatever the module's descriptor becomes), and the changes of its own
/// that it told the user and waits to find among the table's.
class ZtDbView::Feed {
public:
    enum class Mode { MODULE, POLL };

    Feed()
        : set_(::epoll_create1(EPOLL_CLOEXEC)),
          timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        ok_ = set_.get() >= 0 && timer_.get() >= 0 && wake_.get() >= 0 && add(timer_.get()) &&
              add(wake_.get());
        if (!ok_) {
            error_ = std::strerror(errno);
        }
    }

    bool ok() const noexcept { return ok_; }
    const std::string& error() const noexcept { return error_; }
    int descriptor() const noexcept { return set_.get(); }

    /// Waits on `fd` from now on (-1: none) in place of the module's descriptor before. A
    /// descriptor closed and made again under the same number left the set when it closed.
    void watch(int fd) {
        if (fd == watched_ && fd >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (::epoll_ctl(set_.get(), EPOLL_CTL_MOD, fd, &event) == 0 || errno != ENOENT) {
                return;
            }
        } else if (watched_ >= 0) {
            ::epoll_ctl(set_.get(), EPOLL_CTL_DEL, watched_, nullptr); // may be closed already
        }
        watched_ = fd >= 0 && add(fd) ? fd : -1;
    }
    /// Makes the descriptor readable after `ms` (0: at once), once; a negative `ms` disarms.
    void arm(int ms, bool repeat = false) {
        itimerspec when{};
        if (ms >= 0) {
            const long ns = static_cast<long>(std::max(ms, 1)) * 1000000L;
            when.it_value.tv_sec = ns / 1000000000L;
            when.it_value.tv_nsec = ns % 1000000000L;
            if (repeat) {
                when.it_interval = when.it_value;
            }
        }
        ::timerfd_settime(timer_.get(), 0, &when, nullptr);
    }
    /// Makes the descriptor readable now, until drained.
    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    /// Reads the wake-up and the timer, so that the descriptor is readable no more.
    void drain() {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
        (void)!::read(timer_.get(), &count, sizeof count);
    }

    Mode mode = Mode::POLL;
    /// The view stood on a stand of the table that no take gave it (a command found another
    /// client's change): the next take that catches up tells RELOADED.
    bool moved = false;
    /// What the view told of its own appends and removals, in order, until found among the
    /// table's changes: the entry and its index.
    struct Own {
        std::unique_ptr<ZtDbItemKey> key;
        std::uint64_t index = 0;
    };
    std::deque<Own> own;
    bool own_overflowed = false;

private:
    bool add(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        return ::epoll_ctl(set_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
    }

    Fd set_;
    Fd timer_;
    Fd wake_;
    int watched_ = -1;
    bool ok_ = false;
    std::string error_;
};

void ZtDbView::FeedDeleter::operator()(Feed* feed) const noexcept {
    delete feed;
}

ZtDbView::~ZtDbView() {
    unsubscribe();
}

void ZtDbView::stand_on(const ZtDbSession::Stand& now) {
    if (feed_ && now.version != stand_.version) {
        feed_->moved = true;
    }
    stand_ = now;
}

bool ZtDbView::subscribed() const noexcept {
    return feed_ != nullptr;
}

int ZtDbView::descriptor() const noexcept {
    return feed_ ? feed_->descriptor() : -1;
}

ZtDbView::Answer ZtDbView::subscribe() {
    Answer answer;
    if (feed_) {
        return answer;
    }
    const int depth = session_.transaction_depth();
    if (!begin_command(answer, false)) {
        end_command(answer, depth);
        return answer;
    }
    if (depth > 0) {
        // Inside a transaction every read sees its snapshot: no other client's change shows.
        answer.outcome = Outcome::REFUSED;
        answer.code = ZtResult::FAILED;
        answer.message = "a table cannot be followed inside a transaction: commit or roll back "
                         "first";
        return answer;
    }
    feed_.reset(new Feed());
    if (!feed_->ok()) {
        answer.outcome = Outcome::REFUSED;
        answer.code = ZtResult::FAILED;
        answer.message = "cannot wait for the table's changes: " + feed_->error();
        feed_.reset();
        return answer;
    }
    if (!start_feed(answer)) {
        feed_.reset();
    }
    end_command(answer, depth);
    return answer;
}

// Follows the table through the module where it tells of changes, else by its version read
// at an interval: REFUSED (false) only when the module failed otherwise.
bool ZtDbView::start_feed(Answer& answer) {
    ZtDbSession::Stand stand;
    std::uint64_t entries = 0;
    std::string notice;
    const ZtResult begun = session_.feed_begin(stand, entries, notice);
    if (begun.code() == ZtResult::NOT_SUPPORTED) {
        feed_->mode = Feed::Mode::POLL;
        feed_->arm(kPollIntervalMs, true);
        if (!notice.empty()) {
            answer.message = "the table's changes are looked for every " +
                             std::to_string(static_cast<long>(kPollIntervalMs)) +
                             " ms, by reading its version (" + notice + ")";
        }
        return true;
    }
    if (!begun.ok()) {
        refuse(answer);
        if (!notice.empty()) {
            answer.message = notice;
        }
        return false;
    }
    feed_->mode = Feed::Mode::MODULE;
    feed_->arm(-1);
    if (stand.version != stand_.version) {
        // The table as the following starts from is not the one the user saw.
        moved_since(stand_, 0);
        stand_ = stand;
        if (slots_) {
            session_.discard_from(0);
            slots_ = false;
        }
        untold_ = true;
        note_reload(answer);
    }
    feed_->moved = false;
    (void)entries;
    return true;
}

void ZtDbView::unsubscribe() {
    if (!feed_) {
        return;
    }
    if (feed_->mode == Feed::Mode::MODULE) {
        session_.feed_end();
    }
    feed_.reset();
}

void ZtDbView::feed_sync() {
    if (!feed_ || feed_->mode != Feed::Mode::MODULE) {
        return;
    }
    feed_->watch(session_.feed_descriptor());
    feed_->arm(session_.feed_wait_ms());
    if (session_.feed_pending()) {
        feed_->wake();
    }
}

void ZtDbView::feed_own(std::uint64_t index, const ZtDbItemKey& key) {
    if (!feed_ || feed_->mode != Feed::Mode::MODULE) {
        return;
    }
    if (feed_->own.size() >= kOwnKept) {
        feed_->own.pop_front();
        feed_->own_overflowed = true;
    }
    Feed::Own told;
    told.key.reset(key.clone());
    told.index = index;
    feed_->own.push_back(std::move(told));
}

void ZtDbView::feed_forget_own() {
    if (feed_) {
        // Undone: those never come, and the view was brought back to the table as stored.
        feed_->own.clear();
        feed_->moved = true;
    }
}

ZtDbView::Answer ZtDbView::take_changes(std::vector<Change>& changes) {
    changes.clear();
    Answer answer;
    if (!feed_) {
        answer.outcome = Outcome::REFUSED;
        answer.code = ZtResult::FAILED;
        answer.message = "the table is not followed: subscribe first";
        return answer;
    }
    feed_->drain();
    if (feed_->mode == Feed::Mode::POLL) {
        poll_changes(answer, changes);
        return answer;
    }
    ZtDbSession::FeedTake take;
    std::string error;
    const ZtResult taken = session_.feed_take(take, error);
    if (!taken.ok()) {
        // The table can be followed no more: the subscription ends with the reason.
        answer.outcome = Outcome::REFUSED;
        answer.code = taken.code();
        answer.message = error;
        unsubscribe();
        return answer;
    }
    follow(take, changes);
    answer.message = take.notice;
    feed_sync();
    return answer;
}

// The view's version read now, as any command's check: one RELOADED when it moved, or when
// the table that was missing is there, whose changes the module may then tell itself.
void ZtDbView::poll_changes(Answer& answer, std::vector<Change>& changes) {
    const bool had_table = session_.table_exists();
    const int depth = session_.transaction_depth();
    Answer checked;
    if (!begin_command(checked, true)) {
        if (checked.outcome != Outcome::NO_TABLE) {
            answer = checked; // a read that failed: tried again at the next interval
        }
        end_command(checked, depth);
        return;
    }
    const std::uint64_t before = stand_.version;
    if (!check_current(checked)) {
        answer = checked;
        end_command(checked, depth);
        return;
    }
    bool moved = !had_table || stand_.version != before || untold_;
    if (!had_table && depth == 0) {
        // The table was made: the module may tell its changes from now on.
        Answer started;
        if (start_feed(started) && feed_->mode == Feed::Mode::MODULE) {
            answer.message = started.message;
            moved = true;
        }
    }
    if (moved) {
        Change reloaded;
        reloaded.kind = Change::Kind::RELOADED;
        std::uint64_t count = 0;
        reloaded.entries = slots_ ? session_.table().n_valid_entries()
                                  : (session_.count_stored(count).ok() ? count : 0);
        changes.push_back(std::move(reloaded));
        untold_ = false;
    }
    end_command(checked, depth);
}

// What a take found, told in this view's indexes, and the view brought to the table as it
// leaves it. A change is told one by one while the user's picture of the table is the copy
// the module keeps: not after the view moved by itself, not over empty slots of its own, not
// before the view's own changes are found among the table's.
void ZtDbView::follow(ZtDbSession::FeedTake& take, std::vector<Change>& changes) {
    using Kind = ZtDbSession::FeedEvent::Kind;
    const bool caught_up = take.stand.version >= stand_.version;
    const bool empty_slots =
        slots_ && session_.table().n_valid_entries() != session_.table().size();
    bool reload = feed_->moved || empty_slots || feed_->own_overflowed;
    bool changed = false;
    std::uint64_t kept = kAll; // entries still where the user saw them, once reloaded
    const auto told = [&](Change::Kind kind, std::uint64_t index, std::string name) {
        Change change;
        change.kind = kind;
        change.index = index;
        change.name = std::move(name);
        changes.push_back(std::move(change));
    };
    for (ZtDbSession::FeedEvent& event : take.events) {
        const bool moves = event.kind == Kind::DELETED || event.kind == Kind::ERASED ||
                           event.kind == Kind::RELOADED;
        if (event.own) {
            if (event.kind == Kind::RELOADED) {
                reload = true;
                kept = std::min(kept, event.index);
            } else if ((event.kind == Kind::APPENDED || moves) && !feed_->own.empty() &&
                       feed_->own.front().key->same_key(event.key.get())) {
                // Where the user was told it went, or the user's picture is off.
                if (feed_->own.front().index != event.index) {
                    reload = true;
                    kept = std::min(kept, std::min(feed_->own.front().index, event.index));
                }
                feed_->own.pop_front();
            }
            continue;
        }
        changed = true;
        if (!feed_->own.empty()) {
            // Another client's change before one of the view's own that the user was told
            // of: the indexes the user holds are not those of the table as it went.
            reload = true;
        }
        if (reload || event.kind == Kind::RELOADED) {
            reload = true;
            kept = std::min(kept, moves ? event.index : kept);
            continue;
        }
        switch (event.kind) {
        case Kind::APPENDED:
            told(Change::Kind::APPENDED, event.index, std::move(event.name));
            break;
        case Kind::RENAMED:
            told(Change::Kind::RENAMED, event.index, std::move(event.name));
            break;
        case Kind::REPLACED:
            told(Change::Kind::REPLACED, event.index, std::string());
            break;
        case Kind::DELETED:
        case Kind::ERASED:
            told(event.kind == Kind::DELETED ? Change::Kind::DELETED : Change::Kind::ERASED,
                 event.index, std::string());
            // Told: later entries moved down one, as the user now knows.
            removed(event.index, event.index, true);
            stable_ -= stable_ != kAll && stable_ > event.index ? 1 : 0;
            break;
        case Kind::RELOADED:
            break;
        }
    }
    if (feed_->moved && !caught_up) {
        // The view stands on a later table than the changes taken: those are part of what
        // it was reloaded with, and the next take that reaches it tells RELOADED.
        return;
    }
    if (reload) {
        Change reloaded;
        reloaded.kind = Change::Kind::RELOADED;
        reloaded.entries = take.entries;
        changes.push_back(std::move(reloaded));
        stable_ = std::min(stable_, kept);
        untold_ = false;
        feed_->own_overflowed = false;
    }
    if (changed || reload || take.stand.version != stand_.version) {
        // Its slots are loaded again, at the table as it is then, when a command needs them.
        if (slots_) {
            session_.discard_from(0);
            slots_ = false;
        }
    }
    stand_ = take.stand;
    feed_->moved = false;
}
