// zlib levels on usage bodies: for each level 1 to 9 and a body of about
// 1 KB (one event's record) and about 100 KB (a batch of cloud records),
// the body compressed through the wire's gzip (CUsageWire::Gzip) and with
// zlib alone (compress2, the same deflate without the gzip wrapper), with
// counters:
//   saved_pct            bytes saved, percent of the body
//   saved_MB_per_cpu_s   bytes saved per CPU second (MB): what the default
//                        level is chosen by
// The gzip rows paired with the zlib rows at the same level show what the
// wire adds to zlib itself.

#include <zlib.h>

#include <string>

#include <benchmark/benchmark.h>

#include "EventUpload/Transport/UsageWire.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

std::string Print(protocol::IJSONStruct& record) {
  cJSON* tree = record.toJSON();
  char* text = cJSON_Print(tree);
  std::string out(text != nullptr ? text : "");
  cJSON_free(text);
  cJSON_Delete(tree);
  return out;
}

// One event as the collector of the usage service gets it: about 1 KB.
std::string OneEventBody() {
  protocol::UploadSystemInfo u;
  u.appName = "Korvex 5800";
  u.dataSourceId = "data-source-identifier";
  u.eventName = "preview";
  u.eventType = "CUSTOM";
  u.timestamp = 1766416476123.0;
  for (int i = 0; u.attributes.m_attributes.size() < 30; ++i) {
    u.attributes.m_attributes["attribute" + std::to_string(10 + i)] =
        i % 3 == 0 ? "channel " + std::to_string(i * 7) : "value" + std::to_string(i * 13);
  }
  std::string body;
  u.printInto(body);
  return body;
}

// A batch of cloud records: about 100 KB.
std::string BatchBody() {
  protocol::NeboSystemInfo n;
  n.projectId = "5800-md-001";
  static const char* const kModules[] = {"preview", "playback", "config", "alarm", "maintain"};
  for (int i = 0; i < 330; ++i) {
    protocol::EventDatas e;
    char id[40];
    std::snprintf(id, sizeof id, "%08x-%04x-4%03x-a%03x-%012x", 0x0f3c2a9bu * (i + 1), i * 37 & 0xffff, i * 11 & 0xfff,
                  i * 5 & 0xfff, 0x9b1e2f3au + i * 7919);
    e.id = id;
    e.projectName = "Korvex 5800";
    e.createTime = "2026-12-22 15:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 47);
    e.mainModule = kModules[i % 5];
    e.subModule = "attribute" + std::to_string(i % 23);
    e.primaryFunction = "value" + std::to_string(i % 17);
    e.action = i % 2 == 0 ? "click" : "open";
    e.stayTime = std::to_string(i * 13 % 900);
    n.data.push_back(e);
  }
  return Print(n);
}

const std::string& Body(int which) {
  static const std::string small = OneEventBody();
  static const std::string large = BatchBody();
  return which == 0 ? small : large;
}

void Report(benchmark::State& state, const std::string& body, std::size_t out) {
  const double saved = static_cast<double>(body.size()) - static_cast<double>(out);
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["saved_pct"] = 100.0 * saved / static_cast<double>(body.size());
  // Per iteration, over CPU time: bytes saved per CPU second.
  state.counters["saved_MB_per_cpu_s"] = benchmark::Counter(saved / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

// Arguments: body (0: 1 KB, 1: 100 KB), level.
void BM_WireGzip(benchmark::State& state) {
  const std::string& body = Body(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  std::string out;
  for (auto _ : state) {
    if (!comm_methodlib::CUsageWire::Gzip(body, level, out)) state.SkipWithError("gzip failed");
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, body, out.size());
}

void BM_ZlibAlone(benchmark::State& state) {
  const std::string& body = Body(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  std::string out(compressBound(static_cast<uLong>(body.size())), '\0');
  uLongf size = 0;
  for (auto _ : state) {
    size = static_cast<uLongf>(out.size());
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(body.data()),
              static_cast<uLong>(body.size()), level);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, body, size);
}

BENCHMARK(BM_WireGzip)->ArgsProduct({{0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}})->ArgNames({"body", "level"});
BENCHMARK(BM_ZlibAlone)->ArgsProduct({{0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}})->ArgNames({"body", "level"});

}  // namespace

BENCHMARK_MAIN();
