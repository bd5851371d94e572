/*
 * Pins how engine errors look from outside: the E_ wire codes, the Python-style repr and the JSON
 * dictionary. A MorvaError is built from a code and ordered key/value params, and the tests read
 * it back through what(), repr(), to_dict() and param(). Text params must be short plain tokens; a
 * bad one makes the constructor throw a different error, which names the key but leaves the text
 * out. The same check guards from_dict().
 */
#include "morva/core/errors.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/morva_error.hpp"

namespace morva::core {
namespace MORVA_TEST_FILE {

TEST(ErrorCodeTest, WireFormRoundTrips) {
  EXPECT_EQ(to_string(ErrorCode::INVALID_PLAN), "E_INVALID_PLAN");
  EXPECT_EQ(error_code_from_string("E_INVALID_PLAN"), ErrorCode::INVALID_PLAN);
  EXPECT_EQ(error_code_from_string("E_KEY_MISMATCH"), ErrorCode::KEY_MISMATCH);
  // The E_ prefix belongs to the wire form, so the bare enumerator name is refused just like the
  // empty text.
  EXPECT_MORVA_ERROR(error_code_from_string("INVALID_PLAN"), ErrorCode::INTERNAL, "bad_enum_text");
  EXPECT_MORVA_ERROR(error_code_from_string(""), ErrorCode::INTERNAL, "bad_enum_text");
}

TEST(MorvaErrorTest, WithoutParams) {
  MorvaError e(ErrorCode::CANCELLED);
  EXPECT_TRUE(e.params().empty());
  EXPECT_STREQ(e.what(), "E_CANCELLED");
  EXPECT_EQ(e.repr(), "MorvaError(E_CANCELLED, {})");
  EXPECT_EQ(e.to_dict().dump(), R"({"code":"E_CANCELLED","params":{}})");
}

TEST(MorvaErrorTest, ParamsKeepTheirOrder) {
  MorvaError e(ErrorCode::INVALID_PLAN, {{"reason", "no_locators"}, {"target", "z1"}});
  EXPECT_EQ(e.repr(), "MorvaError(E_INVALID_PLAN, {'reason': 'no_locators', 'target': 'z1'})");
  EXPECT_EQ(e.to_dict().dump(),
            R"({"code":"E_INVALID_PLAN","params":{"reason":"no_locators","target":"z1"}})");
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), e.repr());
}

TEST(MorvaErrorTest, NumbersAndBooleansPrintLikePython) {
  // The double 1e16 prints in exponent form in both outputs, while true becomes True in the repr
  // and stays lower case in JSON.
  MorvaError e(ErrorCode::FILE_CORRUPT, {{"ok", true}, {"n", 3}, {"ratio", 2.5}, {"big", 1e16}});
  EXPECT_EQ(e.repr(),
            "MorvaError(E_FILE_CORRUPT, {'ok': True, 'n': 3, 'ratio': 2.5, 'big': 1e+16})");
  EXPECT_EQ(e.to_dict()["params"].dump(), R"({"ok":true,"n":3,"ratio":2.5,"big":1e+16})");
}

TEST(MorvaErrorTest, AcceptsSafeTokens) {
  // 64 characters is the longest text accepted; the next test shows 65 refused.
  const std::string longest(64, 'a');
  for (const std::string& token : {longest, std::string("a_b.c:d/e-f"), std::string("E_X")}) {
    MorvaError e(ErrorCode::INTERNAL, {{"p", token}});
    EXPECT_EQ(std::get<std::string>(e.param("p")->get()), token);
  }
}

TEST(MorvaErrorTest, RefusesUnsafeTextsWithoutEchoingThem) {
  const std::string cases[] = {std::string(65, 'a'), "",       "two words", "back\\slash",
                               "caf\xc3\xa9",        "quote'", "line\n"};
  for (const auto& text : cases) {
    const auto make = [&] {
      // The valid first param makes the refusal prove that it names the failing key and drops the
      // caller's own params.
      MorvaError e(ErrorCode::INTERNAL, {{"reason", "x"}, {"secret", text}});
    };
    EXPECT_MORVA_ERROR(make(), ErrorCode::INTERNAL, "unsafe_param", morva::testing::NO_PART);
    const auto refused = morva::testing::thrown_error(make);
    ASSERT_TRUE(refused.has_value());
    // Comparing the whole repr leaves no place where the refused text could slip through.
    EXPECT_EQ(refused->repr(),
              "MorvaError(E_INTERNAL, {'reason': 'unsafe_param', 'key': 'secret'})");
  }
  // A key that is no safe token is left out as well.
  const auto unnamed = morva::testing::thrown_error([] {
    MorvaError e(ErrorCode::INTERNAL, {{"two words", "a b"}});
  });
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->repr(), "MorvaError(E_INTERNAL, {'reason': 'unsafe_param'})");
}

TEST(MorvaErrorTest, DictionaryIsACopyAndRoundTrips) {
  MorvaError e(ErrorCode::FILE_CORRUPT, {{"reason", "bad_zip"}, {"size", 12}});
  auto dict = e.to_dict();
  // Writes into the returned JSON only; the error must still answer bad_zip.
  dict["params"]["reason"] = "changed";
  EXPECT_EQ(std::get<std::string>(e.param("reason")->get()), "bad_zip");

  MorvaError back = MorvaError::from_dict(e.to_dict());
  EXPECT_EQ(back.code(), ErrorCode::FILE_CORRUPT);
  EXPECT_EQ(back.params(), e.params());
  EXPECT_MORVA_ERROR(MorvaError::from_dict({{"code", "E_NOPE"}}), ErrorCode::INTERNAL,
                     "bad_error_dict");
  EXPECT_MORVA_ERROR(MorvaError::from_dict({{"params", {}}}), ErrorCode::INTERNAL,
                     "bad_error_dict");
  // Params that are no object make the dictionary itself bad, whereas a well-formed object with a
  // bad text is reported as unsafe_param below.
  EXPECT_MORVA_ERROR(MorvaError::from_dict({{"code", "E_INTERNAL"}, {"params", 3}}),
                     ErrorCode::INTERNAL, "bad_error_dict");
  EXPECT_MORVA_ERROR(MorvaError::from_dict({{"code", "E_INTERNAL"}, {"params", {{"x", "a b"}}}}),
                     ErrorCode::INTERNAL, "unsafe_param");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core
