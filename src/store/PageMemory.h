#pragma once
// Memory for SQLite's page cache. An archive connection caches up to 100,000 pages; taken from the heap, each
// new page faults in fresh memory a page at a time, which costs more than the write it serves (a 100,000-
// message import: about 100,000 faults). Pages come instead from one reserved region that the kernel may back
// with huge pages, carved into page-sized slots that are reused once freed; every other allocation of
// SQLite's goes to its own default allocator. Only what is touched becomes resident, and when no slot is in
// use any more the region is handed back to the system.
#include <cstddef>

namespace page_memory {

// Routes SQLite's allocations through the region. Must run before SQLite initialises (the first connection);
// later it changes nothing. Answers whether the region is in use.
bool install();

// Slots handed out and not yet freed, and slots ever carved from the region.
struct Use {
    std::size_t inUse = 0;
    std::size_t carved = 0;
};
Use use();

}  // namespace page_memory
