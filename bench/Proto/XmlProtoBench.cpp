// Loading a setup document and reading three integers by XPath: through
// CXmlProto, and with the raw libxml2 calls it stands for. The two
// "Load+Read" rows are the comparison; the "Read" rows isolate the XPath part;
// the "ReadReferences" rows read one value built of entity references.
// The "SetupFile" rows do what init does with the setup file (read the file,
// parse it, three integers), through readSetupFile and raw, on 1 and 8
// threads; the "Paired" rows run both in alternating rounds in one process
// (counter `ratio`: the wrapper's reads per second over raw libxml2's).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "Proto/XmlProto.h"
#include "UserDataPath/SetupFile.h"

namespace {

const char* const kXPaths[] = {"/Configs/ProductType/Value", "/Configs/VersionType/Value", "/Configs/Translator/Value"};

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
  for (int i = 0; i < 12; ++i) {
    xml += "    <Module name=\"module" + std::to_string(i) + "\" enabled=\"" + std::to_string(i % 2) +
           "\">\n      <Version>5.8." + std::to_string(i) + "</Version>\n    </Module>\n";
  }
  xml += "  </Modules>\n</Configs>\n";
  return xml;
}

// XML_PARSE_NOENT is left out, so entity references stay in the tree as nodes of their own, which
// the raw reference row depends on.
const int kRawOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;

int RawGetInt(xmlDocPtr doc, const char* xpath, int defaultValue) {
  int value = defaultValue;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath, context);
  xmlXPathFreeContext(context);
  if (result != nullptr && result->type == XPATH_NODESET && !xmlXPathNodeSetIsEmpty(result->nodesetval)) {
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
  xmlInitParser();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kRawOptions);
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
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kRawOptions);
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
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kRawOptions);
  for (auto _ : state) {
    xmlChar* text = xmlNodeListGetString(doc, xmlDocGetRootElement(doc)->children->children, 1);
    benchmark::DoNotOptimize(text);
    xmlFree(text);
  }
  xmlFreeDoc(doc);
}

// An application directory holding maintain/Setup.xml.benchmark, made once
// for the process and removed at exit.
class SetupDir {
 public:
  SetupDir() {
    std::string name = (std::filesystem::temp_directory_path() / "cml-xml-bench-XXXXXX").string();
    if (mkdtemp(&name[0]) == nullptr) std::abort();
    root_ = name;
    std::filesystem::create_directories(root_ + "/maintain");
    std::FILE* f = std::fopen((root_ + "/maintain/Setup.xml.benchmark").c_str(), "wb");
    const std::string xml = SetupDocument();
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
  }
  ~SetupDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string AppPath() const { return root_ + "/"; }
  std::string File() const { return root_ + "/maintain/Setup.xml.benchmark"; }

 private:
  std::string root_;
};

const SetupDir& TheSetupDir() {
  static const SetupDir dir;
  return dir;
}

int WrapperSetupFile(const std::string& appPath) {
  const comm_methodlib::SetupValues v = comm_methodlib::readSetupFile(appPath, true);
  return v.productType + v.versionType + v.translator;
}

// The same work with plain calls: one open, one read, one parse, one XPath
// context for the three values.
int RawSetupFile(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -3;
  struct stat st;
  std::string xml;
  if (fstat(fd, &st) == 0) {
    xml.resize(static_cast<size_t>(st.st_size));
    ssize_t got = read(fd, &xml[0], xml.size());
    xml.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  close(fd);
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kRawOptions);
  int sum = 0;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  for (const char* xpath : kXPaths) {
    int value = -1;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath, context);
    if (result != nullptr && result->type == XPATH_NODESET && !xmlXPathNodeSetIsEmpty(result->nodesetval)) {
      xmlChar* text = xmlNodeListGetString(doc, result->nodesetval->nodeTab[0]->children, 1);
      if (text != nullptr && *text != '\0') value = std::atoi(reinterpret_cast<const char*>(text));
      xmlFree(text);
    }
    xmlXPathFreeObject(result);
    sum += value;
  }
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return sum;
}

void BM_SetupFile_Wrapper(benchmark::State& state) {
  const std::string app = TheSetupDir().AppPath();
  for (auto _ : state) benchmark::DoNotOptimize(WrapperSetupFile(app));
  state.SetItemsProcessed(state.iterations());
}

void BM_SetupFile_Raw(benchmark::State& state) {
  xmlInitParser();
  const std::string file = TheSetupDir().File();
  for (auto _ : state) benchmark::DoNotOptimize(RawSetupFile(file));
  state.SetItemsProcessed(state.iterations());
}

// Seconds for `threads` threads to do `perThread` calls of `work` each.
double TimedRound(int threads, int perThread, const std::function<int()>& work) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      int sum = 0;
      for (int i = 0; i < perThread; ++i) sum += work();
      benchmark::DoNotOptimize(sum);
    });
  }
  for (std::thread& t : pool) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both sides in alternating rounds, each round on fresh threads, so that
// both meet the same machine state.
void Paired(benchmark::State& state, const std::function<int()>& ours, const std::function<int()>& raw) {
  xmlInitParser();
  const int threads = static_cast<int>(state.range(0));
  const int perThread = 2000;
  double oursSeconds = 0;
  double rawSeconds = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) oursSeconds += TimedRound(threads, perThread, ours);
    rawSeconds += TimedRound(threads, perThread, raw);
    if (!oursFirst) oursSeconds += TimedRound(threads, perThread, ours);
    oursFirst = !oursFirst;
  }
  state.counters["ratio"] = rawSeconds / oursSeconds;
  state.SetItemsProcessed(state.iterations() * 2 * threads * perThread);
}

void BM_SetupFilePaired(benchmark::State& state) {
  const std::string app = TheSetupDir().AppPath();
  const std::string file = TheSetupDir().File();
  Paired(
      state, [&] { return WrapperSetupFile(app); }, [&] { return RawSetupFile(file); });
}

void BM_LoadReadPaired(benchmark::State& state) {
  const std::string xml = SetupDocument();
  Paired(
      state,
      [&] {
        proto::CXmlProto doc;
        doc.set_str(xml);
        int sum = 0;
        for (const char* xpath : kXPaths) sum += doc.get_int(xpath, -1);
        return sum;
      },
      [&] {
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kRawOptions);
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        int sum = 0;
        for (const char* xpath : kXPaths) {
          xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath, context);
          if (result != nullptr && result->type == XPATH_NODESET && !xmlXPathNodeSetIsEmpty(result->nodesetval)) {
            xmlChar* text = xmlNodeListGetString(doc, result->nodesetval->nodeTab[0]->children, 1);
            if (text != nullptr) sum += std::atoi(reinterpret_cast<const char*>(text));
            xmlFree(text);
          }
          xmlXPathFreeObject(result);
        }
        xmlXPathFreeContext(context);
        xmlFreeDoc(doc);
        return sum;
      });
}

BENCHMARK(BM_LoadRead_Wrapper);
BENCHMARK(BM_LoadRead_Raw);
BENCHMARK(BM_Read_Wrapper);
BENCHMARK(BM_Read_Raw);
BENCHMARK(BM_ReadReferences_Wrapper)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadReferences_Raw)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetupFile_Wrapper)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SetupFile_Raw)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SetupFilePaired)->Arg(1)->Arg(8)->Iterations(10)->UseRealTime();
BENCHMARK(BM_LoadReadPaired)->Arg(1)->Arg(8)->Iterations(10)->UseRealTime();

}  // namespace
