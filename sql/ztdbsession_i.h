/// @file
/// ZtDbSession: one opened database with one table over it, as a tool (the shell, the
/// contract suite) drives it, whatever the module. It adds to the library's interfaces what
/// such a tool needs: the module's entry objects and keys, its last error, its transaction
/// depth, a feature query, reads the database answers without the table's slots, and the
/// table's version, a number that another client's change moves. A module gives one through
/// the registry (ZtDbRegistry); the members with bodies are defaults that a module need not
/// override. What a user sees of the table, and how it is kept true to the table as stored,
/// is a ZtDbView over the session.
#ifndef ZTDBSESSION_I_H
#define ZTDBSESSION_I_H

#include "ztdbfeature_i.h"
#include "ztdbopenoptions_i.h"
#include "ztdbsql_export.h"

#include <ztdbitemkey_i.h>
#include <ztdbobj_i.h>
#include <ztdbobjecttable_i.h>
#include <ztobject_i.h>
#include <ztresult_i.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZtDbView;

/// One opened database and its table, as a tool drives any module.
class ZTDBSQL_EXPORT ZtDbSession {
public:
    /// How to open the database (the engine's options, handed on as they are) and its table.
    struct Options : ZtDbOpenOptions {
        std::string table = "main"; ///< the table to load
        /// Open the table without loading its slots (open_table()) where the module can
        /// answer from the database itself; the slots are loaded only for what needs them.
        bool slots_on_demand = false;
    };

    ZtDbSession();
    virtual ~ZtDbSession();

    ZtDbSession(const ZtDbSession&) = delete;
    ZtDbSession& operator=(const ZtDbSession&) = delete;

    /// The database object; it lives as long as the session.
    virtual ZtDbObj& db() = 0;
    /// The table over the database object; it lives as long as the session.
    virtual ZtDbObjectTable& table() = 0;

    /// Why the last service of the database object failed; empty after a success. Valid
    /// until the next service.
    virtual const char* last_error() const = 0;
    /// The answer of the last service where the module keeps it; FAILED by default, for
    /// naming a refusal that came without a message.
    virtual ZtResult last_result() const { return ZtResult(ZtResult::FAILED); }
    /// The number of open transaction levels; 0 by default.
    virtual int transaction_depth() const { return 0; }
    /// How long a command that met no primary may wait for one (0, the default: not at
    /// all).
    virtual int primary_wait_ms() const { return 0; }
    /// Whether the last failure was meeting no primary with nothing of the change stored (a
    /// server that takes no writes refused it, or the connection was lost or refused before
    /// anything was committed), so that the command may run again once a primary answers.
    /// False by default.
    virtual bool met_no_primary() const { return false; }
    /// Waits up to `ms` for a primary, reconnecting as needed; ok at once when connected to
    /// one, and by default.
    virtual ZtResult wait_for_primary(int ms);
    /// Whether the module offers `feature` (BULK_APPEND: append_rows() sends the rows at
    /// once); none by default.
    virtual bool has_feature(ZtDbFeature feature) const;
    /// Asks the database to stop the statement running now, which then fails; nothing when
    /// none runs (the default). Called from a signal handler, so it must be
    /// async-signal-safe.
    virtual void interrupt() noexcept {}
    /// Readies interrupt() for the connection as it is now (a server's connection may have
    /// been made anew); called before each command, outside any signal handler.
    virtual void prepare_interrupt() {}

    /// A new entry object of the module holding `name` and `payload`.
    virtual std::unique_ptr<ZtObject> make_entry(const std::string& name,
                                                 const std::string& payload) const = 0;
    /// The name and payload of `object` when it is an entry of the module.
    virtual bool read_entry(const ZtObject& object, std::string& name,
                            std::string& payload) const = 0;
    /// A new key for the item numbered `id`, as the module's keys print it ("#id").
    virtual std::unique_ptr<ZtDbItemKey> make_key(std::int64_t id) const = 0;

    /// One entry to append: a name and a payload.
    using Row = std::pair<std::string, std::string>;
    /// Appends an entry for each of the `count` rows at `rows`, in order, within the
    /// caller's transaction. Answers how many were appended before the first refusal
    /// (`count` when all were); last_error() says why. By default one append_entry each.
    virtual std::size_t append_rows(const Row* rows, std::size_t count);

    /// Whether the table exists in the database, as of the last load or open. A missing
    /// one is created by the first append.
    virtual bool table_exists() const { return true; }
    /// What is missing when table_exists() is false: the tables there are.
    virtual std::string missing_table();

    /// Called for every slot in index order with its index, its key (null when empty) and
    /// the entry's name (empty for an empty slot); the key and the name are good during the
    /// call only.
    using SlotVisitor =
        std::function<void(std::uint64_t index, const ZtDbItemKey* key, const std::string& name)>;
    /// Visits every loaded slot; a failed read ends the walk and is answered, with
    /// last_error() saying why. By default one get_name per entry.
    virtual ZtResult visit_slots(const SlotVisitor& visit);
    /// The answer of the table's last lookup, listing or dump: not ok when a read failed
    /// on the way, which an empty answer must not hide. OK by default.
    virtual ZtResult last_read() const { return ZtResult(); }
    /// Checks the whole database for damage: ok, or each problem found in `problems`.
    /// NOT_SUPPORTED by default.
    virtual ZtResult check(std::vector<std::string>& problems);
    /// The names of the database's tables, in their stored order; not ok, with `error`
    /// saying why, when they cannot be read. NOT_SUPPORTED by default.
    virtual ZtResult table_names(std::vector<std::string>& names, std::string& error);
    /// Gives the space of deleted rows back, outside a transaction; `report` says what was
    /// done, or why nothing was. NOT_SUPPORTED by default.
    virtual ZtResult reclaim_space(std::string& report);
    /// Gives the entry in slot `index` the text `payload`, keeping its name, within the
    /// caller's transaction; false on failure, with last_error() saying why. By default the
    /// name is read and the table's replace_entry() given an entry of both.
    virtual bool replace_payload(unsigned int index, const std::string& payload);
    /// Whether the table's resize to 0 is all or nothing by itself, so that it needs no
    /// transaction around it; false by default (one entry after another).
    virtual bool empties_whole() const { return false; }

    /// Drops the table's slots from `index` on without asking the database, for entries
    /// whose creation a rolled-back transaction has undone.
    virtual void discard_from(std::uint64_t index) = 0;
    /// Loads (or reloads) the table's slots from the database, with the version they stand
    /// for (loaded_version()); false on failure, with last_load_result() and last_error()
    /// saying why.
    virtual bool load() = 0;
    /// Why the last load or open of the table failed.
    virtual ZtResult last_load_result() const = 0;
    /// Finds the table as it is stored now, without loading its slots where the module can
    /// (answers_without_slots()), with the version it stands at (loaded_version()); the
    /// slots are emptied then. By default it loads them. False on failure, as load().
    virtual bool open_table();
    /// The version the table's last load or open was read at; 0 before the first.
    std::uint64_t loaded_version() const noexcept { return loaded_.version; }

    /// What a view of the table stands on: the version its entries were read at and, where
    /// the module can tell, what moves its entries as of then: the removals counted on the
    /// table and a few marks, each a position with the entries up to it (the last entry's
    /// and some before it). While the removals are as they were and as many entries stand
    /// up to a mark's position, another client's changes since moved no entry up to that
    /// mark (appends after it, new names and texts).
    struct Stand {
        /// A position and the entries up to it.
        struct Mark {
            std::int64_t position = 0; ///< the position of an entry
            std::uint64_t count = 0;   ///< the entries up to it, itself included
        };
        std::uint64_t version = 0; ///< the table's version
        bool prefix = false;       ///< the rest is known
        std::int64_t removals = 0; ///< the removals counted on the table
        std::vector<Mark> marks;   ///< from the last entry's back, by falling count
        /// The entries up to the last mark: all of the table's, as of the stand.
        std::uint64_t entries() const noexcept { return marks.empty() ? 0 : marks.front().count; }
    };
    /// What the table's last load or open stands on.
    const Stand& loaded_stand() const noexcept { return loaded_; }

    /// One change of the table as a module that follows it tells it (feed_take()), in commit
    /// order.
    struct FeedEvent {
        /// What was done.
        enum class Kind { APPENDED, RENAMED, REPLACED, DELETED, ERASED, RELOADED };
        Kind kind = Kind::RELOADED; ///< what was done
        /// The entry's index among the stored entries: where it is (APPENDED, RENAMED,
        /// REPLACED) or where it was (DELETED, ERASED). RELOADED: how many entries from the
        /// first stand where they stood before it (the change cannot be told one by one).
        std::uint64_t index = 0;
        std::string name; ///< APPENDED and RENAMED: the entry's name
        bool own = false; ///< made through this session itself
        /// With `own`: the entry's key.
        std::unique_ptr<ZtDbItemKey> key;
    };
    /// What a take of the table's changes found.
    struct FeedTake {
        std::vector<FeedEvent> events; ///< in commit order
        Stand stand;                   ///< what the table stands on after them
        std::uint64_t entries = 0;     ///< the entries it holds then
        std::string notice;            ///< for the user, once (a reconnect under way)
    };

    /// Whether the module answers the reads below from the database itself, holding nothing
    /// per entry, so that a tool need not load the table's slots for them; false by default.
    virtual bool answers_without_slots() const { return false; }
    /// The number of entries the table holds as stored; NOT_SUPPORTED by default.
    virtual ZtResult count_stored(std::uint64_t& count);
    /// The index among the stored entries of the first named `name`, and its item's key,
    /// `found` false when none is; NOT_SUPPORTED by default.
    virtual ZtResult find_stored(const std::string& name, bool& found, std::uint64_t& index,
                                 std::unique_ptr<ZtDbItemKey>& key);
    /// Streams the stored entries in their order, as visit_slots() does the loaded slots;
    /// NOT_SUPPORTED by default.
    virtual ZtResult visit_stored(const SlotVisitor& visit);
    /// The index among the stored entries of the item `key` names, `found` false when it is
    /// gone; NOT_SUPPORTED by default.
    virtual ZtResult rank_stored(const ZtDbItemKey& key, bool& found, std::uint64_t& index);
    /// The key of the stored entry at `index`, `found` false when the table holds fewer
    /// entries; NOT_SUPPORTED by default.
    virtual ZtResult entry_at_stored(std::uint64_t index, bool& found,
                                     std::unique_ptr<ZtDbItemKey>& key);

    /// The table's version as stored now: a number that another client's committed change
    /// to the table moves, whatever the change (an append, a rename, a new payload, a
    /// removal, a load, a rename of the table). Inside a transaction the answer holds until
    /// it ends and includes this client's own changes of it. Not ok, with `error` saying
    /// why, when the database cannot tell. Always 0 by default: a module without versions
    /// never looks changed.
    virtual ZtResult read_version(std::uint64_t& version, std::string& error);

protected:
    friend class ZtDbView;

    /// The table's version, and how far a view that stood at `stand` still sees its entries
    /// where they were: `stable` the entries up to the stand's last mark that still holds
    /// (0 for none), UINT64_MAX when every entry of the stand stands where it was; `now` is
    /// what the table stands on as of that read (or of a later moment for its marks). The
    /// stand itself when the version is the stand's. By default read_version(), nothing
    /// holding once the version moved.
    virtual ZtResult read_state(const Stand& stand, Stand& now, std::uint64_t& stable,
                                std::string& error);
    /// read_state(), asked to go with the next statement the module sends, in its round
    /// trip; deferred_state() answers it. Nothing by default.
    virtual void defer_state_read(const Stand& stand) { (void)stand; }
    /// What the read asked for by defer_state_read() found, or read now when no statement
    /// carried it; read_state() of the stand asked for by default.
    virtual ZtResult deferred_state(const Stand& stand, Stand& now, std::uint64_t& stable,
                                    std::string& error) {
        return read_state(stand, now, stable, error);
    }

    /// A check the next change of an entry of the table makes before it is carried out, in
    /// the change's own statement where the module can, and what it found.
    struct Check {
        /// What is checked.
        enum class Kind {
            NONE, ///< nothing
            /// The table is at `version`; or, with a `key`, its entry is at index `rank`.
            VERSION,
            RANK ///< the entry `key` names is at index `rank` among the stored entries
        };
        Kind kind = Kind::NONE;           ///< what is checked
        std::uint64_t version = 0;        ///< VERSION: the version the change expects
        const ZtDbItemKey* key = nullptr; ///< the entry changed, or null
        std::uint64_t rank = 0;           ///< its index among the stored entries
        bool want_rank = false;           ///< an append: tell the new entry's index
        /// A deletion whose slot stays, empty: what followers of the table are told of it.
        bool keeps_slot = false;
        /// With want_rank: tell the version before the append too (`seen`), which costs a
        /// read of the table's counters.
        bool want_seen = true;
        // What the check found, once the change ran.
        bool made = false;       ///< the check was made with the change
        bool passed = false;     ///< the table was as expected (a change other than an append ran)
        std::uint64_t seen = 0;  ///< the version before the change
        std::uint64_t after = 0; ///< the version after it, as it moved it
        std::uint64_t made_rank = 0; ///< an append: the new entry's index
    };
    /// Arms `check` for the next change of an entry of the table: its rename, new payload,
    /// deletion or append. Refused when the table is otherwise (FAILED), with last_check()
    /// saying so; an append lands whatever the check finds, which last_check() tells. Nothing
    /// by default: a module without versions changes as it is.
    virtual void expect(const Check& check) { (void)check; }
    /// The check the last change made and what it found; by default none was made and
    /// every change passes.
    virtual Check last_check() const;

    /// @name Following the table's changes
    /// What a module that is told of other clients' commits gives a view that follows the
    /// table (ZtDbView::subscribe()). None by default: the view then reads the table's version
    /// at an interval instead.
    /// @{
    /// Starts following the table, outside a transaction; `stand` and `entries` are the table
    /// as of the moment after which every change is told. NOT_SUPPORTED by default, and
    /// where the module cannot now, with `notice` saying why for the user (empty when nothing
    /// is worth saying).
    virtual ZtResult feed_begin(Stand& stand, std::uint64_t& entries, std::string& notice);
    /// A descriptor that is readable once changes may have arrived, or -1.
    virtual int feed_descriptor() const { return -1; }
    /// How long a caller may wait for the descriptor before taking anyway (ms), or -1.
    virtual int feed_wait_ms() const { return -1; }
    /// Whether changes arrived that the descriptor does not tell of.
    virtual bool feed_pending() { return false; }
    /// The changes that arrived, without waiting; not ok, with `error` saying why, once the
    /// table can be followed no more. NOT_SUPPORTED by default.
    virtual ZtResult feed_take(FeedTake& take, std::string& error);
    /// Stops following.
    virtual void feed_end() {}
    /// @}

    /// Records what the table's slots (or its open) stand on: every load and open sets it.
    void set_loaded_stand(const Stand& stand) noexcept { loaded_ = stand; }

    /// Asks for the table's version (read_version()) to be read with the next statement the
    /// module sends, in its round trip, so that checking a view costs no round trip of its
    /// own; deferred_version() answers it. Nothing by default.
    virtual void defer_version_read() {}
    /// The version the read asked for by defer_version_read() found, or read now when no
    /// statement carried it; read_version() by default.
    virtual ZtResult deferred_version(std::uint64_t& version, std::string& error) {
        return read_version(version, error);
    }
    /// Whether the read asked for by defer_version_read() was made already, so that
    /// deferred_version() answers without asking the database; false by default.
    virtual bool deferred_version_ready() const { return false; }

    /// The table's name in quotes, for messages.
    std::string table_name();
    /// `name` in double quotes with quotes, backslashes and control bytes escaped, so that
    /// a message never carries a control byte to the user's terminal.
    static std::string quoted_name(const std::string& name);

private:
    Stand loaded_;
};

#endif
