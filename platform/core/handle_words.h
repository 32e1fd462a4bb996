// The 64 pointers of a solver's handle: the record, and a mark of the build that made it.
#pragma once

#include <algorithm>

#include "support/buffer.h"

namespace zul::platform {

/// One mark for each kind of record, so that a handle of one entry is no handle of another.
template <class Record>
class HandleWords {
public:
    explicit HandleWords(void** words) : words_(words) {}

    bool is_of_this_build() const { return !words_[0] || words_[1] == &build_mark; }
    Record* record() const { return static_cast<Record*>(words_[0]); }

    void reset(Owned<Record> fresh = {}) {
        const Owned<Record> old(record());
        std::fill_n(words_, 64, nullptr);
        if (!fresh) return;
        words_[0] = fresh.release();
        words_[1] = &build_mark;
    }

private:
    static inline char build_mark;
    void** words_;
};

}  // namespace zul::platform
