// Locale and wide-to-multibyte conversion; the standard library's on every
// platform.
#include <clocale>
#include <cstdlib>

#include "platform/platform.h"

void MB_SetLocaleC() { std::setlocale(LC_ALL, "C"); }

void MB_SetLocaleSystem() { std::setlocale(LC_ALL, ""); }

size_t MB_WideToMultiByte(char *dst, const wchar_t *src, size_t n) { return std::wcstombs(dst, src, n); }
