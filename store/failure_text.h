// The text a front end shows the user for a failure that ended an import run.
#pragma once

#include <exception>
#include <string>

// The failure's text in UTF-16, without trailing line breaks or spaces, and never empty:
//   com_error       its error object's description, which the component wrote in UTF-16; else
//                   what() (the system's text for the HRESULT); else the HRESULT in hexadecimal;
//   std::bad_alloc  "bad allocation", the text users know (this library's what() is another);
//   any other       what(), which is in the ANSI code page; else E_FAIL in hexadecimal.
// Throws what the string conversions throw.
std::u16string FailureText(const std::exception& failure);
