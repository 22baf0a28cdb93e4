#include "Protocol/JSONStruct/JSONFields.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#endif
// AVX2 is chosen at run time, where the compiler can build one function
// for it without building the whole library for it.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define CML_JSON_AVX2 1
#endif

namespace protocol {
namespace json_fields {
namespace {

bool NeedsEscape(unsigned char c) { return c < 32 || c == '"' || c == '\\'; }

// The most bytes a string of `length` bytes takes quoted: each escaped at
// most six-fold, as \u00XX.
std::size_t QuotedBound(std::size_t length) { return 2 + 6 * length; }

// Room for `extra` more bytes, growing at least two-fold, so that members
// appended one after the other cost amortised constant time.
void Reserve(std::string& out, std::size_t extra) {
  if (out.capacity() - out.size() >= extra) return;
  out.reserve(std::max(out.size() + extra, 2 * out.capacity()));
}

// Writes the escape of `c` (one of NeedsEscape) at `p`; returns the end.
char* WriteEscape(char* p, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  *p++ = '\\';
  switch (c) {
    case '"':
      *p++ = '"';
      break;
    case '\\':
      *p++ = '\\';
      break;
    case '\b':
      *p++ = 'b';
      break;
    case '\f':
      *p++ = 'f';
      break;
    case '\n':
      *p++ = 'n';
      break;
    case '\r':
      *p++ = 'r';
      break;
    case '\t':
      *p++ = 't';
      break;
    default:
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
  }
  return p;
}

// cJSON's string rule: quotes, backslashes and control characters escaped,
// every other byte as it is. Writes `text` up to its NUL, quoted, at `p`,
// which has room for QuotedBound of its length; returns the end. For keys,
// which are short.
char* WriteString(char* p, const char* text) {
  *p++ = '"';
  for (const char* s = text; *s != '\0'; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (NeedsEscape(c)) {
      p = WriteEscape(p, c);
    } else {
      *p++ = *s;
    }
  }
  *p++ = '"';
  return p;
}

#if defined(__SSE2__) || defined(_M_X64)
// The index of the lowest set bit of a non-zero mask.
unsigned LowestBit(unsigned mask) {
#if defined(_MSC_VER)
  unsigned long index;
  _BitScanForward(&index, mask);
  return static_cast<unsigned>(index);
#else
  return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}
#endif

// How many bytes from `s` on (at most `length`) cJSON writes as they are:
// the run before the first byte to escape or NUL. Tested sixteen bytes at a
// time with SSE2 (every x86-64 processor has it), else eight at a time in a
// word; the last few bytes, and a word holding such a byte, byte by byte.
std::size_t PortablePlainRun(const char* s, std::size_t length) {
  std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i kControlMax = _mm_set1_epi8(31);
  const __m128i kQuote = _mm_set1_epi8('"');
  const __m128i kBackslash = _mm_set1_epi8('\\');
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Unsigned v <= 31 exactly where max(v, 31) == 31.
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, kControlMax), kControlMax),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, kQuote), _mm_cmpeq_epi8(v, kBackslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + LowestBit(mask);
  }
#endif
  const uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t backslash = w ^ (kOnes * '\\');
    // Non-zero exactly when some byte is below 32 (NUL included), a quote
    // or a backslash.
    const uint64_t special = ((w - kOnes * 32) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    if ((special & kHighs) != 0) break;
  }
  while (i < length && !NeedsEscape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

#if defined(CML_JSON_AVX2)
// The bytes of `v` that PortablePlainRun stops at, as a byte mask.
__attribute__((target("avx2"))) __m256i SpecialBytes(__m256i v) {
  const __m256i kControlMax = _mm256_set1_epi8(31);
  const __m256i special = _mm256_cmpeq_epi8(_mm256_max_epu8(v, kControlMax), kControlMax);
  return _mm256_or_si256(special, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                  _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
}

// PortablePlainRun's answer, 64 bytes a step while nothing is found (large
// values are mostly long runs), then 32 at a time to place the byte.
__attribute__((target("avx2"))) std::size_t Avx2PlainRun(const char* s, std::size_t length) {
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m256i a = SpecialBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    const __m256i b = SpecialBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32)));
    const __m256i any = _mm256_or_si256(a, b);
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; i + 32 <= length; i += 32) {
    const __m256i v = SpecialBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(v));
    if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask));
  }
  return i + PortablePlainRun(s + i, length - i);
}

// Asked once as the library loads: a function-local static would be a
// first use that a fork could find half made.
bool DetectAvx2() {
  __builtin_cpu_init();  // may run before libgcc's own constructor
  return __builtin_cpu_supports("avx2");
}
const bool kHaveAvx2 = DetectAvx2();

bool HaveAvx2() { return kHaveAvx2; }
#endif

std::size_t PlainRun(const char* s, std::size_t length) {
#if defined(CML_JSON_AVX2)
  if (HaveAvx2()) return Avx2PlainRun(s, length);
#endif
  return PortablePlainRun(s, length);
}

// A string value appended to `out`, quoted, as WriteString writes it: runs
// of plain bytes are copied at once, and `out` grows only by what is
// written, so a large value costs its own size, not its worst case.
void AppendString(std::string& out, const std::string& value) {
  const char* text = value.data();
  const std::size_t length = value.size();
  Reserve(out, length + 2);
  out += '"';
  std::size_t i = 0;
  for (;;) {
    const std::size_t run = PlainRun(text + i, length - i);
    out.append(text + i, run);
    i += run;
    if (i == length || text[i] == '\0') break;
    char escape[6];
    out.append(escape, WriteEscape(escape, static_cast<unsigned char>(text[i])));
    ++i;
  }
  out += '"';
}

// A member is written through a raw pointer into room made at once and then
// trimmed: one growth of the string instead of an append per piece.
char* Grow(std::string& out, std::size_t room) {
  const std::size_t start = out.size();
  out.resize(start + room);
  return &out[start];
}

void Trim(std::string& out, const char* end) { out.resize(static_cast<std::size_t>(end - out.data())); }

bool NearlyEqual(double a, double b) {
  const double larger = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  return std::fabs(a - b) <= larger * DBL_EPSILON;
}

// cJSON's number rule. An integer below 10^15 prints as its digits, which
// is what cJSON's "%1.15g" gives for it; negative zero keeps its sign.
void AppendNumber(std::string& out, double value) {
  if (std::isnan(value) || std::isinf(value)) {
    out += "null";
    return;
  }
  char text[32];
  const double kExactLimit = 1e15;
  const bool negativeZero = value == 0 && std::signbit(value);
  if (!negativeZero && std::fabs(value) < kExactLimit && value == std::trunc(value)) {
    const std::to_chars_result r = std::to_chars(text, text + sizeof(text), static_cast<long long>(value));
    out.append(text, r.ptr);
    return;
  }
  int length = std::snprintf(text, sizeof(text), "%1.15g", value);
  char* end = nullptr;
  const double back = std::strtod(text, &end);
  if (end == text || !NearlyEqual(back, value)) length = std::snprintf(text, sizeof(text), "%1.17g", value);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(text)) {
    out += "null";  // not reached: 17 digits and an exponent fit
    return;
  }
  const char point = *std::localeconv()->decimal_point;
  for (int i = 0; i < length; ++i) out += text[i] == point ? '.' : text[i];
}

}  // namespace

const cJSON* FieldReader::find(const char* key) {
  // cJSON_GetObjectItem compares names without regard to ASCII case.
  const cJSON* value = cJSON_GetObjectItem(m_object, key);
  if (value != nullptr && m_found != nullptr) m_found->insert(key);
  return value;
}

void FieldReader::field(const char* key, std::string& out) {
  const cJSON* value = find(key);
  if (value == nullptr) return;
  const char* text = cJSON_GetStringValue(value);
  out = text != nullptr ? text : "";
}

void FieldReader::field(const char* key, double& out) {
  const cJSON* value = find(key);
  if (value == nullptr) return;
  out = cJSON_IsNumber(value) ? value->valuedouble : 0;
}

void FieldReader::field(const char* key, bool& out) {
  const cJSON* value = find(key);
  if (value == nullptr) return;
  out = value->valueint == 1;  // cJSON gives JSON true the integer 1
}

void FieldReader::field(const char* key, IJSONStruct& out) {
  const cJSON* value = find(key);
  if (value != nullptr) out.fromJSON(value);
}

void FieldWriter::field(const char* key, const std::string& value) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, cJSON_CreateString(value.c_str()));
}

void FieldWriter::field(const char* key, const double& value) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, cJSON_CreateNumber(value));
}

void FieldWriter::field(const char* key, const bool& value) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, cJSON_CreateBool(value));
}

void FieldWriter::field(const char* key, IJSONStruct& record) {
  if (!m_filter.isIgnoreItem(key)) add(m_object, key, record.toJSON());
}

// The separator, the indent and the key with its colon; `valueRoom` more
// bytes are left for the value. Returns where the value goes.
char* FieldPrinter::writeMember(const char* key, std::size_t valueRoom) {
  char* p = Grow(m_out, 2 + m_depth + QuotedBound(std::strlen(key)) + 2 + valueRoom);
  if (!m_empty) {
    *p++ = ',';
    *p++ = '\n';
  }
  m_empty = false;
  p = std::fill_n(p, m_depth, '\t');
  p = WriteString(p, key);
  *p++ = ':';
  *p++ = '\t';
  return p;
}

bool FieldPrinter::member(const char* key) {
  if (m_filter.isIgnoreItem(key)) return false;
  Trim(m_out, writeMember(key, 0));
  return true;
}

void FieldPrinter::field(const char* key, const std::string& value) {
  if (!member(key)) return;
  const bool marked = m_mark != nullptr && m_mark->member == &value;
  if (marked) m_mark->begin = m_out.size() + 1;  // after the opening quote
  AppendString(m_out, value);
  if (marked) m_mark->end = m_out.size() - 1;  // before the closing quote
}

void FieldPrinter::field(const char* key, const double& value) {
  if (member(key)) AppendNumber(m_out, value);
}

void FieldPrinter::field(const char* key, const bool& value) {
  if (member(key)) m_out += value ? "true" : "false";
}

void FieldPrinter::close() {
  if (!m_empty) m_out += '\n';
  m_out.append(m_depth - 1, '\t');
  m_out += '}';
}

void FieldWriter::appendTo(cJSON* array, cJSON* item) {
  if (item != nullptr && !cJSON_AddItemToArray(array, item)) cJSON_Delete(item);
}

void FieldWriter::add(cJSON* object, const char* key, cJSON* item) {
  // Adding copies the key, which can fail; the item is then still ours.
  if (item != nullptr && !cJSON_AddItemToObject(object, key, item)) cJSON_Delete(item);
}

}  // namespace json_fields
}  // namespace protocol
