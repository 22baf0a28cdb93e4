// Loading a setup document and reading three integers by XPath: through
// CXmlProto, and with the raw libxml2 calls it stands for. The two
// "Load+Read" rows are the comparison; the "Read" rows isolate the XPath part;
// the "ReadReferences" rows read one value built of entity references.

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "Proto/XmlProto.h"

namespace {

// Parses small XML texts held in memory and queries them, timing each job once through the wrapper
// class and once with plain libxml2 calls. SetupDocument and ManyReferences produce the input, and
// both rows of a pair use the same generator, so the rows differ in the calls made and not in the
// data. The load rows parse inside the timed loop; the read rows parse once before it and query
// that one document repeatedly. The raw rows own their document and release it with xmlFreeDoc.
const char* const kXPaths[] = {"/Configs/ProductType/Value", "/Configs/VersionType/Value",
                               "/Configs/Translator/Value"};

// A setup file of the usual size and shape.
std::string SetupDocument() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Installation settings. -->\n"
      "<Configs>\n"
      "  <ProductType>\n    <Value>3</Value>\n  </ProductType>\n"
      "  <VersionType>\n    <Value>1</Value>\n  </VersionType>\n"
      "  <Translator>\n    <Value>0</Value>\n  </Translator>\n"
      "  <Language>\n    <Value>en-US</Value>\n  </Language>\n"
      "  <InstallDir>\n    <Value>C:/Program Files/Client/</Value>\n  </InstallDir>\n"
      "  <Modules>\n";
  // None of kXPaths selects these elements; they give the parser more nodes to build. The enabled
  // attribute alternates, so module0 gets "0" and module1 gets "1".
  for (int i = 0; i < 12; ++i) {
    xml += "    <Module name=\"module" + std::to_string(i) + "\" enabled=\"" +
           std::to_string(i % 2) + "\">\n      <Version>5.8." + std::to_string(i) +
           "</Version>\n    </Module>\n";
  }
  xml += "  </Modules>\n</Configs>\n";
  return xml;
}

// XML_PARSE_NOENT is left out, so entity references stay in the tree as nodes of their own, which
// the raw reference row depends on.
const int kRawOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;

// Gives defaultValue when nothing matches or the text is empty. Text that is not a number yields 0
// from atoi, not the default: "en-US" would read as 0.
int RawGetInt(xmlDocPtr doc, const char* xpath, int defaultValue) {
  int value = defaultValue;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath, context);
  // The result can outlive the context because its node set points at nodes owned by doc.
  xmlXPathFreeContext(context);
  if (result != nullptr && result->type == XPATH_NODESET &&
      !xmlXPathNodeSetIsEmpty(result->nodesetval)) {
    // The last argument, 1, has entity references replaced by their text. The returned string is a
    // copy that must be freed.
    xmlChar* text = xmlNodeListGetString(doc, result->nodesetval->nodeTab[0]->children, 1);
    if (text != nullptr && *text != '\0') value = std::atoi(reinterpret_cast<const char*>(text));
    xmlFree(text);
  }
  xmlXPathFreeObject(result);
  return value;
}

void BM_LoadRead_Wrapper(benchmark::State& state) {
  const std::string xml = SetupDocument();
  for (auto _ : state) {
    proto::CXmlProto doc;
    doc.set_str(xml);
    int sum = 0;
    for (const char* xpath : kXPaths) sum += doc.get_int(xpath, -1);
    benchmark::DoNotOptimize(sum);
  }
}

void BM_LoadRead_Raw(benchmark::State& state) {
  const std::string xml = SetupDocument();
  // Done before the loop so that the library's one-time set-up is not timed.
  xmlInitParser();
  for (auto _ : state) {
    xmlDocPtr doc =
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kRawOptions);
    // The three values are 3, 1 and 0, so each pass sums to 4.
    int sum = 0;
    for (const char* xpath : kXPaths) sum += RawGetInt(doc, xpath, -1);
    benchmark::DoNotOptimize(sum);
    xmlFreeDoc(doc);
  }
}

void BM_Read_Wrapper(benchmark::State& state) {
  proto::CXmlProto doc;
  doc.set_str(SetupDocument());
  for (auto _ : state) {
    int sum = 0;
    for (const char* xpath : kXPaths) sum += doc.get_int(xpath, -1);
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Read_Raw(benchmark::State& state) {
  const std::string xml = SetupDocument();
  xmlInitParser();
  xmlDocPtr doc =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kRawOptions);
  for (auto _ : state) {
    int sum = 0;
    for (const char* xpath : kXPaths) sum += RawGetInt(doc, xpath, -1);
    benchmark::DoNotOptimize(sum);
  }
  xmlFreeDoc(doc);
}

// A value made of many references to a one-byte entity (state.range(0) of
// them): the wrapper builds the text itself, libxml2 joins it piece by piece.
std::string ManyReferences(int count) {
  // A count of 3 gives &y;&y;&y; inside v, which reads as "yyy".
  std::string refs;
  for (int i = 0; i < count; ++i) refs += "&y;";
  return "<!DOCTYPE r [<!ENTITY y \"y\">]><r><v>" + refs + "</v></r>";
}

void BM_ReadReferences_Wrapper(benchmark::State& state) {
  proto::CXmlProto doc;
  doc.set_str(ManyReferences(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(doc.get_value("/r/v", ""));
}

void BM_ReadReferences_Raw(benchmark::State& state) {
  const std::string xml = ManyReferences(static_cast<int>(state.range(0)));
  xmlInitParser();
  xmlDocPtr doc =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kRawOptions);
  for (auto _ : state) {
    // Goes from the root r to v and its list of references by pointer, so this row contains no
    // XPath evaluation.
    xmlChar* text = xmlNodeListGetString(doc, xmlDocGetRootElement(doc)->children->children, 1);
    benchmark::DoNotOptimize(text);
    xmlFree(text);
  }
  xmlFreeDoc(doc);
}

BENCHMARK(BM_LoadRead_Wrapper);
BENCHMARK(BM_LoadRead_Raw);
BENCHMARK(BM_Read_Wrapper);
BENCHMARK(BM_Read_Raw);
// The second size is a hundred times the first, so a time that grows by much more than that shows
// a cost worse than linear.
BENCHMARK(BM_ReadReferences_Wrapper)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadReferences_Raw)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
