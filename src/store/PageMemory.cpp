#include "store/PageMemory.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace page_memory {
namespace {

constexpr std::size_t kPageSize = 4096;         // the archive's page size
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kRegion = std::size_t(2) << 30;  // address space only: several full caches

struct Region {
    std::mutex lock;
    char* base = nullptr;
    char* end = nullptr;
    char* next = nullptr;  // the first slot never handed out
    void* mapping = nullptr;
    void* freed = nullptr; // freed slots, each holding the next one's address
    std::size_t slot = 0;  // a page with the header SQLite keeps beside it
    std::size_t inUse = 0;
    sqlite3_mem_methods system{};
};

Region region;

bool inRegion(const void* p) { return p >= region.base && p < region.end; }
bool slotSized(int n) { return n > int(kPageSize) && std::size_t(n) <= region.slot; }

void* takeSlot()
{
    std::lock_guard<std::mutex> hold(region.lock);
    void* p = nullptr;
    if (region.freed) {
        p = region.freed;
        std::memcpy(&region.freed, p, sizeof(void*));
    } else if (region.next + region.slot <= region.end) {
        p = region.next;
        region.next += region.slot;
    }
    if (p) ++region.inUse;
    return p;
}

void* allocate(int n)
{
    if (slotSized(n))
        if (void* p = takeSlot()) return p;
    return region.system.xMalloc(n);
}

void release(void* p)
{
    if (!inRegion(p)) return region.system.xFree(p);
    std::lock_guard<std::mutex> hold(region.lock);
    std::memcpy(p, &region.freed, sizeof(void*));
    region.freed = p;
    if (--region.inUse > 0) return;
    // Every connection's cache is gone (an archive closed, say): the memory goes back to the system.
    madvise(region.base, std::size_t(region.next - region.base), MADV_DONTNEED);
    region.next = region.base;
    region.freed = nullptr;
}

void* reallocate(void* p, int n)
{
    if (!inRegion(p)) return region.system.xRealloc(p, n);
    if (slotSized(n)) return p;
    void* q = allocate(n);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min<std::size_t>(std::size_t(n), region.slot));
    release(p);
    return q;
}

int sizeOf(void* p) { return inRegion(p) ? int(region.slot) : region.system.xSize(p); }
int roundUp(int n) { return slotSized(n) ? int(region.slot) : region.system.xRoundup(n); }
int init(void*) { return region.system.xInit(region.system.pAppData); }
void shutdown(void*) { region.system.xShutdown(region.system.pAppData); }

bool reserve()
{
    void* p = mmap(nullptr, kRegion + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    region.mapping = p;
    // Aligned, so that the kernel can back every 2 MiB of it with one huge page.
    auto start = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    region.base = region.next = reinterpret_cast<char*>(start);
    region.end = region.base + kRegion;
    madvise(region.base, kRegion, MADV_HUGEPAGE);  // a hint; without it the region still works
    return true;
}

bool installOnce()
{
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return false;
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &region.system) != SQLITE_OK) return false;
    region.slot = (kPageSize + std::size_t(header) + 63) & ~std::size_t(63);
    if (!reserve()) return false;
    static const sqlite3_mem_methods methods = {allocate, release, reallocate, sizeOf, roundUp, init, shutdown, nullptr};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK) return true;
    // SQLite was already running: it keeps its own allocator.
    munmap(region.mapping, kRegion + kHugePage);
    region.base = region.end = region.next = nullptr;
    return false;
}

}  // namespace

bool install()
{
    static const bool installed = installOnce();
    return installed;
}

Use use()
{
    std::lock_guard<std::mutex> hold(region.lock);
    return {region.inUse, region.slot ? std::size_t(region.next - region.base) / region.slot : 0};
}

}  // namespace page_memory
