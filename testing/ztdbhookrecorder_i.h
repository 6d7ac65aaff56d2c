/// @file
/// ZtDbHookRecorder: installs a kor_assertion_handler that records every report (file and
/// line) for as long as the recorder lives, then puts the previous handler back.
#ifndef ZTDBHOOKRECORDER_I_H
#define ZTDBHOOKRECORDER_I_H

#include <ztassertion_i.h>

#include <ostream>
#include <string>
#include <vector>

/// Recorders nest: the innermost one records, and each restores what it found. Reports are
/// expected on the thread that owns the recorder.
class ZtDbHookRecorder {
public:
    /// One report: where the broken precondition was checked.
    struct Report {
        std::string file; ///< the bare name of the header holding the check
        int line;         ///< the check's line
        /// Same file and line.
        bool operator==(const Report& other) const {
            return file == other.file && line == other.line;
        }
        /// Writes "FILE:LINE".
        friend std::ostream& operator<<(std::ostream& out, const Report& report) {
            return out << report.file << ":" << report.line;
        }
    };

    ZtDbHookRecorder();
    ZtDbHookRecorder(const ZtDbHookRecorder&) = delete;
    ZtDbHookRecorder& operator=(const ZtDbHookRecorder&) = delete;
    ~ZtDbHookRecorder();

    ///@{
    /// Every report received, in order.
    const std::vector<Report>& reports() const noexcept { return reports_; }
    std::size_t count() const noexcept { return reports_.size(); }
    void clear() noexcept { reports_.clear(); }
    ///@}

    /// The hook this recorder replaced (null when none was installed).
    KorAssertionHandler previous_handler() const noexcept { return previous_handler_; }

private:
    static void record(const char* file, int line);

    static ZtDbHookRecorder* active_;
    KorAssertionHandler previous_handler_;
    ZtDbHookRecorder* previous_recorder_;
    std::vector<Report> reports_;
};

inline ZtDbHookRecorder* ZtDbHookRecorder::active_ = nullptr;

inline ZtDbHookRecorder::ZtDbHookRecorder()
    : previous_handler_(kor_assertion_handler), previous_recorder_(active_) {
    active_ = this;
    kor_assertion_handler = &ZtDbHookRecorder::record;
}

inline ZtDbHookRecorder::~ZtDbHookRecorder() {
    active_ = previous_recorder_;
    kor_assertion_handler = previous_handler_;
}

inline void ZtDbHookRecorder::record(const char* file, int line) {
    if (active_ != nullptr) {
        active_->reports_.push_back(Report{file != nullptr ? file : "", line});
    }
}

#endif
