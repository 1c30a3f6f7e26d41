// The system's text for the calling thread's last Win32 error, for messages:
// "Access is denied (5)". Windows builds only (win32_error.cpp).
#pragma once

#include <string>

namespace host {

// FormatMessage's text for GetLastError() without its trailing period and line
// break, then the code in parentheses; "error (N)" when the system has no text.
std::string LastErrorText();

// The same for a code given (a Winsock error, a socket's SO_ERROR).
std::string ErrorText(unsigned long code);

} // namespace host
