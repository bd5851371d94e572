/*
 * Packs values into tagged bytes and carries them over a socket pair. MessagePipe::send encodes a
 * message and writes it as one frame; receive reads a frame and decodes it with Reader, which
 * checks each length against the bytes left. The top level must be an array in both directions,
 * and malformed input raises the same internal error throughout. encode and Reader mirror each
 * other, so a change to one form needs the same change in both.
 */
#include "morva/api/jobs/pipe_values.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "morva/api/job_reasons.hpp"
#include "morva/base/bytes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/platform/pool.hpp"

namespace morva::api {
namespace {

using core::ErrorCode;

// The first byte of every encoded value; it tells Reader what follows.
enum Tag : std::uint8_t {
  NONE = 'n',
  FALSE = 'f',
  TRUE = 't',
  INT = 'i',
  UINT = 'u',
  FLOAT = 'd',
  TEXT = 's',
  BYTES = 'b',
  LIST = 'l',
  MAP = 'm',
};

[[noreturn]] void bad() {
  core::raise_error(ErrorCode::INTERNAL, reasons::BAD_MESSAGE);
}

void put_u64(std::string& out, std::uint64_t v) {
  base::append_le64(out, v);
}

void put_u32(std::string& out, std::size_t v) {
  // A larger length is refused, since the cast would keep its low 32 bits only and the reader
  // would lose its place.
  if (v > 0xffffffffu) bad();
  base::append_le32(out, static_cast<std::uint32_t>(v));
}

// The length counts bytes, not characters: "ab" takes four bytes of length and two of text.
void put_text(std::string& out, std::string_view text) {
  put_u32(out, text.size());
  out.append(text);
}

void encode(std::string& out, const Value& v, int depth) {
  // Bounds the recursion; the message itself is depth 0 and its items depth 1. Reader applies the
  // same limit.
  if (depth > MAX_VALUE_DEPTH) bad();
  switch (v.type()) {
    case Value::value_t::null:
      out.push_back(NONE);
      return;
    case Value::value_t::boolean:
      out.push_back(v.get<bool>() ? TRUE : FALSE);
      return;
    case Value::value_t::number_integer:
      out.push_back(INT);
      // The cast keeps the bit pattern, so -1 travels as eight 0xff bytes and is cast back on
      // reading. Separate tags for signed and unsigned let numbers above the int64 range survive.
      put_u64(out, static_cast<std::uint64_t>(v.get<std::int64_t>()));
      return;
    case Value::value_t::number_unsigned:
      out.push_back(UINT);
      put_u64(out, v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      out.push_back(FLOAT);
      // Sends the bits rather than a decimal text, so the double arrives exactly, negative zero
      // included.
      put_u64(out, std::bit_cast<std::uint64_t>(v.get<double>()));
      return;
    case Value::value_t::string:
      out.push_back(TEXT);
      put_text(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary: {
      const auto& b = v.get_binary();
      out.push_back(BYTES);
      put_u32(out, b.size());
      out.append(reinterpret_cast<const char*>(b.data()), b.size());
      return;
    }
    case Value::value_t::array:
      out.push_back(LIST);
      put_u32(out, v.size());
      for (const auto& item : v) encode(out, item, depth + 1);
      return;
    case Value::value_t::object:
      out.push_back(MAP);
      put_u32(out, v.size());
      for (const auto& [key, item] : v.items()) {
        put_text(out, key);
        encode(out, item, depth + 1);
      }
      return;
    case Value::value_t::discarded:
      break;
  }
  bad();
}

// Walks the bytes once, front to back. pos_ never passes the end, which keeps the subtractions in
// count and take from wrapping around. It only views the bytes, but the values it returns hold
// their own copies.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool at_end() const { return pos_ == bytes_.size(); }

  Value value(int depth) {
    if (depth > MAX_VALUE_DEPTH) bad();
    switch (byte()) {
      case NONE:
        return Value(nullptr);
      case FALSE:
        return Value(false);
      case TRUE:
        return Value(true);
      case INT:
        return Value(static_cast<std::int64_t>(u64()));
      case UINT:
        return Value(u64());
      case FLOAT:
        return Value(std::bit_cast<double>(u64()));
      case TEXT:
        return Value(std::string(text()));
      case BYTES: {
        const std::string_view raw = take(u32());
        return Value::binary(std::vector<std::uint8_t>(raw.begin(), raw.end()));
      }
      case LIST: {
        // Every element takes at least one byte: a count beyond the bytes left
        // is a lie, refused before it could size anything.
        const std::size_t n = count(1);
        Value list = Value::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return list;
      }
      case MAP: {
        // An entry takes at least five bytes, four for the key's length and one for the value's
        // tag: with 12 bytes left, a count of 3 is refused.
        const std::size_t n = count(5);
        Value map = Value::object();
        for (std::size_t i = 0; i < n; ++i) {
          std::string key(text());
          // Without this a repeated key would silently replace the earlier value.
          if (map.contains(key)) bad();
          map[key] = value(depth + 1);
        }
        return map;
      }
      default:
        bad();
    }
  }

 private:
  std::uint8_t byte() {
    if (pos_ >= bytes_.size()) bad();
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  std::uint64_t u64() { return base::load_le64(take(8).data()); }
  std::size_t u32() { return base::load_le32(take(4).data()); }
  std::size_t count(std::size_t least_each) {
    const std::size_t n = u32();
    if (n > (bytes_.size() - pos_) / least_each) bad();
    return n;
  }
  std::string_view text() { return take(u32()); }
  std::string_view take(std::size_t n) {
    // Compared with what is left instead of adding n to pos_, so a huge length cannot overflow the
    // sum.
    if (n > bytes_.size() - pos_) bad();
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string encode_message(const Value& message) {
  if (!message.is_array()) bad();
  std::string out;
  encode(out, message, 0);
  return out;
}

Value decode_message(std::string_view bytes) {
  Reader reader(bytes);
  Value message = reader.value(0);
  // Bytes left over after the first value make the whole message invalid.
  if (!message.is_array() || !reader.at_end()) bad();
  return message;
}

std::pair<MessagePipe, MessagePipe> MessagePipe::pair() {
  int fds[2];
  // Both ends can send and receive. The close-on-exec flag keeps a program started later from
  // inheriting an end and holding the connection open.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    core::raise_error(ErrorCode::INTERNAL, reasons::SPAWN_FAILED, {{"errno", errno}});
  return {MessagePipe(fds[0]), MessagePipe(fds[1])};
}

void MessagePipe::send(const Value& message) const {
  if (!fd_) core::raise_error(ErrorCode::INTERNAL, reasons::PIPE_CLOSED);
  // A message may carry a password, a secret or a restore's pairs: its
  // encoded copy is overwritten once sent, whatever happens.
  std::string frame = encode_message(message);
  // Declared after frame and so destroyed before it, while the string still exists.
  const base::ScopedCleanse wipe(frame);
  platform::send_frame(fd_.get(), frame);
}

bool MessagePipe::poll(int millis) const {
  // A closed pipe counts as ready, so that the caller goes on to receive, which returns nullopt
  // without blocking.
  if (!fd_) return true;
  pollfd p{fd_.get(), POLLIN, 0};
  int r;
  do {
    // A signal restarts the wait with the full time, so the call can last longer than millis.
    r = ::poll(&p, 1, millis);
  } while (r < 0 && errno == EINTR);
  if (r < 0) core::raise_error(ErrorCode::INTERNAL, reasons::PIPE_FAILED, {{"errno", errno}});
  // A hang-up by the other end counts as ready too, and not only waiting data.
  return r > 0;
}

std::optional<Value> MessagePipe::receive() const {
  if (!fd_) return std::nullopt;
  std::optional<std::string> frame;
  try {
    frame = platform::receive_frame(fd_.get());
  } catch (const platform::FrameError&) {
    bad();
  }
  if (!frame) return std::nullopt;
  // The decoded value owns its text, so wiping the frame on the way out leaves the result intact;
  // a failed decode wipes it as well.
  const base::ScopedCleanse wipe(*frame);
  return decode_message(*frame);
}

}  // namespace morva::api
