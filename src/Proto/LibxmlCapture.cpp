#include "Proto/LibxmlCapture.h"

#include <mutex>
#include <new>

#include "Runtime/ProcessFork.h"

namespace proto {
namespace {

// A plain mutex: the child's thread, whose id is not the one that locked
// it, can still release it (a reader-writer lock checks the writer's id).
std::mutex g_forkGate;
thread_local int t_captureDepth = 0;  // nested captures take the gate once

void HoldGateForFork() { g_forkGate.lock(); }
void ReleaseGateAfterFork() { g_forkGate.unlock(); }

const bool g_forkGateReady =
    (comm_methodlib::runtime::CProcessFork::AddHandlers(&HoldGateForFork, &ReleaseGateAfterFork,
                                                        &ReleaseGateAfterFork),
     true);

}  // namespace

CLibxmlCapture::ForkGate::ForkGate() {
  (void)g_forkGateReady;
  if (t_captureDepth++ == 0) g_forkGate.lock();
}

CLibxmlCapture::ForkGate::~ForkGate() {
  if (--t_captureDepth == 0) g_forkGate.unlock();
}

CLibxmlCapture::CLibxmlCapture()
    : m_oldStructured(xmlStructuredError),
      m_oldStructuredCtx(xmlStructuredErrorContext),
      m_oldGeneric(xmlGenericError),
      m_oldGenericCtx(xmlGenericErrorContext) {
  xmlSetStructuredErrorFunc(this, &CLibxmlCapture::on_error);
  xmlSetGenericErrorFunc(nullptr, &CLibxmlCapture::ignore);
}

CLibxmlCapture::~CLibxmlCapture() {
  xmlSetStructuredErrorFunc(m_oldStructuredCtx, m_oldStructured);
  xmlSetGenericErrorFunc(m_oldGenericCtx, m_oldGeneric);
}

void CLibxmlCapture::ignore(void*, const char*, ...) {}

void CLibxmlCapture::on_error(void* self, xmlErrorPtr error) {
  if (error == nullptr || error->level < XML_ERR_ERROR) return;  // warnings are not failures
  auto* capture = static_cast<CLibxmlCapture*>(self);
  capture->m_any = true;
  capture->m_lastCode = error->code;
  // Called from inside libxml2 (C code): nothing may be thrown through it.
  try {
    capture->m_last = error->message != nullptr ? error->message : "";
  } catch (const std::bad_alloc&) {
    capture->m_last.clear();
  }
  // libxml2 ends its messages with a line feed; the log line is one line.
  std::string& text = capture->m_last;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

}  // namespace proto
