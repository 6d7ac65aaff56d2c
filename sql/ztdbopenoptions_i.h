/// @file
/// ZtDbOpenOptions: how a tool asks for a database to be opened, whatever the engine. A
/// session's options (ZtDbSession::Options) are these and more; the SQL layer hands them as
/// they are to its driver's open().
#ifndef ZTDBOPENOPTIONS_I_H
#define ZTDBOPENOPTIONS_I_H

/// How to open a database, whatever the engine.
struct ZtDbOpenOptions {
    bool read_only = false;     ///< every change is refused
    bool no_create = false;     ///< a missing database is an error, not created
    int busy_timeout_ms = 2000; ///< how long a writer waits for another one's lock
    int primary_wait_ms = 0;    ///< on a server, how long a command waits for a primary
};

#endif
