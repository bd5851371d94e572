#include "morva/base/secure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morva::base {
namespace MORVA_TEST_FILE {

// What an arena saw: every block handed back, with its bytes as they were
// when they came back, and how many blocks are still out.
struct Ledger {
  std::vector<std::string> returned;
  int outstanding = 0;
  bool all_zero() const {
    return std::all_of(returned.begin(), returned.end(), [](const std::string& block) {
      return block.find_first_not_of('\0') == std::string::npos;
    });
  }
};

// The heap, with a look at each block on its way back.
struct RecordingArena {
  Ledger* ledger = nullptr;
  void* allocate(std::size_t bytes, std::size_t alignment) {
    ++ledger->outstanding;
    return HeapArena{}.allocate(bytes, alignment);
  }
  void deallocate(void* data, std::size_t bytes, std::size_t alignment) noexcept {
    ledger->returned.emplace_back(static_cast<const char*>(data), bytes);
    --ledger->outstanding;
    HeapArena{}.deallocate(data, bytes, alignment);
  }
  bool operator==(const RecordingArena&) const = default;
};

template <typename T>
using Recorded = SecureAllocator<T, RecordingArena>;
using RecordedString = std::basic_string<char, std::char_traits<char>, Recorded<char>>;

constexpr std::string_view kSecret = "Jane Roe, 12 Hidden Lane, account 0042-7781";

// The bytes of a buffer up to its capacity, read through the pointer the
// buffer had before it was cleansed (the buffer is kept, never freed).
std::string span_of(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

TEST(CleanseCapacity, OverwritesBytesPastTheSizeAndKeepsTheBuffer) {
  struct Case {
    const char* name;
    std::string_view first;  // what the buffer held before
    std::string_view now;    // what it holds when cleansed
  };
  const Case cases[] = {
      {.name = "heap buffer, shorter text now", .first = kSecret, .now = "ok"},
      {.name = "heap buffer, empty now", .first = kSecret, .now = ""},
      {.name = "small-string buffer", .first = "Roe 0042", .now = "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(c.first);
    text.assign(c.now);  // the tail of `first` stays in the buffer
    const char* before = text.data();
    const std::size_t capacity = text.capacity();
    ASSERT_GT(capacity, text.size());
    ASSERT_NE(span_of(before, c.first.size()).find(c.first.substr(c.now.size() + 1)),
              std::string::npos);

    cleanse_capacity(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), before);
    EXPECT_EQ(text.capacity(), capacity);
    EXPECT_EQ(span_of(before, capacity), std::string(capacity, '\0'));
  }
}

TEST(CleanseCapacity, OverwritesEveryElementSlotOfAVector) {
  std::vector<std::uint8_t> key(64, 0xA5);
  key.resize(8);
  const std::uint8_t* before = key.data();
  const std::size_t capacity = key.capacity();
  cleanse_capacity(key);
  EXPECT_TRUE(key.empty());
  EXPECT_EQ(key.data(), before);
  EXPECT_EQ(span_of(before, capacity), std::string(capacity, '\0'));
}

TEST(SecureAllocator, EveryBlockComesBackCleansedFromAGrowingString) {
  Ledger ledger;
  {
    RecordedString text{Recorded<char>(RecordingArena{&ledger})};
    // Each growth moves the text to a larger block and frees the old one.
    for (int i = 0; i < 12; ++i) text += kSecret;
    text.shrink_to_fit();
    EXPECT_GE(ledger.returned.size(), 3u);
  }
  EXPECT_EQ(ledger.outstanding, 0);
  EXPECT_TRUE(ledger.all_zero());
}

TEST(SecureAllocator, NodesAndBucketsOfASecretMapComeBackCleansed) {
  Ledger ledger;
  using Map = std::unordered_map<RecordedString, RecordedString, SecretHash, SecretEqual,
                                 Recorded<std::pair<const RecordedString, RecordedString>>>;
  const Recorded<char> chars(RecordingArena{&ledger});
  {
    Map map(0, SecretHash{}, SecretEqual{}, Map::allocator_type(RecordingArena{&ledger}));
    // Short keys and fakes live inside the nodes, long ones in blocks of
    // their own: both must come back cleansed.
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      map.emplace(RecordedString("k" + n, chars), RecordedString(std::string(kSecret) + n, chars));
    }
    map.erase(map.find(std::string_view("k7")));
    EXPECT_TRUE(ledger.all_zero());
    map.clear();
  }
  EXPECT_EQ(ledger.outstanding, 0);
  EXPECT_GE(ledger.returned.size(), 80u);
  EXPECT_TRUE(ledger.all_zero());
}

TEST(SecureAllocator, SmallStringsLeftBehindByAGrowingVectorComeBackCleansed) {
  // A moved small string leaves its characters in the old element slot; the
  // vector's old storage is what must be cleansed.
  Ledger ledger;
  {
    std::vector<std::string, Recorded<std::string>> texts{
        Recorded<std::string>(RecordingArena{&ledger})};
    for (int i = 0; i < 50; ++i) texts.push_back("Roe" + std::to_string(i));
  }
  EXPECT_EQ(ledger.outstanding, 0);
  EXPECT_GE(ledger.returned.size(), 5u);
  EXPECT_TRUE(ledger.all_zero());
}

TEST(SecureAllocator, HonoursOverAlignedTypes) {
  struct alignas(64) Block {
    std::uint8_t bytes[64];
  };
  SecureAllocator<Block> alloc;
  Block* block = alloc.allocate(3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  alloc.deallocate(block, 3);
}

TEST(SecretContainers, LookUpByAnyStringForm) {
  SecretSet set;
  set.emplace(std::string_view("jane roe"));
  EXPECT_TRUE(set.contains(std::string_view("jane roe")));
  EXPECT_TRUE(set.contains(std::string("jane roe")));
  EXPECT_TRUE(set.contains(SecretString("jane roe")));
  EXPECT_TRUE(set.contains("jane roe"));
  EXPECT_FALSE(set.contains(std::string_view("jane")));

  SecretMap<SecretString> fakes;
  fakes.emplace("jane roe", "mark oak");
  const auto it = fakes.find(std::string("jane roe"));
  ASSERT_NE(it, fakes.end());
  EXPECT_EQ(std::string_view(it->second), "mark oak");
  EXPECT_EQ(std::string(it->second), "mark oak");
}

TEST(SecureBuffer, TruncatesWipesAndMoves) {
  const std::string_view text = "secret bytes";
  const auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  SecureBuffer b(bytes(text));
  const std::uint8_t* storage = b.data();
  b.truncate(6);
  EXPECT_TRUE(std::ranges::equal(b.span(), bytes("secret")));
  // The dropped tail is cleansed at once, inside the kept storage.
  EXPECT_EQ(span_of(storage + 6, text.size() - 6), std::string(text.size() - 6, '\0'));
  b.truncate(100);  // never grows
  EXPECT_EQ(b.size(), 6u);
  SecureBuffer moved = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(moved.size(), 6u);
  moved.wipe();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.data(), nullptr);
  EXPECT_EQ(SecureBuffer(5).span().size(), 5u);
  EXPECT_EQ(SecureBuffer(5)[4], 0u);
}

TEST(SecureBuffer, PrintsRedacted) {
  const std::uint8_t raw[] = {'s', 'e', 'c', 'r', 'e', 't'};
  SecureBuffer b{std::span<const std::uint8_t>(raw)};
  std::ostringstream os;
  os << b;
  EXPECT_EQ(os.str(), "<redacted>");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
