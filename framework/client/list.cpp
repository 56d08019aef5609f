/*
 * Keeps a pointer array in malloc'd memory: count entries are in use out of capacity slots, and
 * push, pop and get work against those two numbers. Push refuses null, so a null from get or pop
 * means there is no entry. Nothing here locks, so callers that share a list must serialise their
 * calls.
 */
#include "list.h"

#include <cassert>
#include <cstdlib>

// Pointer arguments are preconditions: a null one is a programming error. The
// assertions stop a debug build; a release build answers with the empty result.

rcvr_list_t* rcvr_list_new(int capacity) {
    // At least one slot, since push grows by doubling and twice 0 would stay 0.
    if (capacity <= 0) capacity = 1;
    auto* list = static_cast<rcvr_list_t*>(std::malloc(sizeof(rcvr_list_t)));
    if (!list) return nullptr;
    list->elems = static_cast<void**>(std::calloc(static_cast<size_t>(capacity), sizeof(void*)));
    if (!list->elems) {
        std::free(list);
        return nullptr;
    }
    list->capacity = capacity;
    list->count = 0;
    return list;
}

void rcvr_list_del(rcvr_list_t* list) {
    assert(list);
    if (!list) return;
    std::free(list->elems);
    std::free(list);
}

void* rcvr_list_get(const rcvr_list_t* list, int index) {
    assert(list && index >= 0);
    if (!list || index < 0 || index >= list->count) return nullptr;
    return list->elems[index];
}

bool rcvr_list_push(rcvr_list_t* list, void* elem) {
    assert(list && elem);
    if (!list || !elem) return false;
    if (list->count == list->capacity) {
        const int bigger = list->capacity * 2;
        // Kept apart from elems: when realloc fails the old block is still valid, and the list
        // stays as it was.
        auto* grown = static_cast<void**>(std::realloc(list->elems, static_cast<size_t>(bigger) * sizeof(void*)));
        if (!grown) return false;
        list->elems = grown;
        list->capacity = bigger;
    }
    list->elems[list->count++] = elem;
    return true;
}

void* rcvr_list_pop(rcvr_list_t* list) {
    assert(list);
    if (!list || list->count == 0) return nullptr;
    return list->elems[--list->count];
}

int rcvr_list_size(const rcvr_list_t* list) {
    assert(list);
    return list ? list->count : 0;
}

int rcvr_list_capacity(const rcvr_list_t* list) {
    assert(list);
    return list ? list->capacity : 0;
}
