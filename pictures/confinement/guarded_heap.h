// Allocations that end right at an inaccessible page, so that a reader
// writing or reading past the end of its buffer faults at once instead of
// quietly damaging the heap and handing back a picture made of it.
#pragma once

// From this call on, every malloc, calloc and realloc of the process gets
// memory of its own ending at a guard page; earlier blocks stay with the C
// library's heap. There is no way back: meant for the decoder process,
// called while it may still make any system call. Returns false when it
// cannot be started. In builds with the address sanitizer it does nothing.
bool start_guarded_heap();

// False in builds with the address sanitizer, where start_guarded_heap does
// nothing and an overrun inside the (uninstrumented) library goes unseen.
bool guarded_heap_supported();
