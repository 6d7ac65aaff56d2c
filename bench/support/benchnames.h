// The entries the database benchmarks store: names as people have them, in no order
// ("first.last.NNNNNNN", some of them UTF-8) with payloads of 30 to 60 bytes, made by a
// seeded generator, so that every run and every process stores the same rows; and, for the
// one row that says it is the best case, names in index order ("entry0000000"). Entry i
// is a function of i alone, so any entry can be named without making the others.
#ifndef BENCHNAMES_H
#define BENCHNAMES_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

/// The order of the names: none, as people have them, or the index order of the best case.
enum class Order { Unordered, Ordered };

namespace detail {

/// SplitMix64: a well-mixed 64-bit value for each input, the same on every machine.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

/// The generator's seed: fixed, so that runs are alike.
constexpr std::uint64_t kSeed = 29;

// Names without spaces, tabs, quotes or backslashes, so that they pass unquoted through a
// line of NAME<tab>PAYLOAD, a shell command and an SQL literal; one first name in ten and
// one last name in ten come from the UTF-8 lists, so that about a fifth of the names hold
// characters beyond ASCII.
constexpr const char* kFirst[] = {
    "anna",   "james",  "maria", "david",  "sofia",  "michael", "emma",  "thomas", "laura",
    "daniel", "julia",  "peter", "sarah",  "martin", "elena",   "paul",  "claire", "robert",
    "nina",   "george", "alice", "henry",  "olivia", "samuel",  "chloe", "lucas",  "hannah",
    "oscar",  "grace",  "felix", "amelia", "jack",   "isla",    "noah",  "freya",  "leo",
};
constexpr const char* kFirstUtf8[] = {"björn", "zoë",     "josé",   "søren", "renée",  "łukasz",
                                      "ольга", "дмитрий", "さくら", "chloé", "jürgen", "agnès"};
constexpr const char* kLast[] = {
    "smith",     "jones",  "brown",   "taylor", "wilson",  "johnson", "walker", "wright",
    "green",     "hall",   "wood",    "harris", "clarke",  "martin",  "baker",  "young",
    "king",      "turner", "hill",    "moore",  "cooper",  "ward",    "morris", "bell",
    "fischer",   "weber",  "schmidt", "rossi",  "bianchi", "dubois",  "moreau", "nowak",
    "lindqvist", "murphy", "kelly",   "evans",  "novak",   "jansen",  "berg",   "costa",
};
constexpr const char* kLastUtf8[] = {"müller", "garcía", "ødegaard", "иванова", "田中",
                                     "nguyễn", "pérez",  "šimek",    "çelik",   "łęcki"};
constexpr const char* kWords[] = {
    "call",     "back",    "about", "the",    "invoice", "meeting", "moved",  "to",
    "thursday", "send",    "notes", "before", "lunch",   "check",   "stock",  "order",
    "renewal",  "pending", "paid",  "in",     "full",    "ask",     "for",    "quote",
    "delivery", "address", "new",   "phone",  "number",  "from",    "office", "visit",
};

template <class T, std::size_t N>
constexpr std::uint64_t size_of(const T (&)[N]) noexcept {
    return N;
}

} // namespace detail

/// The name of entry `i`. Unordered: "first.last.NNNNNNN", first and last names drawn by
/// the seeded generator and NNNNNNN a scrambling of i that no two entries below 10,000,000
/// share (from there on, i itself, with more digits), so that every name is distinct and
/// neighbours' names are far apart in the name index. Ordered: "entry" and i in 7 digits.
inline std::string entry_name(std::uint64_t i, Order order = Order::Unordered) {
    char number[24];
    if (order == Order::Ordered) {
        std::snprintf(number, sizeof number, "entry%07llu", static_cast<unsigned long long>(i));
        return number;
    }
    constexpr std::uint64_t kNumbers = 10000000;
    // i * 7919 + b modulo 10^7 is a bijection of [0, 10^7): 7919 is prime to 10.
    const std::uint64_t scrambled =
        i < kNumbers ? (i * 7919 + detail::mix(detail::kSeed) % kNumbers) % kNumbers : i;
    std::snprintf(number, sizeof number, "%07llu", static_cast<unsigned long long>(scrambled));
    const std::uint64_t draw = detail::mix(detail::kSeed ^ detail::mix(i));
    using detail::size_of;
    const std::uint64_t first = draw >> 8;
    const std::uint64_t last = draw >> 36;
    std::string name = draw % 10 == 0 ? detail::kFirstUtf8[first % size_of(detail::kFirstUtf8)]
                                      : detail::kFirst[first % size_of(detail::kFirst)];
    name += '.';
    name += (draw >> 4) % 10 == 0 ? detail::kLastUtf8[last % size_of(detail::kLastUtf8)]
                                  : detail::kLast[last % size_of(detail::kLast)];
    name += '.';
    name += number;
    return name;
}

/// The payload of entry `i`: words of a short note, 30 to 60 bytes of ASCII with no tab,
/// line end or quote, the length drawn by the generator. The same in both orders.
inline std::string entry_payload(std::uint64_t i) {
    std::uint64_t draw = detail::mix(detail::mix(detail::kSeed + 1) ^ i);
    const std::size_t length = 30 + static_cast<std::size_t>(draw % 31);
    std::string payload;
    while (payload.size() < length) {
        draw = detail::mix(draw);
        if (!payload.empty()) {
            payload += ' ';
        }
        payload += detail::kWords[draw % detail::size_of(detail::kWords)];
    }
    payload.resize(length);
    if (payload.back() == ' ') {
        payload.back() = '.';
    }
    return payload;
}

/// Entries as (name, payload) pairs.
using Rows = std::vector<std::pair<std::string, std::string>>;

/// Entries 0 to n - 1 in no order, made at the first call that asks for n of them (which
/// a benchmark makes before its timing starts) and kept for the process.
inline const Rows& entry_rows(std::uint64_t n) {
    static std::map<std::uint64_t, Rows> made;
    Rows& rows = made[n];
    if (rows.size() != n) {
        rows.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            rows.emplace_back(entry_name(i), entry_payload(i));
        }
    }
    return rows;
}

/// Writes `n` lines NAME<tab>PAYLOAD, entries 0 to n - 1, as load-file and COPY read them.
inline void write_entry_lines(std::ostream& out, std::uint64_t n, Order order = Order::Unordered) {
    for (std::uint64_t i = 0; i < n; ++i) {
        out << entry_name(i, order) << '\t' << entry_payload(i) << '\n';
    }
}

/// The label of a benchmark's order, for its name: "unordered", or "ordered_best_case".
inline const char* order_label(Order order) {
    return order == Order::Ordered ? "ordered_best_case" : "unordered";
}

} // namespace bench

#endif
