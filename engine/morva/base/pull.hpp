// The engine's one lazy-sequence pattern: a pull iterator. A consumer asks for
// one item at a time with next(); the source behind it (a file stream, a ZIP
// member, a reader thread) is released exactly once, whichever comes first:
// the source runs dry, its generator throws, close() is called, or the Pull is
// destroyed or assigned over. So a caller that stops early (an error, a
// cancel, a found match) never leaks a stream or leaves a thread running.
//
//   Pull<Row> rows(
//       [stream = open(path)]() mutable -> std::optional<Row> { return read_row(stream); },
//       [&] { stop_and_join_reader(); });
//   for (Row& row : rows) { if (done(row)) break; }  // the close hook runs here or at scope end
//
// A Pull is move-only and not thread-safe: one consumer at a time. The
// generator and the close hook may own move-only state. The close hook runs at
// most once; after it, next() returns nullopt forever. An exception from the
// generator closes the source and then propagates. An exception from the close
// hook propagates from close() and next(), but is dropped when the hook runs
// from the destructor (destructors do not throw): call close() explicitly to
// see it.
//
// When a callback or a cursor stands in for a Pull. A Pull is the form of a
// sequence that a consumer walks at its own pace, may leave early, and whose
// source holds something to release. Two other forms are used, and only where
// a Pull does not fit:
// - A callback (a visitor or a sink), where the producer must drive: its state
//   lives on its own call stack and could not be suspended between items
//   without a thread (the rewrite pass copies the bytes around each cell and
//   needs the cell's answer before it goes on, OnCell; the export replayed in
//   memory hands out its pairs from inside the writer, PairSink; progress
//   sinks). Also where an item must not outlive the call (each_shared_string
//   wipes each text once its visitor returns), and for the matches of a scan
//   over bytes already in memory, which hold nothing to release (the residual
//   scanners' each_*). Expat, the one parser that calls back, does not pass
//   its callbacks on: xml_events turns them into a Pull.
// - A cursor (a position the caller owns and advances), where the consumer
//   reads typed fields at its own pace and skips within a bounded range
//   (BiffCursor over a record and its continuations), or where the position
//   is carried from one piece to the next while the pieces are read apart or
//   out of order (the worksheet tokenizer's Cursor across segments and pool
//   shards).
// Anything else that hands out items one at a time is a Pull.
#pragma once

#include <concepts>
#include <cstddef>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace morva::base {

template <typename T>
class Pull {
 public:
  using value_type = T;

  // An empty sequence with nothing to close.
  Pull() = default;

  template <typename Generator>
  requires std::invocable<Generator&> &&
      std::convertible_to<std::invoke_result_t<Generator&>, std::optional<T>>
  explicit Pull(Generator generator) : Pull(std::move(generator), [] {}) {}

  template <typename Generator, typename OnClose>
  requires std::invocable<Generator&> &&
      std::convertible_to<std::invoke_result_t<Generator&>, std::optional<T>> &&
      std::invocable<OnClose&>
      Pull(Generator generator, OnClose on_close)
      : source_(std::make_unique<Source<Generator, OnClose>>(std::move(generator),
                                                             std::move(on_close))) {}

  Pull(const Pull&) = delete;
  Pull& operator=(const Pull&) = delete;
  Pull(Pull&& other) noexcept
      : source_(std::move(other.source_)), current_(std::move(other.current_)) {}
  // Closes this Pull's own source before taking over the other's.
  Pull& operator=(Pull&& other) noexcept {
    if (this != &other) {
      close_quietly();
      source_ = std::move(other.source_);
      current_ = std::move(other.current_);
    }
    return *this;
  }
  ~Pull() { close_quietly(); }

  // The next item, or nullopt once the source is dry or closed.
  std::optional<T> next() {
    // One local returned on the only way out: the item the generator built
    // is handed on in place, never moved.
    std::optional<T> item = source_ ? pull_from_source() : std::optional<T>();
    if (!item) close();
    return item;
  }

  // Releases the source now; later calls do nothing.
  void close() {
    if (!source_) return;
    // Detached first, so that the hook runs once even if it throws.
    const auto source = std::move(source_);
    source->close();
  }

  // False once the source has been released.
  bool is_open() const { return source_ != nullptr; }

  // Drains the rest into a vector.
  std::vector<T> collect() {
    std::vector<T> items;
    while (auto item = next()) items.push_back(std::move(*item));
    return items;
  }

  // A Pull of f(item) over this one, which it takes over: closing or dropping
  // the result closes this source.
  template <typename F>
  auto map(F f) && {
    using U = std::remove_cvref_t<std::invoke_result_t<F&, T&&>>;
    auto inner = std::make_shared<Pull>(std::move(*this));
    return Pull<U>(
        [inner, f = std::move(f)]() mutable -> std::optional<U> {
          auto item = inner->next();
          if (!item) return std::nullopt;
          return f(std::move(*item));
        },
        [inner] { inner->close(); });
  }

  // Single-pass range access for range-for loops; begin() pulls the first
  // item. Leaving the loop early leaves the Pull open until it is closed or
  // destroyed.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    T& operator*() const { return *owner_->current_; }
    T* operator->() const { return &*owner_->current_; }
    iterator& operator++() {
      owner_->current_ = owner_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.at_end(); }

   private:
    friend class Pull;
    explicit iterator(Pull* owner) : owner_(owner) {}
    bool at_end() const { return owner_ == nullptr || !owner_->current_.has_value(); }
    Pull* owner_ = nullptr;
  };

  iterator begin() {
    current_ = next();
    return iterator(this);
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  struct SourceBase {
    virtual ~SourceBase() = default;
    virtual std::optional<T> next() = 0;
    virtual void close() = 0;
  };

  template <typename Generator, typename OnClose>
  struct Source final : SourceBase {
    Source(Generator g, OnClose c) : generator(std::move(g)), on_close(std::move(c)) {}
    std::optional<T> next() override { return generator(); }
    void close() override { on_close(); }
    Generator generator;
    OnClose on_close;
  };

  std::optional<T> pull_from_source() {
    try {
      return source_->next();
    } catch (...) {
      close_quietly();
      throw;
    }
  }

  void close_quietly() noexcept {
    try {
      close();
    } catch (...) {
      // Nobody is left to hear about it; explicit close() reports it.
    }
  }

  std::unique_ptr<SourceBase> source_;
  std::optional<T> current_;  // the item under a range-for iterator
};

// A Pull over items already in memory.
template <typename T>
Pull<T> pull_from(std::vector<T> items) {
  return Pull<T>([items = std::move(items), index = std::size_t{0}]() mutable -> std::optional<T> {
    if (index >= items.size()) return std::nullopt;
    return std::move(items[index++]);
  });
}

}  // namespace morva::base
