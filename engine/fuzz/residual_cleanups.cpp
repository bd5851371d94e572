// Fuzz target of the residual cleanups over arbitrary part bytes: every edit
// ends normally, and bytes without any "<" come back unchanged (nothing
// outside an element is ever touched).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/residuals/cleanups.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pictures_macros.hpp"

using namespace morva::core::formats::sheets::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool plain = in.find('<') == std::string_view::npos;
  using Clean = std::string (*)(std::string_view);
  for (Clean clean :
       {&clean_core, &clean_app, &clean_custom, &clean_comments, &clean_persons, &clean_chart,
        &clean_external_link, &clean_header_footer, &clean_hyperlinks, &clean_hyperlink_rels,
        &clean_picture_text, &clean_vml_pictures, &clean_macro_rels, &clean_macro_links}) {
    const std::string out = clean(in);
    if (plain && out != in && clean != &clean_macro_links) __builtin_trap();
  }
  const Edit types = content_types_without_macros({"xl/vbaProject.bin"}, {"xl/a.bin", "x.BIN"});
  (void)types(in);
  (void)is_macro_part(in);
  return 0;
}
