// The panel store, and the calls through which the library's out-of-core drivers reach it.
#include "platform/solver/panel_store.h"

#include <atomic>
#include <cstring>

#include "platform/solver/codes.h"
#include "platform/testing/solver.h"

namespace zul::solver {

/// The test seam: the n-th read or write from now fails, counted from 1; 0 is off.
std::atomic<int64_t> reads_to_failure{0};
std::atomic<int64_t> writes_to_failure{0};

namespace {

/// Writes of at most this many bytes wait in the buffer for their neighbours.
constexpr int64_t write_buffer_bytes = int64_t{1} << 20;

// The compare-exchange reloads left when it fails, so concurrent callers each take a different
// count. Starting at 3, calls see 3, 2 and 1, and only the one that sees 1 returns true; from then
// on the countdown rests at 0 and nothing fails.
bool injected_failure(std::atomic<int64_t>& countdown) {
    int64_t left = countdown.load(std::memory_order_relaxed);
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

// Value streams have files of their own, one for L and one for U; the other streams share the
// structure file.
bool is_value_stream(int stream) { return stream == stream_l_values || stream == stream_u_values; }

}  // namespace

// Must run before the describe calls, which size their arrays from supernode_count_. The write
// buffer is allocated here once, and write never needs it to grow.
int PanelStore::open(const char* folder, int64_t supernode_count) {
    supernode_count_ = supernode_count;
    pending_ = Buffer<std::byte>(write_buffer_bytes);
    if (!pending_) return ksv_no_memory;
    return structure_file_.open(folder) ? ksv_success : ksv_file_error;
}

// Copies the panel boundaries: supernode s covers starts[s - 1] up to starts[s]. Offsets are taken
// relative to starts[0], so the array may begin at any base. Returns false when memory runs out.
bool PanelStore::describe(int stream, int64_t element_bytes, const int64_t* starts) {
    Stream& s = streams_[stream];
    s.starts = Buffer<int64_t>(supernode_count_ + 1);
    if (!s.starts) return false;
    std::copy_n(starts, supernode_count_ + 1, s.starts.data());
    s.element_bytes = element_bytes;
    // Structure streams lie end to end in one file, so each takes the current total as its base.
    // With 4-byte elements, a first stream of 100 elements gets base 0 and the next gets 400.
    // Describing a stream twice would reserve its space twice.
    if (!is_value_stream(stream)) {
        s.byte_base = structure_bytes_;
        structure_bytes_ += (starts[supernode_count_] - starts[0]) * element_bytes;
    }
    return true;
}

bool PanelStore::describe_heights(const int64_t* heights) {
    heights_ = Buffer<int64_t>(supernode_count_);
    if (!heights_) return false;
    std::copy_n(heights, supernode_count_, heights_.data());
    return true;
}

// Needs both the heights and the L values stream described, because the width is derived from the
// L panel. With height 10 and 30 L elements the width is 3, so the U panel has leading dimension
// 7.
int64_t PanelStore::leading_dimension(int stream, int64_t supernode) const {
    const int64_t height = heights_[supernode - 1];
    if (stream != stream_u_values) return height;
    // U12^T has the rows below the diagonal block.
    const int64_t width = elements(stream_l_values, supernode, supernode) / height;
    return height - width;
}

const TemporaryFile& PanelStore::file_of(int stream) const {
    if (!is_value_stream(stream)) return structure_file_;
    return value_files_[stream == stream_l_values ? part_l : part_u];
}

// Every file access passes through here. The first failure stays in status_ and turns later
// transfers into no-ops, so callers may issue a series and check once at the end.
void PanelStore::transfer(bool reading, int stream, int64_t byte_offset, void* memory,
                          int64_t bytes) {
    if (status_ != 0 || bytes == 0) return;
    const TemporaryFile& file = file_of(stream);
    const int64_t at = streams_[stream].byte_base + byte_offset;
    bool done;
    if (reading) {
        // An injected failure skips the file access itself. The counters count attempts, so a
        // failed transfer is included.
        done = !injected_failure(reads_to_failure) && file.read(memory, at, bytes);
        ++counters.reads;
        counters.bytes_read += bytes;
    } else {
        done = !injected_failure(writes_to_failure) && file.write(memory, at, bytes);
        ++counters.writes;
        counters.bytes_written += bytes;
    }
    if (!done) status_ = reading ? ooc_read_failed : ooc_write_failed;
}

// Sizes the in-memory copy of the most recently written L values and empties it. Zero or fewer
// bytes turns it off, which counts as success.
bool PanelStore::keep_tail(int64_t bytes) {
    tail_ = {};
    tail_begin_ = tail_end_ = 0;
    if (bytes <= 0) return true;
    tail_ = Buffer<std::byte>(bytes);
    return bool(tail_);
}

// The tail is a ring in which file byte b sits at b % capacity, so a range may wrap and need two
// copies. The caller must have checked that the range lies within tail_begin_ and tail_end_.
void PanelStore::copy_tail(int64_t byte_offset, std::byte* to, int64_t bytes) const {
    const int64_t capacity = tail_.size();
    for (int64_t done = 0; done < bytes;) {
        const int64_t at = (byte_offset + done) % capacity;
        const int64_t piece = std::min(bytes - done, capacity - at);
        std::memcpy(to + done, tail_.data() + at, piece);
        done += piece;
    }
}

void PanelStore::add_to_tail(int64_t byte_offset, const void* from, int64_t bytes) {
    const int64_t capacity = tail_.size();
    if (capacity == 0) return;
    // The ring can hold only one contiguous file range, so a write that doesn't continue it starts
    // a new one. A write larger than the ring leaves it empty but positioned at the end of that
    // write, so the next panel can follow on.
    if (byte_offset != tail_end_ || bytes > capacity) {
        tail_begin_ = tail_end_ = byte_offset + bytes;
        if (bytes > capacity) return;
        tail_begin_ = byte_offset;
    }
    const auto* source = static_cast<const std::byte*>(from);
    for (int64_t done = 0; done < bytes;) {
        const int64_t at = (byte_offset + done) % capacity;
        const int64_t piece = std::min(bytes - done, capacity - at);
        std::memcpy(tail_.data() + at, source + done, piece);
        done += piece;
    }
    tail_end_ = byte_offset + bytes;
    // Bytes that were overwritten leave the range. With capacity 100 and a range of 0 to 80,
    // adding 50 bytes fills slots 80 to 99 and then 0 to 29; the range becomes 30 to 130.
    tail_begin_ = std::max(tail_begin_, tail_end_ - capacity);
}

// The tail answers only when it covers the whole range; a partial overlap goes to the file. Bytes
// waiting in the write buffer are flushed first if they belong to this stream, since the file
// doesn't have them yet.
void PanelStore::read(int stream, int64_t byte_offset, void* memory, int64_t bytes) {
    const bool in_tail = stream == stream_l_values && tail_ && byte_offset >= tail_begin_ &&
                         byte_offset + bytes <= tail_end_;
    if (!in_tail) {
        if (stream == pending_stream_) flush();
        return transfer(true, stream, byte_offset, memory, bytes);
    }
    // After a failure the destination is left untouched here too, just as transfer leaves it.
    if (status_ == 0) copy_tail(byte_offset, static_cast<std::byte*>(memory), bytes);
}

// The buffer is emptied even when the transfer fails; the failure remains in status_.
void PanelStore::flush() {
    if (pending_bytes_ == 0) return;
    transfer(false, pending_stream_, pending_offset_, pending_.data(), pending_bytes_);
    pending_bytes_ = 0;
}

// Supernodes count from 1 and last is included. Consecutive panels are contiguous in the file, so
// one read fetches them all; an empty run reads nothing.
void PanelStore::read_run(int stream, int64_t first, int64_t last, void* to) {
    if (first > last) return;
    const Stream& s = streams_[stream];
    read(stream, (s.starts[first - 1] - s.starts[0]) * s.element_bytes, to,
         elements(stream, first, last) * s.element_bytes);
}

// Reads the bottom rows of each column and packs them with leading dimension rows. For height 5
// and rows 2, column 1 is read from element 8 of the panel and stored at element 2. When all rows
// are wanted the panel is contiguous and a single read is enough.
void PanelStore::read_trailing(int stream, int64_t supernode, int64_t rows, int64_t height,
                               int64_t columns, void* to) {
    if (rows == height) return read_run(stream, supernode, supernode, to);
    const Stream& s = streams_[stream];
    const int64_t base = (s.starts[supernode - 1] - s.starts[0]) * s.element_bytes;
    for (int64_t column = 0; column < columns; ++column) {
        read(stream, base + (column * height + height - rows) * s.element_bytes,
             static_cast<std::byte*>(to) + column * rows * s.element_bytes, rows * s.element_bytes);
    }
}

// Small writes are joined while each begins where the pending bytes end, which turns many panels
// into one transfer. The tail is updated first, so L values can be read back before they reach the
// file.
void PanelStore::write(int stream, int64_t supernode, const void* from, int64_t bytes) {
    const Stream& s = streams_[stream];
    const int64_t offset = (s.starts[supernode - 1] - s.starts[0]) * s.element_bytes;
    if (stream == stream_l_values) add_to_tail(offset, from, bytes);
    const bool follows = pending_bytes_ > 0 && stream == pending_stream_ &&
                         offset == pending_offset_ + pending_bytes_;
    if (!follows || pending_bytes_ + bytes > write_buffer_bytes) flush();
    // Large panels skip the extra copy. Smaller bytes just before them may still be waiting in the
    // buffer; the ranges don't overlap, so it doesn't matter which reaches the file first.
    if (bytes > write_buffer_bytes / 4) {
        return transfer(false, stream, offset, const_cast<void*>(from), bytes);
    }
    if (pending_bytes_ == 0) {
        pending_stream_ = stream;
        pending_offset_ = offset;
    }
    std::memcpy(pending_.data() + pending_bytes_, from, bytes);
    pending_bytes_ += bytes;
}

void PanelStore::read_at(int stream, int64_t position, int64_t count, void* to) {
    const int64_t bytes = streams_[stream].element_bytes;
    read(stream, position * bytes, to, count * bytes);
}

// The flush comes first so that older buffered bytes can't land on top of these later.
void PanelStore::write_at(int stream, int64_t position, int64_t count, const void* from) {
    const int64_t bytes = streams_[stream].element_bytes;
    flush();
    transfer(false, stream, position * bytes, const_cast<void*>(from), count * bytes);
}

void PanelStore::write_stream(int stream, const void* from) {
    const Stream& s = streams_[stream];
    flush();
    transfer(false, stream, 0, const_cast<void*>(from),
             (s.starts[supernode_count_] - s.starts[0]) * s.element_bytes);
}

namespace {

/// The store of a call; a failure that happened earlier stays in its status.
template <Index I>
PanelStore& store_of(ooc_panel_state* state, I* status) {
    // The caller's status is written only on failure, so a value already there survives a healthy
    // store.
    PanelStore& store = *state->store;
    if (store.status() != 0) *status = store.status();
    return store;
}

template <Index I>
void finish(const PanelStore& store, I* status) {
    if (store.status() != 0) *status = store.status();
}

template <Index I>
void ini_struc(ooc_panel_state* state, const I* stream, const I*, I*, I* status) {
    PanelStore& store = store_of(state, status);
    // Writes that were held back go out now, so their failure shows in this call's status. The
    // window is then emptied: first 1 and last 0 contain no supernode.
    store.flush();
    PanelStore::Window& window = store.windows[*stream];
    window.first = 1;
    window.last = 0;
    window.part_count = 0;
    window.branch_end = 0;
    finish(store, status);
}

/// Plans the largest run from `supernode` in the direction that fits the window, one panel at
/// least.
template <Index I>
I look_set_fb(ooc_panel_state* state, const I* stream, const I* supernode, const I*, const int64_t*,
              const I*, const char* direction, int64_t* read_offset, int64_t* position,
              I* run_length, const I*, I* status, int64_t) {
    // Returns 1 when the panel is already in the window and 0 when the caller must read the
    // planned run, whose offset and length are set only then.
    PanelStore& store = store_of(state, status);
    PanelStore::Window& window = store.windows[*stream];
    const int64_t s = *supernode;
    const bool resident = window.first <= s && s <= window.last;
    if (!resident) {
        // Setting bit 0x20 folds ASCII upper case to lower, so F and f both mean forward; anything
        // else goes backward.
        const bool forward = (*direction | 0x20) == 'f';
        int64_t first = s, last = s;
        if (forward) {
            // With capacity 100 and panels of 40, 50 and 30 elements, going forward from 1 takes
            // panels 1 and 2, and panel 2 is at position 41. Going backward from 3 takes 2 and 3,
            // and panel 3 is at position 51.
            while (last < store.supernode_count() &&
                   store.elements(*stream, first, last + 1) <= window.capacity) {
                ++last;
            }
        } else {
            while (first > 1 && store.elements(*stream, first - 1, last) <= window.capacity) {
                --first;
            }
        }
        window.first = first;
        window.last = last;
        *read_offset = 1;
        *run_length = I(last - first + 1);
    }
    *position = 1 + store.start(*stream, s) - store.start(*stream, window.first);
    finish(store, status);
    return resident ? 1 : 0;
}

template <Index I>
void set_branch(ooc_panel_state* state, const I* stream, const I* branch_length, const I* parts,
                const I* tree_part_ranges, const I*, const int64_t*, const I*, I* status) {
    PanelStore& store = store_of(state, status);
    PanelStore::Window& window = store.windows[*stream];
    const int length = int(*branch_length);
    // The window's array of parts has a fixed size, so the length is checked before anything is
    // stored.
    if (length < 0 || length > PanelStore::Window::most_parts) {
        *status = ooc_bad_request;
        return;
    }
    // From the top down, so that the parts shared with the last branch stay where they were.
    int64_t offset = 0;
    for (int level = length - 1; level >= 0; --level) {
        const I part = parts[level];
        // Parts count from 1 and each has a first and last supernode: part 3 uses entries 4 and 5.
        // An empty range takes no room.
        const int64_t first = tree_part_ranges[2 * (part - 1)];
        const int64_t last = tree_part_ranges[2 * (part - 1) + 1];
        window.parts[level] = {first, last, offset};
        if (first <= last) offset += store.elements(*stream, first, last);
    }
    window.part_count = length;
    window.branch_end = offset;
    // Runs are placed after the branch, and its end may have moved, so the previous run no longer
    // counts as present.
    window.first = 1;
    window.last = 0;
    if (offset > window.capacity) *status = ooc_bad_request;
    if (*stream == stream_rows) {
        store.counters.branches += 1;
        store.counters.longest_branch = std::max<int64_t>(store.counters.longest_branch, length);
        store.counters.runs_in_branch = 0;
    }
    finish(store, status);
}

template <Index I>
I look_set_pnls(ooc_panel_state* state, const I* stream, const I* first, const I*, const int64_t*,
                const I* last, const char*, int64_t* read_position, int64_t*, I* count, const I*,
                I* status, int64_t) {
    PanelStore& store = store_of(state, status);
    PanelStore::Window& window = store.windows[*stream];
    const int64_t room = window.capacity - window.branch_end;
    // A negative count asks how many panels fit behind the branch, possibly 0. A positive count is
    // a demand: if it doesn't fit, the call returns 1 and leaves the window as it was.
    if (*count < 0) {
        I placed = 0;
        while (*first + placed <= *last &&
               store.elements(*stream, *first, *first + placed) <= room) {
            ++placed;
        }
        *count = placed;
    } else if (*count > 0 && store.elements(*stream, *first, *first + *count - 1) > room) {
        return 1;
    }
    window.first = *first;
    window.last = *first + *count - 1;
    *read_position = window.branch_end + 1;
    finish(store, status);
    return 0;
}

template <Index I>
I look_kpanel(ooc_panel_state* state, const I* stream, const I* supernode, const int64_t*,
              int64_t* position, int64_t* extent, const I*, I* status) {
    PanelStore& store = store_of(state, status);
    const PanelStore::Window& window = store.windows[*stream];
    // Turns a global position into one in the window's memory. If a part begins at stream element
    // 200 and is held at offset 50, position 231 becomes 81. Returns 0, with position and extent
    // unchanged, when neither the branch nor the current run holds the supernode.
    const int64_t s = *supernode;
    // Global positions count from 1, the stream's elements from 0.
    const auto place = [&](int64_t first, int64_t offset) {
        *position = offset + (*position - 1 - store.start(*stream, first)) + 1;
        *extent = store.leading_dimension(*stream, s);
        finish(store, status);
        return I(1);
    };
    for (int level = 0; level < window.part_count; ++level) {
        const PanelStore::Window::Part& part = window.parts[level];
        if (part.first <= s && s <= part.last) return place(part.first, part.offset);
    }
    if (window.first <= s && s <= window.last) return place(window.first, window.branch_end);
    finish(store, status);
    return 0;
}

template <Index I>
void read_npanels(ooc_panel_state* state, const I* stream, const I*, const I* first, const I* last,
                  const int64_t*, const I*, void* destination, const I*, const I*, I* status) {
    PanelStore& store = store_of(state, status);
    store.read_run(*stream, *first, *last, destination);
    // Only the rows stream is counted, so reading the same run for other streams doesn't count it
    // again.
    if (*stream == stream_rows && store.windows[*stream].part_count > 0) {
        PanelStoreCounters& c = store.counters;
        c.runs += 1;
        c.most_runs = std::max(c.most_runs, ++c.runs_in_branch);
    }
    finish(store, status);
}

template <Index I>
void read_kpanel(ooc_panel_state* state, const I* stream, const I* supernode, const int64_t* rows,
                 const int64_t* height, const int64_t* columns, void* destination, const I*,
                 I* status) {
    PanelStore& store = store_of(state, status);
    store.read_trailing(*stream, *supernode, *rows, *height, *columns, destination);
    finish(store, status);
}

template <Index I>
void write_jpanel(ooc_panel_state* state, const I* stream, const I* supernode, const int64_t* count,
                  const void* source, const I*, I* status) {
    PanelStore& store = store_of(state, status);
    // The offset comes from the described boundaries, so a panel of another size would spill into
    // its neighbour or leave a gap.
    if (store.elements(*stream, *supernode, *supernode) != *count) {
        *status = ooc_bad_request;
        return;
    }
    // The bytes may only be buffered at this point, so a write failure can surface in the status
    // of a later call.
    store.write(*stream, *supernode, source, *count * store.element_bytes(*stream));
    ++store.counters.panel_writes;
    finish(store, status);
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(ooc_ini_struc, ini_struc<I>)
ZUL_KSV_EXPORT_BY_WIDTH(ooc_look_set_fb, look_set_fb<I>)
ZUL_KSV_EXPORT_BY_WIDTH(ooc_set_branch, set_branch<I>)
ZUL_KSV_EXPORT_BY_WIDTH(ooc_look_set_pnls, look_set_pnls<I>)
ZUL_KSV_EXPORT_BY_WIDTH(ooc_look_kpanel, look_kpanel<I>)
ZUL_KSV_EXPORT_BY_WIDTH(quarven_read_npanels_ooc, read_npanels<I>)
ZUL_KSV_EXPORT_BY_WIDTH(quarven_read_kpanel_ooc, read_kpanel<I>)
ZUL_KSV_EXPORT_BY_WIDTH(quarven_write_jpanel_ooc, write_jpanel<I>)

}  // namespace zul::solver

namespace zul::testing {

// Counts transfers rather than panels: joined writes count once, and reads answered from the tail
// not at all. The countdowns are shared by all stores; passing 0 for both turns them off.
void fail_panel_transfer(int64_t nth_read, int64_t nth_write) {
    solver::reads_to_failure = nth_read;
    solver::writes_to_failure = nth_write;
}

}  // namespace zul::testing
