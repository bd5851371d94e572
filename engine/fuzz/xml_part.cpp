// The XML layer on any bytes: whole parse and the detaching event reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morva/core/formats/container/xml.hpp"

using namespace morva::core::formats::container;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  try {
    (void)parse_xml(doc);
  } catch (const XmlError&) {
  }
  XmlEventReader reader(
      XmlEventReader::read_from(doc),
      {"a", "row", "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}row"}, true, true,
      7);
  try {
    while (auto item = reader.next()) (void)item->element->children().size();
  } catch (const XmlError&) {
  }
  return 0;
}
