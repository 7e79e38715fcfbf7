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

// Without line breaks, what of a layout the tokens after a cut read: the
// preserved region open there, by its name and by how far below the running
// depth it opened (each chunk counts depths from its own start).
bool same_region(const LayoutState& a, const LayoutState& b) {
  if (!a.preserve_depth || !b.preserve_depth) return !a.preserve_depth && !b.preserve_depth;
  return a.depth - *a.preserve_depth == b.depth - *b.preserve_depth &&
         a.preserve_name == b.preserve_name;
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
  // With guessed cuts: where its tokens begin and end in the text (begin
  // npos: it found no start), and where the tag it stops after begins.
  std::uint64_t begin = 0;
  std::uint64_t end_offset = 0;
  std::uint64_t stop_tag = 0;
  bool ends_text = false;  // its tokens reach the end of the text: the result ends with it
  bool at_rest = false;    // the writer, after its last token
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

// Where the chunks of a text begin when no structure pass has cut it: chunk
// k right after the first end tag (or empty-element tag) that begins at or
// after its mark, k shares of the text from its start; the chunk before
// stops there. A chunk reads from its mark to find that tag: what it reads
// before the first "<" there is the end of some construct, and in
// well-formed markup the first "<" outside comments, CDATA and instructions
// begins one. One that finds another tag (its mark in a comment, or in
// malformed markup) is written again from where the chunk before stopped.
struct GuessedCuts {
  std::uint64_t share = 0;
  std::size_t count = 0;  // of chunks
  std::uint64_t mark(std::size_t k) const { return share * k; }
};

class ChunkSchedule {
 public:
  // Cut where the structure pass cut the text, or, with `guessed`, by
  // GuessedCuts (`structure` then empty).
  ChunkSchedule(const StructureScan& structure, const FormatPlan& plan, const ChunkReader& read,
                std::size_t window_bytes, std::optional<GuessedCuts> guessed)
      : structure_(structure),
        plan_(plan),
        read_(read),
        window_bytes_(window_bytes),
        guessed_(guessed),
        runs_(guessed ? guessed->count : structure.chunk_starts.size() + 1),
        ahead_(2 * std::size_t{plan.threads}) {}

  std::size_t chunks() const { return runs_.size(); }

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
    // With guessed cuts, where that chunk stopped, and where the tag it
    // stopped after begins.
    std::uint64_t end_offset = 0;
    std::uint64_t stop_tag = 0;
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      // A chunk is empty when the tag the chunk before stopped after begins
      // at or after its own stop: it is neither waited for nor, unless it is
      // already, written.
      if (guessed_ && k + 1 < runs_.size() && stop_tag >= guessed_->mark(k + 1)) {
        {
          std::lock_guard lock(mutex_);
          handed_over_ = k + 1;
          next_ = std::max(next_, k + 1);
        }
        changed_.notify_all();
        continue;
      }
      // The first chunk is this thread's, written straight out: it is never
      // held, nor given up for its length.
      ChunkRun run =
          k == 0 ? write_chunk(0, assumed_start(0), worker, &emit, 0) : wait_for(k, worker);
      if (run.failure) std::rethrow_exception(run.failure);
      const bool starts_right =
          k == 0 || (at_rest && (guessed_ ? run.begin == end_offset && same_region(run.start, end)
                                          : same_layout(run.start, end)));
      // Written again, from the right start, straight to the caller.
      if (run.too_long || !starts_right) {
        run = write_chunk(k, k == 0 ? assumed_start(0) : end, worker, &emit, end_offset);
        ++written_again_;
      }
      if (!run.output.empty()) emit(run.output);
      end = std::move(run.end);
      at_rest = run.at_rest;
      end_offset = run.end_offset;
      stop_tag = run.stop_tag;
      {
        std::lock_guard lock(mutex_);
        if (run.output.capacity() <= most_held) spare_.push_back(std::move(run.output));
        handed_over_ = k + 1;
        if (!end.preserve_depth) {
          known_end_.reset();
        } else {
          known_end_ = Known{*end.preserve_depth, end.preserve_name, end.preserve_start, end.depth};
        }
      }
      changed_.notify_all();
      // The chunks after one that reaches the text's end are empty.
      if (run.ends_text) return;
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
    std::uint32_t end_depth;  // the running depth where that chunk ends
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
      run = write_chunk(k, start, worker, nullptr, k == 0 ? 0 : std::string_view::npos);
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
  // that opened it is still open. With guessed cuts, where only a preserved
  // region carries over a cut: inside the region that chunk ends in, as
  // far below it as that chunk ends.
  LayoutState assumed_start(std::size_t k) const {
    if (k == 0) return make_layout_state(structure_, plan_);
    if (guessed_) {
      LayoutState state = make_layout_state(structure_, plan_);
      if (known_end_) {
        state.depth = known_end_->end_depth;
        state.preserve_depth = known_end_->depth;
        state.preserve_name = known_end_->name;
      }
      return state;
    }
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
  // TooLong), or with `stream`, handed to it as it is made. With guessed
  // cuts, from offset `from` of the text, or from where it finds its start
  // when `from` is npos.
  ChunkRun write_chunk(std::size_t k, const LayoutState& start, Worker& worker,
                       const std::function<void(std::string_view)>* stream, std::uint64_t from) {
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
    const std::uint64_t npos = std::string_view::npos;
    if (!worker.window) worker.window.emplace(window_bytes_);
    if (guessed_) {
      write_guessed(k, from, state, writer, *worker.window, run);
    } else {
      const std::uint64_t begin = k == 0 ? 0 : structure_.chunk_starts[k - 1].offset;
      const std::uint64_t end = last ? std::string_view::npos : structure_.chunk_starts[k].offset;
      read_(begin, end, *worker.window,
            [&](TokenSource& tokens) { write_tokens(tokens, state, writer); });
    }
    // The last chunk's writer ends the result with a line feed when it wants
    // one and its own part is empty: a chunk before it ends with an end tag.
    run.ends_text = last || (guessed_ && run.begin != npos && run.end_offset == npos);
    if (run.ends_text) {
      writer.end_document();
    } else {
      writer.finish();
    }
    run.end = layout_summary(state);
    run.at_rest = writer.at_rest();
    return run;
  }

  // The tokens of chunk k by GuessedCuts, from `from` (see write_chunk),
  // up to the first end tag that begins at or after the next chunk's mark.
  void write_guessed(std::size_t k, std::uint64_t from, LayoutState& state, TokenWriter& writer,
                     Window& window, ChunkRun& run) {
    const std::uint64_t npos = std::string_view::npos;
    const std::uint64_t origin = from != npos ? from : guessed_->mark(k);
    const std::uint64_t stop = k + 1 == runs_.size() ? npos : guessed_->mark(k + 1);
    run.begin = run.end_offset = from;
    read_(origin, npos, window, [&](TokenSource& tokens) {
      if (from == npos) {
        // Given up past the next mark: the chunk is empty, or starts elsewhere.
        for (;;) {
          if (!tokens.next()) return;
          if (ends_chunk(tokens, 0)) break;
          if (origin + tokens.position() > stop) return;
        }
        run.begin = run.end_offset = origin + tokens.current_end();
        run.stop_tag = origin + tokens.current_start();
        // The tag it starts after is the next chunk's too: it is empty.
        if (run.stop_tag >= stop) return;
      }
      const std::size_t end = write_tokens(
          tokens, state, writer, stop == npos ? npos : static_cast<std::size_t>(stop - origin));
      // npos when it reaches the text's end.
      run.end_offset = end == npos ? npos : origin + end;
      if (end != npos) run.stop_tag = origin + tokens.current_start();
    });
  }

  const StructureScan& structure_;
  const FormatPlan& plan_;
  const ChunkReader& read_;
  const std::size_t window_bytes_;
  const std::optional<GuessedCuts> guessed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChunkRun> runs_;
  const std::size_t ahead_;
  std::size_t next_ = 1;         // the next chunk to claim (the first is the caller's)
  std::size_t handed_over_ = 0;  // the chunks handed over
  std::optional<Known> known_end_;
  std::vector<std::string> spare_;  // results handed over, for their memory
  bool stopped_ = false;
  std::size_t written_again_ = 0;
};

}  // namespace

void each_on_a_thread(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::vector<std::exception_ptr> failures(count);
  std::vector<char> done(count, 0);
  {
    std::vector<std::jthread> helpers;
    for (std::size_t j = 1; j < count; ++j) {
      try {
        helpers.emplace_back([&, j] {
          try {
            task(j);
            done[j] = 1;
          } catch (...) {
            failures[j] = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        break;  // the rest run below, on this thread
      }
    }
    if (count > 0) task(0);
  }
  for (std::size_t j = 1; j < count; ++j) {
    if (failures[j]) std::rethrow_exception(failures[j]);
    if (done[j] == 0) task(j);
  }
}

std::size_t piece_count(std::uint64_t text_size, const Chunking& chunking, unsigned threads) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(
      text_size / std::max<std::uint64_t>(chunking.bytes, 1), 1, std::max(threads, 1u)));
}

StructureScan scan_in_pieces(const PieceReader& read, std::uint64_t text_size,
                             const Chunking& chunking, unsigned threads, std::size_t window_bytes) {
  const std::size_t pieces = piece_count(text_size, chunking, threads);
  const auto share = [&](std::size_t j) { return share_start(text_size, pieces, j); };
  std::vector<PieceScan> scans(pieces);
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
  each_on_a_thread(pieces, [&](std::size_t j) { scan(j, share(j)); });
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

namespace {

std::size_t run_schedule(ChunkSchedule& schedule, const FormatPlan& plan,
                         const std::function<void(std::string_view)>& emit) {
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
  for (std::size_t k = 1; k < std::min<std::size_t>(plan.threads, schedule.chunks()); ++k) {
    try {
      helpers.emplace_back([&schedule] { schedule.work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  schedule.emit_all(emit);
  return schedule.written_again();
}

}  // namespace

std::size_t write_in_chunks(const StructureScan& structure, std::uint64_t text_size,
                            const FormatPlan& plan, const ChunkReader& read,
                            std::size_t window_bytes,
                            const std::function<void(std::string_view)>& emit) {
  std::optional<GuessedCuts> guessed;
  if (!plan.structure_pass) {
    const std::size_t chunks = static_cast<std::size_t>(
        std::max<std::uint64_t>(text_size / std::max<std::uint64_t>(plan.chunk_bytes, 1), 1));
    guessed = GuessedCuts{text_size / chunks, chunks};
  }
  ChunkSchedule schedule(structure, plan, read, window_bytes, guessed);
  return run_schedule(schedule, plan, emit);
}

}  // namespace pelmot
