// The request head and body as bytes on the wire: limits, framing checks,
// both body framings fed in any pieces, and the answer's head.
#include "morva/api/http/http_wire.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morva::api {
namespace MORVA_TEST_FILE {

using Status = HeadParse::Status;

// Tests the wire layer on plain strings, without a socket. Bytes go into parse_head, which reports
// a complete head with its size, an incomplete one, or a refusal with the HTTP status to send. A
// RequestHead then tells BodyDecoder whether the body is framed by length or by chunks, and
// response_head turns an answer back into bytes. HEAD stops after its Host line without the
// closing blank line, so each test adds the ending it needs.
constexpr std::string_view HEAD = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:9\r\n";

TEST(RequestHead, IsReadWholeWithWhatFollowsLeftForLater) {
  // Packs several tolerances into one head: an empty line before the request line, extra blanks
  // around a value, a field without a value, and a line ended by a bare line feed.
  const std::string bytes =
      "\r\nPOST /api/x?a=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length:  2 \r\n"
      "X-Empty:\r\nConnection: keep-alive, Close\n\r\n{}NEXT";
  const HeadParse parsed = parse_head(bytes);
  ASSERT_EQ(parsed.status, Status::COMPLETE);
  // The size covers the head up to and including its blank line. The two body bytes are not
  // consumed, although Content-Length announces them, so the caller passes on the rest from this
  // offset.
  EXPECT_EQ(bytes.substr(parsed.size), "{}NEXT");
  EXPECT_EQ(parsed.head.method, "POST");
  EXPECT_EQ(parsed.head.target, "/api/x?a=1");
  EXPECT_EQ(parsed.head.content_length, 2U);
  EXPECT_FALSE(parsed.head.chunked);
  // The Connection list holds both words; close wins over keep-alive and is found in any case.
  EXPECT_FALSE(parsed.head.keep_alive);
  EXPECT_EQ(parsed.head.headers.get("x-empty"), "");
  // Host, Content-Length, X-Empty and Connection: the field without a value counts like the
  // others.
  EXPECT_EQ(parsed.head.headers.fields().size(), 4U);
}

// HTTP/1.1 keeps the connection unless told otherwise, HTTP/1.0 closes it unless keep-alive is
// asked for.
TEST(RequestHead, VersionsDecideKeepAlive) {
  EXPECT_TRUE(parse_head(std::string(HEAD) + "\r\n").head.keep_alive);
  const HeadParse old = parse_head("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
  ASSERT_EQ(old.status, Status::COMPLETE);
  EXPECT_FALSE(old.head.keep_alive);
  EXPECT_TRUE(parse_head("GET / HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n")
                  .head.keep_alive);
}

TEST(RequestHead, StaysIncompleteUntilItsBlankLine) {
  std::string bytes(HEAD);
  EXPECT_EQ(parse_head(bytes).status, Status::INCOMPLETE);
  // Seven bytes end inside the target, at "GET /ap", which is a reason to wait and not to refuse.
  EXPECT_EQ(parse_head(bytes.substr(0, 7)).status, Status::INCOMPLETE);
  EXPECT_EQ(parse_head("").status, Status::INCOMPLETE);
  // The carriage return alone does not complete the blank line; the line feed after it does.
  bytes += "\r";
  EXPECT_EQ(parse_head(bytes).status, Status::INCOMPLETE);
  bytes += "\n";
  EXPECT_EQ(parse_head(bytes).status, Status::COMPLETE);
}

struct Refusal {
  const char* name;
  std::string bytes;
  int status;  // 0: accepted
};

class HeadRefusal : public ::testing::TestWithParam<Refusal> {};

// No row brings a body, not even those with a Content-Length, so the verdict cannot depend on one.
TEST_P(HeadRefusal, IsDecidedFromTheHeadAlone) {
  const HeadParse parsed = parse_head(GetParam().bytes);
  if (GetParam().status == 0) {
    EXPECT_EQ(parsed.status, Status::COMPLETE);
  } else {
    EXPECT_EQ(parsed.status, Status::REFUSED);
    EXPECT_EQ(parsed.refusal, GetParam().status);
  }
}

// Adds only the closing blank line, so every field passed in has to bring its own line ending.
std::string with(std::string_view fields) {
  return "POST /api/x HTTP/1.1\r\n" + std::string(fields) + "\r\n";
}

// The Host line counts as one of the n fields, hence the loop from 1: n = 3 gives Host, X-1 and
// X-2.
std::string many_fields(std::size_t n) {
  std::string fields = "Host: localhost\r\n";
  for (std::size_t i = 1; i < n; ++i) fields += "X-" + std::to_string(i) + ": 1\r\n";
  return with(fields);
}

// Equal lengths given twice are accepted, differing ones are not, and a repeated Host is refused
// even when equal. The unfinished heads test that a limit applies before the blank line arrives:
// an overlong request line gives 414, overlong fields 431. In long_target the slash makes the
// target one byte longer than MAX_TARGET_BYTES. The row with a NUL passes the length 19
// explicitly, since a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Heads, HeadRefusal,
    ::testing::Values(
        Refusal{"plain", with("Host: localhost\r\n"), 0},
        Refusal{"same_length_twice", with("Host: a\r\nContent-Length: 3\r\nContent-Length: 3\r\n"),
                0},
        Refusal{"two_lengths", with("Host: a\r\nContent-Length: 3\r\nContent-Length: 4\r\n"), 400},
        Refusal{"length_and_chunked",
                with("Host: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"), 400},
        Refusal{"chunked_twice",
                with("Host: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
                400},
        Refusal{"other_coding", with("Host: a\r\nTransfer-Encoding: gzip, chunked\r\n"), 501},
        Refusal{"length_not_digits", with("Host: a\r\nContent-Length: 1e3\r\n"), 400},
        Refusal{"length_negative", with("Host: a\r\nContent-Length: -1\r\n"), 400},
        Refusal{"length_huge", with("Host: a\r\nContent-Length: 99999999999999999999\r\n"), 400},
        Refusal{"two_hosts", with("Host: a\r\nHost: a\r\n"), 400},
        Refusal{"no_host", with("X-A: 1\r\n"), 400},
        Refusal{"folded_line", with("Host: a\r\nX-A: 1\r\n continued\r\n"), 400},
        Refusal{"blank_before_colon", with("Host : a\r\n"), 400},
        Refusal{"no_colon", with("Host: a\r\nX-A\r\n"), 400},
        Refusal{"control_in_value", with("Host: a\r\nX-A: 1\x01\r\n"), 400},
        Refusal{"nul_in_value", with(std::string("Host: a\r\nX-A: 1\0x\r\n", 19)), 400},
        Refusal{"other_expectation", with("Host: a\r\nExpect: something\r\n"), 417},
        Refusal{"hundred_fields", many_fields(MAX_HEAD_FIELDS), 0},
        Refusal{"too_many_fields", many_fields(MAX_HEAD_FIELDS + 1), 431},
        Refusal{"fields_without_end", std::string(HEAD) + std::string(MAX_HEAD_BYTES, 'x'), 431},
        Refusal{"long_field", with("Host: a\r\nX-A: " + std::string(MAX_HEAD_BYTES, 'x') + "\r\n"),
                431},
        Refusal{"long_target",
                "GET /" + std::string(MAX_TARGET_BYTES, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
        Refusal{"endless_request_line", "GET /" + std::string(MAX_HEAD_BYTES, 'a'), 414},
        Refusal{"version_2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        Refusal{"no_version", "GET /\r\nHost: a\r\n\r\n", 400},
        Refusal{"blank_in_target", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        Refusal{"bad_method", "G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400}),
    [](const auto& info) { return std::string(info.param.name); });

RequestHead chunked_head() {
  RequestHead head;
  head.chunked = true;
  return head;
}

// Feeds `bytes` in pieces of `piece` bytes; the content, the status and the
// bytes left unused.
struct Fed {
  std::string content;
  // Stays MORE when there are no bytes to feed, as the loop in feed() then never runs.
  BodyDecoder::Status status = BodyDecoder::Status::MORE;
  std::string rest;
};

Fed feed(const RequestHead& head, std::string_view bytes, std::size_t piece) {
  BodyDecoder decoder(head);
  Fed out;
  while (!bytes.empty()) {
    std::string_view part = bytes.substr(0, piece);
    std::size_t used = 0;
    // The decoder appends to the content over all calls and reports in `used` how much of the
    // piece it took.
    out.status = decoder.feed(part, out.content, used);
    bytes.remove_prefix(used);
    if (out.status != BodyDecoder::Status::MORE) break;
    // While the decoder asks for more it must have taken the whole piece; bytes may be left over
    // only once it has finished or failed.
    EXPECT_EQ(used, part.size());
  }
  out.rest = std::string(bytes);
  return out;
}

TEST(BodyDecoding, ChunksDecodeAlikeInAnyPieces) {
  // Sizes are hexadecimal: B announces the 11 bytes of the blank and ten digits. The extension
  // after the semicolon and the trailer field are read over and do not reach the content.
  const std::string body = "5;name=x\r\nhello\r\nB\r\n 0123456789\r\n0\r\nTrailer: 1\r\n\r\nNEXT";
  // Pieces of one byte cut through every size line and line ending, while 100 takes the whole text
  // in a single call.
  for (std::size_t piece : {1U, 2U, 7U, 100U}) {
    const Fed fed = feed(chunked_head(), body, piece);
    EXPECT_EQ(fed.status, BodyDecoder::Status::DONE) << piece;
    EXPECT_EQ(fed.content, "hello 0123456789") << piece;
    EXPECT_EQ(fed.rest, "NEXT") << piece;
  }
}

TEST(BodyDecoding, BrokenChunksAreRefused) {
  // In order: a size that is no number, a chunk running past its size, an empty size line, a size
  // line without end, a size beyond 64 bits, and trailers without end. The endless ones must fail
  // by a limit, as their line ending never comes.
  for (const std::string& body :
       {std::string("x\r\n"), std::string("5\r\nhelloX\r\n"), std::string("\r\n"),
        std::string(2000, '1'), std::string("10000000000000000\r\n"),
        "0\r\n" + std::string(10'000, 'a')}) {
    EXPECT_EQ(feed(chunked_head(), body, 3).status, BodyDecoder::Status::BROKEN) << body.size();
  }
}

TEST(BodyDecoding, ALengthTakesExactlyItsBytes) {
  RequestHead head;
  head.content_length = 4;
  // The first piece "abc" leaves one byte to go; of the second, "def", only "d" is taken, so "ef"
  // and the unfed "g" remain.
  const Fed fed = feed(head, "abcdefg", 3);
  EXPECT_EQ(fed.status, BodyDecoder::Status::DONE);
  EXPECT_EQ(fed.content, "abcd");
  EXPECT_EQ(fed.rest, "efg");
  // A head with neither length nor chunks has no body, so the decoder is done before it is fed.
  EXPECT_TRUE(BodyDecoder(RequestHead{}).done());
}

TEST(ResponseHead, FramingIsOursAndTheBodyLengthIsCounted) {
  Response response = Response::text(200, "hello", "text/plain");
  // Both values set here must lose: the length is counted from the five bytes of "hello", and
  // Connection follows the second argument of response_head.
  response.headers.set("Content-Length", "99");
  response.headers.set("Connection", "upgrade");
  response.headers.set("X-Frame-Options", "DENY");
  const std::string head = response_head(response, true);
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\nX-Frame-Options: DENY\r\nContent-Type: text/plain\r\n"
            "Content-Length: 5\r\nConnection: keep-alive\r\n\r\n");
  // A 204 has no body and therefore carries no Content-Length, not even a zero.
  EXPECT_EQ(response_head(Response::empty(204), false),
            "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(refusal_bytes(431).starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
