#include "ztdbview_i.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

namespace {

// How many times a change of the view's own transaction runs when another client's change
// of the same entry conflicts with it.
constexpr int kChangeAttempts = 5;
// How many indexes the view remembers having reported.
constexpr std::size_t kReportedKept = 1024;

// A pause of random length, longer at each attempt, before a change that met another
// client's runs again, so that the two do not meet again in step.
void pause_before_retry(int attempt) {
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> wait(1, 10 << std::min(attempt, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
}

// Rolls back the level a change opened when an exception leaves it, unless released first
// or the level is gone already: a change that throws leaves no level of the view's own open.
class LevelGuard {
public:
    LevelGuard(ZtDbSession& session, int level) : session_(session), level_(level) {}
    ~LevelGuard() {
        if (armed_ && session_.transaction_depth() >= level_) {
            session_.db().rollback_transaction();
        }
    }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;
    void release() noexcept { armed_ = false; }

private:
    ZtDbSession& session_;
    int level_;
    bool armed_ = true;
};

} // namespace

ZtDbView::ZtDbView(ZtDbSession& session, bool slots_loaded)
    : session_(session), stand_(session.loaded_stand()), slots_(slots_loaded),
      user_levels_(session.transaction_depth()) {}

void ZtDbView::set_interrupt_check(std::function<bool()> interrupted) {
    interrupted_ = std::move(interrupted);
}

void ZtDbView::set_notice(std::function<void(const Answer& reloaded)> notice) {
    notice_ = std::move(notice);
}

int ZtDbView::depth() const {
    return user_levels_ + static_cast<int>(lost_levels_);
}

// ---------------------------------------------------------------------------------------
// What every command does first and last.

bool ZtDbView::begin_command(Answer& answer, bool needs_table) {
    answer = Answer();
    if (lost_levels_ > 0) {
        answer.outcome = Outcome::LOST;
        return false;
    }
    session_.prepare_interrupt();
    if (reopen_ && !reopen(answer)) {
        return false;
    }
    if (!needs_table || session_.table_exists()) {
        return true;
    }
    // Another client may have made the table since the view last looked.
    const bool had_slots = slots_;
    if (!session_.open_table()) {
        refuse(answer);
        return false;
    }
    slots_ = false;
    stand_on(session_.loaded_stand());
    if (!session_.table_exists()) {
        slots_ = had_slots; // nothing to hold either way
        answer.outcome = Outcome::NO_TABLE;
        answer.message = session_.missing_table();
        return false;
    }
    narrow(0); // the user saw no table
    untold_ = true;
    return true;
}

// What an undone change left: the table is found again before anything is asked of it,
// since a rollback may have taken back the table itself, or its old name.
bool ZtDbView::reopen(Answer& answer) {
    reopen_ = false;
    if (!session_.open_table()) {
        reopen_ = true;
        refuse(answer);
        return false;
    }
    follow_load();
    return true;
}

void ZtDbView::narrow(std::uint64_t stable) {
    // Entries the user was shown moved: say so.
    if (stable < stable_ && stable < shown_) {
        untold_ = true;
    }
    stable_ = std::min(stable_, stable);
}

void ZtDbView::moved_since(const ZtDbSession::Stand& old, std::uint64_t stable) {
    // Entries appended after those of the stand moved none of them (`stable` is kAll); a
    // stand that tells nothing of its entries may have seen any move.
    narrow(old.prefix ? stable : 0);
}

void ZtDbView::follow_load() {
    const ZtDbSession::Stand& loaded = session_.loaded_stand();
    if (loaded.version != stand_.version) {
        // Asked after the load: a mark that failed once fails from then on, so that a change
        // between the two is never taken for none.
        std::uint64_t stable = 0;
        if (stand_.prefix) {
            ZtDbSession::Stand now;
            std::string error;
            if (!session_.read_state(stand_, now, stable, error).ok()) {
                stable = 0;
            }
        }
        moved_since(stand_, stable);
    }
    stand_on(loaded);
}

void ZtDbView::end_command(Answer& answer, int depth) {
    // The connection broke, or the engine rolled the transaction back by itself after a
    // failure: the user's levels are gone, and the view must forget what they did.
    const int now = session_.transaction_depth();
    if (depth > 0 && now < user_levels_) {
        const unsigned lost = static_cast<unsigned>(user_levels_ - std::max(now, 0));
        lost_levels_ += lost;
        user_levels_ = std::max(now, 0);
        answer.levels_lost = lost;
        answer.lost_reason = session_.last_error();
        feed_forget_own();
        Answer ignored;
        refresh(ignored);
    }
    feed_sync();
}

ZtDbView::Step ZtDbView::failed() {
    failure_.kept = true;
    failure_.code = session_.last_result().code();
    failure_.message = session_.last_error();
    failure_.no_primary = session_.met_no_primary();
    return Step::FAILED;
}

void ZtDbView::refuse(Answer& answer, Outcome outcome) {
    if (failure_.kept) {
        answer.code = failure_.code;
        answer.message = failure_.message;
        answer.no_primary = failure_.no_primary;
        failure_ = Failure();
    } else {
        answer.code = session_.last_result().code();
        answer.message = session_.last_error();
        answer.no_primary = session_.met_no_primary();
    }
    if (answer.code == ZtResult::OK) {
        answer.code = ZtResult::FAILED;
    }
    if (answer.code == ZtResult::OUTCOME_UNKNOWN) {
        outcome = Outcome::UNKNOWN;
    } else if (interrupted() || answer.code == ZtResult::CANCELLED) {
        outcome = outcome == Outcome::REFUSED ? Outcome::INTERRUPTED : outcome;
    }
    answer.outcome = outcome;
}

void ZtDbView::note_reload(Answer& answer) {
    answer.reloaded = true;
    untold_ = false;
    if (slots_) {
        answer.slots = session_.table().size();
        return;
    }
    std::uint64_t count = 0;
    answer.slots = session_.count_stored(count).ok() ? count : 0;
}

// After a rollback or a failure, when what the view holds may no longer match the database:
// the table is opened again (a rollback may have taken back the table itself, or brought back
// its old name), and its slots loaded again if they were.
bool ZtDbView::refresh(Answer& answer) {
    if (!slots_) {
        // Nothing per entry to bring in step: the table is found again with the next
        // command, which also meets a lost connection first.
        reopen_ = true;
        return true;
    }
    if (!session_.load()) {
        refuse(answer);
        return false;
    }
    // This client's undone changes leave the version as it was.
    follow_load();
    return true;
}

bool ZtDbView::ensure_slots(Answer& answer) {
    if (slots_) {
        return true;
    }
    if (!session_.load()) {
        refuse(answer);
        return false;
    }
    slots_ = true;
    // Others' appends and changes in place leave every index the user saw as it was.
    follow_load();
    return true;
}

// Brings the view to the table as a read of its state found it (`now`, its entries stable up
// to `stable`): the entries that moved since are no longer taken for those the user saw
// there, and loaded slots are loaded again.
bool ZtDbView::track(Answer& answer, const ZtDbSession::Stand& now, std::uint64_t stable) {
    if (now.version == stand_.version) {
        return true;
    }
    moved_since(stand_, stable);
    stand_on(with_held_marks(now, stable));
    if (!slots_) {
        return true; // nothing held per entry: the database answers as it is now
    }
    if (!session_.load()) {
        refuse(answer);
        return false;
    }
    follow_load();
    return true;
}

// The stand `now`, with the marks of the view's stand that still hold (those up to `stable`
// entries) kept behind its own: they tell that the entries up to them are where the user saw
// them even when a later commit lands among the entries appended since, before every mark of
// `now`.
ZtDbSession::Stand ZtDbView::with_held_marks(const ZtDbSession::Stand& now,
                                             std::uint64_t stable) const {
    ZtDbSession::Stand next = now;
    if (!now.prefix || !stand_.prefix || now.removals != stand_.removals) {
        return next;
    }
    for (const ZtDbSession::Stand::Mark& mark : stand_.marks) {
        if (next.marks.size() >= kMarksKept) {
            break;
        }
        if (mark.count <= stable && !next.marks.empty() && mark.count < next.marks.back().count &&
            mark.position < next.marks.back().position) {
            next.marks.push_back(mark);
        }
    }
    return next;
}

bool ZtDbView::check_current(Answer& answer) {
    ZtDbSession::Stand now;
    std::uint64_t stable = 0;
    std::string error;
    if (!session_.read_state(stand_, now, stable, error).ok()) {
        refuse(answer);
        if (!error.empty()) {
            answer.message = error;
        }
        return false;
    }
    return track(answer, now, stable);
}

// A read of short answer: the view's check goes with the read's first statement, in its
// round trip, and the answer stands once the check says the view was current; otherwise the
// view is reloaded and the read made again.
template <class Read>
ZtDbView::Answer ZtDbView::short_read(bool needs_slots, Read read) {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (!begin_command(answer, true) || (needs_slots && !ensure_slots(answer))) {
        end_command(answer, depth);
        return answer;
    }
    session_.defer_state_read(stand_);
    bool done = read(answer);
    if (!interrupted() && (done || session_.deferred_version_ready())) {
        ZtDbSession::Stand now;
        std::uint64_t stable = 0;
        std::string error;
        const ZtResult checked = session_.deferred_state(stand_, now, stable, error);
        if (checked.ok() && now.version != stand_.version) {
            // Read from the database as it is now, or from slots loaded before another
            // client's change: those are loaded again and read again.
            const bool from_slots = slots_;
            Answer again;
            if (!track(again, now, stable)) {
                end_command(again, depth);
                return again;
            }
            if (from_slots) {
                answer = Answer();
                read(answer);
            }
        } else if (!checked.ok() && done) {
            refuse(answer);
            if (!error.empty()) {
                answer.message = error;
            }
        }
    }
    if (untold_ && answer.ok()) {
        note_reload(answer);
    }
    end_command(answer, depth);
    return answer;
}

// A read of long answer (a listing): the view is checked first, so that nothing of the
// answer is held.
template <class Read>
ZtDbView::Answer ZtDbView::long_read(bool needs_slots, Read read) {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (begin_command(answer, true) && (!needs_slots || ensure_slots(answer)) &&
        check_current(answer)) {
        if (untold_) {
            note_reload(answer);
            if (notice_) {
                notice_(answer);
                answer.reloaded = false;
            }
        }
        const bool streamed = !slots_;
        if (read(answer) && streamed && feed_) {
            // The listing was read in a statement of its own, after the state: what committed
            // between the two is in it, and the module tells it too. A version that moved
            // meanwhile makes the view stand on the later table, so that the next take that
            // reaches it tells RELOADED instead of the changes the listing showed. (A read
            // that fails here leaves the view as it was: the connection is lost, which the
            // next take tells as a reload anyway.)
            ZtDbSession::Stand now;
            std::uint64_t stable = 0;
            std::string error;
            if (session_.read_state(stand_, now, stable, error).ok()) {
                track(answer, now, stable);
            }
        }
    }
    end_command(answer, depth);
    return answer;
}

bool ZtDbView::index_in_view(Answer& answer, std::uint64_t index, bool entry) {
    const ZtDbObjectTable& slots = session_.table();
    if (index >= slots.size()) {
        answer.outcome = Outcome::BAD_INDEX;
        answer.slots = slots.size();
        return false;
    }
    if (entry && !slots.is_entry_valid(static_cast<unsigned int>(index))) {
        answer.outcome = Outcome::EMPTY_SLOT;
        answer.slots = slots.size();
        return false;
    }
    return true;
}

void ZtDbView::remember(std::uint64_t index, const ZtDbItemKey& key, std::uint64_t rank) {
    if (reported_.size() >= kReportedKept && reported_.find(index) == reported_.end()) {
        reported_.erase(reported_.begin());
    }
    Reported& kept = reported_[index];
    kept.key.reset(key.clone());
    kept.rank = rank;
}

void ZtDbView::removed(std::uint64_t index, std::uint64_t rank, bool shifts) {
    std::map<std::uint64_t, Reported> kept;
    for (auto& [at, reported] : reported_) {
        if (at == index) {
            continue; // its entry is gone
        }
        reported.rank -= reported.rank > rank ? 1 : 0;
        kept.emplace(shifts && at > index ? at - 1 : at, std::move(reported));
    }
    reported_.swap(kept);
}

std::uint64_t ZtDbView::rank_in_view(unsigned int slot) const {
    // The database stores entries, not slots: an entry's index among them leaves out the
    // empty slots before it.
    const ZtDbObjectTable& slots = session_.table();
    std::uint64_t rank = 0;
    for (unsigned int i = 0; i < slot; ++i) {
        rank += slots.is_entry_valid(i) ? 1 : 0;
    }
    return rank;
}

// ---------------------------------------------------------------------------------------
// Reading.

ZtDbView::Answer ZtDbView::count(std::uint64_t& count) {
    count = 0;
    shown_ = kAll;
    return short_read(false, [&](Answer& answer) {
        if (slots_) {
            count = session_.table().n_valid_entries();
            return true;
        }
        if (!session_.count_stored(count).ok()) {
            refuse(answer);
            return false;
        }
        return true;
    });
}

ZtDbView::Answer ZtDbView::size(std::uint64_t& size) {
    size = 0;
    shown_ = kAll;
    return short_read(false, [&](Answer& answer) {
        if (slots_) {
            size = session_.table().size();
            return true;
        }
        // A table read from the database has no empty slots.
        if (!session_.count_stored(size).ok()) {
            refuse(answer);
            return false;
        }
        return true;
    });
}

ZtDbView::Answer ZtDbView::find(const std::string& name, bool& found, std::uint64_t& index) {
    found = false;
    index = 0;
    std::unique_ptr<ZtDbItemKey> key;
    std::uint64_t rank = 0;
    Answer answer = short_read(!session_.answers_without_slots(), [&](Answer& got) {
        found = false;
        index = 0;
        key.reset();
        if (slots_) {
            ZtDbObjectTable& slots = session_.table();
            const unsigned int at = slots.get_index_by_name(name.c_str());
            if (!session_.last_read().ok()) {
                refuse(got);
                return false;
            }
            found = at != NO_INDEX;
            if (found) {
                index = at;
                rank = rank_in_view(at);
                key.reset(slots.get_itemkey_by_index(at)->clone());
            }
            return true;
        }
        if (!session_.find_stored(name, found, index, key).ok()) {
            refuse(got);
            return false;
        }
        rank = index;
        return true;
    });
    if (answer.ok() && found && key) {
        remember(index, *key, rank);
    }
    shown_ = !answer.ok() ? shown_ : found ? std::max(shown_, index + 1) : kAll;
    return answer;
}

ZtDbView::Answer ZtDbView::find_key(std::int64_t id, bool& found, std::uint64_t& index) {
    found = false;
    index = 0;
    return long_read(true, [&](Answer&) {
        const std::unique_ptr<ZtDbItemKey> key = session_.make_key(id);
        const unsigned int at = session_.table().get_index_by_itemkey(key.get());
        found = at != NO_INDEX;
        index = found ? at : 0;
        return true;
    });
}

ZtDbView::Answer ZtDbView::entry(std::uint64_t index, std::unique_ptr<ZtObject>& object) {
    object.reset();
    std::unique_ptr<ZtDbItemKey> stored;
    Answer answer = short_read(!session_.answers_without_slots(), [&](Answer& got) {
        object.reset();
        stored.reset();
        ZtObject* made = nullptr;
        bool read = false;
        if (slots_) {
            if (!index_in_view(got, index, true)) {
                return false;
            }
            read = session_.table().get_entry(static_cast<unsigned int>(index), made);
        } else {
            if (!stored_entry(got, index, stored)) {
                return false;
            }
            read = session_.db().get_object(stored.get(), made).ok();
        }
        object.reset(made); // the caller's, whatever the answer
        if (!read || !object) {
            object.reset();
            refuse(got);
            return false;
        }
        return true;
    });
    if (answer.ok()) {
        reported(index, stored.get());
    }
    return answer;
}

void ZtDbView::reported(std::uint64_t index, const ZtDbItemKey* stored) {
    if (stored != nullptr) {
        remember(index, *stored, index); // the stored entries have no empty slots
    } else {
        const unsigned int slot = static_cast<unsigned int>(index);
        remember(index, *session_.table().get_itemkey_by_index(slot), rank_in_view(slot));
    }
    shown_ = std::max(shown_, index + 1);
}

ZtDbView::Answer ZtDbView::name(std::uint64_t index, std::string& name) {
    name.clear();
    std::unique_ptr<ZtDbItemKey> stored;
    Answer answer = short_read(!session_.answers_without_slots(), [&](Answer& got) {
        name.clear();
        stored.reset();
        ZtString read;
        if (slots_) {
            if (!index_in_view(got, index, true)) {
                return false;
            }
            if (!session_.table().get_name_by_index(static_cast<unsigned int>(index), read) ||
                *session_.last_error() != '\0') {
                refuse(got);
                return false;
            }
        } else {
            if (!stored_entry(got, index, stored)) {
                return false;
            }
            session_.db().get_name(stored.get(), read);
            if (*session_.last_error() != '\0') {
                refuse(got);
                return false;
            }
        }
        name = read.c_str();
        return true;
    });
    if (answer.ok()) {
        reported(index, stored.get());
    }
    return answer;
}

ZtDbView::Answer ZtDbView::key(std::uint64_t index, std::string& text) {
    text.clear();
    return long_read(true, [&](Answer& answer) {
        if (!index_in_view(answer, index, false)) {
            return false;
        }
        const unsigned int slot = static_cast<unsigned int>(index);
        const ZtDbItemKey* key = session_.table().get_itemkey_by_index(slot);
        if (key != nullptr) {
            text = key->to_string().c_str();
            remember(index, *key, rank_in_view(slot));
        }
        shown_ = std::max(shown_, index + 1);
        return true;
    });
}

ZtDbView::Answer ZtDbView::valid(std::uint64_t index, Slot& slot) {
    slot = Slot::NONE;
    return long_read(true, [&](Answer&) {
        const ZtDbObjectTable& slots = session_.table();
        const auto at = static_cast<unsigned int>(index);
        slot = index >= slots.size() || !slots.is_index_valid(at) ? Slot::NONE
               : slots.is_entry_valid(at)                         ? Slot::ENTRY
                                                                  : Slot::EMPTY;
        shown_ = std::max(shown_, index + 1);
        return true;
    });
}

ZtDbView::Answer ZtDbView::visit(const ZtDbSession::SlotVisitor& visit) {
    return long_read(!session_.answers_without_slots(), [&](Answer& answer) {
        bool stopped = false;
        const ZtDbSession::SlotVisitor each = [&](std::uint64_t index, const ZtDbItemKey* key,
                                                  const std::string& name) {
            if (stopped || (stopped = interrupted())) {
                return;
            }
            visit(index, key, name);
        };
        shown_ = kAll;
        const ZtResult read = slots_ ? session_.visit_slots(each) : session_.visit_stored(each);
        if (stopped) {
            answer.outcome = Outcome::INTERRUPTED;
            return false;
        }
        if (!read.ok()) {
            refuse(answer);
            return false;
        }
        return true;
    });
}

ZtDbView::Answer ZtDbView::indices(std::vector<std::uint64_t>& indices) {
    indices.clear();
    return indices_each([&](std::uint64_t index) { indices.push_back(index); });
}

ZtDbView::Answer ZtDbView::indices_each(const std::function<void(std::uint64_t index)>& visit) {
    return long_read(!session_.answers_without_slots(), [&](Answer& answer) {
        shown_ = kAll;
        if (!slots_) {
            // The stored entries have no empty slots between them.
            std::uint64_t count = 0;
            if (!session_.count_stored(count).ok()) {
                refuse(answer);
                return false;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                if ((i & 0xffff) == 0 && interrupted()) {
                    answer.outcome = Outcome::INTERRUPTED;
                    return false;
                }
                visit(i);
            }
            return true;
        }
        ZtArray<unsigned int> listed;
        session_.table().list_by_valid_indices(listed);
        for (std::uint64_t i = 0; i < listed.count(); ++i) {
            visit(listed[i]);
        }
        return true;
    });
}

ZtDbView::Answer ZtDbView::dump(ZtJournal& journal, int level) {
    return long_read(true, [&](Answer& answer) {
        shown_ = kAll;
        session_.table().debug(journal, level, false, 0);
        if (!session_.last_read().ok()) {
            refuse(answer);
            return false;
        }
        return true;
    });
}

ZtDbView::Answer ZtDbView::tables(std::vector<std::string>& names) {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (begin_command(answer, false)) {
        std::string error;
        if (!session_.table_names(names, error).ok()) {
            refuse(answer);
            answer.message = error;
        }
    }
    end_command(answer, depth);
    return answer;
}

ZtDbView::Answer ZtDbView::check(std::vector<std::string>& problems) {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (begin_command(answer, false)) {
        const ZtResult result = session_.check(problems);
        if (!result.ok()) {
            refuse(answer);
            answer.code = result.code();
        }
    }
    end_command(answer, depth);
    return answer;
}

ZtDbView::Answer ZtDbView::vacuum(std::string& report) {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (begin_command(answer, false) && !session_.reclaim_space(report).ok()) {
        refuse(answer);
        answer.message = report;
    }
    end_command(answer, depth);
    return answer;
}

// ---------------------------------------------------------------------------------------
// The view's own state.

ZtDbView::Answer ZtDbView::own_slots() {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (begin_command(answer, true)) {
        ensure_slots(answer);
    }
    end_command(answer, depth);
    return answer;
}

ZtDbView::Answer ZtDbView::reload(std::uint64_t& size) {
    size = 0;
    Answer answer;
    const int depth = session_.transaction_depth();
    if (!begin_command(answer, false)) {
        end_command(answer, depth);
        return answer;
    }
    // The table as it is now; its slots are loaded again when a command needs them.
    if (!session_.open_table()) {
        refuse(answer);
        end_command(answer, depth);
        return answer;
    }
    slots_ = !session_.answers_without_slots();
    stand_on(session_.loaded_stand());
    stable_ = kAll;
    shown_ = kAll;
    untold_ = false;
    reported_.clear();
    if (slots_) {
        size = session_.table().size();
    } else if (!session_.count_stored(size).ok()) {
        refuse(answer);
    }
    end_command(answer, depth);
    return answer;
}

// ---------------------------------------------------------------------------------------
// Changes.

// Forgets the slots of entries whose creation a rollback undid.
void ZtDbView::forget_undone(std::uint64_t first_new) {
    if (session_.table().size() > first_new) {
        session_.discard_from(first_new);
    }
}

// Runs `change` in a transaction of its own (a savepoint inside the user's), reported done
// only once its commit is acknowledged. A change that met another client's change of the
// same rows runs again, a few times, in a transaction of its own; one that met no primary
// with nothing of it stored runs again once one answers, within the session's wait.
ZtDbView::Step ZtDbView::run_change(Answer& answer, const Body& change, bool single) {
    const bool own = session_.transaction_depth() == 0;
    const int wait_ms = own ? session_.primary_wait_ms() : 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (int attempt = 1;; ++attempt) {
        const std::uint64_t size = session_.table().size();
        const std::uint64_t version = stand_.version;
        bool retry = false;
        const Step step = run_once(answer, change, single, retry);
        if (step != Step::FAILED || !own || !retry || interrupted()) {
            return step;
        }
        if (answer.code == ZtResult::CONFLICT && attempt < kChangeAttempts) {
            ++answer.conflicts_retried;
            pause_before_retry(attempt);
            continue;
        }
        // Met no primary, or lost its connection with nothing of it stored (a failover): run
        // again once a primary answers, within the wait. A single change checks again in its
        // own statement; a larger one needs the slots it was given, so that a reload after
        // the failure that found another client's change ends the waiting.
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const bool lost = answer.outcome == Outcome::REFUSED &&
                          (answer.no_primary || answer.code == ZtResult::CONNECTION_LOST);
        if (!lost || wait_ms <= 0 || left <= 0 ||
            (!single && (session_.table().size() != size || stand_.version != version))) {
            return step;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100LL, left)));
        if (!session_.wait_for_primary(static_cast<int>(left)).ok()) {
            refuse(answer);
            answer.change = true;
            return step;
        }
    }
}

ZtDbView::Step ZtDbView::run_once(Answer& answer, const Body& change, bool single, bool& retry) {
    const unsigned retried = answer.conflicts_retried;
    answer = Answer();
    answer.change = true;
    answer.conflicts_retried = retried;
    retry = false;
    failure_ = Failure();
    ZtDbObj& db = session_.db();
    const std::uint64_t first_new = session_.table().size();
    bool current = false;
    const bool alone = single && session_.transaction_depth() == 0 &&
                       session_.has_feature(ZtDbFeature::CHECKED_CHANGES);
    if (alone && interrupted()) {
        answer.outcome = Outcome::INTERRUPTED;
        return Step::FAILED;
    }
    if (alone || !session_.has_feature(ZtDbFeature::TRANSACTIONS)) {
        // One statement that is its own transaction, its check included, in one round trip;
        // or nothing to undo with: the change stands as far as it went.
        const Step step = change(current);
        if (step == Step::APPLIED) {
            return step;
        }
        if (alone && step == Step::FAILED) {
            refuse(answer);
            retry = true;
            forget_undone(first_new);
            Answer ignored;
            refresh(ignored);
            return step;
        }
        if (step == Step::STALE) {
            answer.outcome = Outcome::STALE;
        } else {
            refuse(answer);
        }
        Answer ignored;
        refresh(ignored);
        return step == Step::AGAIN ? Step::FAILED : step;
    }
    const int level = session_.transaction_depth() + 1;
    if (!db.begin_transaction().ok()) {
        refuse(answer);
        retry = true;
        return Step::FAILED;
    }
    LevelGuard guard(session_, level);
    Step step = change(current);
    guard.release();
    if (step == Step::APPLIED && interrupted()) {
        answer.outcome = Outcome::INTERRUPTED;
        step = Step::FAILED;
    } else if (step == Step::APPLIED) {
        if (current) {
            session_.defer_version_read(); // goes with the commit
        }
        if (db.commit_transaction().ok()) {
            std::uint64_t now = 0;
            std::string error;
            if (current && session_.deferred_version(now, error).ok()) {
                stand_.version = now;
            }
            return Step::APPLIED;
        }
        refuse(answer);
        retry = answer.outcome == Outcome::REFUSED;
        step = Step::FAILED;
    } else if (step == Step::STALE) {
        answer.outcome = Outcome::STALE;
    } else if (step == Step::FAILED) {
        refuse(answer);
        retry = true;
    }
    // Nothing of the change stays: the view forgets it as the database did.
    if (session_.transaction_depth() >= level) {
        db.rollback_transaction();
    }
    forget_undone(first_new);
    Answer ignored;
    refresh(ignored);
    return step;
}

ZtDbView::Answer ZtDbView::append(const std::string& name, const std::string& payload,
                                  std::uint64_t& index) {
    index = 0;
    Answer answer;
    const int depth = session_.transaction_depth();
    if (!begin_command(answer, false)) {
        end_command(answer, depth);
        return answer;
    }
    const std::unique_ptr<ZtObject> entry = session_.make_entry(name, payload);
    const bool had_table = session_.table_exists();
    const bool checks = had_table && session_.has_feature(ZtDbFeature::CHECKED_CHANGES);
    bool behind = false; // another client's change came before this one
    std::unique_ptr<ZtDbItemKey> ours;
    std::uint64_t rank = 0; // its index among the stored entries
    const Step step = run_change(
        answer,
        [&](bool& current) {
            behind = false;
            ours.reset();
            // In the append's own statement: the table's version before it, and the new
            // entry's index among the stored entries.
            if (checks) {
                // The version before it only where loaded slots or a follower need it, or
                // where the module tells no marks, whose next load could not tell that this
                // client's own appends moved nothing: reading it costs the server a read of
                // the table's counters with every append.
                ZtDbSession::Check check;
                check.want_rank = true;
                check.want_seen = slots_ || !stand_.prefix || feed_ != nullptr;
                session_.expect(check);
            } else if (had_table) {
                session_.defer_version_read();
            }
            ZtDbObjectTable& slots = session_.table();
            if (!slots.append_entry(*entry)) {
                return failed();
            }
            const auto last = static_cast<unsigned int>(slots.size() - 1);
            ours.reset(slots.get_itemkey_by_index(last)->clone());
            if (!slots_) {
                session_.discard_from(last); // nothing is held per entry
            }
            const ZtDbSession::Check made = checks ? session_.last_check() : ZtDbSession::Check();
            if (made.made) {
                behind = !made.want_seen || made.seen != stand_.version;
                if (!behind) {
                    stand_.version = made.after; // the view's marks stand before it
                }
                index = slots_ && !behind ? last : made.made_rank;
                rank = made.made_rank;
                return Step::APPLIED;
            }
            if (checks) {
                // Stored, what its statement answered lost (a commit found out after a cut):
                // where its entry is, as stored now.
                bool found = false;
                behind = true;
                if (!session_.rank_stored(*ours, found, rank).ok() || !found) {
                    return failed();
                }
                index = rank;
                return Step::APPLIED;
            }
            if (had_table) {
                std::uint64_t seen = 0;
                std::string error;
                if (!session_.deferred_version(seen, error).ok()) {
                    return failed();
                }
                behind = seen != stand_.version;
            }
            if (slots_ && !behind) {
                index = last;
                rank = rank_in_view(last);
                current = true;
                return Step::APPLIED;
            }
            std::uint64_t count = 0;
            if (!had_table) {
                // The table is found again as it is now, with what the view stands on.
                if (!(slots_ ? session_.load() : session_.open_table())) {
                    return failed();
                }
                stand_on(session_.loaded_stand());
                count = stand_.prefix ? stand_.entries() : 0;
            }
            // Where it went among the entries as stored, this transaction's own included.
            if (count == 0 && (!session_.count_stored(count).ok() || count == 0)) {
                return failed();
            }
            index = count - 1;
            rank = index;
            // A table another client made first holds its entries already.
            behind = behind || (!had_table && count != 1);
            current = !behind && had_table;
            if (!had_table && slots_) {
                ours.reset(session_.table()
                               .get_itemkey_by_index(
                                   static_cast<unsigned int>(session_.table().size() - 1))
                               ->clone());
            }
            return Step::APPLIED;
        },
        checks);
    if (step == Step::APPLIED && untold_) {
        // A move found before, said with the first answer that is no refusal: the table as
        // the append found it, before its own entry.
        note_reload(answer);
        answer.slots -= answer.slots > 0 ? 1 : 0;
    }
    if (step == Step::APPLIED && ours) {
        // The index names the new entry from now on, whatever lands before it later.
        remember(index, *ours, rank);
        feed_own(rank, *ours);
        if (behind && slots_) {
            // Others' entries came before it: the slots are loaded again when a command
            // needs them, and the next command looks at what moved.
            session_.discard_from(0);
            slots_ = false;
        }
    }
    end_command(answer, depth);
    return answer;
}

// Finds what a change by index acts on: the entry the view reported at `index`, or the one
// in the slot while the entries up to it stand where the user saw them.
bool ZtDbView::resolve(Answer& answer, std::uint64_t index, Target& target, bool slot) {
    target = Target();
    if (!slot && !slots_ && session_.answers_without_slots()) {
        return resolve_stored(answer, index, target);
    }
    // The slots as the user sees them, loaded first: their load tells what moved since.
    if (stable_ == kAll && !ensure_slots(answer)) {
        return false;
    }
    ZtDbObjectTable& slots = session_.table();
    if (stable_ == kAll) {
        if (!index_in_view(answer, index, false)) {
            return false;
        }
    } else {
        const auto reported = reported_.find(index);
        if (reported != reported_.end()) {
            target.key.reset(reported->second.key->clone());
            target.rank = reported->second.rank;
            return true;
        }
        if (!slots_ && !ensure_slots(answer)) {
            return false;
        }
        if (index >= slots.size() || rank_in_view(static_cast<unsigned int>(index)) >= stable_) {
            // The user saw the table before other entries moved: the index may name
            // another entry now.
            answer.outcome = Outcome::STALE;
            answer.change = true;
            return false;
        }
    }
    target.slot = static_cast<unsigned int>(index);
    target.rank = rank_in_view(target.slot);
    const ZtDbItemKey* key = slots.get_itemkey_by_index(target.slot);
    target.key.reset(key != nullptr ? key->clone() : nullptr);
    target.in_slots = true;
    return true;
}

// Without the slots: the entry at `index` as stored now, read before the table's state, so that
// while the state shows every entry up to it where the user saw it, it is the one the user saw
// there; the change's own check then finds it still at its index (a RANK check).
bool ZtDbView::resolve_stored(Answer& answer, std::uint64_t index, Target& target) {
    const auto reported = [&] {
        const auto at = reported_.find(index);
        if (stable_ == kAll || at == reported_.end()) {
            return false;
        }
        target.key.reset(at->second.key->clone());
        target.rank = at->second.rank;
        return true;
    };
    if (reported()) {
        return true;
    }
    bool found = false;
    std::unique_ptr<ZtDbItemKey> key;
    if (!session_.entry_at_stored(index, found, key).ok()) {
        refuse(answer);
        return false;
    }
    if (!check_current(answer)) {
        return false;
    }
    if (reported()) {
        return true;
    }
    if (stable_ != kAll && index >= stable_) {
        // The user saw the table before other entries moved: the index may name another
        // entry now.
        answer.outcome = Outcome::STALE;
        answer.change = true;
        return false;
    }
    if (!found) {
        std::uint64_t count = 0;
        answer.outcome = Outcome::BAD_INDEX;
        answer.slots = session_.count_stored(count).ok() ? count : 0;
        return false;
    }
    target.key = std::move(key);
    target.rank = index;
    return true;
}

bool ZtDbView::stored_entry(Answer& answer, std::uint64_t index,
                            std::unique_ptr<ZtDbItemKey>& key) {
    bool found = false;
    if (!session_.entry_at_stored(index, found, key).ok()) {
        refuse(answer);
        return false;
    }
    if (!found) {
        std::uint64_t count = 0;
        answer.outcome = Outcome::BAD_INDEX;
        answer.slots = session_.count_stored(count).ok() ? count : 0;
        return false;
    }
    return true;
}

// A change of the entry at `index`, carried out only while the index names the entry the user
// saw there: on an index the view reported, while that entry is at the index it had; in the
// slots, as the table's own operation on the slot, while the table is at the view's version
// or the entry is still at its index among the stored entries. The check goes in the change's
// own statement where the module can: outside the user's transaction the change is then one
// round trip.
ZtDbView::Answer ZtDbView::by_index(std::uint64_t index, bool entry, const EntryChange& change,
                                    const Removal* removal) {
    Answer answer;
    const int depth = session_.transaction_depth();
    Target target;
    // An emptied slot stays a slot: only the loaded slots can hold it.
    const bool slot = removal != nullptr && *removal == Removal::DELETE;
    if (!begin_command(answer, true) || !resolve(answer, index, target, slot)) {
        answer.change = answer.change || answer.outcome == Outcome::REFUSED;
        end_command(answer, depth);
        return answer;
    }
    if (entry && target.key == nullptr) {
        answer.outcome = Outcome::EMPTY_SLOT;
        answer.slots = session_.table().size();
        end_command(answer, depth);
        return answer;
    }
    if (target.key == nullptr) {
        // An empty slot of the user's: nothing of the database to change.
        change(target, true);
        end_command(answer, depth);
        return answer;
    }
    const bool checks = session_.has_feature(ZtDbFeature::CHECKED_CHANGES);
    bool on_slot = target.in_slots;
    bool current = false; // the table was at the view's version
    const Step step = run_change(
        answer,
        [&](bool& in_step) {
            // Run again after a failure, the slots may have been loaded again: the slot is
            // acted on only while it still holds the entry, else its key is.
            const ZtDbItemKey* in_slot =
                target.in_slots && slots_ && target.slot < session_.table().size()
                    ? session_.table().get_itemkey_by_index(target.slot)
                    : nullptr;
            on_slot = in_slot != nullptr && in_slot->same_key(target.key.get());
            if (!checks) {
                // The module checks nothing itself: the view does, in the change's
                // transaction.
                std::uint64_t now = 0;
                std::string error;
                if (!session_.read_version(now, error).ok()) {
                    return failed();
                }
                current = on_slot && now == stand_.version;
                if (!current) {
                    bool found = false;
                    std::uint64_t rank = 0;
                    if (!session_.rank_stored(*target.key, found, rank).ok()) {
                        return failed();
                    }
                    if (!found || rank != target.rank) {
                        return Step::STALE;
                    }
                }
                if (!change(target, on_slot)) {
                    return failed();
                }
                in_step = current;
                return Step::APPLIED;
            }
            ZtDbSession::Check check;
            check.kind =
                on_slot ? ZtDbSession::Check::Kind::VERSION : ZtDbSession::Check::Kind::RANK;
            check.version = stand_.version;
            check.key = target.key.get();
            check.rank = target.rank;
            check.keeps_slot = removal != nullptr && *removal == Removal::DELETE;
            session_.expect(check);
            const bool changed = change(target, on_slot);
            const ZtDbSession::Check made = session_.last_check();
            if (made.made && !made.passed) {
                failure_ = Failure(); // the check's refusal is no failure of the database
                return Step::STALE;
            }
            if (!changed) {
                return failed();
            }
            current = (on_slot || !slots_) && made.made && made.seen == stand_.version;
            if (current) {
                stand_.version = made.after;
            }
            return Step::APPLIED;
        },
        checks);
    if (step == Step::APPLIED && removal != nullptr) {
        // This client's own removal: counted, and the marks after it hold one entry less.
        ++stand_.removals;
        for (ZtDbSession::Stand::Mark& mark : stand_.marks) {
            mark.count -= mark.count > target.rank ? 1 : 0;
        }
        stable_ -= stable_ != kAll && stable_ > target.rank ? 1 : 0;
        // Later slots move down, unless the slot was emptied in place.
        removed(index, target.rank, !on_slot || *removal != Removal::DELETE);
        feed_own(target.rank, *target.key);
    }
    if (step == Step::APPLIED && slots_ && !on_slot) {
        // The slots no longer follow the change made on the key: loaded again when a
        // command needs them.
        session_.discard_from(0);
        slots_ = false;
    }
    end_command(answer, depth);
    return answer;
}

ZtDbView::Answer ZtDbView::rename(std::uint64_t index, const std::string& name) {
    const ZtString text(name.c_str());
    return by_index(index, true, [&](const Target& target, bool on_slot) {
        return on_slot ? session_.table().rename_entry(target.slot, text)
                       : session_.db().set_name(target.key.get(), text).ok();
    });
}

ZtDbView::Answer ZtDbView::replace(std::uint64_t index, const std::string& payload) {
    return by_index(index, true, [&](const Target& target, bool on_slot) {
        if (on_slot) {
            return session_.replace_payload(target.slot, payload);
        }
        ZtString name;
        session_.db().get_name(target.key.get(), name);
        return session_.db()
            .replace_object(target.key.get(), *session_.make_entry(name.c_str(), payload))
            .ok();
    });
}

ZtDbView::Answer ZtDbView::remove(std::uint64_t index, Removal how, bool& was_entry) {
    was_entry = false;
    return by_index(
        index, false,
        [&](const Target& target, bool on_slot) {
            was_entry = target.key != nullptr;
            if (!on_slot) {
                return session_.db().delete_object(target.key.get()).ok();
            }
            ZtDbObjectTable& slots = session_.table();
            switch (how) {
            case Removal::DELETE:
                return slots.delete_entry(target.slot);
            case Removal::ERASE:
                return slots.erase_entry(target.slot);
            case Removal::REMOVE:
                return slots.remove_entry(target.slot);
            }
            return false;
        },
        &how);
}

ZtDbView::Answer ZtDbView::resize(std::uint64_t count) {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (!begin_command(answer, true) || !ensure_slots(answer)) {
        answer.change = true;
        end_command(answer, depth);
        return answer;
    }
    // Every slot from `count` on is acted on: only a view as the user saw it may do so, of
    // the same entries as stored (others' new names or texts aside).
    ZtDbSession::Stand stood;
    std::uint64_t stable = 0;
    std::string error;
    if (!session_.read_state(stand_, stood, stable, error).ok()) {
        refuse(answer);
        answer.change = true;
        end_command(answer, depth);
        return answer;
    }
    const bool same = stood.version == stand_.version ||
                      (stood.prefix && stand_.prefix && stood.removals == stand_.removals &&
                       stable >= stand_.entries() && stood.entries() == stand_.entries());
    std::uint64_t now = 0;
    if (!same || stable_ != kAll || untold_) {
        answer.outcome = Outcome::STALE;
        answer.change = true;
        end_command(answer, depth);
        return answer;
    }
    ZtDbObjectTable& slots = session_.table();
    std::string problem;
    const auto shrink = [&] {
        slots.resize(count); // answers false by design: the size tells the outcome
        // Why a deletion was refused, before the count below answers and clears it.
        const std::string why = session_.last_error();
        // Emptying drops every slot even when a deletion was refused.
        std::uint64_t left = 0;
        if (count == 0 && slots.get_table_key() != nullptr) {
            left = session_.db().n_children(slots.get_table_key());
        }
        if (left > 0) {
            const std::string stay = std::to_string(left) +
                                     (left == 1 ? " entry stays" : " entries stay") +
                                     " in the database";
            problem = why.empty() ? stay : why + " (" + stay + ")";
        } else if (slots.size() != count) {
            problem = "the table kept " + std::to_string(slots.size()) + " slots";
        }
        return problem.empty();
    };
    // A module's emptying that is all or nothing by itself may, outside a transaction, free
    // the entries' pages wholesale instead of rewriting each.
    if (count == 0 && session_.transaction_depth() == 0 && session_.empties_whole()) {
        answer.change = true;
        if (!shrink()) {
            refuse(answer);
            answer.message = problem;
            Answer ignored;
            refresh(ignored);
        } else if (session_.read_version(now, error).ok()) {
            stand_.version = now;
            stand_.prefix = false; // its removals are not counted here
        }
        end_command(answer, depth);
        return answer;
    }
    const Step step = run_change(
        answer,
        [&](bool& current) {
            problem.clear();
            current = true;
            stand_.prefix = false; // its removals are not counted here
            return shrink() ? Step::APPLIED : failed();
        },
        false);
    if (step == Step::FAILED && !problem.empty() && answer.outcome == Outcome::REFUSED) {
        answer.message = answer.message.empty() || answer.message == problem
                             ? problem
                             : answer.message + " (" + problem + ")";
        answer.undone = true;
    }
    end_command(answer, depth);
    return answer;
}

ZtDbView::Answer ZtDbView::rename_table(const std::string& name) {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (begin_command(answer, true)) {
        const std::uint64_t before = stand_.version;
        run_change(
            answer,
            [&](bool& current) {
                std::uint64_t now = 0;
                std::string error;
                if (!session_.read_version(now, error).ok()) {
                    return failed();
                }
                current = now == before;
                return session_.table().set_name(name.c_str()) ? Step::APPLIED : failed();
            },
            false);
    }
    end_command(answer, depth);
    return answer;
}

// ---------------------------------------------------------------------------------------
// Bulk appends.

ZtDbView::Answer ZtDbView::load_begin() {
    Answer answer;
    answer.change = true;
    load_depth_ = session_.transaction_depth();
    if (!begin_command(answer, false)) {
        end_command(answer, load_depth_);
        return answer;
    }
    answer.change = true;
    if (session_.table_exists() && !check_current(answer)) {
        end_command(answer, load_depth_);
        return answer;
    }
    // A table that the load itself makes goes with its rollback, key and all.
    load_had_table_ = session_.table_exists();
    load_first_new_ = session_.table().size();
    loaded_ = 0;
    if (session_.has_feature(ZtDbFeature::TRANSACTIONS) &&
        !session_.db().begin_transaction().ok()) {
        refuse(answer);
        answer.change = true;
        end_command(answer, load_depth_);
        return answer;
    }
    // The table's version as the load begins, in its transaction: with the first rows'
    // statement where the module can. The load moves it, as this client's own change.
    load_current_ = false;
    load_seen_pending_ = load_had_table_;
    if (load_seen_pending_) {
        session_.defer_version_read();
    }
    loading_ = true;
    return answer;
}

bool ZtDbView::load_seen() {
    if (!load_seen_pending_) {
        return true;
    }
    load_seen_pending_ = false;
    std::uint64_t seen = 0;
    std::string error;
    if (!session_.deferred_version(seen, error).ok()) {
        return false;
    }
    // Nobody changed the table between the view's check and the load's transaction.
    load_current_ = seen == stand_.version;
    return true;
}

ZtDbView::Answer ZtDbView::load_rows(const ZtDbSession::Row* rows, std::size_t count,
                                     std::size_t& added) {
    Answer answer;
    answer.change = true;
    added = 0;
    if (!loading_) {
        answer.outcome = Outcome::REFUSED;
        answer.code = ZtResult::FAILED;
        answer.message = "no load is under way";
        return answer;
    }
    // Without loaded slots the new keys go as soon as their rows are stored, so that the
    // load holds nothing per entry; with them, the slots grow by doubling ahead of the
    // chunks, not by the append policy's steps, each of which copies them all.
    if (slots_) {
        session_.table().reserve_entry_batch(count);
    }
    const std::uint64_t first = session_.table().size();
    added = session_.append_rows(rows, count);
    if (!slots_) {
        session_.discard_from(first);
    }
    if (added < count || interrupted() || !load_seen()) {
        refuse(answer, interrupted() ? Outcome::INTERRUPTED : Outcome::REFUSED);
        answer.change = true;
        load_abandon();
        end_command(answer, load_depth_);
        return answer;
    }
    loaded_ += count;
    return answer;
}

ZtDbView::Answer ZtDbView::load_commit(std::uint64_t& loaded) {
    Answer answer;
    answer.change = true;
    loaded = loaded_;
    if (!loading_) {
        answer.outcome = Outcome::REFUSED;
        answer.code = ZtResult::FAILED;
        answer.message = "no load is under way";
        return answer;
    }
    if (interrupted()) {
        answer.outcome = Outcome::INTERRUPTED;
        load_abandon();
        end_command(answer, load_depth_);
        return answer;
    }
    if (!load_seen()) {
        refuse(answer);
        answer.change = true;
        load_abandon();
        end_command(answer, load_depth_);
        return answer;
    }
    // A view that was current before the load stands for the table after it, at the
    // version its commit leaves: read with the commit, inside the load's transaction.
    if (load_current_) {
        session_.defer_version_read();
    }
    if (session_.has_feature(ZtDbFeature::TRANSACTIONS) &&
        !session_.db().commit_transaction().ok()) {
        refuse(answer);
        answer.change = true;
        load_abandon();
        end_command(answer, load_depth_);
        return answer;
    }
    loading_ = false;
    std::uint64_t now = 0;
    std::string error;
    if (load_current_ && session_.deferred_version(now, error).ok()) {
        stand_.version = now;
    }
    // Appends only, after every entry the view stood on: what it stands on still holds. A
    // table the load made is found again, with what the view stands on from now.
    if (!load_had_table_ && session_.table_exists()) {
        Answer ignored;
        if (slots_ ? session_.load() : session_.open_table()) {
            stand_on(session_.loaded_stand());
        }
    }
    end_command(answer, load_depth_);
    return answer;
}

void ZtDbView::load_abandon() {
    if (!loading_) {
        return;
    }
    loading_ = false;
    if (session_.has_feature(ZtDbFeature::TRANSACTIONS) &&
        session_.transaction_depth() > load_depth_) {
        session_.db().rollback_transaction();
    }
    forget_undone(load_first_new_);
    // The database ended the transaction itself, or took the table back: only opening the
    // table again tells what is stored, and forgets the key of a table the load made.
    Answer ignored;
    refresh(ignored);
}

// ---------------------------------------------------------------------------------------
// The user's transactions.

ZtDbView::Answer ZtDbView::begin() {
    Answer answer;
    const int depth = session_.transaction_depth();
    if (!begin_command(answer, false)) {
        end_command(answer, depth);
        return answer;
    }
    const ZtResult begun = session_.db().begin_transaction();
    if (!begun.ok()) {
        // The commands meant for the transaction must not run outside it.
        refuse(answer);
        answer.code = begun.code();
        ++lost_levels_;
        feed_sync();
        return answer;
    }
    user_levels_ = session_.transaction_depth();
    feed_sync();
    return answer;
}

ZtDbView::Answer ZtDbView::commit() {
    Answer answer;
    if (lost_levels_ > 0) {
        --lost_levels_;
        Answer ignored;
        refresh(ignored);
        answer.outcome = Outcome::LOST;
        answer.change = true;
        feed_sync();
        return answer;
    }
    session_.prepare_interrupt();
    const int depth = session_.transaction_depth();
    if (session_.db().commit_transaction().ok()) {
        user_levels_ = session_.transaction_depth();
        feed_sync();
        return answer;
    }
    refuse(answer);
    answer.change = true;
    if (session_.transaction_depth() < depth) {
        // The transaction ended with the failure: its level is over either way, and the
        // view is brought in step with what the database kept.
        user_levels_ = session_.transaction_depth();
        answer.ended = true;
        Answer reloaded;
        refresh(reloaded);
        std::uint64_t count = 0;
        answer.slots = (slots_ ? (count = session_.table().n_valid_entries(), true)
                               : session_.count_stored(count).ok())
                           ? count
                           : 0;
        feed_forget_own();
    }
    feed_sync();
    return answer;
}

ZtDbView::Answer ZtDbView::rollback(std::uint64_t& size, bool& ended_lost) {
    Answer answer;
    ended_lost = false;
    size = 0;
    if (lost_levels_ > 0) {
        --lost_levels_;
        ended_lost = true;
    } else {
        session_.prepare_interrupt();
        const bool ok = session_.db().rollback_transaction().ok();
        if (!ok) {
            refuse(answer);
        }
        user_levels_ = session_.transaction_depth();
    }
    // The table's keys may name items the rollback removed, and lack keys of items it
    // brought back: only a reload puts the view in step with the database again. Its own
    // changes undone never reach a follower of the table.
    feed_forget_own();
    Answer reloaded;
    if (!(refresh(reloaded) && (!reopen_ || reopen(reloaded))) && answer.ok()) {
        answer = reloaded;
    }
    if (slots_) {
        size = session_.table().size();
    } else {
        session_.count_stored(size);
    }
    feed_sync();
    return answer;
}
