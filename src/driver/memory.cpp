#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/errors.h"

namespace {

// Memory held back from the start of the run, released when an allocation
// fails so that the report and the flushing of output have room to work.
constexpr std::size_t MEMORY_RESERVE_SIZE = std::size_t(1) << 20;
void* g_memory_reserve = nullptr;

[[noreturn]] void memory_exhausted(unsigned number) {
    std::free(g_memory_reserve);
    g_memory_reserve = nullptr;
    report_error(number);
    std::exit(6);  // not reached: the error's severity ends the run
}

// Allocations of the standard library (containers, strings, new) end the
// same way as those of xalloc, instead of throwing.
void standard_allocation_failed() {
    if (!g_memory_reserve) throw std::bad_alloc();  // the report itself ran out
    memory_exhausted(6010);
}

}  // namespace

void install_memory_handler() {
    if (!g_memory_reserve) g_memory_reserve = std::malloc(MEMORY_RESERVE_SIZE);
    std::set_new_handler(standard_allocation_failed);
}

void* xalloc(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) count = size = 1;
    void* block = std::calloc(count, size);
    if (!block) memory_exhausted(6000);
    return block;
}

void* xrealloc(void* block, std::size_t size) {
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown) memory_exhausted(6010);
    return grown;
}

char* xstrndup(const char* text, std::size_t length) {
    // Every byte is written below, so the block is not zeroed first: result
    // strings of the string functions are made here, once per call.
    char* block = static_cast<char*>(std::malloc(length + 2));
    if (!block) memory_exhausted(6000);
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
