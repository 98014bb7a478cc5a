// Shared by the probe and its hook DLL, which measure this in different
// processes: the hook in the program under test, the probe in itself.
#pragma once

#include <windows.h>

#include <vector>

// Bytes in busy blocks on every heap of the calling process: exact to the
// byte where resident memory moves by pages, so that a leak of a few bytes
// a click shows over a long run. The list of heaps is allocated before any
// heap is locked and counts the same each time.
inline SIZE_T heap_bytes_in_use() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) count = static_cast<DWORD>(heaps.size());
    SIZE_T total = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}
