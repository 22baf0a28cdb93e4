// Loading honours the encoding a file declares; text comes out as UTF-8.

#include <string>

#include <gtest/gtest.h>

#include "Proto/XmlProto.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using proto::CXmlProto;

// `ascii` (ASCII only) as UTF-16 code units, with "\u00E9" spliced in where
// `ascii` holds '#', optionally behind a byte-order mark.
std::string Utf16(const std::string& ascii, bool bigEndian, bool bom) {
  std::string out;
  if (bom) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    const char unit = c == '#' ? '\xE9' : c;
    out += bigEndian ? std::string{'\0', unit} : std::string{unit, '\0'};
  }
  return out;
}

const char kUtf16Text[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><v>caf#</v></r>";

TEST(XmlProtoEncoding, FilesLoadInTheirDeclaredEncoding) {
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    const char* value;  // /r/v as UTF-8
  } cases[] = {
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><v>gr\xFC\xDF</v></r>", true,
       "gr\xC3\xBC\xC3\x9F"},
      {"UTF-16LE with mark", Utf16(kUtf16Text, false, true), true, "caf\xC3\xA9"},
      {"UTF-16BE with mark", Utf16(kUtf16Text, true, true), true, "caf\xC3\xA9"},
      {"UTF-16LE, declaration only", Utf16(kUtf16Text, false, false), true, "caf\xC3\xA9"},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><v>\xE4\xB8\xAD</v></r>", true, "\xE4\xB8\xAD"},
      {"UTF-8 with mark", "\xEF\xBB\xBF<r><v>\xE4\xB8\xAD</v></r>", true, "\xE4\xB8\xAD"},
      {"no declaration: UTF-8", "<r><v>caf\xC3\xA9</v></r>", true, "caf\xC3\xA9"},
      // Labelled UTF-16 but written as UTF-8: read as UTF-8, as always.
      {"UTF-16 label on UTF-8 text", "<?xml version=\"1.0\" encoding=\"utf-16\"?><r><v>caf\xC3\xA9</v></r>", true,
       "caf\xC3\xA9"},
      {"no declaration, Latin-1 bytes", "<r><v>caf\xE9</v></r>", false, ""},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><r><v>x</v></r>", false, ""},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(dir.path() + "Setup.xml", c.bytes);
    CXmlProto doc;
    testing_support::LogCapture log;
    EXPECT_EQ(c.ok, doc.set_str(testing_support::ReadFile(dir.path() + "Setup.xml")));
    EXPECT_EQ(c.value, doc.get_value("/r/v", ""));
    EXPECT_EQ(c.ok ? 0u : 1u, log.records().size()) << log.text();
    if (!c.ok) continue;
    // Written back as UTF-8, and a copy through that text agrees.
    EXPECT_EQ(std::string("<r><v>") + c.value + "</v></r>\n", doc.get_str(1));
    CXmlProto copy(doc);
    EXPECT_EQ(c.value, copy.get_value("/r/v", ""));
  }
}

}  // namespace
