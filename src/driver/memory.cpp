#include <cstdlib>
#include <cstring>

#include "driver/errors.h"

void* xalloc(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) count = size = 1;
    void* block = std::calloc(count, size);
    if (!block) report_error(6000);
    return block;
}

void* xrealloc(void* block, std::size_t size) {
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown) report_error(6010);
    return grown;
}

char* xstrndup(const char* text, std::size_t length) {
    // Every byte is written below, so the block is not zeroed first: result
    // strings of the string functions are made here, once per call.
    char* block = static_cast<char*>(std::malloc(length + 2));
    if (!block) report_error(6000);
    block[0] = 0;  // the mark: owned
    std::memcpy(block + 1, text, length);
    block[length + 1] = '\0';
    return block + 1;
}

char* xstrdup(const char* text) {
    return xstrndup(text, std::strlen(text));
}

void xfree_string(char* text) {
    if (text && text[-1] == 0) std::free(text - 1);
}
