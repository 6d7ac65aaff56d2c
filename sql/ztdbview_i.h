/// @file
/// ZtDbView: one table of an opened database (a ZtDbSession) as a user sees it, answering
/// each command from the table as it is stored now. The view keeps the version its answers
/// stand for, whether the table's slots are loaded, and the indexes it reported; it checks
/// the version with each command (in the command's own round trip where the module can),
/// reloads and says so when another client changed the table, and refuses a change by index
/// that may no longer name the entry the user saw. Each change runs in a transaction of its
/// own (a savepoint inside the user's) and is reported done only once its commit is
/// acknowledged. Every command answers one Answer, which a tool only prints. A view may also
/// follow its table (subscribe()): it then hands over each change another client commits,
/// by the index it gives the entry, with a descriptor for an event loop to wait on. One view
/// serves one thread at a time.
#ifndef ZTDBVIEW_I_H
#define ZTDBVIEW_I_H

#include "ztdbsession_i.h"
#include "ztdbsql_export.h"

#include <ztjournal_i.h>
#include <ztresult_i.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

/// A table as a user sees it, kept true to the table as stored (see the file's comment).
class ZTDBSQL_EXPORT ZtDbView {
public:
    /// How a command ended.
    enum class Outcome {
        DONE,        ///< carried out: a change is stored and its commit acknowledged
        STALE,       ///< a change by index refused: the index may name another entry now, since
                     ///< another client changed the table; nothing was stored
        BAD_INDEX,   ///< refused before the database was asked: no slot has the index
        EMPTY_SLOT,  ///< refused before the database was asked: the slot holds no entry
        NO_TABLE,    ///< the table does not exist (message: what the database holds)
        REFUSED,     ///< the database refused or a read failed: nothing of a change was stored
        UNKNOWN,     ///< a commit was cut off and the database cannot tell whether it was made
        INTERRUPTED, ///< stopped by an interrupt: nothing of a change was stored
        LOST         ///< refused: the user's transaction was lost; only ending it may run
    };

    /// What a command answers, besides the values it hands back.
    struct Answer {
        Outcome outcome = Outcome::DONE; ///< how the command ended
        /// The database's code when it refused (REFUSED, UNKNOWN, LOST), else OK.
        ZtResult::CodeID code = ZtResult::OK;
        /// Why, in the database's words (REFUSED, UNKNOWN, NO_TABLE); it may hold any byte.
        /// With DONE from subscribe() or take_changes(): a note for the user, said once (how
        /// the table is followed, a reconnect under way), or empty.
        std::string message;
        /// The command changes rows: a refusal of it stored nothing.
        bool change = false;
        /// REFUSED having met no primary within the wait.
        bool no_primary = false;
        /// Another client's change was found first: the view was reloaded, and the answer
        /// is from the table as it is now.
        bool reloaded = false;
        /// With `reloaded`, BAD_INDEX and EMPTY_SLOT: the view's slots.
        std::uint64_t slots = 0;
        /// Levels of the user's transaction the database ended during the command (a lost
        /// connection): nothing of them was stored, and the view was reloaded.
        unsigned levels_lost = 0;
        /// Why they were lost, in the database's words.
        std::string lost_reason;
        /// How many times the change ran again after meeting another client's change of the
        /// same entry.
        unsigned conflicts_retried = 0;
        /// A commit that failed ended the transaction: nothing of it was stored, and the view
        /// was reloaded (`slots` entries).
        bool ended = false;
        /// A change that had begun was undone whole.
        bool undone = false;

        /// Whether the command was carried out (DONE).
        bool ok() const noexcept { return outcome == Outcome::DONE; }
    };

    /// What a slot of the view holds (valid()).
    enum class Slot { NONE, EMPTY, ENTRY };
    /// How a removal by index goes: the slot emptied, or removed with later entries moving
    /// down (erase_entry, or remove_entry through the table's virtual table).
    enum class Removal { DELETE, ERASE, REMOVE };

    /// A view of `session`'s table as the session's last load or open left it (the registry
    /// opens it): with its slots loaded when `slots_loaded`, else found without them (the
    /// module answers from the database). The session must outlive the view.
    ZtDbView(ZtDbSession& session, bool slots_loaded);
    ~ZtDbView();
    ZtDbView(const ZtDbView&) = delete;
    ZtDbView& operator=(const ZtDbView&) = delete;

    /// What a long command asks between its steps, and a change before its commit: true
    /// when it is to stop (an interrupt came). Never by default.
    void set_interrupt_check(std::function<bool()> interrupted);

    /// What is called, before a listing's first line, when the view reloaded itself for it
    /// (another client changed the table), so that a tool says so before the listing; the
    /// listing's answer then says nothing of it. Without one the answer says it.
    void set_notice(std::function<void(const Answer& reloaded)> notice);

    /// The session the view reads.
    ZtDbSession& session() noexcept { return session_; }
    /// The table's version the view's answers stand for.
    std::uint64_t version() const noexcept { return stand_.version; }
    /// Whether the table's slots are loaded (a key per entry).
    bool slots_loaded() const noexcept { return slots_; }
    /// Whether the user has seen the view as it is: false after a reload the view made by
    /// itself, until reload().
    bool confirmed() const noexcept { return stable_ == kAll; }
    /// The levels of the user's transaction the database ended that the user has not ended
    /// yet (rollback, or commit, which is refused).
    unsigned lost_levels() const noexcept { return lost_levels_; }

    /// @name Reading
    /// Each answers from the table as it is now: a view another client made stale is
    /// reloaded first, and the answer says so.
    /// @{
    /// The number of entries (slots holding a key).
    Answer count(std::uint64_t& count);
    /// The number of slots, empty ones included.
    Answer size(std::uint64_t& size);
    /// The lowest index of an entry named `name`; `found` false when none is.
    Answer find(const std::string& name, bool& found, std::uint64_t& index);
    /// The index of the slot holding the key of item `id`; `found` false when none does.
    Answer find_key(std::int64_t id, bool& found, std::uint64_t& index);
    /// A new object of the entry at `index` (the caller's).
    Answer entry(std::uint64_t index, std::unique_ptr<ZtObject>& object);
    /// The name of the entry at `index`.
    Answer name(std::uint64_t index, std::string& name);
    /// The key in slot `index`, as the module prints it; "" for an empty slot.
    Answer key(std::uint64_t index, std::string& key);
    /// Whether `index` is a slot, and whether it holds an entry.
    Answer valid(std::uint64_t index, Slot& slot);
    /// Visits every slot in index order (see ZtDbSession::SlotVisitor); streamed from the
    /// database where the slots are not loaded. The visitor may stop nothing: an interrupt
    /// (set_interrupt_check()) ends the walk early with INTERRUPTED.
    Answer visit(const ZtDbSession::SlotVisitor& visit);
    /// The indexes of the slots holding an entry, in order.
    Answer indices(std::vector<std::uint64_t>& indices);
    /// indices(), each index handed to `visit` as it comes, holding none of them: where the
    /// slots are not loaded, the stored entries' indexes from their count.
    Answer indices_each(const std::function<void(std::uint64_t index)>& visit);
    /// The table's diagnostic dump at `level` (2 or 3) to `journal`.
    Answer dump(ZtJournal& journal, int level);
    /// The names of the database's tables.
    Answer tables(std::vector<std::string>& names);
    /// Checks the whole database for damage: DONE, or REFUSED with each problem in
    /// `problems` (none when the check itself failed or is not supported: `code` says).
    Answer check(std::vector<std::string>& problems);
    /// Gives the space of deleted rows back, outside a transaction.
    Answer vacuum(std::string& report);
    /// @}

    /// @name The view's own state
    /// The table's slots for the commands that set what the view keeps of its own (the
    /// active entry, the offset): loaded first if they are not, on the view as it is, stale
    /// or not.
    /// @{
    Answer own_slots();
    /// The table, for the view's own state; its slots are those own_slots() loaded.
    ZtDbObjectTable& table() { return session_.table(); }
    /// Opens the table again as it is stored now and confirms the view: changes by index
    /// go on against what the user is then shown. `size` is its number of slots.
    Answer reload(std::uint64_t& size);
    /// @}

    /// @name Changes
    /// Each is stored whole or not at all, and DONE only once its commit is acknowledged.
    /// A change by index runs only while the index names the entry the user saw there (see
    /// the file's comment), else STALE.
    /// @{
    /// Appends an entry, creating the table when it does not exist; `index` is where it
    /// went. Never STALE: it lands where the table is now.
    Answer append(const std::string& name, const std::string& payload, std::uint64_t& index);
    /// Gives the entry at `index` the name `name`.
    Answer rename(std::uint64_t index, const std::string& name);
    /// Gives the entry at `index` the text `payload`, keeping its name.
    Answer replace(std::uint64_t index, const std::string& payload);
    /// Deletes the entry at `index` as `how` says; `was_entry` false when the slot was
    /// empty already (a delete of it changes nothing in the database).
    Answer remove(std::uint64_t index, Removal how, bool& was_entry);
    /// Brings the table towards `count` slots (ZtDbObjectTable::resize()), all or nothing.
    Answer resize(std::uint64_t count);
    /// Renames the table; refused with DUPLICATE when another table has the name.
    Answer rename_table(const std::string& name);
    /// @}

    /// @name Bulk appends
    /// Many rows in one transaction (a savepoint inside the user's): load_begin(), rows in
    /// chunks with load_rows(), then load_commit(); load_abandon() undoes it all. Holds
    /// nothing per entry where the slots are not loaded.
    /// @{
    Answer load_begin();
    /// Appends `count` rows; a refusal undoes the whole load (REFUSED, `added` saying how
    /// many rows of this chunk went in before it).
    Answer load_rows(const ZtDbSession::Row* rows, std::size_t count, std::size_t& added);
    /// Commits the load; `loaded` is the number of rows it stored.
    Answer load_commit(std::uint64_t& loaded);
    /// Undoes the load (a bad line, an interrupt).
    void load_abandon();
    /// @}

    /// @name Following other clients' changes
    /// A subscribed view offers a descriptor that an event loop waits on (readable once
    /// changes may have arrived) and hands over, in take_changes(), each change that another
    /// client committed to the table: in commit order, each once, told by the index this view
    /// gives the entry, this view's own changes left out. A change that cannot be told one
    /// by one (many at once, a load, an emptying, an append that committed after later
    /// ones, a lost connection) is told as one RELOADED with the table's new count. Once the
    /// changes are taken the view stands for the table as committed (its version and marks;
    /// its slots are loaded again when a command needs them), and a change by an index told
    /// is made to the entry it names. Where the module is told of nothing (an engine without
    /// notifications, a server behind a pooler in transaction mode) the view reads the
    /// table's version every kPollIntervalMs and tells one RELOADED when it moved; the
    /// answer of subscribe() says so. The library starts no thread: the work is done in
    /// take_changes(), on the caller's. A command run while changes wait finds them itself
    /// and says so (Answer::reloaded); the next take then tells one RELOADED for them.
    /// @{

    /// One change of the table, as take_changes() tells it.
    struct Change {
        /// What was done to the table.
        enum class Kind {
            APPENDED, ///< an entry appended at `index`, named `name`
            RENAMED,  ///< the entry at `index` named `name`
            REPLACED, ///< the entry at `index` given another text
            DELETED,  ///< the entry at `index` deleted by a client that keeps its slot, empty
            ERASED,   ///< the entry at `index` erased
            RELOADED  ///< many changes, or one not told one by one: the table holds `entries`
        };
        Kind kind = Kind::RELOADED; ///< what was done
        /// The entry's index in this view: where it is now (APPENDED, RENAMED, REPLACED), or
        /// where it was (DELETED, ERASED: this view keeps no empty slot for it, so that
        /// later entries move down one, as a view loaded anew would see them). 0 for
        /// RELOADED.
        std::uint64_t index = 0;
        std::string name;          ///< APPENDED and RENAMED: the entry's name (any byte)
        std::uint64_t entries = 0; ///< RELOADED: the entries the table holds now
    };
    /// How often a view whose module tells of no change reads the table's version.
    static constexpr int kPollIntervalMs = 500;
    /// Starts following the table, outside a transaction (REFUSED inside one). A view another
    /// client made stale is reloaded first, and the answer says so. The table may not exist
    /// yet: it is looked for every kPollIntervalMs, and its making told as RELOADED.
    Answer subscribe();
    /// Whether the view follows its table.
    bool subscribed() const noexcept;
    /// While subscribed, a descriptor to wait on for reading (poll(), select(), epoll): it
    /// stays the same for the whole subscription, whatever connection the module makes
    /// again, and is readable once take_changes() has something to do (it may then hand over
    /// nothing). -1 when not subscribed. The view's own; it is closed by unsubscribe().
    int descriptor() const noexcept;
    /// Hands over in `changes` what arrived since the last take, without waiting, and brings
    /// the view to the table as they leave it. REFUSED (with the reason) once the table can
    /// be followed no more, such as a database file deleted or replaced under the view; the
    /// subscription then ends. A connection lost and made again is told as one RELOADED.
    Answer take_changes(std::vector<Change>& changes);
    /// Stops following; the descriptor is closed.
    void unsubscribe();
    /// @}

    /// @name The user's transactions
    /// @{
    /// Begins a level (they nest). One the database could not begin counts as lost, so that
    /// the commands meant for it do not run outside it.
    Answer begin();
    /// Commits the innermost level. A lost level is ended instead, and refused (LOST).
    Answer commit();
    /// Rolls back the innermost level and reloads the view; `size` is its slots after.
    /// A lost level is ended instead: `ended_lost` says so.
    Answer rollback(std::uint64_t& size, bool& ended_lost);
    /// The open levels, lost ones included.
    int depth() const;
    /// @}

private:
    struct Reported {
        std::unique_ptr<ZtDbItemKey> key; ///< the entry the index named
        std::uint64_t rank = 0;           ///< its index among the stored entries then
    };
    /// What a change by index acts on.
    struct Target {
        std::unique_ptr<ZtDbItemKey> key; ///< the entry's key; null for an empty slot
        unsigned int slot = 0;            ///< its slot, when `in_slots`
        bool in_slots = false;            ///< the loaded slots hold it as the user saw them
        std::uint64_t rank = 0;           ///< its index among the stored entries then
    };
    /// How a change's body ended: applied (to be committed), refused by the database, found
    /// stale, or to run again another way (rolled back).
    enum class Step { APPLIED, FAILED, STALE, AGAIN };
    /// A change's body, inside its transaction; `current` set when the view stood for the
    /// table as it was just before the change, so that it stands for it after.
    using Body = std::function<Step(bool& current)>;
    /// A change by index: on the target's slot (the table's own operation) or on its key.
    using EntryChange = std::function<bool(const Target& target, bool on_slot)>;

    /// Records the database's reason for the failure met now, for the answer: what a
    /// change's body reads after it (a version read sent along) must not overwrite it.
    Step failed();
    bool begin_command(Answer& answer, bool needs_table);
    bool reopen(Answer& answer);
    void end_command(Answer& answer, int depth);
    void refuse(Answer& answer, Outcome outcome = Outcome::REFUSED);
    void note_reload(Answer& answer);
    bool refresh(Answer& answer);
    bool ensure_slots(Answer& answer);
    bool track(Answer& answer, const ZtDbSession::Stand& now, std::uint64_t stable);
    ZtDbSession::Stand with_held_marks(const ZtDbSession::Stand& now, std::uint64_t stable) const;
    void narrow(std::uint64_t stable);
    void moved_since(const ZtDbSession::Stand& old, std::uint64_t stable);
    void follow_load();
    bool check_current(Answer& answer);
    template <class Read>
    Answer short_read(bool needs_slots, Read read);
    template <class Read>
    Answer long_read(bool needs_slots, Read read);
    bool index_in_view(Answer& answer, std::uint64_t index, bool entry);
    /// What a change by index acts on; `slot` when only a slot will do (a slot emptied).
    bool resolve(Answer& answer, std::uint64_t index, Target& target, bool slot);
    bool resolve_stored(Answer& answer, std::uint64_t index, Target& target);
    /// The key of the stored entry at `index`; BAD_INDEX past the last.
    bool stored_entry(Answer& answer, std::uint64_t index, std::unique_ptr<ZtDbItemKey>& key);
    /// Remembers that `index` was reported, naming the stored entry `stored` (null: the slot's).
    void reported(std::uint64_t index, const ZtDbItemKey* stored);
    Answer by_index(std::uint64_t index, bool entry, const EntryChange& change,
                    const Removal* removal = nullptr);
    Step run_change(Answer& answer, const Body& change, bool single);
    Step run_once(Answer& answer, const Body& change, bool single, bool& retry);
    void forget_undone(std::uint64_t first_new);
    /// The version read as the load began, once: false when the read failed.
    bool load_seen();
    void remember(std::uint64_t index, const ZtDbItemKey& key, std::uint64_t rank);
    void removed(std::uint64_t index, std::uint64_t rank, bool shifts);
    std::uint64_t rank_in_view(unsigned int slot) const;
    bool interrupted() const { return interrupted_ && interrupted_(); }
    /// Stands the view on `now`, read from the table: a follower of the table notes the
    /// move, which its next take tells as RELOADED.
    void stand_on(const ZtDbSession::Stand& now);
    // Following the table (ztdbviewfeed.cpp).
    class Feed;
    /// Destroys a Feed where it is defined, so that the view's other files need not know it.
    struct FeedDeleter {
        void operator()(Feed* feed) const noexcept;
    };
    bool start_feed(Answer& answer);
    void feed_sync();
    void feed_own(std::uint64_t index, const ZtDbItemKey& key);
    void feed_forget_own();
    void poll_changes(Answer& answer, std::vector<Change>& changes);
    void follow(ZtDbSession::FeedTake& take, std::vector<Change>& changes);

    ZtDbSession& session_;
    std::function<bool()> interrupted_;
    std::function<void(const Answer&)> notice_;
    struct Failure {
        bool kept = false;
        ZtResult::CodeID code = ZtResult::OK;
        std::string message;
        bool no_primary = false;
    } failure_;                ///< what failed() kept, until refuse() takes it
    ZtDbSession::Stand stand_; ///< what the view's answers stand on (the table's version)
    bool slots_ = false;       ///< the table's slots are loaded, as of version_
    /// How many entries from the first the user saw where they still are (kAll: every one):
    /// the slots' indexes the user may still change by.
    std::uint64_t stable_ = kAll;
    /// How many entries from the first a reading command showed the user: a move among them
    /// is said.
    std::uint64_t shown_ = 0;
    static constexpr std::uint64_t kAll = UINT64_MAX;
    /// The most marks a stand keeps: its own and those of earlier stands that still hold.
    static constexpr std::size_t kMarksKept = 128;
    bool untold_ = false; ///< a reload the user was not told of yet
    bool reopen_ = false; ///< the table is to be found again before the next command
    unsigned lost_levels_ = 0;
    int user_levels_ = 0; ///< levels the user began and the database still has
    /// Indexes the view reported (find, entry, name, key), with the entry each named.
    std::map<std::uint64_t, Reported> reported_;
    // A bulk append under way.
    bool loading_ = false;
    int load_depth_ = 0;
    bool load_had_table_ = false;
    std::uint64_t load_first_new_ = 0;
    std::uint64_t loaded_ = 0;
    std::unique_ptr<Feed, FeedDeleter> feed_; ///< while subscribed
    bool load_seen_pending_ = false;          ///< the version as the load began is yet to be read
    bool load_current_ = false;               ///< the view was current as the load began
};

#endif
