/*
 * Compares the whole list shorter_url_forms returns for each text, so the forms and their order
 * are both fixed.
 */
#include "morva/core/restore/text/urls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

TEST(ShorterUrlForms, EachShorteningOfAnAddress) {
  struct Case {
    std::string text;
    std::vector<std::string> forms;
  };
  const std::vector<Case> cases = {
      {"http://www.donovan.net/",
       {"http://www.donovan.net", "www.donovan.net/", "www.donovan.net", "donovan.net/",
        "donovan.net"}},
      {" HTTPS://WWW.Acme.com ", {"WWW.Acme.com", "Acme.com"}},
      {"https://shop.acme.com/a/b/",
       {"https://shop.acme.com/a/b", "shop.acme.com/a/b/", "shop.acme.com/a/b"}},
      {"www.acme.com", {"acme.com"}},
      // No address, or nothing with a dot left.
      {"acme.com", {}},
      {"http://localhost/", {}},
      {"Visit www.acme.com today", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shorter_url_forms(c.text), c.forms) << c.text;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
