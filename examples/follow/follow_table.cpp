// follow_table: prints each change other clients make to a table of a database, as it
// comes, for a number of seconds. It waits on the view's descriptor with poll(), as any
// event loop would; the library starts no thread of its own.
//
//   follow_table DATABASE [SECONDS] [TABLE]
//
// DATABASE is any target the shell takes (a SQLite file, a postgresql:// URI). Each change
// is one line on standard output ("appended 7 name"); a note on how the table is followed
// goes to standard error. Exit status 0 after SECONDS (10 by default), 1 when the database
// cannot be opened or followed.
#include <ztdbregistry_i.h>
#include <ztdbview_i.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

namespace {

// guide-block print
void print(const ZtDbView::Change& change) {
    using Kind = ZtDbView::Change::Kind;
    switch (change.kind) {
    case Kind::APPENDED:
        std::cout << "appended " << change.index << " " << change.name << "\n";
        break;
    case Kind::RENAMED:
        std::cout << "renamed " << change.index << " " << change.name << "\n";
        break;
    case Kind::REPLACED:
        std::cout << "replaced " << change.index << "\n";
        break;
    case Kind::DELETED:
        std::cout << "deleted " << change.index << "\n";
        break;
    case Kind::ERASED:
        std::cout << "erased " << change.index << "\n";
        break;
    case Kind::RELOADED:
        std::cout << "reloaded " << change.entries << "\n"; // read the table again
        break;
    }
}
// guide-block end

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: follow_table DATABASE [SECONDS] [TABLE]\n";
        return 1;
    }
    ZtDbSession::Options options;
    options.slots_on_demand = true;
    if (argc > 3) {
        options.table = argv[3];
    }
    const auto seconds = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10);
    std::string error;
    ZtResult::CodeID code = ZtResult::OK;
    std::unique_ptr<ZtDbSession> session =
        ZtDbRegistry::instance().open(argv[1], options, error, code);
    if (!session) {
        std::cerr << "follow_table: " << error << "\n";
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + seconds;
    // guide-block follow
    ZtDbView view(*session, !session->answers_without_slots());
    const ZtDbView::Answer subscribed = view.subscribe();
    if (!subscribed.ok()) {
        std::cerr << "follow_table: " << subscribed.message << "\n";
        return 1;
    }
    if (!subscribed.message.empty()) {
        std::cerr << "follow_table: " << subscribed.message << "\n"; // how it is followed
    }
    std::cout << "following " << view.table().get_name().c_str() << std::endl;
    std::vector<ZtDbView::Change> changes;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{view.descriptor(), POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) < 0) {
            break;
        }
        if (ready.revents == 0) {
            continue;
        }
        const ZtDbView::Answer taken = view.take_changes(changes);
        if (!taken.ok()) {
            std::cerr << "follow_table: " << taken.message << "\n";
            return 1;
        }
        for (const ZtDbView::Change& change : changes) {
            print(change);
        }
        std::cout.flush();
    }
    // guide-block end
    return 0;
}
