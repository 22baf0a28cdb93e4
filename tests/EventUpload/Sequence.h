#ifndef TESTS_EVENTUPLOAD_SEQUENCE_H_
#define TESTS_EVENTUPLOAD_SEQUENCE_H_

#include <string>
#include <vector>

#include "support/LoopbackServer.h"

// The "seq" attribute of every body the server received, in arrival order.
// The outbox tests number their events this way to check order and loss.
// With `run` set, only bodies whose "run" attribute is `run` count: a test
// whose senders are other processes tells its own events from strays.
inline std::vector<int> Sequence(const std::vector<testing_support::SeenRequest>& requests,
                                 const std::string& run = std::string()) {
  const std::string mark = "\"run\":\t\"" + run + "\"";
  std::vector<int> seqs;
  for (const testing_support::SeenRequest& r : requests) {
    if (!run.empty() && r.body.find(mark) == std::string::npos) continue;
    const size_t at = r.body.find("\"seq\"");
    if (at == std::string::npos) continue;
    const size_t quote = r.body.find('"', r.body.find(':', at) + 1);
    seqs.push_back(std::stoi(r.body.substr(quote + 1)));
  }
  return seqs;
}

#endif  // TESTS_EVENTUPLOAD_SEQUENCE_H_
