/*
 * Passes local text decoding straight to the platform layer's implementation.
 */
#include "Base/StringUtil.h"

#include "Platform.h"

namespace Base {

std::wstring LocalToWide(const std::string& text) { return standins::LocalToWide(text); }

}  // namespace Base
