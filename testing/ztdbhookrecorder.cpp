/*
 * Routes assertion reports to the newest recorder through a static pointer; each recorder restores
 * the handler and recorder it saved, so they must be destroyed in reverse order.
 */
#include "ztdbhookrecorder_i.h"

ZtDbHookRecorder* ZtDbHookRecorder::active_ = nullptr;

ZtDbHookRecorder::ZtDbHookRecorder()
    : previous_handler_(kor_assertion_handler), previous_recorder_(active_) {
    active_ = this;
    kor_assertion_handler = &ZtDbHookRecorder::record;
}

ZtDbHookRecorder::~ZtDbHookRecorder() {
    active_ = previous_recorder_;
    kor_assertion_handler = previous_handler_;
}

void ZtDbHookRecorder::record(const char* file, int line) {
    if (active_ != nullptr) {
        active_->reports_.push_back(Report{file != nullptr ? file : "", line});
    }
}
