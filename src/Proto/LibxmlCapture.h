#ifndef PROTO_LIBXMLCAPTURE_H_
#define PROTO_LIBXMLCAPTURE_H_

// For the life of one call, routes every libxml2 report raised on this
// thread (structured errors and the generic messages some parts of libxml2
// print directly, such as XPath's "function not found") into this object
// instead of stderr, keeping the last error.
//
// libxml2 keeps its handlers per thread, so other threads are not affected.
// The outermost capture of a thread installs the handlers and restores the
// caller's on destruction; a nested capture takes the reports while it
// lives, and the one around it gets them again once it ends. Never
// throws (the message is copied only when an error is recorded, and a failed
// copy is dropped). Lives on the stack of the one thread that made it.
//
// Fork: while any capture lives, fork() waits (its handlers are registered
// when the library loads). libxml2 has process-wide locks of its own (its
// dictionaries', its per-thread state's) and no fork handlers, so a child
// forked while another thread held one would wait on it for ever; calling
// libxml2 only inside a capture keeps every such lock free at a fork.
// Captures of different threads run side by side: each holds the fork gate
// shared, and only a fork takes it exclusively. Under a capture, call
// nothing that takes a lock another fork handler takes (the logger, the
// first-use locks): that fork would wait for this capture while holding it.

#include <string>

#include <libxml/xmlerror.h>

namespace proto {

class CLibxmlCapture {
 public:
  CLibxmlCapture();
  ~CLibxmlCapture();
  CLibxmlCapture(const CLibxmlCapture&) = delete;
  CLibxmlCapture& operator=(const CLibxmlCapture&) = delete;

  // True once an error (not a warning) was reported.
  bool any() const { return m_any; }
  // The last error's message on one line; its libxml2 code (xmlParserErrors).
  const std::string& last() const { return m_last; }
  int last_code() const { return m_lastCode; }

 private:
  // Holds the fork gate shared for the outermost capture of the thread.
  class ForkGate {
   public:
    ForkGate();
    ~ForkGate();
    ForkGate(const ForkGate&) = delete;
    ForkGate& operator=(const ForkGate&) = delete;
  };

  static void on_error(void* self, xmlErrorPtr error);
  static void ignore(void*, const char*, ...);

  ForkGate m_gate;          // first: held before the handlers change, until they are back
  CLibxmlCapture* m_outer;  // the capture this one nests in, or null
  xmlStructuredErrorFunc m_oldStructured;
  void* m_oldStructuredCtx;
  xmlGenericErrorFunc m_oldGeneric;
  void* m_oldGenericCtx;
  bool m_any = false;
  int m_lastCode = 0;
  std::string m_last;
};

}  // namespace proto

#endif  // PROTO_LIBXMLCAPTURE_H_
