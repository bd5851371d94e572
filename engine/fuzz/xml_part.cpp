// The XML layer on any bytes: whole parse and the detaching event reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/io/source.hpp"

using namespace morva::core;
using namespace morva::core::formats::container;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  // Has its own try, so a document the whole parse rejects still reaches the event reader.
  try {
    (void)parse_xml(doc, "xl/part.xml");
  } catch (const MorvaError&) {
  }
  // The stream gets its own copy of the bytes, since events are pulled from it later.
  auto events = xml_events(
      std::make_unique<io::StringSource>(std::string(doc)), "xl/part.xml",
      {{"a", "row", "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}row"}, true, true},
      7);
  // Asking for the child count touches every element while it is the current item.
  try {
    while (auto item = events.next()) (void)item->element->children().size();
  } catch (const MorvaError&) {
  }
  return 0;
}
