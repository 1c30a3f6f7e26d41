// The map path from the host's UTF-8 to the system's multibyte code page,
// by way of wide characters. The process locale is left alone: connections
// may be initialised on several threads at once.
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "platform/platform.h"

namespace {

// Room for the wide form of a UTF-8 text: four bytes per source byte, the
// NUL counted, holds it whatever the width of wchar_t.
constexpr size_t kWideBytesPerSourceByte = 4;

} // namespace

wchar_t *MB_Utf8ToWide(const char *src, wchar_t *dst, int32_t size) {
    if (src == nullptr || dst == nullptr || size <= 0) {
        return nullptr;
    }
    const int32_t needed = MB_MultiByteToWideChar(src, -1, nullptr, 0);
    if (needed <= 0 || static_cast<uint64_t>(needed) * sizeof(wchar_t) > static_cast<uint32_t>(size)) {
        return nullptr;
    }
    if (MB_MultiByteToWideChar(src, -1, dst, needed) != needed) {
        return nullptr;
    }
    return dst;
}

char *MB_Utf8ToAnsi(const char *src, char *dst, int32_t size) {
    if (src == nullptr || dst == nullptr || size <= 0) {
        return nullptr;
    }
    const size_t wideBytes = (std::strlen(src) + 1) * kWideBytesPerSourceByte;
    if (wideBytes > static_cast<size_t>(INT32_MAX)) {
        return nullptr;
    }
    auto *wide = static_cast<wchar_t *>(std::calloc(1, wideBytes));
    if (wide == nullptr) {
        return nullptr;
    }
    char *result = nullptr;
    if (MB_Utf8ToWide(src, wide, static_cast<int32_t>(wideBytes)) != nullptr) {
        const size_t length = MB_WideToSystemCodePage(nullptr, wide, 0);
        if (length != static_cast<size_t>(-1) && length < static_cast<size_t>(size) &&
            MB_WideToSystemCodePage(dst, wide, length + 1) == length) {
            result = dst;
        }
    }
    std::free(wide);
    return result;
}
