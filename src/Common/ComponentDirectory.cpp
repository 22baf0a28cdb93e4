#include "Common/ComponentDirectory.h"

#include <atomic>

namespace comm_methodlib {
namespace {

// One published text. Never freed: a reader may still copy it. Each keeps
// the one it replaced reachable, so leak checkers see them all as kept.
struct PublishedText {
  std::string directory;
  const PublishedText* previous;
};

// Lock-free, so that no thread can hold anything here at a fork: a fork
// child reads the directory on its first event whatever the parent's
// threads were doing.
std::atomic<const PublishedText*> g_published{nullptr};
std::atomic<const PublishedText*> g_dataRoot{nullptr};

void PublishInto(std::atomic<const PublishedText*>& slot, const std::string& directory) {
  const PublishedText* current = slot.load(std::memory_order_acquire);
  PublishedText* fresh = new PublishedText{directory, current};
  while (!slot.compare_exchange_weak(current, fresh, std::memory_order_acq_rel)) fresh->previous = current;
}

std::string Read(const std::atomic<const PublishedText*>& slot) {
  const PublishedText* current = slot.load(std::memory_order_acquire);
  return current == nullptr ? std::string() : current->directory;
}

}  // namespace

void CComponentDirectory::Publish(const std::string& directory) { PublishInto(g_published, directory); }

bool CComponentDirectory::Published() { return g_published.load(std::memory_order_acquire) != nullptr; }

std::string CComponentDirectory::Get() { return Read(g_published); }

void CDataRootDirectory::Publish(const std::string& directory) { PublishInto(g_dataRoot, directory); }

std::string CDataRootDirectory::Get() { return Read(g_dataRoot); }

}  // namespace comm_methodlib
