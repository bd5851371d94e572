// The values and messages that engine processes exchange over their pipes (the
// engine with a worker, with the analysis process). A value is null, a
// boolean, an integer, a float, a text, a byte string, a list of values or a
// map from texts to values; a message is one list of values, written and read
// whole as one frame of the process-pool layer (platform::send_frame).
//
// Values are nlohmann::ordered_json, byte strings its binary kind, so maps
// keep their order and compare as the receiver sees them. Both ends are the
// same executable, so the encoding is this file's own: one tag byte per value,
// fixed-width little-endian counts. A decoder reads only what the bytes hold:
// every count is checked against the bytes left before anything is reserved,
// and nesting is bounded, so a hostile peer gets an error, never a crash.
//
// Thread safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "morva/platform/fd.hpp"

namespace morva::api {

using Value = nlohmann::ordered_json;

// The deepest nesting of lists and maps a message may have.
inline constexpr int MAX_VALUE_DEPTH = 32;

// The bytes of one message. A value that is no pipe value (discarded or
// deeper than MAX_VALUE_DEPTH) is MorvaError(INTERNAL, reason "bad_message").
std::string encode_message(const Value& message);

// The message in `bytes`: exactly one list value and nothing after it.
// Anything else is MorvaError(INTERNAL, reason "bad_message").
Value decode_message(std::string_view bytes);

// A duplex pipe end that carries messages: one frame per message on a stream
// socket. Owns its descriptor. Not thread-safe: one reader, and writers
// serialised by the caller.
class MessagePipe {
 public:
  explicit MessagePipe(int fd = -1) : fd_(fd) {}

  // A connected pair of ends, both close-on-exec; MorvaError(INTERNAL,
  // "spawn_failed") when the system refuses one.
  static std::pair<MessagePipe, MessagePipe> pair();

  int fd() const { return fd_.get(); }
  bool is_open() const { return fd_.valid(); }
  int release() noexcept { return fd_.release(); }
  void close() noexcept { fd_.reset(); }

  // Throws std::system_error when the peer is gone or the write fails (the
  // platform layer's own failure, which callers take as the peer's end);
  // on an end closed already, MorvaError(INTERNAL, "pipe_closed").
  void send(const Value& message) const;
  // True when a message (or the end of the stream) can be read now, waiting
  // at most `millis`. MorvaError(INTERNAL, "pipe_failed") when the wait
  // itself fails.
  bool poll(int millis) const;
  // The next message; nullopt at the end of the stream. A broken frame or
  // message is MorvaError(INTERNAL, "bad_message"); a failing socket throws
  // std::system_error.
  std::optional<Value> receive() const;

 private:
  platform::Fd fd_;
};

}  // namespace morva::api
