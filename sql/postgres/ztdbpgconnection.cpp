#include "ztdbpgconninfo.h"
#include "ztdbpgdriver_i.h"
#include "ztdbpgstatements.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

// The connection: made with the module's defaults, made again after a lost one (waiting for
// a primary where asked), its session's settings, its cancel object and its passwords kept
// out of every message.

using namespace ztdb_internal::pg;

namespace {

// Notices (a warning before the server shuts down, say) are no business of the caller's
// output; what matters reaches it as the error of the service that met it.
void drop_notice(void*, const PGresult*) {}

// What a connection uses unless its connection string (or, where libpq reads one, the
// environment) says otherwise: seconds, not hours, before a silent server or network is
// given up.
struct ConnectionDefault {
    const char* keyword;
    const char* value;
    const char* environment; // the variable libpq reads it from, if any
};
const ConnectionDefault connection_defaults[] = {
    {"connect_timeout", "10", "PGCONNECT_TIMEOUT"},
    {"keepalives", "1", nullptr},
    {"keepalives_idle", "10", nullptr},
    {"keepalives_interval", "3", nullptr},
    {"keepalives_count", "3", nullptr},
    {"tcp_user_timeout", "15000", nullptr},
};

// The session's settings the module sets where nobody else did (the server's
// configuration, the role, or the connection's `options`): no session of the module holds
// rows for long when its client went silent, nor waits for ever on another's.
struct SessionDefault {
    const char* name;
    const char* value;
};
const SessionDefault session_defaults[] = {
    {"idle_in_transaction_session_timeout", "60s"},
    {"lock_timeout", "30s"},
    // Every statement of the module has an index path; statistics taken while a table was
    // tiny (autovacuum analyzes a new table early) must not make a cached plan scan it
    // whole for every change afterwards.
    {"enable_seqscan", "off"},
    // With scans so priced, a plan that still scans (a bulk load's staging table) costs
    // far above jit_above_cost, and compiling it took longer than the statement's work: a
    // tenth of a second per chunk of a load.
    {"jit", "off"},
};

} // namespace

ZtDbPgDriver::ZtDbPgDriver() = default;

ZtDbPgDriver::~ZtDbPgDriver() {
    close();
    PQfreeCancel(cancel_.exchange(nullptr));
}

void ZtDbPgDriver::interrupt() noexcept {
    if (PGcancel* cancel = cancel_.load()) {
        char error[256];
        PQcancel(cancel, error, sizeof error);
    }
}

void ZtDbPgDriver::prepare_interrupt() {
    // PQreset keeps the connection's pointer but reaches a new server process: the cancel
    // object is renewed with every connection made (renew_cancel()), not by the pointer.
    if (conn_ != nullptr && cancel_.load() == nullptr) {
        renew_cancel();
    }
}

void ZtDbPgDriver::renew_cancel() {
    // The new one is in place before the old one goes, so that a handler never uses a
    // freed one. Outside any signal handler: called as a connection is made.
    PQfreeCancel(cancel_.exchange(conn_ != nullptr ? PQgetCancel(conn_) : nullptr));
}

std::string ZtDbPgDriver::redact(std::string message) const {
    for (const std::string& secret : secrets_) {
        for (std::size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + 3)) {
            message.replace(at, secret.size(), "***");
        }
    }
    return message;
}

ZtDbSqlStatus ZtDbPgDriver::lost(const char* doing) {
    std::string message = std::string(doing) + ": the connection to the server was lost (" +
                          trimmed(PQerrorMessage(conn_)) + ")";
    if (depth_ > 0) {
        message += "; the open transaction was rolled back: nothing of it was stored";
    }
    message += "; the next command reconnects";
    pipeline_.forget_transaction();
    xid_.clear();
    depth_ = 0;
    failed_ = false;
    schema_level_ = 0;
    prepared_.reset();
    return ZtDbSqlStatus::failure(ZtResult::CONNECTION_LOST, message, std::string(), Level::ENDED);
}

ZtDbSqlStatus ZtDbPgDriver::connect_failed(const char* doing) const {
    const std::string libpq = trimmed(PQerrorMessage(conn_));
    ZtResult::CodeID code = ZtResult::CONNECTION_REFUSED;
    if (PQconnectionNeedsPassword(conn_) != 0 ||
        libpq.find("authentication failed") != std::string::npos ||
        libpq.find("no password supplied") != std::string::npos ||
        libpq.find("pg_hba.conf") != std::string::npos) {
        code = ZtResult::AUTH_FAILED;
    } else if (libpq.find("database \"") != std::string::npos &&
               libpq.find("does not exist") != std::string::npos) {
        code = ZtResult::NOT_FOUND;
    }
    return ZtDbSqlStatus::failure(code,
                                  std::string(doing) + " " + location_.c_str() + ": " + libpq);
}

ZtDbSqlStatus ZtDbPgDriver::open_conninfo(const ZtString& conninfo, OpenMode mode) {
    close();
    conninfo_ = conninfo.c_str();
    location_ = mask_password(conninfo_).c_str();
    secrets_.clear();
    std::string pooling;
    per_transaction_ = false;
    if (take_parameter(conninfo_, kPoolModeKey, pooling)) {
        if (pooling != "session" && pooling != "transaction") {
            const std::string message = std::string(kPoolModeKey) + " must be session or " +
                                        "transaction, not \"" + pooling + "\"";
            conninfo_.clear();
            location_ = "";
            return ZtDbSqlStatus::failure(ZtResult::INVALID_ARGUMENT, message);
        }
        per_transaction_ = pooling == "transaction";
    }
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo_.c_str(), &parse_error);
    if (options == nullptr) {
        std::string message = "malformed connection string " + std::string(location_.c_str());
        if (parse_error != nullptr) {
            message += ": " + trimmed(parse_error);
            PQfreemem(parse_error);
        }
        // The parser may quote any part of the string; keep the password out.
        const std::string masked = location_.c_str();
        location_ = "";
        conninfo_.clear();
        return ZtDbSqlStatus::failure(ZtResult::INVALID_ARGUMENT,
                                      message.find("password") != std::string::npos
                                          ? "malformed connection string " + masked
                                          : message);
    }
    std::string server_options;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr &&
            std::strlen(option->val) >= 3) {
            secrets_.emplace_back(option->val);
        }
        if (std::strcmp(option->keyword, "options") == 0 && option->val != nullptr) {
            server_options = option->val;
        }
    }
    PQconninfoFree(options);
    if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && std::strlen(env) >= 3) {
        secrets_.emplace_back(env);
    }
    // libpq ends the password at the first '@' and takes the rest as the host, which its
    // messages then quote: every part after an '@' is a secret too.
    std::size_t begin = 0;
    std::size_t end = 0;
    if (is_uri(conninfo_) && uri_password(conninfo_, begin, end)) {
        const std::string password = conninfo_.substr(begin, end - begin);
        for (std::size_t at = 0; at != std::string::npos; at = password.find('@', at + 1)) {
            const std::string part = password.substr(at == 0 ? 0 : at + 1);
            if (part.size() >= 3) {
                secrets_.push_back(part);
            }
        }
    }

    // The caller's own startup options (the connection string's, or PGOPTIONS) go as they
    // are; the module's settings never go as startup options, which a pooler may refuse
    // (pgbouncer's default ignore_startup_parameters): they go with the session's first
    // statement, or behind a pooler in transaction mode with each transaction's first
    // statement, where they hold for that transaction alone.
    if (server_options.empty()) {
        const char* env = std::getenv("PGOPTIONS");
        server_options = env != nullptr ? env : "";
    }
    server_options_ = server_options;
    // Read-only by the object's own transactions and its own refusals, not by a setting of
    // the session, which a pooler would hand on to another client.
    read_only_ = mode == ZtDbPgObj::READ_ONLY;
    std::random_device random;
    writer_ = static_cast<std::int64_t>(((static_cast<std::uint64_t>(random()) << 32) ^ random()) &
                                        0x7fffffffffffffffULL);
    const ZtDbSqlStatus connected = connect(primary_wait_ms_, "cannot connect to");
    if (!connected.ok()) {
        if (conn_ != nullptr) {
            PQfinish(conn_);
            conn_ = nullptr;
        }
        conninfo_.clear();
        location_ = "";
        read_only_ = false;
        return connected;
    }
    return ZtDbSqlStatus();
}

std::string ZtDbPgDriver::setup_sql(bool local) const {
    // The defaults where nobody else set them (the server's configuration, the role, the
    // caller's startup options); the busy timeout as the lock timeout, whoever set it.
    std::string text = "SELECT set_config(s.name, d.value, " +
                       std::string(local ? "true" : "false") + ") FROM (VALUES ";
    for (const SessionDefault& setting : session_defaults) {
        const bool busy = lock_timeout_ms_ > 0 && std::strcmp(setting.name, "lock_timeout") == 0;
        text += std::string(&setting == session_defaults ? "" : ", ") + "('" + setting.name +
                "', '" + (busy ? std::to_string(lock_timeout_ms_) + "ms" : setting.value) + "', " +
                (busy ? "true" : "false") + ")";
    }
    return text + ") AS d(name, value, forced) JOIN pg_settings s ON s.name = d.name " +
           "WHERE d.forced OR s.source = 'default'";
}

ZtDbSqlStatus ZtDbPgDriver::open(const std::string& location, const ZtDbOpenOptions& options) {
    set_primary_wait(options.primary_wait_ms);
    const ZtDbSqlStatus opened = open_conninfo(
        location.c_str(), options.read_only ? ZtDbPgObj::READ_ONLY : ZtDbPgObj::READ_WRITE);
    // Set after open_conninfo(), which closes first and so forgets the last open's; the
    // session's settings go with its first statement, which reads it then.
    lock_timeout_ms_ = std::max(options.busy_timeout_ms, 1);
    return opened;
}

void ZtDbPgDriver::close() {
    if (conn_ != nullptr) {
        // The server rolls back an open transaction when the connection ends.
        PQfinish(conn_);
        conn_ = nullptr;
    }
    conninfo_.clear();
    location_ = "";
    read_only_ = false;
    per_transaction_ = false;
    pipeline_.setup = false;
    pipeline_.forget_transaction();
    xid_.clear();
    prepared_.reset();
    schema_ready_ = false;
    changes_ready_ = false;
    blocks_ready_ = false;
    schema_level_ = 0;
    depth_ = 0;
    failed_ = false;
    // What one open set holds for that open alone.
    lock_timeout_ms_ = 0;
    check_ = Check();
    counts_.clear();
    token_table_ = 0;
    token_count_ = 0;
    session_start_.clear();
}

ZtDbSqlStatus ZtDbPgDriver::reconnect() {
    return connect(primary_wait_ms_, "cannot reconnect to");
}

bool ZtDbPgDriver::takes_writes() const {
    // Both are reported by the server as they change: a promoted standby says so at once.
    const char* standby = PQparameterStatus(conn_, "in_hot_standby");
    const char* setting = PQparameterStatus(conn_, "default_transaction_read_only");
    return (standby == nullptr || std::strcmp(standby, "on") != 0) &&
           (setting == nullptr || std::strcmp(setting, "on") != 0);
}

ZtDbSqlStatus ZtDbPgDriver::connect(int wait_ms, const char* doing) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    // A writer waits for a server that takes writes; a reader takes any server.
    const bool want_primary = wait_ms > 0 && !read_only_;
    for (int attempt = 0;; ++attempt) {
        if (conn_ == nullptr) {
            // The defaults come before the connection string, which overrides them; the
            // server's options after it, which hold its own.
            std::vector<const char*> keywords;
            std::vector<const char*> values;
            for (const ConnectionDefault& setting : connection_defaults) {
                if (setting.environment == nullptr || std::getenv(setting.environment) == nullptr) {
                    keywords.push_back(setting.keyword);
                    values.push_back(setting.value);
                }
            }
            keywords.insert(keywords.end(), {"dbname", "options", nullptr});
            values.insert(values.end(), {conninfo_.c_str(), server_options_.c_str(), nullptr});
            conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
            if (conn_ == nullptr) {
                return ZtDbSqlStatus::failure(ZtResult::NO_MEMORY, "cannot connect: out of memory");
            }
            PQsetNoticeReceiver(conn_, drop_notice, nullptr);
        } else if (attempt > 0 || PQstatus(conn_) != CONNECTION_OK || !takes_writes()) {
            PQreset(conn_);
        }
        prepared_.reset();
        schema_ready_ = false;
        changes_ready_ = false;
        blocks_ready_ = false;
        session_start_.clear();
        const bool up = PQstatus(conn_) == CONNECTION_OK;
        if (up && (!want_primary || takes_writes())) {
            // The settings go with the session's first statement, in its round trip; behind
            // a pooler in transaction mode with each transaction's (see Pipeline::local).
            pipeline_.setup = !per_transaction_;
            renew_cancel();
            return ZtDbSqlStatus();
        }
        if (Clock::now() >= deadline) {
            const ZtDbSqlStatus result =
                up ? ZtDbSqlStatus::failure(ZtResult::READ_ONLY,
                                            std::string(doing) + " " + location_.c_str() +
                                                ": the server takes no writes (a standby)")
                   : connect_failed(doing);
            if (wait_ms > 0) {
                char waited[64];
                std::snprintf(waited, sizeof waited, "; no primary within %g s", wait_ms / 1000.0);
                return ZtDbSqlStatus::failure(result.code(), result.message() + waited);
            }
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

ZtDbSqlStatus ZtDbPgDriver::wait_for_primary(int ms) {
    ZtDbSqlStatus result = check_open();
    if (!result.ok() || read_only_ || (PQstatus(conn_) == CONNECTION_OK && takes_writes())) {
        return result;
    }
    if (depth_ > 0) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED,
                                      "cannot wait for a primary inside a transaction");
    }
    return connect(ms, "cannot reconnect to");
}

bool ZtDbPgDriver::met_no_primary(ZtResult::CodeID last) const {
    return !read_only_ && (last == ZtResult::READ_ONLY || last == ZtResult::CONNECTION_LOST ||
                           last == ZtResult::CONNECTION_REFUSED);
}

ZtDbSqlStatus ZtDbPgDriver::check_open() {
    if (conn_ == nullptr) {
        return ZtDbSqlStatus::failure(ZtResult::FAILED, "the database is not open");
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        // A new connection holds nothing of the transaction the old one had open.
        if (depth_ > 0) {
            return lost("cannot go on");
        }
        return reconnect();
    }
    return ZtDbSqlStatus();
}

bool ZtDbPgDriver::is_read_only() const {
    return conn_ == nullptr || read_only_ || !takes_writes();
}
