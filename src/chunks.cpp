#include "chunks.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pipeline.hpp"
#include "write/writing.hpp"

namespace pelmot {
namespace {

// The layout where a chunk begins or ends, as far as the tokens after it can
// tell: last_start only up to the depth, the rest of it is written before it
// is read. (At the end of the text, the depth may lie beyond last_start.)
LayoutState layout_summary(const LayoutState& state) {
  LayoutState summary;
  summary.plan = state.plan;
  summary.classes = state.classes;
  summary.start_tags_seen = state.start_tags_seen;
  summary.depth = state.depth;
  const std::size_t read =
      std::min<std::size_t>(std::size_t{state.depth} + 1, state.last_start.size());
  summary.last_start.assign(state.last_start.begin(),
                            state.last_start.begin() + static_cast<std::ptrdiff_t>(read));
  summary.preserve_depth = state.preserve_depth;
  if (state.preserve_depth) {
    summary.preserve_name = state.preserve_name;
    summary.preserve_start = state.preserve_start;
  }
  summary.inline_depth = state.inline_depth;
  summary.in_cdata = state.in_cdata;
  return summary;
}

bool same_layout(const LayoutState& a, const LayoutState& b) {
  return a.start_tags_seen == b.start_tags_seen && a.depth == b.depth &&
         a.last_start == b.last_start && a.preserve_depth == b.preserve_depth &&
         a.preserve_name == b.preserve_name && a.preserve_start == b.preserve_start &&
         a.inline_depth == b.inline_depth && a.in_cdata == b.in_cdata;
}

// The layout at a cut as the structure pass tells it, outside any preserved region.
LayoutState layout_at(const ChunkStart& start, const StructureScan& structure,
                      const FormatPlan& plan) {
  LayoutState state;
  state.plan = &plan;
  state.classes = &structure.classes;
  state.start_tags_seen = start.start_tags_seen;
  state.depth = static_cast<std::uint32_t>(start.open.size());
  if (!plan.line_breaks) return state;
  for (const std::size_t element : start.open) {
    const ContentClass content = structure.classes[element];
    state.last_start.emplace_back(content);
    // The outermost open element that holds character data.
    const bool text = content == ContentClass::text || content == ContentClass::mixed;
    if (!plan.inline_by_element && text && !state.inline_depth) {
      state.inline_depth = static_cast<std::uint32_t>(state.last_start.size() - 1);
    }
  }
  state.last_start.emplace_back(structure.classes[start.last_closed]);
  return state;
}

// A chunk written from the layout it assumed at its start.
struct ChunkRun {
  LayoutState start;  // summaries
  LayoutState end;
  bool at_rest = false;  // the writer, after its last token
  std::string output;
  std::exception_ptr failure;
  bool done = false;
  bool too_long = false;  // its result would not be held: it is written in its turn
};

// The most of a chunk's result that is held. A chunk is cut after about a
// MiB of result, so only a long construct, or a stretch without a place to
// cut (no end tag in it), makes more; that chunk is written when its turn
// comes, straight to the caller.
constexpr std::size_t most_held = std::size_t{4} << 20;

struct TooLong {};

class ChunkSchedule {
 public:
  ChunkSchedule(const StructureScan& structure, const FormatPlan& plan, const ChunkReader& read,
                std::size_t window_bytes)
      : structure_(structure),
        plan_(plan),
        read_(read),
        window_bytes_(window_bytes),
        runs_(structure.chunk_starts.size() + 1),
        ahead_(2 * std::size_t{plan.threads}) {}

  // Claims and writes chunks until none is left, or the run stops.
  void work() {
    Worker worker;
    while (write_one(worker, true)) {
    }
  }

  // Hands the chunks over in order, each once it is written and its start
  // proves right, written again from the right start when it does not.
  void emit_all(const std::function<void(std::string_view)>& emit) {
    Worker worker;
    LayoutState end;  // of the chunk handed over last
    bool at_rest = true;
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      ChunkRun run = wait_for(k, worker);
      if (run.failure) std::rethrow_exception(run.failure);
      // Written again, from the right start, straight to the caller.
      if (run.too_long || (k > 0 && !(at_rest && same_layout(run.start, end)))) {
        run = write_chunk(k, k == 0 ? assumed_start(0) : end, worker, &emit);
        ++written_again_;
      }
      if (!run.output.empty()) emit(run.output);
      end = std::move(run.end);
      at_rest = run.at_rest;
      {
        std::lock_guard lock(mutex_);
        if (run.output.capacity() <= most_held) spare_.push_back(std::move(run.output));
        handed_over_ = k + 1;
        if (!end.preserve_depth) {
          known_end_.reset();
        } else {
          known_end_ = Known{*end.preserve_depth, end.preserve_name, end.preserve_start};
        }
      }
      changed_.notify_all();
    }
  }

  std::size_t written_again() const { return written_again_; }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  // What a thread keeps from one chunk to the next.
  struct Worker {
    std::optional<Window> window;
    LayoutState state;
  };

  // A preserved region open at the end of the chunk handed over last.
  struct Known {
    std::uint32_t depth;
    std::string name;
    std::size_t start;
  };

  // Chunk k once it is written; the calling thread writes the next chunks
  // meanwhile, as far as it may.
  ChunkRun wait_for(std::size_t k, Worker& worker) {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (runs_[k].done) return std::move(runs_[k]);
        if (next_ == runs_.size() || next_ >= handed_over_ + ahead_) {
          changed_.wait(lock, [&] { return runs_[k].done; });
          return std::move(runs_[k]);
        }
      }
      write_one(worker, false);
    }
  }

  // Claims the next chunk and writes it; false when none is left or, unless
  // `may_wait`, none may be claimed yet.
  bool write_one(Worker& worker, bool may_wait) {
    std::size_t k = 0;
    LayoutState start;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopped_ || next_ == runs_.size()) return false;
        if (next_ < handed_over_ + ahead_) break;
        if (!may_wait) return false;
        changed_.wait(lock);
      }
      k = next_++;
      start = assumed_start(k);
    }
    ChunkRun run;
    try {
      run = write_chunk(k, start, worker, nullptr);
    } catch (const TooLong&) {
      run = ChunkRun();
      run.too_long = true;
    } catch (...) {
      run.failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      runs_[k] = std::move(run);
      runs_[k].done = true;
    }
    changed_.notify_all();
    return true;
  }

  // The layout chunk k is written from: the structure pass's, inside the
  // preserved region that a chunk handed over ends in while the element
  // that opened it is still open.
  LayoutState assumed_start(std::size_t k) const {
    if (k == 0) return make_layout_state(structure_, plan_);
    const ChunkStart& cut = structure_.chunk_starts[k - 1];
    LayoutState state = layout_at(cut, structure_, plan_);
    if (known_end_ && known_end_->depth < cut.open.size() &&
        cut.open[known_end_->depth] == known_end_->start) {
      state.preserve_depth = known_end_->depth;
      state.preserve_name = known_end_->name;
      state.preserve_start = known_end_->start;
    }
    return state;
  }

  // Chunk k from `start`: its result held, at most most_held of it (else
  // TooLong), or with `stream`, handed to it as it is made.
  ChunkRun write_chunk(std::size_t k, const LayoutState& start, Worker& worker,
                       const std::function<void(std::string_view)>* stream) {
    ChunkRun run;
    run.start = layout_summary(start);
    // The worker's room for every depth is kept: past the start's depth,
    // last_start is written before it is read.
    LayoutState& state = worker.state;
    std::vector<std::optional<ContentClass>> room = std::move(state.last_start);
    state = start;
    if (plan_.line_breaks) {
      room.resize(std::size_t{structure_.max_depth} + 1);
      std::copy(start.last_start.begin(), start.last_start.end(), room.begin());
      state.last_start = std::move(room);
    }
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        run.output = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    run.output.clear();
    // Collected through a sink: the memory of a result handed over before is
    // written again as it is, without being cleared first.
    const ResultSink collect = [&run, stream](std::string_view piece) {
      if (stream != nullptr) return (*stream)(piece);
      if (run.output.size() + piece.size() > most_held) throw TooLong();
      run.output.append(piece);
    };
    TokenWriter writer(plan_, &collect);
    if (k == 0) writer.begin_document();
    const bool last = k + 1 == runs_.size();
    const std::uint64_t begin = k == 0 ? 0 : structure_.chunk_starts[k - 1].offset;
    const std::uint64_t end = last ? std::string_view::npos : structure_.chunk_starts[k].offset;
    if (!worker.window) worker.window.emplace(window_bytes_);
    read_(begin, end, *worker.window,
          [&](TokenSource& tokens) { write_tokens(tokens, state, writer); });
    // The last chunk's writer ends the result with a line feed when it wants
    // one and its own part is empty: a chunk before it ends with an end tag.
    if (last) {
      writer.end_document();
    } else {
      writer.finish();
    }
    run.end = layout_summary(state);
    run.at_rest = writer.at_rest();
    return run;
  }

  const StructureScan& structure_;
  const FormatPlan& plan_;
  const ChunkReader& read_;
  const std::size_t window_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChunkRun> runs_;
  const std::size_t ahead_;
  std::size_t next_ = 0;         // the next chunk to claim
  std::size_t handed_over_ = 0;  // the chunks handed over
  std::optional<Known> known_end_;
  std::vector<std::string> spare_;  // results handed over, for their memory
  bool stopped_ = false;
  std::size_t written_again_ = 0;
};

}  // namespace

std::size_t piece_count(std::uint64_t text_size, const Chunking& chunking, unsigned threads) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(
      text_size / std::max<std::uint64_t>(chunking.bytes, 1), 1, std::max(threads, 1u)));
}

StructureScan scan_in_pieces(const PieceReader& read, std::uint64_t text_size,
                             const Chunking& chunking, unsigned threads, std::size_t window_bytes) {
  const std::size_t pieces = piece_count(text_size, chunking, threads);
  const auto share = [&](std::size_t j) {
    return j == pieces ? text_size : text_size / pieces * j;
  };
  std::vector<PieceScan> scans(pieces);
  std::vector<std::exception_ptr> failures(pieces);
  std::vector<char> scanned(pieces, 0);
  // Piece j up to where piece j + 1 begins, from `begin`: its share's start,
  // or where the piece before ends.
  const auto scan = [&](std::size_t j, std::uint64_t begin) {
    const PieceRead piece{j, begin, share(j), share(j + 1), scanned[j] == 0};
    const std::uint64_t stop =
        j + 1 == pieces ? std::uint64_t{std::string_view::npos} : share(j + 1);
    Window window(window_bytes);
    read(piece, window, [&](TokenSource& tokens) {
      scans[j] = scan_piece(tokens, begin, piece.first && j > 0, stop, chunking);
    });
    scanned[j] = 1;
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t j = 1; j < pieces; ++j) {
      try {
        helpers.emplace_back([&, j] {
          try {
            scan(j, share(j));
          } catch (...) {
            failures[j] = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        break;  // the rest are scanned below, on this thread
      }
    }
    scan(0, 0);
  }
  for (std::size_t j = 1; j < pieces; ++j) {
    if (failures[j]) std::rethrow_exception(failures[j]);
    if (scanned[j] == 0) scan(j, share(j));
  }
  StructureScan structure;
  std::uint64_t reached = 0;  // where the pieces so far end
  for (std::size_t j = 0; j < pieces; ++j) {
    if (scans[j].begin != reached) scan(j, reached);
    reached = scans[j].end;
    append_piece(structure, std::move(scans[j]));
  }
  return structure;
}

StructureScan scan_in_pieces(const ChunkReader& read, std::uint64_t text_size,
                             const Chunking& chunking, unsigned threads, std::size_t window_bytes) {
  const PieceReader pieces = [&read](const PieceRead& piece, Window& window,
                                     const std::function<void(TokenSource&)>& use) {
    read(piece.begin, std::string_view::npos, window, use);
  };
  return scan_in_pieces(pieces, text_size, chunking, threads, window_bytes);
}

std::size_t write_in_chunks(const StructureScan& structure, const FormatPlan& plan,
                            const ChunkReader& read, std::size_t window_bytes,
                            const std::function<void(std::string_view)>& emit) {
  ChunkSchedule schedule(structure, plan, read, window_bytes);
  std::vector<std::jthread> helpers;
  // Helpers stop before they are joined, however the caller leaves.
  struct Stop {
    ChunkSchedule& schedule;
    std::vector<std::jthread>& helpers;
    ~Stop() {
      schedule.stop();
      helpers.clear();
    }
  } stop{schedule, helpers};
  const std::size_t chunks = structure.chunk_starts.size() + 1;
  for (std::size_t k = 1; k < std::min<std::size_t>(plan.threads, chunks); ++k) {
    try {
      helpers.emplace_back([&schedule] { schedule.work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  schedule.emit_all(emit);
  return schedule.written_again();
}

}  // namespace pelmot
