#pragma once
// A growable array of pointers, the storage of the handle pool. The list does
// not own its entries.

struct rcvr_list_t {
    void** elems;
    int capacity;
    int count;
};

// A list with room for 'capacity' entries (values of 0 or less become 1);
// null when memory is short.
rcvr_list_t* rcvr_list_new(int capacity);
// Frees the list (not its entries).
void rcvr_list_del(rcvr_list_t* list);
// The entry at 'index'; null when the index is not below the count.
void* rcvr_list_get(const rcvr_list_t* list, int index);
// Appends an entry; a full list doubles its capacity first. False when the
// list cannot grow.
bool rcvr_list_push(rcvr_list_t* list, void* elem);
// Removes and returns the last entry; null when the list is empty.
void* rcvr_list_pop(rcvr_list_t* list);
int rcvr_list_size(const rcvr_list_t* list);
int rcvr_list_capacity(const rcvr_list_t* list);
