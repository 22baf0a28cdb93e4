/*
 * Decodes UTF-8 in one left-to-right pass: the lead byte sets the sequence length, continuation
 * bytes add six bits each, and malformed input becomes replacement characters.
 */
#include "Base/StringUtil.h"

namespace Base {

namespace {

const wchar_t kReplacement = 0xFFFD;

// Length of the UTF-8 sequence a lead byte starts, 0 for an invalid lead.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, so the later overlong check needs no two-byte
  // case.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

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
    // Keeps the lead's payload bits: for E2 82 AC the mask is 0x0F, and cp goes 0x2, 0x82, 0x20AC.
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
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
      ok = false;
    }
    // Only the lead is skipped, so a valid character right after a broken sequence is still
    // decoded.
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

}  // namespace Base
