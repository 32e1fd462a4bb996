// The panel store: each supernode's data of each stream, in private temporary files.
//
// The streams of the structure (row lists, assembly and target lists) share one file and are
// written once, at the analysis. The value streams of a factor number lie in that factor's own
// files. Within a stream the supernodes follow one another, so a run of panels is one transfer.
// Small panels are gathered in a buffer and written together.
#pragma once

#include "platform/solver/out_of_core.h"
#include "platform/solver/temporary_file.h"
#include "support/buffer.h"

namespace zul::solver {

/// What the store has moved since it was made.
struct PanelStoreCounters {
    int64_t reads = 0;  ///< System calls.
    int64_t writes = 0;
    int64_t bytes_read = 0;
    int64_t bytes_written = 0;
    int64_t panel_writes = 0;
    // The windowed factorization: the branches and the runs that it placed, and the longest
    // branch and the most runs in one branch.
    int64_t branches = 0;
    int64_t runs = 0;
    int64_t longest_branch = 0;
    int64_t most_runs = 0;
    int64_t runs_in_branch = 0;
};

class PanelStore {
public:
    PanelStore() = default;
    PanelStore(const PanelStore&) = delete;

    /// `folder` was read at the analysis. Gives a ksv_error_code.
    [[nodiscard]] ZUL_VISIBLE int open(const char* folder, int64_t supernode_count);

    /// The stream's elements are `element_bytes` long; supernode s has elements
    /// starts[s - 1] .. starts[s] - 1, from 0. False when refused.
    [[nodiscard]] ZUL_VISIBLE bool describe(int stream, int64_t element_bytes,
                                            const int64_t* starts);

    /// The value streams of the factor that is made or used now.
    void use_value_files(TemporaryFile* files) {
        flush();
        value_files_ = files;
    }

    /// The first failure stays: every later transfer fails without trying.
    int status() const { return status_; }
    void clear_status() { status_ = 0; }

    /// Whole supernodes `first` to `last`, from 1.
    ZUL_VISIBLE void read_run(int stream, int64_t first, int64_t last, void* to);
    /// The last `rows` elements of each of `columns` columns of `height`, packed.
    ZUL_VISIBLE void read_trailing(int stream, int64_t supernode, int64_t rows, int64_t height,
                                   int64_t columns, void* to);
    /// Writes a supernode's data whole; `bytes` must be what describe() gave it.
    ZUL_VISIBLE void write(int stream, int64_t supernode, const void* from, int64_t bytes);
    /// Writes a whole stream at once.
    ZUL_VISIBLE void write_stream(int stream, const void* from);
    /// `count` elements of a stream from its element `position`, counted from 0. A write goes to
    /// the file at once, after what waits in the buffer.
    ZUL_VISIBLE void read_at(int stream, int64_t position, int64_t count, void* to);
    ZUL_VISIBLE void write_at(int stream, int64_t position, int64_t count, const void* from);
    /// Sends what waits in the write buffer.
    ZUL_VISIBLE void flush();

    /// Keeps a copy of the last `bytes` of the L values that were written, from which reads are
    /// served; 0 keeps none. False when refused.
    [[nodiscard]] ZUL_VISIBLE bool keep_tail(int64_t bytes);

    int64_t elements(int stream, int64_t first, int64_t last) const {
        return streams_[stream].starts[last] - streams_[stream].starts[first - 1];
    }
    int64_t start(int stream, int64_t supernode) const {
        return streams_[stream].starts[supernode - 1];
    }
    int64_t write_buffer_size() const { return pending_.size(); }
    int64_t element_bytes(int stream) const { return streams_[stream].element_bytes; }
    /// The leading dimension of a supernode's data in a stream.
    int64_t leading_dimension(int stream, int64_t supernode) const;
    /// By supernode: the rows of its panel. False when refused.
    [[nodiscard]] ZUL_VISIBLE bool describe_heights(const int64_t* heights);
    int64_t supernode_count() const { return supernode_count_; }

    /// The windows: their capacity in elements, and the run that each holds. In the windowed
    /// factorization the parts of a branch lie first, the top one at the start, and the run after
    /// them.
    struct Window {
        int64_t capacity = 0;
        int64_t first = 1;
        int64_t last = 0;
        struct Part {
            int64_t first, last, offset;
        };
        static constexpr int most_parts = 32;
        Part parts[most_parts] = {};
        int part_count = 0;
        int64_t branch_end = 0;  ///< Where the run begins, from 0.
    };
    Window windows[stream_count];

    PanelStoreCounters counters;

private:
    struct Stream {
        int64_t element_bytes = 0;
        int64_t byte_base = 0;  ///< In its file.
        Buffer<int64_t> starts;
    };

    const TemporaryFile& file_of(int stream) const;
    void transfer(bool reading, int stream, int64_t byte_offset, void* memory, int64_t bytes);
    /// Reads through the tail when it holds the bytes.
    void read(int stream, int64_t byte_offset, void* memory, int64_t bytes);
    void add_to_tail(int64_t byte_offset, const void* from, int64_t bytes);
    void copy_tail(int64_t byte_offset, std::byte* to, int64_t bytes) const;

    int64_t supernode_count_ = 0;
    int status_ = 0;
    Buffer<int64_t> heights_;
    Stream streams_[stream_count];
    int64_t structure_bytes_ = 0;
    TemporaryFile structure_file_;
    TemporaryFile* value_files_ = nullptr;

    // The tail of the L values: bytes [tail_begin_, tail_end_) of the stream, in a ring.
    Buffer<std::byte> tail_;
    int64_t tail_begin_ = 0;
    int64_t tail_end_ = 0;

    // Writes that wait, all to one stream and one after the other.
    Buffer<std::byte> pending_;
    int pending_stream_ = 0;
    int64_t pending_offset_ = 0;
    int64_t pending_bytes_ = 0;
};

}  // namespace zul::solver
