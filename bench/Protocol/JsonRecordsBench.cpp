// What the record framework costs over cJSON itself: each body is built and
// printed once through its record (toJSON + cJSON_Print) and once by direct
// cJSON calls producing the same text (the reference).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

// Builds JSON bodies from the protocol records and from direct cJSON calls, and times the two
// ways. Nebo11, Upload20 and UploadLarge fill the records, and HandNebo and HandUpload read those
// same records, so both ways start from equal values. PrintAndFree takes over the tree it is given
// and deletes it after printing, so each pass has to build a new one; a failed print gives an
// empty string. kSameBodies compares the texts during static initialization and aborts on a
// difference, before a row can be timed.
std::string PrintAndFree(cJSON* tree) {
  char* text = cJSON_Print(tree);
  std::string out(text != nullptr ? text : "");
  cJSON_free(text);
  cJSON_Delete(tree);
  return out;
}

protocol::NeboSystemInfo Nebo11() {
  protocol::NeboSystemInfo n;
  n.projectId = "5800-md-001";
  for (int i = 0; i < 11; ++i) {
    protocol::EventDatas e;
    // Adding 10 keeps the suffix at two digits, "10" to "20", so the ids are distinct and equally
    // long.
    e.id = "0f3c2a9b8e7d4c6a9b1e2f3a4b5c6d" + std::to_string(10 + i);
    e.createTime = "2026-12-22 15:00:00";
    e.mainModule = "preview";
    e.subModule = "attribute" + std::to_string(i);
    e.primaryFunction = "value" + std::to_string(i);
    n.data.push_back(e);
  }
  return n;
}

protocol::UploadSystemInfo Upload20() {
  protocol::UploadSystemInfo u;
  u.appName = "Korvex 5800";
  u.dataSourceId = "data-source-identifier";
  u.eventName = "preview";
  u.eventType = "CUSTOM";
  u.timestamp = 1766416476123.0;
  for (int i = 0; i < 20; ++i) {
    // The names run from attribute10 to attribute29, all of one length, while the values run from
    // value0 to value19.
    u.attributes.m_attributes["attribute" + std::to_string(10 + i)] = "value" + std::to_string(i);
  }
  return u;
}

// A body with two values of 100 KB of text, a quoted word and a line break
// in every kilobyte: what the escaper and the buffer's sizing cost.
protocol::UploadSystemInfo UploadLarge() {
  protocol::UploadSystemInfo u = Upload20();
  // The filler is 33 characters, so the loop stops at 31 copies, 1023 characters. The quoted word
  // and line break bring the line to 1030.
  std::string line;
  while (line.size() < 1000) line += "frame 0042 decoded in 12 ms, ok; ";
  line += "\"late\"\n";
  // Whole lines are appended until 102400 is reached, which takes 100 of them and gives 103000
  // characters.
  std::string value;
  while (value.size() < 100 * 1024) value += line;
  // The assignment replaces the twenty attributes from Upload20, so only these two remain.
  u.attributes.m_attributes = {{"detail", value}, {"trace", value}};
  return u;
}

// Members are added in the order they are to be printed. SameBodies compares whole texts, so a
// field added, dropped or moved in the record's output needs the same change here. The caller owns
// the returned tree.
cJSON* HandNebo(const protocol::NeboSystemInfo& n) {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "projectId", n.projectId.c_str());
  cJSON* array = cJSON_AddArrayToObject(object, "data");
  for (const protocol::EventDatas& e : n.data) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "id", e.id.c_str());
    cJSON_AddStringToObject(item, "projectName", e.projectName.c_str());
    cJSON_AddStringToObject(item, "createTime", e.createTime.c_str());
    cJSON_AddStringToObject(item, "mainModule", e.mainModule.c_str());
    cJSON_AddStringToObject(item, "subModule", e.subModule.c_str());
    cJSON_AddStringToObject(item, "primaryFunction", e.primaryFunction.c_str());
    cJSON_AddStringToObject(item, "secondaryFunction", e.secondaryFunction.c_str());
    cJSON_AddStringToObject(item, "action", e.action.c_str());
    cJSON_AddStringToObject(item, "stayTime", e.stayTime.c_str());
    // From here the array owns the item, and deleting the root object frees it too.
    cJSON_AddItemToArray(array, item);
  }
  return object;
}

// Attributes are written in the container's own iteration order. cJSON copies each string, so the
// tree does not refer back to u.
cJSON* HandUpload(const protocol::UploadSystemInfo& u) {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "appName", u.appName.c_str());
  cJSON* attributes = cJSON_AddObjectToObject(object, "attributes");
  for (const auto& entry : u.attributes.m_attributes) {
    cJSON_AddStringToObject(attributes, entry.first.c_str(), entry.second.c_str());
  }
  cJSON_AddStringToObject(object, "dataSourceId", u.dataSourceId.c_str());
  cJSON_AddStringToObject(object, "eventName", u.eventName.c_str());
  cJSON_AddStringToObject(object, "eventType", u.eventType.c_str());
  cJSON_AddNumberToObject(object, "timestamp", u.timestamp);
  return object;
}

void BM_Nebo11_Record(benchmark::State& state) {
  protocol::NeboSystemInfo n = Nebo11();
  for (auto _ : state) benchmark::DoNotOptimize(PrintAndFree(n.toJSON()));
}
BENCHMARK(BM_Nebo11_Record);

void BM_Nebo11_DirectCJSON(benchmark::State& state) {
  const protocol::NeboSystemInfo n = Nebo11();
  for (auto _ : state) benchmark::DoNotOptimize(PrintAndFree(HandNebo(n)));
}
BENCHMARK(BM_Nebo11_DirectCJSON);

void BM_Upload20_Record(benchmark::State& state) {
  protocol::UploadSystemInfo u = Upload20();
  for (auto _ : state) benchmark::DoNotOptimize(PrintAndFree(u.toJSON()));
}
BENCHMARK(BM_Upload20_Record);

void BM_Upload20_DirectCJSON(benchmark::State& state) {
  const protocol::UploadSystemInfo u = Upload20();
  for (auto _ : state) benchmark::DoNotOptimize(PrintAndFree(HandUpload(u)));
}
BENCHMARK(BM_Upload20_DirectCJSON);

// The upload task's way: the record printed without a tree into a buffer
// reused from body to body.
void BM_Upload20_PrintInto(benchmark::State& state) {
  protocol::UploadSystemInfo u = Upload20();
  std::string body;
  for (auto _ : state) {
    u.printInto(body);
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_Upload20_PrintInto);

void BM_UploadLarge_DirectCJSON(benchmark::State& state) {
  const protocol::UploadSystemInfo u = UploadLarge();
  for (auto _ : state) benchmark::DoNotOptimize(PrintAndFree(HandUpload(u)));
  // A nominal size for the two values, 204800 bytes a pass; names, the other fields and the
  // characters added by escaping are not counted.
  state.SetBytesProcessed(state.iterations() * 200 * 1024);
}
BENCHMARK(BM_UploadLarge_DirectCJSON);

void BM_UploadLarge_PrintInto(benchmark::State& state) {
  protocol::UploadSystemInfo u = UploadLarge();
  std::string body;
  for (auto _ : state) {
    u.printInto(body);
    benchmark::DoNotOptimize(body.data());
  }
  // The same figure as in the direct row, so the two throughputs can be compared.
  state.SetBytesProcessed(state.iterations() * 200 * 1024);
}
BENCHMARK(BM_UploadLarge_PrintInto);

// Both ways must give the same body, or the comparison means nothing.
bool SameBodies() {
  // The hand-built text is the reference for each record path that is timed: toJSON for the Nebo
  // and 20-attribute bodies, printInto for the 20-attribute and large ones. A new row with another
  // body or path needs its own comparison here.
  protocol::NeboSystemInfo n = Nebo11();
  protocol::UploadSystemInfo u = Upload20();
  protocol::UploadSystemInfo large = UploadLarge();
  std::string printed, printedLarge;
  u.printInto(printed);
  large.printInto(printedLarge);
  return PrintAndFree(n.toJSON()) == PrintAndFree(HandNebo(n)) &&
         PrintAndFree(u.toJSON()) == PrintAndFree(HandUpload(u)) && printed == PrintAndFree(HandUpload(u)) &&
         printedLarge == PrintAndFree(HandUpload(large));
}
// The constant exists for the check its initializer runs; it can only become true, because a
// mismatch ends the process.
const bool kSameBodies = [] {
  if (!SameBodies()) {
    std::fputs("record and direct bodies differ\n", stderr);
    std::abort();
  }
  return true;
}();

}  // namespace
