// UTF-8 inside, UTF-16 at the Windows API (Windows builds only). Bytes that are not UTF-8 become
// U+FFFD, as the system converts them.
#pragma once

#include <string>
#include <string_view>

namespace zepo::platform {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace zepo::platform
