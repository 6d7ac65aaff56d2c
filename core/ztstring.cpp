/*
 * Both ways in from a C string test for null first, because std::string does not accept it.
 */
#include "ztstring_i.h"

ZtString::ZtString(const char* text) : text_(text != nullptr ? text : "") {}

ZtString::~ZtString() = default;

ZtString& ZtString::operator=(const char* text) {
    if (text != nullptr) {
        text_.assign(text);
    } else {
        text_.clear();
    }
    return *this;
}
