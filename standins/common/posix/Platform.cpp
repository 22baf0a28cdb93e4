// The POSIX side of the stand-ins' platform layer.

#include "Platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

namespace standins {
namespace {

const wchar_t kReplacement = 0xFFFD;

// Length of the UTF-8 sequence a lead byte starts, 0 for an invalid lead.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyContents(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// Copies `source` into a fresh temporary file beside `destination`; returns
// its path, or an empty string on failure.
std::string CopyToTemporary(const std::string& source, const std::string& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::string();
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::string();
  }
  std::string temp = destination + ".xrtXXXXXX";
  const int out = ::mkostemp(&temp[0], O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return std::string();
  }
  bool ok = CopyContents(in, out);
  ok = (::fchmod(out, st.st_mode & 07777) == 0) && ok;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok) {
    ::unlink(temp.c_str());
    return std::string();
  }
  return temp;
}

}  // namespace

void NewUuid(unsigned char out[16]) {
  uuid_t id;
  uuid_generate_random(id);
  std::memcpy(out, id, 16);
}

std::wstring LocalToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int len = SequenceLength(lead);
    if (len == 1) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    if (len == 0 || i + static_cast<size_t>(len) > n) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    unsigned long cp = lead & (0xFF >> (len + 1));
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if (ok &&
        ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
      ok = false;
    }
    if (!ok) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<size_t>(len);
  }
  return out;
}

bool PathAccess(const std::string& path, int mode) { return ::access(path.c_str(), mode == 0 ? F_OK : mode) == 0; }

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool CopyRegularFile(const std::string& source, const std::string& destination, bool failIfExists) {
  const std::string temp = CopyToTemporary(source, destination);
  if (temp.empty()) return false;
  // link() refuses an existing destination atomically; rename() replaces it
  // atomically. Either way no reader sees a half-written file.
  const int rc = failIfExists ? ::link(temp.c_str(), destination.c_str()) : ::rename(temp.c_str(), destination.c_str());
  if (failIfExists || rc != 0) ::unlink(temp.c_str());
  return rc == 0;
}

void AddForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

bool NewThreadSlot(void (*destroy)(void*), uint32_t* slot) {
  pthread_key_t key;
  if (pthread_key_create(&key, destroy) != 0) return false;
  *slot = static_cast<uint32_t>(key);
  return true;
}

void* GetThreadSlot(uint32_t slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

bool SetThreadSlot(uint32_t slot, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

bool OtherThreadsEnded() { return false; }

void NoteOtherThreadsEnded() {}

}  // namespace standins
