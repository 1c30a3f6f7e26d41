// The process locale the driver keeps: "C", set when the module is loaded.
#include <clocale>

#include "platform/platform.h"

void MB_SetLocaleC() { std::setlocale(LC_ALL, "C"); }
